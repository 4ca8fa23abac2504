#pragma once

#include "runtime/MpGuid.h"
#include "runtime/ResultCode.h"

#include <cstdint>

namespace ovm {

// The base of every interface exchanged with the host. Tables of operations are in a fixed slot
// order and every table begins with these three; a host written in C calls table[slot](object, ...).
struct IMpUnknown {
    // Slot 0. Stores the view answering `iid` in `*object` and adds a reference, or stores null and
    // returns ResultUnsupported. [any thread the object's owner uses]
    virtual int32_t queryInterface(const MpGuid& iid, void** object) = 0;
    // Slot 1. Adds a reference; returns the new count (objects that do not count return 1).
    virtual int32_t addRef() = 0;
    // Slot 2. Drops a reference; returns the new count, 0 once the object has destroyed itself.
    virtual int32_t release() = 0;

protected:
    // Interfaces are never deleted through a pointer to them; objects end in release().
    ~IMpUnknown() = default;
};

} // namespace ovm
