#pragma once

#include "runtime/PluginEvent.h"

#include <cstdint>

class MpPluginBase;

// Which way a pin's data flows; the description's "in" and "out".
enum class PinDirection : int32_t { In = 0, Out = 1 };

// What a pin carries; the description's "string" and "midi".
enum class PinDatatype : int32_t { String = 1, Midi = 2 };

// An operation of the plugin class (converted to the base's member type) that a pin's
// deliverEvent has its owner invoke with the host's event record. Null is the empty handler.
using PinHandler = void (MpPluginBase::*)(const PluginEvent& event);
