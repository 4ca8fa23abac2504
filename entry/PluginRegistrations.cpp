// What the module's static initialisation does when it is loaded, in this order: register the
// plugin classes, then enter the factory's teardown in the exit list that runs at unload. Kept in
// one translation unit because the order across units is not defined.

#include "entry/MpFactory.h"

#include <cstdlib>

namespace {

struct ModuleRegistrations {
    ModuleRegistrations() {
        // The first registration creates the factory; make sure it exists even with none.
        factoryInstance();
        std::atexit(destroyFactoryAtUnload);
    }
};

const ModuleRegistrations moduleRegistrations;

} // namespace
