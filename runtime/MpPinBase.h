#pragma once

#include "runtime/PinOwner.h"
#include "runtime/PinTypes.h"
#include "runtime/PluginEvent.h"

#include <cstdint>

// A pin: the object through which a plugin exchanges one stream of data with the host. Pins are
// members of their plugin, bound to it by MpPluginBase::registerPin in the plugin's constructor
// [creation thread], and reached by identifier from then on. All operations after registration run
// inside the host's calls [processing thread]; none allocates or locks.
class MpPinBase {
public:
    MpPinBase() = default;
    MpPinBase(const MpPinBase&) = delete;
    MpPinBase& operator=(const MpPinBase&) = delete;

    // Leaves the plugin's pin table alone: the plugin empties it after its pins are gone.
    virtual ~MpPinBase() = default;
    // The host's buffer for this pin, opaque and owned by the host.
    virtual void attachBuffer(void* buffer) = 0;
    // First pass of the dispatcher over the events of one time (types PinValue to Midi).
    virtual void beforeEvent(const PluginEvent& event);
    // Second pass: has the owner invoke the handler, if one is bound.
    virtual void deliverEvent(const PluginEvent& event);
    // Third pass, after the plugin's onPinsUpdated.
    virtual void afterEvent(const PluginEvent& event);
    virtual PinDatatype dataType() const = 0;
    virtual PinDirection direction() const = 0;
    // The handler registration gives an input pin registered without one.
    virtual PinHandler defaultHandler() const = 0;
    // Called at processing start on output pins: tells the host the pin's current value.
    virtual void announceInitialValue() = 0;
    // True when a MIDI event for this pin may skip the three passes and go straight to the plugin's
    // routeMidiMessage: the pin's first and third passes are empty and its second only routes the
    // message. Asked once, at registration, after binding. A class that overrides a pass of a pin
    // that answers true answers false.
    virtual bool routesMidiDirectly() const { return false; }

    int32_t pinId() const noexcept { return id; }
    PinOwner* plugin() const noexcept { return owner; }
    PinHandler boundHandler() const noexcept { return handler; }

protected:
    // Sends `size` bytes to the host as this pin's data, through the owner's sendPinData; -1 sends
    // at the time of the events being dispatched. Returns the host's result, or ResultFailed with
    // no host attached. Requires registration.
    int32_t sendToHost(int32_t size, const void* bytes, int32_t timestamp) const {
        return owner->sendPinData(timestamp, id, size, bytes);
    }

private:
    friend class MpPluginBase; // registerPin binds the three fields below

    int32_t id = -1;              // -1 until registration
    PinOwner* owner = nullptr;    // the registering plugin; not owned
    PinHandler handler = nullptr; // what deliverEvent invokes; empty until registration
};
