/*
 * Answers through the wide-character system calls, giving an empty path or nullopt when there is
 * nothing to report.
 */
#include "host/module/ProcessContext.h"

#include <windows.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace processcontext {

std::filesystem::path executablePath() {
    std::vector<wchar_t> self(32768);
    const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    // A path too long for the buffer is cut off and the buffer's size returned, so a length of
    // 32768 means failure just as 0 does.
    if (length == 0 || length == self.size()) return {};
    const std::filesystem::path path(std::wstring(self.data(), length));
    std::error_code error;
    std::filesystem::path real = std::filesystem::canonical(path, error);
    // If the links cannot be resolved, the path as the system gave it is still usable.
    return error ? path : real;
}

std::optional<std::filesystem::path> environmentPath(const char* name) {
    // The wide form, so that a path beyond the system's code page arrives whole.
    const std::wstring wideName(name, name + std::char_traits<char>::length(name));
    const wchar_t* value = _wgetenv(wideName.c_str());
    if (value == nullptr || *value == L'\0') return std::nullopt;
    return std::filesystem::path(value);
}

} // namespace processcontext
