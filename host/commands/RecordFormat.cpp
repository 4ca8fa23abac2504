#include "host/commands/RecordFormat.h"

#include <cinttypes>
#include <cstdio>

namespace records {

namespace {

// A CSV field, quoted when it holds a comma, a quote or a line break.
void appendField(std::string& out, const std::string& field) {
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
    char timing[96];
    std::snprintf(timing, sizeof timing, "%" PRId64 ",%.6f,%" PRId64 ",%" PRId64 ",", placed.message.sample,
                  placed.seconds, placed.place.block, placed.place.offset);
    out += timing;
    out += text::hexBytes(placed.message.bytes, placed.message.bytes.size());
    out += ',';
    out += describe::kindName(fields.kind);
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

void addTiming(nlohmann::ordered_json& object, const Placed& placed, const std::string& prefix) {
    object[prefix + "sample"] = placed.message.sample;
    object[prefix + "seconds"] = placed.seconds;
    object[prefix + "block"] = placed.place.block;
    object[prefix + "offset"] = placed.place.offset;
}

void addMeaning(nlohmann::ordered_json& object, const TimedMessage& message, const describe::MessageFields& fields) {
    object["bytes"] = text::hexBytes(message.bytes, message.bytes.size());
    object["kind"] = describe::kindName(fields.kind);
    if (fields.channel != 0) object["channel"] = fields.channel;
    if (fields.note) {
        object["note"] = *fields.note;
        object["note_name"] = fields.noteName;
    }
    if (fields.velocity) object["velocity"] = *fields.velocity;
    if (fields.controller) {
        object["controller"] = *fields.controller;
        if (!fields.controllerName.empty()) object["controller_name"] = fields.controllerName;
    }
    if (fields.value) object["value"] = *fields.value;
    if (fields.program) object["program"] = *fields.program;
    if (fields.bend) object["bend"] = *fields.bend;
    if (fields.length) {
        object["length"] = *fields.length;
        object["manufacturer"] = fields.manufacturer;
    }
}

std::string jsonLine(const nlohmann::ordered_json& object) {
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

} // namespace records
