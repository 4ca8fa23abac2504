/*
 * Chooses the module path by trying the caller's name, the environment variable and the default
 * places in turn. The first source that is present decides, and places after the first hit are not
 * tested.
 */
#include "host/module/ModuleLocation.h"

#include "host/common/HostError.h"
#include "host/module/ProcessContext.h"

#include <optional>
#include <string>
#include <system_error>

namespace {

constexpr const char* ModuleVariable = "NOTEWARDEN_MODULE";
constexpr const char* ModuleFileName = "Notewarden.ovm";

bool isFile(const std::filesystem::path& path) {
    // The error_code form makes a path that cannot be examined count as no file instead of
    // throwing, so the search can go on to the next place.
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

} // namespace

std::vector<std::filesystem::path> defaultModulePlaces() {
    const std::filesystem::path self = processcontext::executablePath();
    if (self.empty()) return {};
    const std::filesystem::path folder = self.parent_path();
    // For /opt/nw/bin/ovhost this gives /opt/nw/bin/Notewarden.ovm, then
    // /opt/nw/lib/notewarden/Notewarden.ovm; the normalisation removes the "bin/.." by text alone.
    return {folder / ModuleFileName, (folder / ".." / "lib" / "notewarden" / ModuleFileName).lexically_normal()};
}

std::filesystem::path locateModule(const std::filesystem::path& named) {
    // Returned without a check, so a wrong name is reported only when the module is read or
    // loaded.
    if (!named.empty()) return named;
    if (const std::optional<std::filesystem::path> fromEnvironment = processcontext::environmentPath(ModuleVariable)) {
        if (isFile(*fromEnvironment)) return *fromEnvironment;
        throw HostError(fromEnvironment->string() + ": no such module file (named by " + ModuleVariable + ")");
    }
    const std::vector<std::filesystem::path> places = defaultModulePlaces();
    std::string tried;
    for (const std::filesystem::path& place : places) {
        if (isFile(place)) return place;
        tried += (tried.empty() ? "" : " or ") + place.string();
    }
    const std::string where = tried.empty() ? "the system does not say where this executable lies" : "none at " + tried;
    throw HostError("no plugin module found (" + where + "); name one with --module or " + ModuleVariable);
}
