#include "host/module/ProcessContext.h"

#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <string>

namespace processcontext {

std::filesystem::path executablePath() {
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
