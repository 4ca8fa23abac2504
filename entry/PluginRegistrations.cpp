// What the module's static initialisation does when it is loaded, in this order: register the
// logger, register the playback plugin, then enter the factory's teardown in the exit list that
// runs at unload.

#include "entry/ModuleRegistrations.h"
#include "eventlog/Notewarden.h"
#include "eventlog/NotewardenPlayback.h"

namespace {

const ModuleRegistrations moduleRegistrations{
    {u"OV Notewarden", &createPlugin<Notewarden>},
    {u"OV Notewarden Playback", &createPlugin<NotewardenPlayback>},
};

} // namespace
