#include "host/common/HostError.h"
#include "host/module/SharedLibrary.h"

#include <windows.h>

#include <string>
#include <system_error>

namespace sharedlibrary {

void* open(const std::filesystem::path& path) {
    // A name that is not a full path would be looked for on the library search path, not where it is.
    std::error_code error;
    std::filesystem::path named = std::filesystem::absolute(path, error);
    if (error) named = path;
    HMODULE library = LoadLibraryW(named.c_str());
    if (library == nullptr) {
        const std::string reason = "error " + std::to_string(static_cast<unsigned long>(GetLastError()));
        throw HostError(path.string() + ": not a loadable module (" + reason + ")");
    }
    return library;
}

void* find(void* library, const char* name) noexcept {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void close(void* library) noexcept { FreeLibrary(static_cast<HMODULE>(library)); }

} // namespace sharedlibrary
