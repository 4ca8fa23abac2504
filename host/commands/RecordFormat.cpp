/*
 * Turns one message and its decoded fields into a line of CSV or of JSON Lines, appended to a
 * string the caller owns; nothing here writes to a stream. The CSV path is appendCsv, whose
 * columns have to stay in the order of csvHeader, so the two change together. The JSON path is a
 * JsonRecord that the caller opens on the string, fills through addTiming and addMeaning in that
 * order, and closes with end(). jsonLine stands apart from both and serialises a document built
 * beforehand.
 */
#include "host/commands/RecordFormat.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>

namespace records {

namespace {

// A CSV field, quoted when it holds a comma, a quote or a line break.
void appendField(std::string& out, const std::string& field) {
    // A plain field goes out as it is; a,"b" becomes "a,""b""", with the quotes inside doubled so
    // that a reader can tell them from the closing one.
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
        out += field;
        return;
    }
    out += '"';
    for (const char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

// An absent value gives an empty string, not a 0, so the column stays in the row but blank.
template <class T>
std::string optional(const std::optional<T>& value) {
    return value ? std::to_string(*value) : std::string();
}

} // namespace

std::string csvHeader() {
    return "sample,seconds,block,offset,bytes,kind,channel,note,note_name,velocity,controller,controller_name,value,"
           "program,bend,length,manufacturer\n";
}

void appendCsv(std::string& out, const Placed& placed, const describe::MessageFields& fields) {
    // The three integers take at most 20 characters each, which with the four commas and the
    // terminator leaves 31 of the 96 for the seconds.
    char timing[96];
    std::snprintf(timing, sizeof timing, "%" PRId64 ",%.6f,%" PRId64 ",%" PRId64 ",", placed.message.sample,
                  placed.seconds, placed.place.block, placed.place.offset);
    out += timing;
    out += text::hexBytes(placed.message.bytes, placed.message.bytes.size());
    out += ',';
    out += describe::kindName(fields.kind);
    // The order here is that of the header from "channel" on. A channel of 0 stands for a message
    // without one and leaves its column blank.
    const std::string rest[] = {fields.channel != 0 ? std::to_string(fields.channel) : std::string(),
                                optional(fields.note),
                                fields.noteName,
                                optional(fields.velocity),
                                optional(fields.controller),
                                fields.controllerName,
                                optional(fields.value),
                                optional(fields.program),
                                optional(fields.bend),
                                optional(fields.length),
                                fields.manufacturer};
    for (const std::string& field : rest) {
        out += ',';
        appendField(out, field);
    }
    out += '\n';
}

void JsonRecord::name(std::string_view key) {
    if (!first) out += ',';
    first = false;
    out += '"';
    out += key;
    out += "\":";
}

void JsonRecord::number(std::string_view key, int64_t value) {
    name(key);
    // The longest 64-bit value, -9223372036854775808, takes 20 characters. to_chars writes no
    // terminator, so the returned end bounds what is appended.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

void JsonRecord::real(std::string_view key, double value) {
    name(key);
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
    // to_chars writes 2.0 as "2", which a reader could take for an integer, so it becomes "2.0";
    // "1e+30" has its exponent and stays.
    if (std::string_view(digits, static_cast<std::size_t>(end - digits)).find_first_of(".e") == std::string_view::npos)
        out += ".0";
}

void JsonRecord::text(std::string_view key, std::string_view value) {
    name(key);
    out += '"';
    for (const char c : value) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    out += '"';
}

void addTiming(JsonRecord& record, const Placed& placed, std::string_view prefix) {
    // One string serves the four keys: field() cuts it back to the prefix and adds the next name.
    // The reference it returns holds until its next call, so a key has to be used before another
    // is asked for.
    std::string key(prefix);
    const auto field = [&](const char* name) -> const std::string& {
        key.resize(prefix.size());
        key += name;
        return key;
    };
    record.number(field("sample"), placed.message.sample);
    record.real(field("seconds"), placed.seconds);
    record.number(field("block"), placed.place.block);
    record.number(field("offset"), placed.place.offset);
}

void addMeaning(JsonRecord& record, std::span<const uint8_t> bytes, const describe::MessageFields& fields) {
    record.text("bytes", text::hexBytes(bytes, bytes.size()));
    record.text("kind", describe::kindName(fields.kind));
    if (fields.channel != 0) record.number("channel", fields.channel);
    if (fields.note) {
        record.number("note", *fields.note);
        record.text("note_name", fields.noteName);
    }
    if (fields.velocity) record.number("velocity", *fields.velocity);
    if (fields.controller) {
        record.number("controller", *fields.controller);
        if (!fields.controllerName.empty()) record.text("controller_name", fields.controllerName);
    }
    if (fields.value) record.number("value", *fields.value);
    if (fields.program) record.number("program", *fields.program);
    if (fields.bend) record.number("bend", *fields.bend);
    if (fields.length) {
        record.number("length", static_cast<int64_t>(*fields.length));
        record.text("manufacturer", fields.manufacturer);
    }
}

// An indent of -1 keeps the document on one line. The replace handler is needed because dump() by
// default throws on invalid UTF-8.
std::string jsonLine(const nlohmann::ordered_json& object) {
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

} // namespace records
