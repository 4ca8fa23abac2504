// Drives the dispatcher and the pins under RealtimeSanitizer: a plugin with a text input, a MIDI
// input and a MIDI output, whose routine only counts, gets thousands of 64-frame blocks of mixed
// events (MIDI alone and in groups, text values, streaming starts and stops, processing start,
// events for no pin, events past the block's end). Every call made inside processBlock is checked;
// a blocking one is reported and ends the program with a failure.
//
//     realtime_check                        expected: no report, exit status 0
//     realtime_check --allocate-in-routine  the routine allocates once: expected to be reported

#include "pins/MidiPins.h"
#include "pins/MpControlPin.h"
#include "runtime/MpBase.h"
#include "runtime/Realtime.h"
#include "tests/support/RecordingHost.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Counts frames, echoes MIDI to its output and looks at its text value when it changes.
class EchoPlugin final : public MpBase {
public:
    explicit EchoPlugin(bool allocateInRoutine) : allocate(allocateInRoutine) {
        registerPin(0, textIn);
        registerPin(1, midiIn);
        registerPin(2, midiOut);
        // The longest text the host will send is stored once here, on the creation thread, so that
        // storing values on the processing thread never needs more room.
        const std::u16string longest(64, u'x');
        textIn.assignRaw(static_cast<int32_t>(longest.size() * 2), longest.data());
        selectProcessRoutine(processRoutine(&EchoPlugin::countingRoutine));
    }

    void countingRoutine(int32_t, int32_t sampleFrames) NOTEWARDEN_NONBLOCKING {
        frames += sampleFrames;
        if (allocate) {
            allocate = false;
            void* volatile leaked = std::malloc(16); // what the check must catch
            std::free(leaked);
        }
    }
    void handleMidiMessage(int32_t, const uint8_t* bytes, int32_t size) override {
        ++messages;
        midiOut.sendMidi(bytes, size, -1);
    }
    void onPinsUpdated() override {
        if (textIn.isUpdated()) textUnits += static_cast<int64_t>(textIn.current().size());
    }

    int64_t frames = 0;
    int64_t messages = 0;
    int64_t textUnits = 0;

private:
    StringInPin textIn;
    MidiInPin midiIn;
    MidiOutPin midiOut;
    bool allocate;
};

constexpr int32_t BlockFrames = 64;
constexpr int Blocks = 20000;

// The events of block `n`, rebuilt in place (outside processBlock) from a fixed pattern.
struct Block {
    std::array<PluginEvent, 12> events{};
    std::array<std::u16string, 2> texts{std::u16string(u"short"), std::u16string(40, u'n')};
    uint8_t sysex[12] = {0xF0, 0x7D, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xF7};

    const PluginEvent* fill(int n) {
        std::size_t count = 0;
        auto add = [&](int32_t time, int32_t type, int32_t pinId) -> PluginEvent& {
            PluginEvent& e = events[count++];
            e = PluginEvent{};
            e.time = time;
            e.type = type;
            e.pinId = pinId;
            return e;
        };
        if (n % 1000 == 0) add(0, EventType::ProcessingStart, 0);
        if (n % 97 == 0) {
            const std::u16string& text = texts[static_cast<std::size_t>(n / 97) % 2];
            PluginEvent& e = add(0, EventType::PinValue, 0);
            e.size = static_cast<int32_t>(text.size() * 2);
            e.externalData = text.data();
        }
        if (n % 300 == 1) add(3, EventType::StreamingStart, 1);
        for (int i = 0; i < n % 5; ++i) {
            PluginEvent& e = add(8 + 12 * i, EventType::Midi, 1);
            e.size = 3;
            e.inlineData[0] = static_cast<uint8_t>(0x90 | (n & 0x0F));
            e.inlineData[1] = static_cast<uint8_t>(n % 128);
            e.inlineData[2] = 64;
            if (n % 3 == 0) { // a second message at the same time: a group
                PluginEvent& twin = add(8 + 12 * i, EventType::Midi, 1);
                twin.size = 2;
                twin.inlineData[0] = 0xC0;
                twin.inlineData[1] = 5;
            }
        }
        if (n % 11 == 0) {
            PluginEvent& e = add(50, EventType::Midi, 1);
            e.size = sizeof sysex;
            e.externalData = sysex;
        }
        if (n % 13 == 0) add(51, EventType::Midi, 9); // no such pin
        if (n % 300 == 150) add(60, EventType::StreamingStop, 1);
        if (n % 17 == 0) add(BlockFrames + 5, EventType::Midi, 1); // past the block's end
        for (std::size_t i = 0; i < count; ++i)
            events[i].next = i + 1 < count ? &events[i + 1] : nullptr;
        return count == 0 ? nullptr : events.data();
    }
};

} // namespace

int main(int argc, char** argv) {
    const bool allocate = argc > 1 && std::strcmp(argv[1], "--allocate-in-routine") == 0;
    RecordingHost host;
    host.services.keepSends = false; // counts only: keeping a send would allocate inside the block
    auto* plugin = new EchoPlugin(allocate);
    plugin->attachHost(&host);
    Block block;
    for (int n = 0; n < Blocks; ++n) {
        const PluginEvent* events = block.fill(n);
        plugin->processBlock(BlockFrames, events);
    }
    std::printf("%d blocks: %lld frames, %lld messages echoed, %lld sends, %lld text units, %lld sleep requests\n",
                Blocks, static_cast<long long>(plugin->frames), static_cast<long long>(plugin->messages),
                static_cast<long long>(host.services.sends), static_cast<long long>(plugin->textUnits),
                static_cast<long long>(host.services.sleepRequests));
    const bool ran = plugin->messages > 0 && host.services.sends > 0;
    plugin->release();
    return ran ? 0 : 1;
}
