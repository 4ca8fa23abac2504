// What the module's static initialisation does when it is loaded, in this order: register the
// logger, register the playback plugin, then enter the factory's teardown in the exit list that
// runs at unload. Kept in one translation unit because the order across units is not defined.

#include "entry/MpFactory.h"
#include "eventlog/Notewarden.h"
#include "eventlog/NotewardenPlayback.h"

#include <cstdlib>

namespace {

// A PluginCreator: if the constructor throws, `new` gives the memory back before the exception
// leaves, and the factory reports the failure.
template <typename Plugin>
ovm::IMpUnknown* createPlugin() {
    return static_cast<ovm::IMpPlugin*>(new Plugin());
}

struct ModuleRegistrations {
    ModuleRegistrations() {
        registerPlugin(0, u"OV Notewarden", &createPlugin<Notewarden>);
        registerPlugin(0, u"OV Notewarden Playback", &createPlugin<NotewardenPlayback>);
        std::atexit(destroyFactoryAtUnload);
    }
};

const ModuleRegistrations moduleRegistrations;

} // namespace
