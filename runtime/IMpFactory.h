#pragma once

#include "runtime/IMpUnknown.h"

#include <cstdint>

// {9A7904B7-7F7F-4D61-B558-C1A6695BB638}
inline constexpr MpGuid IID_FACTORY{0x9A7904B7, 0x7F7F, 0x4D61, {0xB5, 0x58, 0xC1, 0xA6, 0x69, 0x5B, 0xB6, 0x38}};
// {91C3D2EE-C701-4F35-91A6-094DC7E05976}
inline constexpr MpGuid IID_FACTORY2{0x91C3D2EE, 0xC701, 0x4F35, {0x91, 0xA6, 0x09, 0x4D, 0xC7, 0xE0, 0x59, 0x76}};

namespace ovm {

// The module's plugin factory as the host sees it. It does not count references: it lives from
// the module's load to its unload. [creation thread]
struct IMpFactory : IMpUnknown {
    // Slot 3. Creates the plugin registered under (`uniqueId`, `subType`) and attaches `host` to it.
    // `uniqueId` is NUL-terminated 16-bit text, matched exactly. `*plugin` receives the new object
    // (its IMpPlugin view, holding one reference that passes to the caller) or null.
    // Returns ResultUnsupported for an unknown key, ResultFailed when creation threw (then `*plugin`
    // is null) or when attaching threw (then `*plugin` holds the object).
    virtual int32_t createInstance(const char16_t* uniqueId, int32_t subType, IMpUnknown* host, void** plugin) = 0;
    // Slot 4. Stores the SDK version in `*sdkVersion` and copies the SDK's description, with its
    // terminator, into `text` of `maxChars` 16-bit units. A buffer too small for all of it receives
    // an empty text; nothing is ever written past `maxChars` units. Always ResultOk.
    virtual int32_t describeSdk(int32_t* sdkVersion, int32_t maxChars, char16_t* text) = 0;

protected:
    ~IMpFactory() = default;
};

struct IMpFactory2 : IMpFactory {
    // Slot 5. As createInstance, but no host is attached: the caller attaches one later through the
    // object's IMpPlugin2::attachHost.
    virtual int32_t createBareInstance(const char16_t* uniqueId, int32_t subType, void** plugin) = 0;

protected:
    ~IMpFactory2() = default;
};

} // namespace ovm
