/*
 * Checks a module file, opens it as a shared library and obtains its factory, which stays in use
 * until the destructor unloads the library. The steps run in that order because each needs the
 * result of the one before. The factory belongs to the loaded library, so no pointer obtained from
 * it may be used after the unload.
 */
#include "host/module/ModuleLoader.h"

#include "host/common/HostError.h"
#include "host/module/SharedLibrary.h"

#include <cstdint>
#include <string>
#include <system_error>

namespace {

using GetFactory = int32_t (*)(void**);

// The factory a module hands out through MP_GetFactory, as IMpFactory2; null when it hands out
// none or one that does not answer for that interface.
ovm::IMpFactory2* acquireFactory(GetFactory getFactory) {
    void* unknown = nullptr;
    void* factory2 = nullptr;
    // The tests rely on short-circuit order: queryInterface is called only after getFactory
    // reported ResultOk and gave a non-null pointer.
    if (getFactory(&unknown) != ResultOk || unknown == nullptr ||
        static_cast<ovm::IMpUnknown*>(unknown)->queryInterface(IID_FACTORY2, &factory2) != ResultOk) {
        return nullptr;
    }
    return static_cast<ovm::IMpFactory2*>(factory2);
}

} // namespace

void requireModuleFile(const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    const std::string name = path.string();
    // A failed status call shows up as not_found or none, so error is not tested before the
    // switch.
    switch (status.type()) {
        case std::filesystem::file_type::regular:
            break;
        case std::filesystem::file_type::directory:
            throw HostError(name + ": a folder, not a module file");
        case std::filesystem::file_type::not_found:
        case std::filesystem::file_type::none:
            throw HostError(name + ": cannot open module file (" + error.message() + ")");
        default:
            throw HostError(name + ": not a regular file (a device, a FIFO or a socket), so not a module file");
    }
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error) throw HostError(name + ": cannot open module file (" + error.message() + ")");
    if (size == 0) throw HostError(name + ": an empty file, not a module");
}

LoadedModule::LoadedModule(const std::filesystem::path& path) : modulePath(path) {
    requireModuleFile(path);
    handle = sharedlibrary::open(path);
    const auto getFactory = reinterpret_cast<GetFactory>(sharedlibrary::find(handle, "MP_GetFactory"));
    if (getFactory == nullptr) {
        // The destructor does not run when a constructor throws, so each failure after open() has
        // to close the library itself.
        sharedlibrary::close(handle);
        throw HostError(path.string() + ": not a plugin module (it has no MP_GetFactory)");
    }
    factoryView = acquireFactory(getFactory);
    if (factoryView == nullptr) {
        sharedlibrary::close(handle);
        throw HostError(path.string() + ": MP_GetFactory gave no usable factory");
    }
}

// The handle is set whenever this runs, since a failed open() throws out of the constructor, and
// copying is deleted, so it is closed once.
LoadedModule::~LoadedModule() { sharedlibrary::close(handle); }
