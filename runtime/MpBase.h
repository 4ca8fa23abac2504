#pragma once

#include "runtime/MpEventDispatcher.h"

// What every plugin class derives from: the plugin object (MpPluginBase: views, identity, host
// services, pins) with its event dispatcher (MpEventDispatcher: blocks, routines, sleep). A
// plugin class overrides a few hooks (handleMidiMessage, onPinsUpdated, its destructor), registers
// its pins in its constructor and chooses its routine with selectProcessRoutine.
using MpBase = MpEventDispatcher;
