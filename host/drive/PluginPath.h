#pragma once

#include "host/common/HostError.h"
#include "host/common/TextFormat.h"

#include <filesystem>
#include <string>

// The full path a plugin is handed for `path`, as the UTF-16 the plugins take names in. Refused with
// a HostError naming the file as `shownAs` when it has no UTF-16 spelling (on Linux a name is any
// bytes, not always UTF-8) or does not fit the plugins' 500-unit path buffer (terminator included):
// a plugin would then open nothing and say so only in a message box, where a person running the
// tool needs a plain error. `plugin` names the plugin in the message ("the logger"), `counting`
// what the length counts beyond the name given, if anything.
inline std::u16string pluginPath(const std::filesystem::path& path, const std::string& shownAs,
                                 const std::string& plugin, const std::string& counting = "") {
    constexpr std::size_t MaxUnits = 499;
    const std::filesystem::path full = std::filesystem::absolute(path);
#ifndef _WIN32
    if (!text::isUtf8(full.native())) {
        throw HostError(shownAs + ": the full path is not valid UTF-8, and " + plugin +
                        " takes file names in UTF-16, which it cannot be turned into");
    }
#endif
    std::u16string units = full.u16string();
    if (units.size() > MaxUnits) {
        throw HostError(shownAs + ": full path too long for " + plugin + " (" + std::to_string(units.size()) +
                        " UTF-16 units" + counting + ", at most " + std::to_string(MaxUnits) + ")");
    }
    return units;
}
