/*
 * Loads a plugin module through the Windows loader and asks its exported function for a factory. A
 * failed step throws HostError with the library released, so a finished object has both its handle
 * and its factory view. The factory's code lives in the library, and the view is valid only until
 * the destructor frees it.
 */
#include "host/HostError.h"
#include "host/ModuleLoader.h"

#include <windows.h>

#include <cstdint>

namespace {

std::string lastError() { return "error " + std::to_string(static_cast<unsigned long>(GetLastError())); }

} // namespace

LoadedModule::LoadedModule(const std::filesystem::path& path) : modulePath(path) {
    if (!std::filesystem::is_regular_file(path)) throw HostError(path.string() + ": no such module file");
    HMODULE module = LoadLibraryW(path.c_str());
    if (module == nullptr) throw HostError(path.string() + ": not a loadable module (" + lastError() + ")");
    handle = module;
    using GetFactory = int32_t (*)(void**);
    auto getFactory = reinterpret_cast<GetFactory>(reinterpret_cast<void*>(GetProcAddress(module, "MP_GetFactory")));
    if (getFactory == nullptr) {
        FreeLibrary(module);
        throw HostError(path.string() + ": not a plugin module (it has no MP_GetFactory)");
    }
    void* unknown = nullptr;
    void* factory2 = nullptr;
    // The tests stop at the first that is true, so queryInterface is called only on a pointer that
    // a successful call gave.
    if (getFactory(&unknown) != ResultOk || unknown == nullptr ||
        static_cast<ovm::IMpUnknown*>(unknown)->queryInterface(IID_FACTORY2, &factory2) != ResultOk) {
        FreeLibrary(module);
        throw HostError(path.string() + ": MP_GetFactory gave no usable factory");
    }
    factoryView = static_cast<ovm::IMpFactory2*>(factory2);
}

LoadedModule::~LoadedModule() { FreeLibrary(static_cast<HMODULE>(handle)); }
