/*
 * Loads a plugin module with dlopen and keeps the factory it hands out for the life of the object.
 * The constructor either ends with an open library and a factory view or closes the library again
 * and throws HostError. The destructor closes the library, so the factory must not be used after
 * it.
 */
#include "host/HostError.h"
#include "host/ModuleLoader.h"

#include <dlfcn.h>

#include <cstdint>

LoadedModule::LoadedModule(const std::filesystem::path& path) : modulePath(path) {
    if (!std::filesystem::is_regular_file(path)) throw HostError(path.string() + ": no such module file");
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        throw HostError(path.string() + ": not a loadable module (" + (reason ? reason : "unknown reason") + ")");
    }
    using GetFactory = int32_t (*)(void**);
    auto getFactory = reinterpret_cast<GetFactory>(dlsym(handle, "MP_GetFactory"));
    if (getFactory == nullptr) {
        // A constructor that throws gets no destructor call, so the handle has to be closed by
        // hand here.
        dlclose(handle);
        throw HostError(path.string() + ": not a plugin module (it has no MP_GetFactory)");
    }
    void* unknown = nullptr;
    void* factory2 = nullptr;
    if (getFactory(&unknown) != ResultOk || unknown == nullptr ||
        static_cast<ovm::IMpUnknown*>(unknown)->queryInterface(IID_FACTORY2, &factory2) != ResultOk) {
        dlclose(handle);
        throw HostError(path.string() + ": MP_GetFactory gave no usable factory");
    }
    factoryView = static_cast<ovm::IMpFactory2*>(factory2);
}

LoadedModule::~LoadedModule() { dlclose(handle); }
