/*
 * Opens a JACK client, validates names and ports, and forwards JACK's C callbacks to the object
 * passed as their argument. The constructor loads the library before it makes a JACK call, then
 * opens the client and hooks the xrun and shutdown callbacks; activate() adds the process callback
 * and starts the cycles. Failed setup calls become HostErrors, while the xrun and shutdown
 * callbacks leave their news in atomics and a fixed text buffer for other threads to read.
 * Teardown deactivates first, then closes.
 */
#include "host/live/JackClient.h"

#include "host/common/HostError.h"
#include "runtime/Realtime.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace {

// libjack writes its own explanations to stderr, several lines for one refused connection; the
// tool says once what went wrong instead.
void silent(const char*) {}

// Text for messages and serverName(): client_open is still given the name as the caller passed it.
// An empty JACK_DEFAULT_SERVER counts as unset.
std::string displayName(const std::string& server) {
    if (!server.empty()) return server;
    const char* fromEnvironment = std::getenv("JACK_DEFAULT_SERVER");
    return fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment : "default";
}

// A 32-bit value needs at most 11 bytes: the prefix, eight digits and the terminator.
std::string hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

// JACK's server answers a name already in use with a plain server error; a second client, under a
// name of its own, asks whether one of that name is there.
bool nameTaken(const std::string& server, const std::string& name) {
    // The process id keeps the probes of two processes apart, since JackUseExactName has a
    // duplicate refused rather than renamed.
    const std::string probeName = "ovhost-probe-" + std::to_string(::getpid());
    int options = JackNoStartServer | JackUseExactName;
    if (!server.empty()) options |= JackServerName;
    jack_status_t status{};
    jack_client_t* probe =
        jack().client_open(probeName.c_str(), static_cast<jack_options_t>(options), &status, server.c_str());
    // No probe means no answer, and the constructor goes on to its other explanations.
    if (probe == nullptr) return false;
    char* uuid = jack().get_uuid_for_client_name(probe, name.c_str());
    const bool taken = uuid != nullptr;
    // The library allocated the string, so its own jack_free releases it.
    jack().free(uuid);
    jack().client_close(probe);
    return taken;
}

} // namespace

JackClient::JackClient(const std::string& serverName, const std::string& name) : server(displayName(serverName)) {
    loadJackLibrary();
    jack().set_error_function(silent);
    jack().set_info_function(silent);
    // client_name_size() counts the terminator, hence the minus one. The colon is barred because
    // it separates client from port in a full port name.
    const auto longest = static_cast<std::size_t>(jack().client_name_size() - 1);
    if (name.empty() || name.size() > longest || name.find(':') != std::string::npos) {
        throw HostError("client name \"" + name + "\": 1 to " + std::to_string(longest) +
                        " characters, without ':', are needed");
    }
    int options = JackNoStartServer | JackUseExactName;
    // client_open reads its trailing server argument only when this flag is set.
    if (!serverName.empty()) options |= JackServerName;
    jack_status_t status{};
    client = jack().client_open(name.c_str(), static_cast<jack_options_t>(options), &status, serverName.c_str());
    if (client == nullptr) {
        // Tested first, because a taken name can arrive as JackServerError, which a later test
        // reports as no server running.
        if ((status & JackNameNotUnique) || ((status & JackServerError) && nameTaken(serverName, name))) {
            throw HostError("a client named \"" + name + "\" is already on JACK server \"" + server +
                            "\" (--name gives another)");
        }
        if (status & JackVersionError) {
            throw HostError("JACK server \"" + server + "\" speaks another protocol than this libjack");
        }
        if (status & (JackServerFailed | JackServerError)) {
            throw HostError("no JACK server \"" + server +
                            "\" is running (start one with jackd; --server names another)");
        }
        throw HostError("JACK server \"" + server + "\" refused client \"" + name + "\" (status " + hex(status) + ")");
    }
    // JACK wants callbacks set while the client is inactive, so both are in place before
    // activate() can be called.
    jack().set_xrun_callback(client, xrun, this);
    jack().on_info_shutdown(client, shutdown, this);
}

JackClient::~JackClient() {
    // Does nothing if activate() never succeeded; the close below happens either way, also after a
    // server shutdown.
    deactivate();
    jack().client_close(client);
}

