// Reads the GMPXML resource of a Windows module. The module is mapped as a data file, so none of
// its code runs and its imports are not loaded.

#include "host/common/HostError.h"
#include "host/module/ModuleDescription.h"

#include <windows.h>

std::string readDescriptionBytes(const std::filesystem::path& path) {
    const std::string origin = path.string();
    HMODULE image = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (image == nullptr) throw HostError(origin + ": not a Windows module");
    HRSRC resource =
        FindResourceExW(image, L"GMPXML", MAKEINTRESOURCEW(1), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    if (resource == nullptr) {
        FreeLibrary(image);
        throw HostError(origin + ": module carries no plugin description (no GMPXML resource)");
    }
    const DWORD size = SizeofResource(image, resource);
    HGLOBAL loaded = LoadResource(image, resource);
    const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
    std::string description = bytes != nullptr ? std::string(static_cast<const char*>(bytes), size) : std::string();
    FreeLibrary(image);
    if (bytes == nullptr) throw HostError(origin + ": cannot read the GMPXML resource");
    return description;
}
