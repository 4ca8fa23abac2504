#pragma once

#include "runtime/PluginEvent.h"

#include <cstdint>

class PinOwner;

// Which way a pin's data flows; the description's "in" and "out".
enum class PinDirection : int32_t { In = 0, Out = 1 };

// What a pin carries; the description's "string" and "midi".
enum class PinDatatype : int32_t { String = 1, Midi = 2 };

// An operation of the plugin class (converted to the owner's member type) that a pin's
// deliverEvent invokes on the pin's owner with the host's event record. Null is the empty handler.
using PinHandler = void (PinOwner::*)(const PluginEvent& event);
