#pragma once

#include "pins/PinTypes.h"
#include "runtime/PluginEvent.h"

#include <cstdint>

// A pin: the object through which a plugin exchanges one stream of data with the host. Pins are
// members of their plugin, bound to it by MpPluginBase::registerPin in the plugin's constructor,
// and reached by identifier from then on. All operations after registration run on the host's
// processing thread inside the host's calls; none allocates or locks.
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
    // Second pass: invokes the handler, if one is bound, on the owner.
    virtual void deliverEvent(const PluginEvent& event);
    // Third pass, after the plugin's onPinsUpdated.
    virtual void afterEvent(const PluginEvent& event);
    virtual PinDatatype dataType() const = 0;
    virtual PinDirection direction() const = 0;
    // The handler registration gives an input pin registered without one.
    virtual PinHandler defaultHandler() const = 0;
    // Called at processing start on output pins: tells the host the pin's current value.
    virtual void announceInitialValue() = 0;

    int32_t pinId() const noexcept { return id; }
    MpPluginBase* plugin() const noexcept { return owner; }
    PinHandler boundHandler() const noexcept { return handler; }

private:
    friend class MpPluginBase; // registerPin binds the three fields below

protected:
    int32_t id = -1;               // -1 until registration
    MpPluginBase* owner = nullptr; // the registering plugin; not owned
    PinHandler handler = nullptr;  // what deliverEvent invokes; empty until registration
};
