#pragma once

#include "host/live/JackLibrary.h"
#include "runtime/Realtime.h"

#include <atomic>
#include <cstdint>
#include <string>

// What runs once per cycle of the server, on its processing thread [processing thread]: `frames`
// frames beginning at the server's frame time `frameTime` (jack_last_frame_time). It must
// allocate nothing, take no lock and make no system call.
class CycleHandler {
public:
    virtual void runCycle(jack_nframes_t frames, jack_nframes_t frameTime) noexcept NOTEWARDEN_NONBLOCKING = 0;

protected:
    ~CycleHandler() = default;
};

// A client of a running JACK server, as ovhost uses one: opened under an exact name, never
// starting a server of its own, its MIDI ports registered and the peers they connect to checked
// before it is activated. JACK's own messages are silenced: every failure is reported once, as a
// HostError naming the server or the port and the cause. Everything but the callbacks runs on the
// thread that made the object [main thread].
class JackClient {
public:
    // Opens the client `name` on the server `server` (empty: JACK's default server). Throws
    // HostError when no such server runs, when a client of that name is already on it, or when
    // the server refuses.
    JackClient(const std::string& server, const std::string& name);
    // Deactivates and closes the client: no callback runs once this returns.
    ~JackClient();
    JackClient(const JackClient&) = delete;
    JackClient& operator=(const JackClient&) = delete;

    // Registers the MIDI port `shortName` ("in" or "out"), reachable as "<client>:<shortName>".
    // Throws HostError when the server refuses.
    jack_port_t* registerMidiPort(const char* shortName, bool input);

    // Checks that the port `name` (a full name or an alias) exists and carries MIDI, and that it
    // sends (`mustSend`) or receives; returns its full name. Throws HostError naming the port and
    // what it is instead.
    std::string checkPeer(const std::string& name, bool mustSend) const;

    // The object that runs each cycle; set before activate() and outlives the client's activation.
    void setCycleHandler(CycleHandler& handler) noexcept { cycleHandler = &handler; }
    void activate();
    // Connects the port `source` to `destination` (full names). Throws HostError naming both.
    void connect(const std::string& source, const std::string& destination);
    // True once the server runs its cycles with `own` connected to the port `peer` (a full name or
    // an alias of it).
    bool connected(const jack_port_t* own, const std::string& peer) const;
    // Stops the callbacks; returns once none runs. Safe to call more than once.
    void deactivate() noexcept;

    uint32_t sampleRate() const noexcept { return jack().get_sample_rate(client); }
    uint32_t bufferSize() const noexcept { return jack().get_buffer_size(client); }
    // The bytes a MIDI port's buffer holds, which bounds the events of one cycle.
    std::size_t midiBufferBytes() const noexcept;
    std::string name() const { return jack().get_client_name(client); }
    const std::string& serverName() const noexcept { return server; }

    // What the server told the client while it ran. [any thread]
    uint64_t xruns() const noexcept { return xrunCount.load(std::memory_order_relaxed); }
    bool serverGone() const noexcept { return shutDown.load(std::memory_order_acquire); }
    // The server's reason for shutting down, valid once serverGone().
    std::string shutdownReason() const { return reason; }

private:
    static int process(jack_nframes_t frames, void* self) NOTEWARDEN_NONBLOCKING;
    static int xrun(void* self);
    static void shutdown(jack_status_t code, const char* why, void* self);

    std::string server;
    jack_client_t* client = nullptr;
    CycleHandler* cycleHandler = nullptr;
    bool active = false;
    std::atomic<uint64_t> xrunCount{0};
    std::atomic<bool> shutDown{false};
    char reason[256] = {}; // written by the shutdown callback before shutDown is set
};
