#pragma once

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace testsupport {

// A tmpfs of `bytes` mounted on `folder` in a mount namespace of the test's own, so that it goes
// away with the test process whatever happens; unmounted when done. Where none can be mounted
// (no privilege to), why not.
class SmallDisk {
public:
    SmallDisk(const std::filesystem::path& folder, std::size_t bytes, unsigned long flags = 0) : folder(folder) {
        std::filesystem::create_directories(folder);
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            problem = std::strerror(errno);
            return;
        }
        const std::string size = "size=" + std::to_string(bytes);
        if (::mount("notewarden-test", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC | flags,
                    size.c_str()) != 0) {
            problem = std::strerror(errno);
            return;
        }
        mounted = true;
    }
    ~SmallDisk() {
        if (mounted) ::umount2(folder.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted = false;
    std::string problem;

private:
    std::filesystem::path folder;
};

} // namespace testsupport
