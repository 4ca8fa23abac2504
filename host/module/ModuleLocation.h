#pragma once

#include <filesystem>
#include <vector>

// Where the tool finds the plugin module it drives. A module named on the command line is taken as
// it stands. Otherwise the environment variable NOTEWARDEN_MODULE names it, when set and not empty
// (and then no other place is looked at: a module the user named and lost is an error, not a
// reason to drive another). Otherwise it is Notewarden.ovm beside the executable, or in
// ../lib/notewarden/ from the executable's real path: the layout of an installed tree, which so
// works wherever it is moved and from any working folder.

// The places looked at, in order, when no module is named by either.
std::vector<std::filesystem::path> defaultModulePlaces();

// The module to load: `named` when it is not empty, else as above. Throws HostError when
// NOTEWARDEN_MODULE names no file, or when no default place holds one; the message lists the
// places tried.
std::filesystem::path locateModule(const std::filesystem::path& named);
