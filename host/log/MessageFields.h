#pragma once

#include "host/log/MessageDescription.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// One logged message's meaning as separate fields, for machine-readable output (CSV, JSON Lines).
// Which fields a message has depends on its kind; the rest stay empty. Like describeMessage, any
// byte string is accepted and one that forms no valid message is kind Invalid, with no fields.
namespace describe {

struct MessageFields {
    MessageKind kind = MessageKind::Invalid;
    int channel = 0;                   // 1-16, or 0 for a message of no channel
    std::optional<int> note;           // Note On, Note Off, Poly Pressure
    std::string noteName;              // with `note`, e.g. "C4"
    std::optional<int> velocity;       // Note On, Note Off
    std::optional<int> controller;     // Control Change
    std::string controllerName;        // with `controller`, when it has a standard name
    std::optional<int> value;          // Control Change, Poly Pressure, Channel Pressure
    std::optional<int> program;        // Program Change, 0-127 as sent
    std::optional<int> bend;           // Pitch Bend, -8192 to 8191
    std::optional<std::size_t> length; // System Exclusive, F0 and F7 included
    std::string manufacturer;          // System Exclusive: "43", or "00 20 29" for a three-byte ID
};

MessageFields messageFields(const uint8_t* bytes, std::size_t size, MiddleC middleC = MiddleC::C4);

// The kind's name in machine-readable output: "note_on", "note_off", "poly_pressure",
// "control_change", "program_change", "channel_pressure", "pitch_bend", "sysex", "system_common",
// "real_time", "invalid".
const char* kindName(MessageKind kind) noexcept;

} // namespace describe
