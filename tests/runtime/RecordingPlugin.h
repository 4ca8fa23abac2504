#pragma once

// Test doubles for the plugin-side runtime: a plugin whose routines, hooks and pins append to a
// log, and a builder for event lists. The host is tests/support's recording host.

#include "pins/MidiPins.h"
#include "pins/MpControlPin.h"
#include "runtime/MpBase.h"
#include "tests/support/RecordingHost.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

using CallLog = std::vector<std::string>;

// A runtime pin that logs its passes, buffers and announcements as "<what> <name>" and then does
// what the pin itself does. Its passes are not the pin's own, so the dispatcher never takes a
// message for it straight to the plugin.
template <typename Pin>
class LoggedPin : public Pin {
public:
    LoggedPin(CallLog& log, std::string name) : log(log), name(std::move(name)) {}

    void attachBuffer(void* buffer) override {
        log.push_back("buffer " + name);
        attachedBuffer = buffer;
        Pin::attachBuffer(buffer);
    }
    void beforeEvent(const PluginEvent& event) override {
        log.push_back("before " + name);
        Pin::beforeEvent(event);
    }
    void deliverEvent(const PluginEvent& event) override {
        log.push_back("deliver " + name);
        Pin::deliverEvent(event);
    }
    void afterEvent(const PluginEvent& event) override {
        log.push_back("after " + name);
        Pin::afterEvent(event);
    }
    PinHandler defaultHandler() const override {
        ++defaultHandlerCalls;
        return Pin::defaultHandler();
    }
    void announceInitialValue() override {
        log.push_back("announce " + name);
        Pin::announceInitialValue();
    }
    bool routesMidiDirectly() const override { return false; }

    void* attachedBuffer = nullptr;
    mutable int defaultHandlerCalls = 0;

private:
    CallLog& log;
    std::string name;
};

// How a RecordingPlugin starts.
enum class Start {
    Fresh,      // as every plugin starts: idleRoutine selected, may sleep
    StandingBy, // recordingRoutine selected, may sleep (countdownToSleep stands in)
    Running,    // recordingRoutine selected, sleep forbidden and already handed over to, as the
                // playback plugin is after its first block
};

struct PluginSetup {
    Start start = Start::Running;
    bool ownHandlers = false;     // every pin gets a handler of the plugin's own
    bool duplicateMidiIn = false; // a second MIDI input pin is registered under MidiInId
};

// A plugin with a text input (pin 0), a MIDI input (pin 1) and a MIDI output (pin 2) whose
// routines and hooks append to `log`:
//   "run 10+54 @10"   recordingRoutine(offset 10, 54 frames) while the event time is 10
//   "other 0+10 @0"   otherRoutine
//   "midi 1 3 @10"    handleMidiMessage(pin 1, size 3) at event time 10
//   "pinsUpdated @10", "processingStart @10", "streaming start", "streaming stop",
//   "textHandler", "midiHandler", "outHandler"
//   "before text", "deliver midiIn", "after midiOut", "buffer text", "announce midiOut"
class RecordingPlugin : public MpBase {
public:
    static constexpr int32_t TextId = 0;
    static constexpr int32_t MidiInId = 1;
    static constexpr int32_t MidiOutId = 2;

    struct MidiMessage {
        int32_t pinId;
        const uint8_t* bytes;
        int32_t size;
    };

    explicit RecordingPlugin(PluginSetup setup = {}) {
        registerPin(TextId, text, setup.ownHandlers ? static_cast<PinHandler>(&RecordingPlugin::textHandler) : nullptr);
        registerPin(MidiInId, midiIn,
                    setup.ownHandlers ? static_cast<PinHandler>(&RecordingPlugin::midiHandler) : nullptr);
        registerPin(MidiOutId, midiOut,
                    setup.ownHandlers ? static_cast<PinHandler>(&RecordingPlugin::outHandler) : nullptr);
        if (setup.duplicateMidiIn) registerPin(MidiInId, spareMidiIn);
        if (setup.start != Start::Fresh) selectProcessRoutine(recording());
        if (setup.start == Start::Running) {
            allowSleep(false);
            // An empty first block hands the wrapper over to the routine without running it.
            MpBase::processBlock(0, nullptr);
        }
    }
    ~RecordingPlugin() override { ++destroyed; }

    static ProcessRoutine recording() { return processRoutine(&RecordingPlugin::recordingRoutine); }
    static ProcessRoutine other() { return processRoutine(&RecordingPlugin::otherRoutine); }

    void recordingRoutine(int32_t bufferOffset, int32_t sampleFrames) { logRoutine("run", bufferOffset, sampleFrames); }
    void otherRoutine(int32_t bufferOffset, int32_t sampleFrames) { logRoutine("other", bufferOffset, sampleFrames); }

    void handleMidiMessage(int32_t pinId, const uint8_t* bytes, int32_t size) override {
        midiMessages.push_back(MidiMessage{pinId, bytes, size});
        log.push_back("midi " + std::to_string(pinId) + " " + std::to_string(size) + at());
    }
    void onPinsUpdated() override {
        log.push_back("pinsUpdated" + at());
        textUpdatedInPinsUpdated.push_back(text.isUpdated());
        if (whenPinsUpdated) whenPinsUpdated();
    }
    void onProcessingStart() override {
        log.push_back("processingStart" + at());
        MpBase::onProcessingStart();
    }
    void onStreamingChange(bool isStreaming) override {
        log.push_back(isStreaming ? "streaming start" : "streaming stop");
        MpBase::onStreamingChange(isStreaming);
    }
    void textHandler(const PluginEvent&) {
        log.push_back("textHandler");
        textUpdatedInHandler.push_back(text.isUpdated());
    }
    void midiHandler(const PluginEvent&) { log.push_back("midiHandler"); }
    void outHandler(const PluginEvent&) { log.push_back("outHandler"); }

