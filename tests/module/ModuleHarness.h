#pragma once

// Drives the built Notewarden.ovm the way the host does: loaded by file, reached through
// MP_GetFactory, and talked to only through the interface tables.

#include "runtime/IMpFactory.h"
#include "runtime/IMpHostServices.h"
#include "runtime/IMpPlugin.h"
#include "runtime/PluginEvent.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace harness {

class LoadedModule {
public:
    explicit LoadedModule(const char* path = NOTEWARDEN_MODULE_PATH) : handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    ~LoadedModule() {
        if (handle != nullptr) dlclose(handle);
    }
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    bool loaded() const { return handle != nullptr; }
    void* symbol(const char* name) const { return dlsym(handle, name); }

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

struct SentData {
    int32_t timestamp;
    int32_t pinId;
    std::vector<uint8_t> bytes;
    friend bool operator==(const SentData&, const SentData&) = default;
};

// Host services that answer every slot and record what the plugin asks of them.
class RecordingHost final : public ovm::IMpHostServices {
public:
    float sampleRate = 48000.0f;
    int32_t blockSize = 256;
    std::filesystem::path directory; // relative names resolve against it
    bool refuseServices = false;

    std::vector<SentData> sent;
    int sleepRequests = 0;
    int references = 0; // taken by plugins through queryInterface, minus released
    std::vector<std::u16string> resolvedNames;

    int32_t queryInterface(const MpGuid& iid, void** object) override {
        *object = nullptr;
        if (refuseServices || !(iid == IID_HOST_SERVICES || iid == IID_UNKNOWN)) return ResultUnsupported;
        *object = static_cast<ovm::IMpHostServices*>(this);
        ++references;
        return ResultOk;
    }
    int32_t addRef() override { return ++references; }
    int32_t release() override { return --references; }
    int32_t sendPinData(int32_t timestamp, int32_t pinId, int32_t size, const void* data) override {
        const auto* bytes = static_cast<const uint8_t*>(data);
        sent.push_back({timestamp, pinId, std::vector<uint8_t>(bytes, bytes + (size > 0 ? size : 0))});
        return ResultOk;
    }
    int32_t reservedSlot4() override { return ResultOk; }
    int32_t requestSleep() override {
        ++sleepRequests;
        return ResultOk;
    }
    int32_t reservedSlot6() override { return ResultOk; }
    int32_t queryBlockSize(int32_t* size) override {
        *size = blockSize;
        return ResultOk;
    }
    int32_t querySampleRate(float* rate) override {
        *rate = sampleRate;
        return ResultOk;
    }
    int32_t reservedSlot9() override { return ResultOk; }
    int32_t reservedSlot10() override { return ResultOk; }
    int32_t reservedSlot11() override { return ResultOk; }
    int32_t reservedSlot12() override { return ResultOk; }
    int32_t reservedSlot13() override { return ResultOk; }
    int32_t reservedSlot14() override { return ResultOk; }
    int32_t reservedSlot15() override { return ResultOk; }
    int32_t reservedSlot16() override { return ResultOk; }
    int32_t resolveFilePath(const char16_t* fileName, int32_t maxChars, char16_t* fullPath) override {
        resolvedNames.emplace_back(fileName);
        std::u16string full = fileName;
        if (!full.empty() && full[0] != u'/' && !directory.empty()) full = directory.u16string() + u"/" + full;
        if (static_cast<int32_t>(full.size()) >= maxChars) {
            fullPath[0] = u'\0';
            return ResultFailed;
        }
        std::memcpy(fullPath, full.c_str(), (full.size() + 1) * sizeof(char16_t));
        return ResultOk;
    }
};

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

// A plugin made by the module's factory for a recording host, released at the end of the test.
class Plugin {
public:
    Plugin(ovm::IMpFactory2* factory, const char16_t* id, RecordingHost& host) {
        void* object = nullptr;
        result = factory->createInstance(id, 0, &host, &object);
        plugin = static_cast<ovm::IMpPlugin*>(object);
    }
    ~Plugin() { destroy(); }
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    void destroy() {
        if (plugin != nullptr) plugin->release();
        plugin = nullptr;
    }
    void process(int32_t count, const EventList& events = EventList()) { plugin->processBlock(count, events.first()); }

    int32_t result = ResultFailed;
    ovm::IMpPlugin* plugin = nullptr;
};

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
                                                         info->name() + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~ScratchDirectory() { std::filesystem::remove_all(path); }
    std::filesystem::path path;
};

} // namespace harness
