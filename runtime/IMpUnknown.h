#pragma once

#include "runtime/MpGuid.h"
#include "runtime/ResultCode.h"

#include <cstdint>

// The threads the module runs on, named by the tag that ends a comment wherever a contract depends
// on it. The module starts no thread of its own; every tag is one of the host's:
//
//   [loading thread]     the thread that loads and unloads the module: its static initialisation
//                        (the factory's registry) and its exit list run there.
//   [creation thread]    the thread the host creates plugins on: MP_GetFactory, the factory, a
//                        plugin's constructor (pin registration) and attachHost.
//   [processing thread]  the thread the host drives plugins on, one call at a time: processBlock
//                        and everything it reaches (routines, pins, the log files), open,
//                        attachBuffer and receiveMessage.
//   [any thread]         the creation or the processing thread, whichever the host is using the
//                        object on: counting references (and so destruction) and asking for views.
//
// Nothing in the module is locked or atomic: the host never calls one object from two threads at
// once.

namespace ovm {

// The base of every interface exchanged with the host. Tables of operations are in a fixed slot
// order and every table begins with these three; a host written in C calls table[slot](object, ...).
struct IMpUnknown {
    // Slot 0. Stores the view answering `iid` in `*object` and adds a reference, or stores null and
    // returns ResultUnsupported. [any thread]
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
