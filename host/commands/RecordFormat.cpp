#include "host/commands/RecordFormat.h"

#include "host/common/NumberText.h"

#include <charconv>
#include <cstdio>

namespace records {

namespace {

// A CSV field, quoted when it holds a comma, a quote or a line break.
void appendField(std::string& out, std::string_view field) {
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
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

void appendNumber(std::string& out, int64_t value) {
    char digits[text::IntegerMaxChars];
    out.append(digits, text::writeInteger(digits, value));
}

// A comma, then the number if there is one.
template <class T>
void appendOptional(std::string& out, const std::optional<T>& value) {
    out += ',';
    if (value) appendNumber(out, static_cast<int64_t>(*value));
}

} // namespace

std::string csvHeader() {
    return "sample,seconds,block,offset,bytes,kind,channel,note,note_name,velocity,controller,controller_name,value,"
           "program,bend,length,manufacturer\n";
}

void appendCsv(std::string& out, const Placed& placed, const describe::MessageFields& fields) {
    char timing[3 * (text::IntegerMaxChars + 1) + text::FixedSixMaxChars + 1];
    char* end = text::writeInteger(timing, placed.message.sample);
    *end++ = ',';
    end = text::writeFixedSix(end, placed.seconds);
    *end++ = ',';
    end = text::writeInteger(end, placed.place.block);
    *end++ = ',';
    end = text::writeInteger(end, placed.place.offset);
    *end++ = ',';
    out.append(timing, end);
    text::appendHexBytes(out, placed.message.bytes, placed.message.bytes.size());
    out += ',';
    out += describe::kindName(fields.kind);
    out += ',';
    if (fields.channel != 0) appendNumber(out, fields.channel);
    appendOptional(out, fields.note);
    out += ',';
    appendField(out, fields.noteName);
    appendOptional(out, fields.velocity);
    appendOptional(out, fields.controller);
    out += ',';
    appendField(out, fields.controllerName);
    appendOptional(out, fields.value);
    appendOptional(out, fields.program);
    appendOptional(out, fields.bend);
    appendOptional(out, fields.length);
    out += ',';
    appendField(out, fields.manufacturer);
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
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

void JsonRecord::real(std::string_view key, double value) {
    name(key);
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
    if (std::string_view(digits, static_cast<std::size_t>(end - digits)).find_first_of(".e") == std::string_view::npos)
        out += ".0";
}

void JsonRecord::hex(std::string_view key, std::span<const uint8_t> bytes) {
    name(key);
    out += '"';
    text::appendHexBytes(out, bytes, bytes.size());
    out += '"';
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
    record.hex("bytes", bytes);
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

std::string jsonLine(const nlohmann::ordered_json& object) {
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

} // namespace records
