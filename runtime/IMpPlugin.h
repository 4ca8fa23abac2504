#pragma once

#include "runtime/IMpUnknown.h"
#include "runtime/PluginEvent.h"

#include <cstdint>

// {2B0DFC7E-A539-49CD-B72D-32FF9DF0D9E4}: the plugin object's identity view.
inline constexpr MpGuid IID_PLUGIN{0x2B0DFC7E, 0xA539, 0x49CD, {0xB7, 0x2D, 0x32, 0xFF, 0x9D, 0xF0, 0xD9, 0xE4}};
// {1E07E3E8-8118-457F-A63C-D4F282A0F519}
inline constexpr MpGuid IID_PLUGIN2{0x1E07E3E8, 0x8118, 0x457F, {0xA6, 0x3C, 0xD4, 0xF2, 0x82, 0xA0, 0xF5, 0x19}};

namespace ovm {

// A plugin object as the host drives it. The object counts references (it starts at 1) and
// destroys itself in the release() that drops the last one. Its operations run [processing thread],
// one call at a time; only attachHost runs [creation thread], and counting references [any thread].
struct IMpPlugin : IMpUnknown {
    // Slot 3. Prepares the object for processing; may be called any number of times.
    virtual int32_t open() = 0;
    // Slot 4. Hands pin `pinId` the host's buffer (opaque to the plugin, owned by the host).
    // ResultFailed when no pin has that id.
    virtual int32_t attachBuffer(int32_t pinId, void* buffer) = 0;
    // Slot 5. Processes one block of `count` frames with the host's event list `events` (null when
    // the block has none). The records stay the host's and are read only during this call.
    virtual void processBlock(int32_t count, const PluginEvent* events) = 0;
    // Slot 6. A message from the host; the three arguments are passed on unread.
    virtual int32_t receiveMessage(int32_t id, int32_t size, void* data) = 0;

protected:
    ~IMpPlugin() = default;
};

struct IMpPlugin2 : IMpUnknown {
    // Slot 3. Asks `host` for its services (IID_HOST_SERVICES) and keeps them for the object's
    // life; returns the host's result, or ResultFailed for a null host. [creation thread]
    virtual int32_t attachHost(IMpUnknown* host) = 0;
    // Slots 4 to 7: the same operations as IMpPlugin's slots 3 to 6, on the same object.
    virtual int32_t open() = 0;
    virtual int32_t attachBuffer(int32_t pinId, void* buffer) = 0;
    virtual void processBlock(int32_t count, const PluginEvent* events) = 0;
    virtual int32_t receiveMessage(int32_t id, int32_t size, void* data) = 0;

protected:
    ~IMpPlugin2() = default;
};

} // namespace ovm

// The view through which the factory attaches a new object to its host. It has no identifier:
// the factory finds it by a run-time type cross-cast, so plugin classes carry type information.
struct IoldSchoolInitialisation {
    // Slot 0. The same operation as IMpPlugin2::attachHost.
    virtual int32_t attachHost(ovm::IMpUnknown* host) = 0;

protected:
    ~IoldSchoolInitialisation() = default;
};
