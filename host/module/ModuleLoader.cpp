#include "host/module/ModuleLoader.h"

#include "host/common/HostError.h"
#include "host/module/SharedLibrary.h"

#include <cstdint>

namespace {

using GetFactory = int32_t (*)(void**);

// The factory a module hands out through MP_GetFactory, as IMpFactory2; null when it hands out
// none or one that does not answer for that interface.
ovm::IMpFactory2* acquireFactory(GetFactory getFactory) {
    void* unknown = nullptr;
    void* factory2 = nullptr;
    if (getFactory(&unknown) != ResultOk || unknown == nullptr ||
        static_cast<ovm::IMpUnknown*>(unknown)->queryInterface(IID_FACTORY2, &factory2) != ResultOk) {
        return nullptr;
    }
    return static_cast<ovm::IMpFactory2*>(factory2);
}

} // namespace

LoadedModule::LoadedModule(const std::filesystem::path& path) : modulePath(path) {
    if (!std::filesystem::is_regular_file(path)) throw HostError(path.string() + ": no such module file");
    handle = sharedlibrary::open(path);
    const auto getFactory = reinterpret_cast<GetFactory>(sharedlibrary::find(handle, "MP_GetFactory"));
    if (getFactory == nullptr) {
        sharedlibrary::close(handle);
        throw HostError(path.string() + ": not a plugin module (it has no MP_GetFactory)");
    }
    factoryView = acquireFactory(getFactory);
    if (factoryView == nullptr) {
        sharedlibrary::close(handle);
        throw HostError(path.string() + ": MP_GetFactory gave no usable factory");
    }
}

LoadedModule::~LoadedModule() { sharedlibrary::close(handle); }
