#pragma once

#include "runtime/HostServicesLink.h"

#include <string>

// A file name from a pin, resolved to a full path by the host. The host's answer is used as it
// left it, but always ends within the buffer: the last unit is a terminator whatever the host
// wrote, and a host that wrote nothing (or is not attached) leaves an empty path, which opens
// nothing. [processing thread]
class ResolvedPath {
public:
    static constexpr int32_t MaxChars = 500;

    ResolvedPath(const HostServicesLink& host, const std::u16string& fileName) {
        units[0] = u'\0';
        host.resolveFilePath(fileName.c_str(), MaxChars, units);
        units[MaxChars - 1] = u'\0';
    }

    const char16_t* text() const noexcept { return units; }

private:
    char16_t units[MaxChars];
};
