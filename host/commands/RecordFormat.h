#pragma once

#include "host/common/TextFormat.h"
#include "host/common/TimedMessage.h"
#include "host/log/MessageFields.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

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

// One JSON object written field by field onto a line, for the records of which there is one per
// message: faster than building a document. Its strings are the record's own ASCII words and hex.
class JsonRecord {
public:
    explicit JsonRecord(std::string& out) : out(out) { out += '{'; }
    void number(std::string_view key, int64_t value);
    // The shortest form that reads back as `value`, always with a point or an exponent ("1.0").
    void real(std::string_view key, double value);
    void text(std::string_view key, std::string_view value);
    // Closes the object and the line.
    void end() { out += "}\n"; }

private:
    void name(std::string_view key);
    std::string& out;
    bool first = true;
};

// A message's timing fields (sample, seconds, block, offset), their keys prefixed by `prefix`
// where a record holds two times, as the diff's pairs do ("a_sample"); and its meaning.
void addTiming(JsonRecord& record, const Placed& placed, std::string_view prefix = "");
void addMeaning(JsonRecord& record, std::span<const uint8_t> bytes, const describe::MessageFields& fields);

// A JSON document as one line of JSON Lines; invalid UTF-8 (in a file name) becomes U+FFFD.
std::string jsonLine(const nlohmann::ordered_json& object);

} // namespace records
