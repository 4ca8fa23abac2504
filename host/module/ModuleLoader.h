#pragma once

#include "runtime/IMpFactory.h"

#include <filesystem>

// Throws HostError naming `path` and what it is instead unless it is a file that could be a module:
// a regular file, not empty (links followed). Run before a module is read or loaded, since a
// directory or a device would otherwise fail later with a reason that names something else.
void requireModuleFile(const std::filesystem::path& path);

// A plugin module loaded by file, as the host loads it: the library is opened, MP_GetFactory is
// looked up and called, and from then on the module is reached only through its tables.
class LoadedModule {
public:
    // Loads `path`. Throws HostError naming the file when it is not a module file (see
    // requireModuleFile), not a loadable module, or has no
    // MP_GetFactory, or when the factory does not answer IID_FACTORY2.
    explicit LoadedModule(const std::filesystem::path& path);
    ~LoadedModule();
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    // The module's factory; lives as long as this object.
    ovm::IMpFactory2& factory() const noexcept { return *factoryView; }
    const std::filesystem::path& path() const noexcept { return modulePath; }

private:
    std::filesystem::path modulePath;
    void* handle = nullptr;
    ovm::IMpFactory2* factoryView = nullptr;
};