jack_port_t* JackClient::registerMidiPort(const char* shortName, bool input) {
    jack_port_t* port =
        jack().port_register(client, shortName, JACK_DEFAULT_MIDI_TYPE, input ? JackPortIsInput : JackPortIsOutput, 0);
    if (port == nullptr) {
        throw HostError("JACK server \"" + server + "\" refused the port " + name() + ":" + shortName);
    }
    return port;
}

std::string JackClient::checkPeer(const std::string& portName, bool mustSend) const {
    const jack_port_t* port = jack().port_by_name(client, portName.c_str());
    if (port == nullptr) {
        throw HostError(portName + ": no such port on JACK server \"" + server + "\" (jack_lsp lists them)");
    }
    const char* type = jack().port_type(port);
    if (type == nullptr || std::strcmp(type, JACK_DEFAULT_MIDI_TYPE) != 0) {
        throw HostError(portName + ": not a MIDI port (it carries " + (type != nullptr ? type : "an unknown type") +
                        ")");
    }
    // JACK's flags take the port's own view: an output port sends data. With mustSend true, a
    // synth's MIDI input gives sends false and is refused.
    const bool sends = (jack().port_flags(port) & JackPortIsOutput) != 0;
    if (sends != mustSend) {
        throw HostError(portName + (mustSend ? ": a MIDI input; a port that sends MIDI is needed here"
                                             : ": a MIDI output; a port that receives MIDI is needed here"));
    }
    return jack().port_name(port);
}

void JackClient::activate() {
    // The handler must be set by now, since process() calls through it from the first cycle on.
    jack().set_process_callback(client, process, this);
    if (jack().activate(client) != 0) throw HostError("JACK server \"" + server + "\" refused to activate " + name());
    // Set only on success, so that deactivate() skips a client whose activation was refused.
    active = true;
}

void JackClient::connect(const std::string& source, const std::string& destination) {
    const int result = jack().connect(client, source.c_str(), destination.c_str());
    // EEXIST means the two ports are already connected, which is the state asked for.
    if (result != 0 && result != EEXIST) {
        throw HostError("cannot connect " + source + " to " + destination + " on JACK server \"" + server + "\"");
    }
}

bool JackClient::connected(const jack_port_t* own, const std::string& peer) const {
    // Looked up afresh on each call, so a peer that has left gives false. port_name turns an alias
    // into the full name that port_connected_to compares.
    const jack_port_t* port = jack().port_by_name(client, peer.c_str());
    return port != nullptr && jack().port_connected_to(own, jack().port_name(port)) != 0;
}

void JackClient::deactivate() noexcept {
    if (!active) return;
    // Cleared before the request, so the destructor's call after an explicit one returns at once.
    active = false;
    // A server that has shut down takes no more requests, and runs no more callbacks either.
    if (!serverGone()) jack().deactivate(client);
}

std::size_t JackClient::midiBufferBytes() const noexcept {
    return jack().port_type_get_buffer_size(client, JACK_DEFAULT_MIDI_TYPE);
}

int JackClient::process(jack_nframes_t frames, void* self) NOTEWARDEN_NONBLOCKING {
    auto* me = static_cast<JackClient*>(self);
    me->cycleHandler->runCycle(frames, jack().last_frame_time(me->client));
    // Zero tells JACK to keep the client running; a nonzero result would have it removed from the
    // graph.
    return 0;
}

int JackClient::xrun(void* self) {
    // Relaxed is enough, as the counter guards no other data.
    static_cast<JackClient*>(self)->xrunCount.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

void JackClient::shutdown(jack_status_t, const char* why, void* self) {
    auto* me = static_cast<JackClient*>(self);
    std::size_t n = 0;
    // Stops at 255 characters, keeping the last byte for the terminator; a null reason becomes an
    // empty text.
    for (; why != nullptr && why[n] != '\0' && n + 1 < sizeof me->reason; ++n)
        me->reason[n] = why[n];
    me->reason[n] = '\0';
    // Pairs with the acquire load in serverGone(): a thread that sees true also sees the finished
    // text.
    me->shutDown.store(true, std::memory_order_release);
}
