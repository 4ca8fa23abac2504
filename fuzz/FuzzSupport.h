#pragma once

// What the fuzz targets share: tests/support's recording host readied for fuzzing, a scratch file
// per process, and a check that stops the run on a broken expectation.

#include "runtime/PluginEvent.h"
#include "tests/support/RecordingHost.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace fuzz {

// Stops the run with a message: libFuzzer reports the abort and keeps the input.
[[noreturn]] inline void fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: expectation failed: %s\n", file, line, what);
    std::abort();
}
#define FUZZ_CHECK(condition) ((condition) ? void(0) : ::fuzz::fail(#condition, __FILE__, __LINE__))

// A file of this process's own under the temporary folder, one per `name`.
inline std::string scratchPath(const char* name) {
    const char* folder = std::getenv("TMPDIR");
    std::string path = folder != nullptr && *folder != '\0' ? folder : "/tmp";
    return path + "/notewarden-fuzz-" + std::to_string(::getpid()) + "-" + name;
}

inline void writeWhole(const std::string& path, const uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(file != nullptr);
    FUZZ_CHECK(size == 0 || std::fwrite(data, 1, size, file) == size);
    std::fclose(file);
}

inline std::string readWhole(const std::string& path) {
    std::string text;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return text;
    char chunk[4096];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        text.append(chunk, got);
    std::fclose(file);
    return text;
}

// Plain ASCII paths only: the scratch folder's.
inline std::u16string ascii16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Stops the run on a call that breaks the host interface's rules, as the recording host notes it.
[[noreturn]] inline void breach(const char* what) {
    std::fprintf(stderr, "host interface broken: %s\n", what);
    std::abort();
}

// Readies a recording host for a target: a breach of the interface stops the run, and every name
// resolves to `path` whatever it is (with no path, resolving fails). Its services copy every byte
// they are handed, so a plugin claiming more bytes than its buffer holds is caught by the address
// checker.
inline void prepare(RecordingHost& host, std::u16string path = {}) {
    host.services.onBreach = &breach;
    host.services.resolver = [path = std::move(path)](const char16_t*, int32_t maxChars, char16_t* fullPath) {
        if (path.empty() || static_cast<int32_t>(path.size()) >= maxChars) {
            fullPath[0] = u'\0';
            return ResultFailed;
        }
        std::memcpy(fullPath, path.c_str(), (path.size() + 1) * sizeof(char16_t));
        return ResultOk;
    };
}

// A PinValue event carrying `text` inline (up to 4 units) for `pinId` at `time`.
inline PluginEvent shortTextEvent(int32_t time, int32_t pinId, const std::u16string& text) {
    PluginEvent event{};
    event.time = time;
    event.type = EventType::PinValue;
    event.pinId = pinId;
    event.size = static_cast<int32_t>(text.size() * sizeof(char16_t));
    FUZZ_CHECK(event.size <= static_cast<int32_t>(sizeof event.inlineData));
    std::memcpy(event.inlineData, text.data(), static_cast<std::size_t>(event.size));
    return event;
}

} // namespace fuzz
