// The module's one registration: run by its static initialisation when the host loads it.

#include "Transpose.h"
#include "entry/ModuleRegistrations.h"

namespace {

const ModuleRegistrations registrations{{u"OV Transpose", &createPlugin<Transpose>}};

} // namespace
