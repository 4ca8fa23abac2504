#pragma once

#include "runtime/HostServicesLink.h"
#include "runtime/IMpPlugin.h"
#include "runtime/PinOwner.h"
#include "runtime/PinTable.h"
#include "runtime/PinTypes.h"

#include <cstdint>

class MpPinBase;

// The plugin object: its three views towards the host, identity and reference count, the host's
// services once attached, the table of its pins, and the hooks plugin classes override. The
// IMpPlugin view sits at the start of the object and is its identity. It is its pins' owner: they
// send and notify through the PinOwner part alone. Processing a block is the event dispatcher's
// (MpEventDispatcher); plugin classes derive from MpBase, never from this class directly.
//
// Constructed and attached [creation thread]; everything else [processing thread], one call at a
// time. Nothing is locked or atomic.
class MpPluginBase : public ovm::IMpPlugin, public ovm::IMpPlugin2, public IoldSchoolInitialisation, public PinOwner {
public:
    MpPluginBase() = default;
    MpPluginBase(const MpPluginBase&) = delete;
    MpPluginBase& operator=(const MpPluginBase&) = delete;

    // --- Both host-facing views (one overrider serves IMpPlugin and IMpPlugin2 alike) ---

    // IID_PLUGIN2 gives the IMpPlugin2 view; IID_PLUGIN and IID_UNKNOWN the IMpPlugin view; each
    // adds a reference. Anything else: null and ResultUnsupported, count unchanged. A null
    // `object` gets ResultFailed.
    int32_t queryInterface(const MpGuid& iid, void** object) override;
    int32_t addRef() override;
    // Destroys the object when the count reaches 0 and returns 0; the object is gone then.
    int32_t release() override;
    int32_t open() override;
    // Passes `buffer` to the pin registered under `pinId`; ResultFailed when there is none.
    int32_t attachBuffer(int32_t pinId, void* buffer) override;
    // Forwards to the other view under a guard. Both views share this one overrider, so a plugin
    // class that overrides it receives the calls of either view; the guard stops the base's own
    // forwarding after one step.
    int32_t receiveMessage(int32_t id, int32_t size, void* data) override;
    // Asks `host` for IID_HOST_SERVICES and keeps the answer, giving back any reference an earlier
    // attachment obtained; returns the host's result. A null host gets ResultFailed.
    int32_t attachHost(ovm::IMpUnknown* host) override;

    // --- Hooks for plugin classes, continuing the IMpPlugin table ---

    virtual ~MpPluginBase();
    // A MIDI message for the plugin; `bytes` is valid only during the call. [processing thread]
    virtual void handleMidiMessage(int32_t pinId, const uint8_t* bytes, int32_t size);
    // Called for each MIDI message arriving on a MidiInPin; passes it to handleMidiMessage.
    virtual void routeMidiMessage(int32_t pinId, const uint8_t* bytes, int32_t size);
    // Called once after the events of one sample time that changed values or streaming states.
    virtual void onPinsUpdated();
    // An input starts (true) or stops (false) streaming.
    virtual void onStreamingChange(bool isStreaming) = 0;
    // Processing starts: announces the values of the output pins, in ascending pin id.
    virtual void onProcessingStart();

    // --- For pins and plugin classes ---

    // Binds `pin` to this plugin under `id` and enters it in the pin table; the first pin under an
    // id stays in the table. An empty `handler` on an input pin becomes the pin's default handler.
    // `pin` must keep its address for the plugin's whole life. Called from the plugin's
    // constructor. [creation thread]
    void registerPin(int32_t id, MpPinBase& pin, PinHandler handler = nullptr);
    // The MidiInPin default handler: routes the event's bytes as a MIDI message, whatever the
    // event's type.
    void onMidiEvent(const PluginEvent& event);
    // Sends through the host's services, a timestamp of -1 at blockPosition.
    int32_t sendPinData(int32_t timestamp, int32_t pinId, int32_t size, const void* data) override;
    void notify(PinHandler handler, const PluginEvent& event) override;

    const PinTable& pins() const noexcept { return pinTable; }

private:
    int32_t refCount = 1;
    bool forwardingGuard = false; // set while receiveMessage passes between the views
    PinTable pinTable;            // plain references to the plugin's member pins

protected:
    // The host's services, holding one reference once attached; plugin classes reach the host
    // through it. Given back when the object is destroyed, after the pin table is emptied.
    HostServicesLink hostServices;
    // Sample time of the events being dispatched in the current block, set by the dispatcher;
    // pins sending at -1 send at it. Last, beside the dispatcher's own fields, so that what every
    // block writes and reads shares a cache line.
    int32_t blockPosition = 0;
};
