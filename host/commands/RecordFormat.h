#pragma once

#include "host/common/TextFormat.h"
#include "host/common/TimedMessage.h"
#include "host/log/MessageFields.h"

#include <nlohmann/json.hpp>

#include <string>

// Messages as machine-readable records, one a line, for `show --format csv|jsonl` and the diff's
// records. The fields, in this order (those a message's kind lacks are empty in CSV and left out in
// JSON):
//     sample         the absolute sample position
//     seconds        sample / the log's sample rate
//     block, offset  the block holding the sample and the sample's offset in it
//     bytes          the message's bytes as lower-case hex pairs separated by blanks
//     kind           note_on, note_off, poly_pressure, control_change, program_change,
//                    channel_pressure, pitch_bend, sysex, system_common, real_time, invalid
//     channel        1-16, for channel messages
//     note, note_name          Note On/Off and Poly Pressure: 0-127 and its name ("C4")
//     velocity                 Note On/Off
//     controller, controller_name   Control Change (the name when the controller has one)
//     value                    Control Change, Poly Pressure, Channel Pressure
//     program                  Program Change, 0-127 as sent
//     bend                     Pitch Bend, -8192 to 8191
//     length, manufacturer     System Exclusive: bytes with F0 and F7, the ID in hex ("43", "00 20 29")
namespace records {

struct Placed {
    const TimedMessage& message;
    double seconds;
    text::BlockPlace place;
};

// The CSV header line and one message's CSV line, each ending in "\n".
std::string csvHeader();
void appendCsv(std::string& out, const Placed& placed, const describe::MessageFields& fields);

// One message's fields as a JSON object, its keys prefixed by `prefix` for the timing fields
// (sample, seconds, block, offset) when two times are given, as in the diff's pairs ("a_sample").
void addTiming(nlohmann::ordered_json& object, const Placed& placed, const std::string& prefix = "");
void addMeaning(nlohmann::ordered_json& object, const TimedMessage& message, const describe::MessageFields& fields);

// A JSON object as one line of JSON Lines; invalid UTF-8 (in a file name) becomes U+FFFD.
std::string jsonLine(const nlohmann::ordered_json& object);

} // namespace records
