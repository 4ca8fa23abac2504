#pragma once

#include "runtime/IMpUnknown.h"

#include <cstdint>

// {4F1B532F-3C46-4927-A498-614867425BE7}: asked of the host object by attachHost.
inline constexpr MpGuid IID_HOST_SERVICES{0x4F1B532F, 0x3C46, 0x4927, {0xA4, 0x98, 0x61, 0x48, 0x67, 0x42, 0x5B, 0xE7}};

namespace ovm {

// The host's side of the binary interface, as a plugin calls it. The host owns the object; a plugin
// holds one reference from attachHost to its destruction. Every call comes from inside the host's
// own call into the plugin. [processing thread]
// Slots the module never calls are kept by position only: a host answers them as it likes.
struct IMpHostServices : IMpUnknown {
    // Slot 3. Hands `size` bytes for pin `pinId` to the host at `timestamp` (frames from the start
    // of the current block). The host has consumed the bytes when this returns, so the caller may
    // reuse its buffer. The result is the host's.
    virtual int32_t sendPinData(int32_t timestamp, int32_t pinId, int32_t size, const void* data) = 0;
    virtual int32_t reservedSlot4() = 0;
    // Slot 5. Tells the host that the plugin has nothing to do: it may stop calling processBlock
    // until the plugin has events again.
    virtual int32_t requestSleep() = 0;
    virtual int32_t reservedSlot6() = 0;
    // Slot 7. Writes the host's block size in sample frames to `*blockSize`.
    virtual int32_t queryBlockSize(int32_t* blockSize) = 0;
    // Slot 8. Writes the host's sample rate in frames per second to `*sampleRate`.
    virtual int32_t querySampleRate(float* sampleRate) = 0;
    virtual int32_t reservedSlot9() = 0;
    virtual int32_t reservedSlot10() = 0;
    virtual int32_t reservedSlot11() = 0;
    virtual int32_t reservedSlot12() = 0;
    virtual int32_t reservedSlot13() = 0;
    virtual int32_t reservedSlot14() = 0;
    virtual int32_t reservedSlot15() = 0;
    virtual int32_t reservedSlot16() = 0;
    // Slot 17. Resolves the NUL-terminated `fileName` to a full path ready to open and writes it,
    // NUL-terminated, into `fullPath` of `maxChars` units. A host that cannot (the name does not
    // fit, say) returns ResultFailed and leaves an empty text.
    virtual int32_t resolveFilePath(const char16_t* fileName, int32_t maxChars, char16_t* fullPath) = 0;

protected:
    ~IMpHostServices() = default;
};

} // namespace ovm
