// The module's only export. A linker version script (a module-definition file on Windows) keeps
// every other symbol out of the dynamic symbol table.

#include "entry/MpFactory.h"

#include <cstdint>

// Yields the module's factory in `*factory` (the same object on every call) and returns ResultOk.
// May be called any number of times. [creation thread]
extern "C" int32_t MP_GetFactory(void** factory) {
    if (factory == nullptr) return ResultFailed;
    return factoryInstance()->queryInterface(IID_UNKNOWN, factory);
}
