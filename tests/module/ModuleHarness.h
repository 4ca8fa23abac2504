#pragma once

// Drives the built Notewarden.ovm the way the host does: loaded by file, reached through
// MP_GetFactory, and talked to only through the interface tables, with tests/support's recording
// host attached.

#include "runtime/IMpFactory.h"
#include "runtime/IMpPlugin.h"
#include "runtime/PluginEvent.h"
#include "tests/support/RecordingHost.h"

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <dlfcn.h>
#endif
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace harness {

// Why the module did not load, for the failure message.
inline std::string loadError() {
#ifdef _WIN32
    return "LoadLibrary error " + std::to_string(static_cast<unsigned long>(GetLastError()));
#else
    const char* reason = dlerror();
    return reason != nullptr ? reason : "";
#endif
}

inline int processId() {
#ifdef _WIN32
    return _getpid();
#else
    return ::getpid();
#endif
}

// The line the playback plugin's message box leaves on standard error: on Linux the box is that
// line; on Windows it is the system's box, which leaves nothing there.
#ifdef _WIN32
inline const std::string FailedOpenLine;
#else
inline const std::string FailedOpenLine = "debug msg: NotewardenPlayback: Failed to open input file.\n";
#endif

class LoadedModule {
public:
#ifdef _WIN32
    explicit LoadedModule(const char* path = NOTEWARDEN_MODULE_PATH)
        : handle(LoadLibraryW(std::filesystem::path(path).c_str())) {}
    ~LoadedModule() {
        if (handle != nullptr) FreeLibrary(static_cast<HMODULE>(handle));
    }
    void* symbol(const char* name) const {
        return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
    }
#else
    explicit LoadedModule(const char* path = NOTEWARDEN_MODULE_PATH) : handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    ~LoadedModule() {
        if (handle != nullptr) dlclose(handle);
    }
    void* symbol(const char* name) const { return dlsym(handle, name); }
#endif
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    bool loaded() const { return handle != nullptr; }

    ovm::IMpFactory2* factory() const {
        using GetFactory = int32_t (*)(void**);
        auto getFactory = reinterpret_cast<GetFactory>(symbol("MP_GetFactory"));
        void* object = nullptr;
        if (getFactory == nullptr || getFactory(&object) != ResultOk) return nullptr;
        void* factory2 = nullptr;
        static_cast<ovm::IMpUnknown*>(object)->queryInterface(IID_FACTORY2, &factory2);
        return static_cast<ovm::IMpFactory2*>(factory2);
    }

private:
    void* handle;
};

// What a send carried, for comparing with what a test expects.
struct SentData {
    int32_t timestamp;
    int32_t pinId;
    std::vector<uint8_t> bytes;
    friend bool operator==(const SentData&, const SentData&) = default;
};

inline std::vector<SentData> sentData(const RecordingHost& host) {
    std::vector<SentData> out;
    for (const SentPinData& sent : host.services.sent)
        out.push_back({sent.timestamp, sent.pinId, sent.bytes});
    return out;
}

// One block's event list, built the way the host builds it: records linked in order, data of up
// to 8 bytes inline and longer data outside the record.
class EventList {
public:
    EventList& value(int32_t time, int32_t pinId, const std::u16string& text) {
        std::vector<uint8_t> raw(text.size() * 2);
        if (!raw.empty()) std::memcpy(raw.data(), text.data(), raw.size());
        return add(time, EventType::PinValue, pinId, raw);
    }
    EventList& midi(int32_t time, int32_t pinId, std::vector<uint8_t> bytes) {
        return add(time, EventType::Midi, pinId, std::move(bytes));
    }
    EventList& add(int32_t time, int32_t type, int32_t pinId, std::vector<uint8_t> data = {}) {
        PluginEvent& event = records.emplace_back();
        std::memset(&event, 0, sizeof event);
        event.time = time;
        event.type = type;
        event.pinId = pinId;
        event.size = static_cast<int32_t>(data.size());
        if (data.size() <= 8) {
            if (!data.empty()) std::memcpy(event.inlineData, data.data(), data.size());
        } else {
            event.externalData = payloads.emplace_back(std::move(data)).data();
        }
        if (records.size() > 1) records[records.size() - 2].next = &event;
        return *this;
    }
    const PluginEvent* first() const { return records.empty() ? nullptr : &records.front(); }

private:
    std::deque<PluginEvent> records;
    std::deque<std::vector<uint8_t>> payloads;
};

// A plugin made by the module's factory for a recording host (or, without one, bare), released
// at the end of the test.
class Plugin {
public:
    Plugin(ovm::IMpFactory2* factory, const char16_t* id, RecordingHost& host) : host(&host) {
        void* object = nullptr;
        result = factory->createInstance(id, 0, &host, &object);
        plugin = static_cast<ovm::IMpPlugin*>(object);
    }
    Plugin(ovm::IMpFactory2* factory, const char16_t* id) {
        void* object = nullptr;
        result = factory->createBareInstance(id, 0, &object);
        plugin = static_cast<ovm::IMpPlugin*>(object);
    }
    ~Plugin() { destroy(); }
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    void destroy() {
        if (plugin != nullptr) plugin->release();
        plugin = nullptr;
    }
    // One block; the host's block index moves on afterwards.
    void process(int32_t count, const EventList& events = EventList()) {
        plugin->processBlock(count, events.first());
        if (host != nullptr) ++host->services.block;
    }
    // Blocks of these frame counts, without events.
    void processBlocks(const std::vector<int32_t>& counts) {
        for (const int32_t count : counts)
            process(count);
    }

    RecordingHost* host = nullptr;
    int32_t result = ResultFailed;
    ovm::IMpPlugin* plugin = nullptr;
};

// One MIDI message as the host received it: in which block, at which timestamp, with which bytes.
struct Delivery {
    int block;
    int32_t timestamp;
    std::vector<uint8_t> bytes;
    friend bool operator==(const Delivery&, const Delivery&) = default;
};

inline void PrintTo(const Delivery& delivery, std::ostream* out) {
    *out << "{block " << delivery.block << " @" << delivery.timestamp << ":";
    char hex[4];
    for (std::size_t i = 0; i < delivery.bytes.size() && i < 16; ++i) {
        std::snprintf(hex, sizeof hex, " %02x", delivery.bytes[i]);
        *out << hex;
    }
    if (delivery.bytes.size() > 16) *out << " ... (" << delivery.bytes.size() << " bytes)";
    *out << "}";
}

// Everything the host received so far, in order. Both plugins send only MIDI, on pin 1.
inline std::vector<Delivery> deliveries(const RecordingHost& host) {
    std::vector<Delivery> out;
    for (std::size_t i = 0; i < host.services.sent.size(); ++i) {
        const SentPinData& sent = host.services.sent[i];
        EXPECT_EQ(sent.pinId, 1) << "send " << i;
        out.push_back({sent.block, sent.timestamp, sent.bytes});
    }
    return out;
}

// The three header lines the logger writes, each ending in CR LF.
inline std::string logHeader(float sampleRate = 48000.0f, int32_t blockSize = 256) {
    char text[160];
    std::snprintf(text, sizeof text, "Orvalis MIDI Event log\r\nSamplerate:%f\r\nBlock Size:%d\r\n",
                  static_cast<double>(sampleRate), static_cast<int>(blockSize));
    return text;
}

// One record line as the logger writes it: the time right-aligned in 8 characters, a comma and a
// space, each byte as two lowercase hex digits and a space, then the line end.
inline std::string logRecord(int32_t time, const std::vector<uint8_t>& bytes, const std::string& lineEnd = "\r\n") {
    char field[16];
    std::snprintf(field, sizeof field, "%8d, ", static_cast<int>(time));
    std::string line = field;
    for (const uint8_t byte : bytes) {
        std::snprintf(field, sizeof field, "%02x ", byte);
        line += field;
    }
    return line + lineEnd;
}

// A system-exclusive message of `size` bytes (at least 2): F0, a counting body below 0x80, F7.
inline std::vector<uint8_t> sysex(std::size_t size) {
    std::vector<uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i % 0x80);
    bytes.front() = 0xF0;
    bytes.back() = 0xF7;
    return bytes;
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A fresh folder per test, removed afterwards.
class ScratchDirectory {
public:
    ScratchDirectory() {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        path = std::filesystem::temp_directory_path() / ("notewarden-" + std::string(info->test_suite_name()) + "-" +
                                                         info->name() + "-" + std::to_string(processId()));
        removeAll(path);
        std::filesystem::create_directories(path);
    }
    ~ScratchDirectory() { removeAll(path); }
    std::filesystem::path path;

private:
    // Never throws: a leftover folder is harmless. On Windows the walk goes through the long-path
    // form, so files deeper than the classic path limit are removed too.
    static void removeAll(const std::filesystem::path& folder) {
        std::error_code ignored;
#ifdef _WIN32
        std::filesystem::remove_all(std::filesystem::path(L"\\\\?\\" + std::filesystem::absolute(folder).wstring()),
                                    ignored);
#else
        std::filesystem::remove_all(folder, ignored);
#endif
    }
};

} // namespace harness
