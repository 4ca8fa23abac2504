/*
 * Answers from the /proc/self/exe link and from getenv, turning a failed link read into an empty
 * path and an unset or empty variable into nullopt.
 */
#include "host/module/ProcessContext.h"

#include <cstdlib>
#include <system_error>

namespace processcontext {

std::filesystem::path executablePath() {
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : self;
}

std::optional<std::filesystem::path> environmentPath(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::filesystem::path(value);
}

} // namespace processcontext
