/*
 * Prints what a module says about itself and tests each described plugin against its real
 * behaviour. The description is read from the module's path first, then the module is loaded and
 * its factory creates each plugin for a probe of its pins. One plugin that fails the probe makes
 * the exit status 1, though the remaining ones are still tested and printed.
 */
#include "host/commands/Commands.h"
#include "host/drive/StandInHost.h"
#include "host/module/ModuleDescription.h"
#include "host/module/ModuleLoader.h"
#include "host/module/ModuleLocation.h"
#include "runtime/IMpPlugin.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

// Each UTF-16 unit outside ASCII becomes one question mark, so a character stored as a surrogate
// pair gives two. The text must end in a zero unit.
std::string narrow(const char16_t* text) {
    std::string out;
    for (; *text != u'\0'; ++text)
        out += *text < 0x80 ? static_cast<char>(*text) : '?';
    return out;
}

// Creates the plugin without a host and checks that it answers attachBuffer for exactly the
// described pin ids (within a margin around them).
std::string checkPins(ovm::IMpFactory2& factory, const PluginDescription& plugin) {
    const std::u16string id(plugin.id.begin(), plugin.id.end()); // identifiers are ASCII
    void* object = nullptr;
    const int32_t result = factory.createBareInstance(id.c_str(), 0, &object);
    if (result != ResultOk || object == nullptr) return "cannot be created (result " + std::to_string(result) + ")";
    auto* instance = static_cast<ovm::IMpPlugin*>(object);
    // Both bounds start at 0, so the probe covers -4 to 4 even for a plugin without pins. Pins 0
    // to 2 are probed from -4 to 6, which exposes undescribed neighbours on either side.
    int lowest = 0, highest = 0;
    for (const PinDescription& pin : plugin.pins) {
        lowest = std::min(lowest, pin.id);
        highest = std::max(highest, pin.id);
    }
    std::string mismatches;
    for (int pinId = lowest - 4; pinId <= highest + 4; ++pinId) {
        const bool described = std::any_of(plugin.pins.begin(), plugin.pins.end(),
                                           [pinId](const PinDescription& pin) { return pin.id == pinId; });
        // A null buffer is enough here, as only the result code is looked at.
        const bool answers = instance->attachBuffer(pinId, nullptr) == ResultOk;
        if (described != answers) {
            mismatches += " pin " + std::to_string(pinId) + (described ? " missing" : " undescribed");
        }
    }
    // Gives back the instance while the module is still loaded; its code would be gone after that.
    instance->release();
    return mismatches.empty() ? "created; answers for exactly its described pins" : "created, but" + mismatches;
}

} // namespace

int runInfo(const std::filesystem::path& named) {
    const std::filesystem::path modulePath = locateModule(named);
    const ModuleDescription description = readModuleDescription(modulePath);
    const LoadedModule module(modulePath);
    int32_t version = 0;
    char16_t sdk[128] = {};
    module.factory().describeSdk(&version, 128, sdk);
    std::printf("module: %s\n", modulePath.string().c_str());
    std::printf("sdk: %s, version %d\n", narrow(sdk).c_str(), version);
    bool allGood = true;
    for (const PluginDescription& plugin : description.plugins) {
        std::printf("\nplugin \"%s\": name \"%s\", category \"%s\"\n", plugin.id.c_str(), plugin.name.c_str(),
                    plugin.category.c_str());
        for (const PinDescription& pin : plugin.pins) {
            std::printf("  pin %d \"%s\": %s %s", pin.id, pin.name.c_str(), pin.direction.c_str(),
                        pin.datatype.c_str());
            if (pin.isFilename) std::printf(", file name");
            if (pin.hasDefault) std::printf(", default \"%s\"", pin.defaultValue.c_str());
            std::printf("\n");
        }
        const std::string check = checkPins(module.factory(), plugin);
        // The verdict is read from the text: only "created;" with its semicolon passes, while
        // "created, but" and "cannot be created" fail. Rewording those messages in checkPins
        // changes the exit status.
        allGood = allGood && check.rfind("created;", 0) == 0;
        std::printf("  %s\n", check.c_str());
    }
    return allGood ? 0 : 1;
}
