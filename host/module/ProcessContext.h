#pragma once

#include <filesystem>
#include <optional>

// What the tool learns of its own process from the operating system, one file per system
// (ProcessContextPosix.cpp, ProcessContextWindows.cpp).
namespace processcontext {

// The running executable's real path (links resolved), or an empty path when the system does not
// say.
std::filesystem::path executablePath();

// The path the environment variable `name` holds, or nothing when it is unset or empty.
std::optional<std::filesystem::path> environmentPath(const char* name);

} // namespace processcontext
