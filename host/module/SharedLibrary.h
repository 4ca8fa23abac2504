#pragma once

#include <filesystem>

// The operating system's part of loading a module, one file per system (SharedLibraryPosix.cpp,
// SharedLibraryWindows.cpp); ModuleLoader.cpp does the rest the same way everywhere.
namespace sharedlibrary {

// Opens the library at `path` and runs its initialisers. Throws HostError naming the file, with the
// system's reason, when it cannot be loaded.
void* open(const std::filesystem::path& path);

// The address of the exported function `name`, or null when the library has none.
void* find(void* library, const char* name) noexcept;

// Unloads a library open() returned.
void close(void* library) noexcept;

} // namespace sharedlibrary