    // Sends one clock byte out of the MIDI output at time 0: shows which host, if any, the plugin
    // reaches. The host's result, or ResultFailed with none attached.
    int32_t sendClock() {
        static constexpr uint8_t clock = 0xF8;
        return midiOut.sendMidi(&clock, 1, 0);
    }

    // The object's views, as a host holds them.
    ovm::IMpPlugin* pluginView() { return this; }
    ovm::IMpPlugin2* plugin2View() { return this; }
    IoldSchoolInitialisation* initialisationView() { return this; }

    inline static int destroyed = 0; // destructor runs, over all objects

    int tag = 0; // set by the factory tests' creators
    CallLog log;
    std::vector<MidiMessage> midiMessages;
    std::vector<bool> textUpdatedInPinsUpdated;
    std::vector<bool> textUpdatedInHandler;
    std::vector<bool> textUpdatedInRoutines;
    std::function<void()> whenPinsUpdated; // runs inside onPinsUpdated, after logging
    std::function<void()> whenRoutineRuns; // runs inside either routine, after logging

    LoggedPin<StringInPin> text{log, "text"};
    LoggedPin<MidiInPin> midiIn{log, "midiIn"};
    LoggedPin<MidiOutPin> midiOut{log, "midiOut"};
    LoggedPin<MidiInPin> spareMidiIn{log, "spareMidiIn"}; // registered only with duplicateMidiIn

private:
    std::string at() const { return " @" + std::to_string(blockPosition); }
    void logRoutine(const char* name, int32_t bufferOffset, int32_t sampleFrames) {
        log.push_back(std::string(name) + " " + std::to_string(bufferOffset) + "+" + std::to_string(sampleFrames) +
                      at());
        textUpdatedInRoutines.push_back(text.isUpdated());
        if (whenRoutineRuns) whenRoutineRuns();
    }
};

// The count an object holds, read without changing it.
inline int32_t referenceCount(MpPluginBase& plugin) {
    plugin.addRef();
    return plugin.release();
}

// An output's value before the call, to show that the call wrote it.
inline char sentinelTarget;
inline void* const notYetWritten = &sentinelTarget;

// Releases the reference a test holds when it goes out of scope.
struct ReleasePlugin {
    void operator()(MpPluginBase* plugin) const { plugin->release(); }
};
template <typename Plugin = RecordingPlugin>
using PluginRef = std::unique_ptr<Plugin, ReleasePlugin>;

inline PluginRef<> makePlugin(PluginSetup setup = {}) { return PluginRef<>(new RecordingPlugin(setup)); }

// A plugin attached to `host` through its IMpPlugin2 view.
inline PluginRef<> makeAttachedPlugin(RecordingHost& host, PluginSetup setup = {}) {
    PluginRef<> plugin = makePlugin(setup);
    plugin->plugin2View()->attachHost(&host);
    return plugin;
}

// The plugin behind a view that a factory or creator handed out as an IMpUnknown.
inline RecordingPlugin* pluginBehind(void* unknownView) {
    auto* view = static_cast<ovm::IMpPlugin*>(static_cast<ovm::IMpUnknown*>(unknownView));
    return dynamic_cast<RecordingPlugin*>(view);
}

// One event of an EventList.
struct EventEntry {
    int32_t time;
    int32_t type;
    int32_t pinId;
    int32_t size = 0;
    const void* externalData = nullptr;
    std::vector<uint8_t> inlineBytes = {};
};

// A block's event list built as the host builds it: records linked through `next` in the given
// order. first() is null for an empty list.
class EventList {
public:
    EventList(std::initializer_list<EventEntry> entries) : EventList(std::vector<EventEntry>(entries)) {}
    explicit EventList(const std::vector<EventEntry>& entries) : records(entries.size()) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            PluginEvent& record = records[i];
            record = PluginEvent{};
            record.time = entries[i].time;
            record.type = entries[i].type;
            record.pinId = entries[i].pinId;
            record.size = entries[i].size;
            if (!entries[i].inlineBytes.empty()) {
                std::memcpy(record.inlineData, entries[i].inlineBytes.data(),
                            std::min(entries[i].inlineBytes.size(), sizeof record.inlineData));
            }
            record.externalData = entries[i].externalData;
            record.next = i + 1 < entries.size() ? &records[i + 1] : nullptr;
        }
    }
    EventList(const EventList&) = delete;
    EventList& operator=(const EventList&) = delete;

    const PluginEvent* first() const { return records.empty() ? nullptr : records.data(); }
    const PluginEvent& operator[](std::size_t i) const { return records[i]; }

private:
    std::vector<PluginEvent> records;
};

// The entries of `log` that begin with one of `prefixes`.
inline CallLog only(const CallLog& log, std::initializer_list<const char*> prefixes) {
    CallLog kept;
    for (const std::string& entry : log) {
        for (const char* prefix : prefixes) {
            if (entry.rfind(prefix, 0) == 0) {
                kept.push_back(entry);
                break;
            }
        }
    }
    return kept;
}
