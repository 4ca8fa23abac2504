#pragma once

#include "entry/MpFactory.h"
#include "runtime/IMpPlugin.h"

#include <cstdint>
#include <cstdlib>
#include <initializer_list>

// A PluginCreator for a plugin class derived from MpBase: a new object, as its IMpPlugin view. If
// the constructor throws, `new` gives the memory back before the exception leaves, and the factory
// reports the failure.
template <typename Plugin>
ovm::IMpUnknown* createPlugin() {
    return static_cast<ovm::IMpPlugin*>(new Plugin());
}

// One plugin class as its module registers it: the identifier its description's Plugin entry
// gives as `id`, the creator, and the sub-type.
struct PluginRegistration {
    const char16_t* uniqueId;
    PluginCreator creator;
    int32_t subType = 0;
};

// What a module's static initialisation does when it is loaded: registers its plugin classes with
// the factory in the order given (the first registers the factory itself), then enters the
// factory's teardown in the exit list that runs at unload. A module defines one such object, in one
// translation unit, since the order of initialisation across units is not defined:
//
//     const ModuleRegistrations registrations{{u"OV Transpose", &createPlugin<Transpose>}};
//
// The registrations' results are not examined: a key registered twice keeps its first creator.
// [loading thread]
class ModuleRegistrations {
public:
    ModuleRegistrations(std::initializer_list<PluginRegistration> plugins) {
        for (const PluginRegistration& plugin : plugins)
            registerPlugin(plugin.subType, plugin.uniqueId, plugin.creator);
        std::atexit(destroyFactoryAtUnload);
    }
    ModuleRegistrations(const ModuleRegistrations&) = delete;
    ModuleRegistrations& operator=(const ModuleRegistrations&) = delete;
};
