/*
 * Turns the GMPXML bytes of a module into a list of plugins with their pins. Reading by path
 * rejects what cannot be a module first, then fetches the raw bytes and parses them, with the path
 * as the name used in errors. Once the XML is well-formed, missing elements just give shorter
 * lists and missing attributes give empty strings.
 */
#include "host/module/ModuleDescription.h"

#include "host/common/HostError.h"
#include "host/module/ModuleLoader.h"

#include <pugixml.hpp>

ModuleDescription parseModuleDescription(std::string xml, const std::string& origin) {
    pugi::xml_document document;
    const pugi::xml_parse_result parsed =
        document.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed) {
        throw HostError(origin + ": plugin description is not well-formed XML at byte " +
                        std::to_string(parsed.offset) + " (" + parsed.description() + ")");
    }
    ModuleDescription description;
    for (const pugi::xml_node plugin : document.child("PluginList").children("Plugin")) {
        PluginDescription entry;
        entry.id = plugin.attribute("id").value();
        entry.name = plugin.attribute("name").value();
        entry.category = plugin.attribute("category").value();
        for (const pugi::xml_node pin : plugin.child("Audio").children("Pin")) {
            PinDescription pinEntry;
            // A missing id becomes -1, which keeps it apart from a pin numbered 0.
            pinEntry.id = pin.attribute("id").as_int(-1);
            pinEntry.name = pin.attribute("name").value();
            pinEntry.direction = pin.attribute("direction").value();
            pinEntry.datatype = pin.attribute("datatype").value();
            pinEntry.isFilename = pin.attribute("isFilename").as_bool(false);
            // empty() here asks whether the attribute is absent, not whether its text is empty:
            // default="" gives hasDefault true and an empty defaultValue.
            pinEntry.hasDefault = !pin.attribute("default").empty();
            pinEntry.defaultValue = pin.attribute("default").value();
            entry.pins.push_back(std::move(pinEntry));
        }
        description.plugins.push_back(std::move(entry));
    }
    // load_buffer parsed a copy, so xml still holds the bytes unchanged.
    description.xml = std::move(xml);
    return description;
}

ModuleDescription readModuleDescription(const std::filesystem::path& path) {
    requireModuleFile(path);
    return parseModuleDescription(readDescriptionBytes(path), path.string());
}
