#include "host/common/HostError.h"
#include "host/module/SharedLibrary.h"

#include <windows.h>

#include <string>

namespace sharedlibrary {

void* open(const std::filesystem::path& path) {
    HMODULE library = LoadLibraryW(path.c_str());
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
