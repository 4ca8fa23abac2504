#pragma once

#include "host/common/HostError.h"

#include <filesystem>
#include <string>

// The full path a plugin is handed for `path`, refused when it does not fit the plugins' 500-unit
// path buffer (terminator included): a plugin would then open nothing and say so only in a
// message box, where a person running the tool needs a plain error. `shownAs` names the file in that
// error when `path` is a temporary standing for it.
inline std::u16string pluginPath(const std::filesystem::path& path, const std::string& shownAs = {}) {
    constexpr std::size_t MaxUnits = 499;
    std::u16string full = std::filesystem::absolute(path).u16string();
    if (full.size() > MaxUnits) {
        throw HostError((shownAs.empty() ? path.string() : shownAs) + ": full path too long for the plugins (" +
                        std::to_string(full.size()) + " UTF-16 units, at most " + std::to_string(MaxUnits) + ")");
    }
    return full;
}
