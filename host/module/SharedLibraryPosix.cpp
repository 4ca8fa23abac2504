#include "host/common/HostError.h"
#include "host/module/SharedLibrary.h"

#include <dlfcn.h>

#include <string>

namespace sharedlibrary {

void* open(const std::filesystem::path& path) {
    // A name without a folder would be looked for on the library search path, not where it is.
    const std::filesystem::path named = path.has_parent_path() ? path : std::filesystem::path(".") / path;
    void* library = dlopen(named.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = dlerror();
        throw HostError(path.string() + ": not a loadable module (" + (reason ? reason : "unknown reason") + ")");
    }
    return library;
}

void* find(void* library, const char* name) noexcept { return dlsym(library, name); }

void close(void* library) noexcept { dlclose(library); }

} // namespace sharedlibrary
