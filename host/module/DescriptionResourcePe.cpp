// Reads the GMPXML resource of a Windows module. The module is mapped as a data file, so none of
// its code runs and its imports are not loaded.

#include "host/common/HostError.h"
#include "host/module/ModuleDescription.h"

#include <windows.h>

#include <cstdint>
#include <system_error>

namespace {

// Whether [bytes, bytes + size) lies in memory the loader mapped and may be read: a resource
// directory may claim more than the image holds, and copying the claim would read past it.
bool readableInImage(const void* bytes, std::uint64_t size) {
    const auto* at = static_cast<const char*>(bytes);
    const char* const end = at + size;
    const void* mapping = nullptr;
    while (at < end) {
        MEMORY_BASIC_INFORMATION region{};
        if (VirtualQuery(at, &region, sizeof region) == 0 || region.State != MEM_COMMIT) return false;
        if ((region.Protect & (PAGE_NOACCESS | PAGE_GUARD)) != 0) return false;
        if (mapping == nullptr) mapping = region.AllocationBase;
        if (region.AllocationBase != mapping) return false; // past the image's own mapping
        at = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    }
    return true;
}

} // namespace

std::string readDescriptionBytes(const std::filesystem::path& path) {
    const std::string origin = path.string();
    std::error_code error;
    const std::uintmax_t fileSize = std::filesystem::file_size(path, error);
    if (error) throw HostError(origin + ": cannot open module file");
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
    // The claim is checked against the file and the mapping before anything is allocated for it.
    if (bytes != nullptr && (size > fileSize || !readableInImage(bytes, size))) {
        FreeLibrary(image);
        throw HostError(origin + ": the GMPXML resource claims " + std::to_string(size) +
                        " bytes, beyond the end of the file");
    }
    std::string description = bytes != nullptr ? std::string(static_cast<const char*>(bytes), size) : std::string();
    FreeLibrary(image);
    if (bytes == nullptr) throw HostError(origin + ": cannot read the GMPXML resource");
    return description;
}
