#include "host/module/ProcessContext.h"

#include <unistd.h>
#ifdef __linux__
#include <sys/auxv.h>
#endif

#include <cstddef>
#include <cstdlib>
#include <string>

namespace processcontext {

std::filesystem::path executablePath() {
#ifdef __linux__
    // The name the program was started by, its links resolved: the same file as /proc/self/exe
    // names, found without that read, which first builds the new process's entries in /proc (a
    // good share of a short command's system time). The working folder is still the one the name
    // was given in.
    if (const auto* started = reinterpret_cast<const char*>(::getauxval(AT_EXECFN)); started != nullptr) {
        // Into the heap, whose pages are touched already, not a page more of the stack.
        if (char* const resolved = ::realpath(started, nullptr); resolved != nullptr) {
            std::filesystem::path self(resolved);
            std::free(resolved);
            return self;
        }
    }
#endif
    // Read straight away: std::filesystem::read_symlink asks first whether the name is a link, a
    // second walk through /proc at every start.
    std::string self(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size());
        if (length < 0) return {};
        if (static_cast<std::size_t>(length) < self.size()) {
            self.resize(static_cast<std::size_t>(length));
            return self;
        }
        self.resize(2 * self.size()); // perhaps cut short: again with more room
    }
}

std::optional<std::filesystem::path> environmentPath(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::filesystem::path(value);
}

} // namespace processcontext
