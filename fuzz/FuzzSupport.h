#pragma once

// What the fuzz targets share: host services that answer every slot and record what a plugin asks
// of them, a scratch file per process, and a check that stops the run on a broken expectation.

#include "host/drive/HostServicesBase.h"
#include "runtime/IMpHostServices.h"
#include "runtime/PluginEvent.h"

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

struct Sent {
    int32_t timestamp;
    int32_t pinId;
    std::vector<uint8_t> bytes;
};

// The host object and its services in one: queryInterface answers IID_HOST_SERVICES and
// IID_UNKNOWN unless `refuse` is set, taking a reference. sendPinData copies every byte it is
// handed, so a plugin claiming more bytes than its buffer holds is caught by the address checker.
class Host final : public HostServicesBase {
public:
    std::u16string path; // answered by resolveFilePath whatever the name; empty: the host fails
    bool refuse = false;
    int references = 0; // taken through queryInterface and addRef, minus released
    int releasedBelowZero = 0;
    std::vector<Sent> sent;
    int sleepRequests = 0;
    int resolves = 0;

    int32_t queryInterface(const MpGuid& iid, void** object) override {
        FUZZ_CHECK(object != nullptr);
        *object = nullptr;
        if (refuse || !(iid == IID_HOST_SERVICES || iid == IID_UNKNOWN)) return ResultUnsupported;
        *object = static_cast<ovm::IMpHostServices*>(this);
        ++references;
        return ResultOk;
    }
    int32_t addRef() override { return ++references; }
    int32_t release() override {
        if (--references < 0) ++releasedBelowZero;
        return references;
    }
    int32_t sendPinData(int32_t timestamp, int32_t pinId, int32_t size, const void* data) override {
        FUZZ_CHECK(size >= 0);
        FUZZ_CHECK(size == 0 || data != nullptr);
        const auto* bytes = static_cast<const uint8_t*>(data);
        sent.push_back({timestamp, pinId, std::vector<uint8_t>(bytes, bytes + size)});
        return ResultOk;
    }
    int32_t requestSleep() override {
        ++sleepRequests;
        return ResultOk;
    }
    int32_t queryBlockSize(int32_t* size) override {
        *size = 256;
        return ResultOk;
    }
    int32_t querySampleRate(float* rate) override {
        *rate = 48000.0f;
        return ResultOk;
    }
    int32_t resolveFilePath(const char16_t* fileName, int32_t maxChars, char16_t* fullPath) override {
        ++resolves;
        FUZZ_CHECK(fileName != nullptr);
        FUZZ_CHECK(maxChars > 0);
        if (path.empty() || static_cast<int32_t>(path.size()) >= maxChars) {
            fullPath[0] = u'\0';
            return ResultFailed;
        }
        std::memcpy(fullPath, path.c_str(), (path.size() + 1) * sizeof(char16_t));
        return ResultOk;
    }
};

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
