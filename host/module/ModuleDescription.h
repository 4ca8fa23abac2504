#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The plugin description a module carries, read from the module file without running any of its
// code: the ELF section GMPXML here, the GMPXML resource in a Windows module.
struct PinDescription {
    int id = 0;
    std::string name;
    std::string direction; // "in" or "out"
    std::string datatype;  // "string" or "midi"
    bool isFilename = false;
    bool hasDefault = false; // the description gives a default value (which may be empty)
    std::string defaultValue;
};

struct PluginDescription {
    std::string id;
    std::string name;
    std::string category;
    std::vector<PinDescription> pins;
};

struct ModuleDescription {
    std::string xml; // the raw bytes, as the module carries them
    std::vector<PluginDescription> plugins;
};

// Reads and parses the description of the module at `path`. Throws HostError naming the file when
// it is not a module of this platform, carries no description, or the XML is malformed.
ModuleDescription readModuleDescription(const std::filesystem::path& path);

// The raw description bytes alone.
std::string readDescriptionBytes(const std::filesystem::path& path);

// Parses description XML; `origin` names it in errors.
ModuleDescription parseModuleDescription(std::string xml, const std::string& origin);
