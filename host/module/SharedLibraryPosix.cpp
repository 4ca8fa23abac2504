#include "host/common/HostError.h"
#include "host/module/SharedLibrary.h"

#include <dlfcn.h>

#include <string>

namespace sharedlibrary {

void* open(const std::filesystem::path& path) {
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = dlerror();
        throw HostError(path.string() + ": not a loadable module (" + (reason ? reason : "unknown reason") + ")");
    }
    return library;
}

void* find(void* library, const char* name) noexcept { return dlsym(library, name); }

void close(void* library) noexcept { dlclose(library); }

} // namespace sharedlibrary
