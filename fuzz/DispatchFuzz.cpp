// The dispatcher on both plugins and on a probe plugin of its own (fuzz/ProbePlugin.h): arbitrary
// event lists (times before, inside and past the block, in order or not, every type code, unknown
// pin ids, sizes from negative to large, data inline or outside the record) and block sizes.
//
// External data lives in buffers of exactly its size, so any read past it is caught. The probe's
// routine checks it never runs past the block's end; on the plugins the same shows in what they
// do: the playback plugin sends no record before its time has been played, and the logger stamps
// no message later than the frames played, in non-decreasing order, each one's bytes those of an
// event given to its MIDI input. Links the module's code; the plugins come from its factory.

#include "entry/MpFactory.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/ProbePlugin.h"
#include "runtime/IMpPlugin.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

struct Block {
    int32_t count = 0;
    std::deque<PluginEvent> events; // linked through `next` in this order
    const PluginEvent* first() const { return events.empty() ? nullptr : &events.front(); }
};

struct Script {
    std::vector<Block> blocks;
    std::vector<std::unique_ptr<uint8_t[]>> buffers; // external data, each exactly its event's size
    int64_t frames = 0;                              // the blocks' counts, negative ones as 0
    std::set<std::vector<uint8_t>> midiPayloads;     // of the events a MIDI input on pin 1 may route
};

int32_t clamp32(int64_t value) { return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX)); }

int32_t blockCount(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0:
            return 0;
        case 1:
            return in.ConsumeIntegralInRange<int32_t>(1, 1024);
        default:
            return in.ConsumeIntegral<int32_t>();
    }
}

int32_t eventTime(FuzzedDataProvider& in, int32_t count) {
    const int64_t n = count;
    switch (in.ConsumeIntegralInRange(0, 7)) {
        case 0:
            return -1;
        case 1:
            return 0;
        case 2:
            return clamp32(n - 1);
        case 3:
            return count;
        case 4:
            return clamp32(n + 1);
        case 5:
            return in.ConsumeIntegralInRange<int32_t>(0, std::max(count, int32_t{0}));
        case 6:
            return in.ConsumeBool() ? INT32_MIN : INT32_MAX;
        default:
            return in.ConsumeIntegral<int32_t>();
    }
}

int32_t eventType(FuzzedDataProvider& in) {
    const int pick = in.ConsumeIntegralInRange(0, 5);
    return pick < 5 ? EventType::PinValue + pick : in.ConsumeIntegral<int32_t>();
}

int32_t eventPin(FuzzedDataProvider& in) {
    const int pick = in.ConsumeIntegralInRange(0, 7);
    return pick < 7 ? pick - 1 : in.ConsumeIntegral<int32_t>();
}

int32_t eventSize(FuzzedDataProvider& in, bool external) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0:
            return in.ConsumeBool() ? -1 : INT32_MIN;
        case 1:
            return in.ConsumeIntegralInRange<int32_t>(0, 12);
        case 2:
            return in.ConsumeIntegralInRange<int32_t>(13, 600);
        default:
            // A record without external data may claim any size; a buffer is as large as it says.
            return external ? in.ConsumeIntegralInRange<int32_t>(-1000, 1 << 16) : in.ConsumeIntegral<int32_t>();
    }
}

Script readScript(FuzzedDataProvider& in) {
    Script script;
    const int blocks = in.ConsumeIntegralInRange(1, 8);
    script.blocks.reserve(static_cast<std::size_t>(blocks)); // the records keep their addresses
    for (int b = 0; b < blocks && in.remaining_bytes() > 0; ++b) {
        Block& block = script.blocks.emplace_back();
        block.count = blockCount(in);
        script.frames += std::max(block.count, int32_t{0});
        const int events = in.ConsumeIntegralInRange(0, 24);
        const bool ordered = in.ConsumeBool(); // as a well-behaved host links them
        std::vector<PluginEvent> list;
        for (int e = 0; e < events && in.remaining_bytes() > 0; ++e) {
            PluginEvent event{};
            event.time = eventTime(in, block.count);
            event.type = eventType(in);
            event.pinId = eventPin(in);
            const bool external = in.ConsumeBool();
            event.size = eventSize(in, external);
            if (external) {
                const std::size_t bytes = static_cast<std::size_t>(std::max(event.size, int32_t{0}));
                auto buffer = std::make_unique<uint8_t[]>(bytes);
                const std::vector<uint8_t> given = in.ConsumeBytes<uint8_t>(bytes);
                std::copy(given.begin(), given.end(), buffer.get());
                event.externalData = buffer.get();
                script.buffers.push_back(std::move(buffer));
            } else {
                const std::vector<uint8_t> given = in.ConsumeBytes<uint8_t>(sizeof event.inlineData);
                std::copy(given.begin(), given.end(), event.inlineData);
            }
            if (event.pinId == 1 && event.type >= EventType::PinValue && event.type <= EventType::Midi) {
                const EventPayload payload = eventPayload(event);
                script.midiPayloads.emplace(payload.bytes, payload.bytes + payload.size);
            }
            list.push_back(event);
        }
        if (ordered) {
            std::stable_sort(list.begin(), list.end(),
                             [](const PluginEvent& a, const PluginEvent& b) { return a.time < b.time; });
        }
        for (const PluginEvent& event : list)
            block.events.push_back(event);
        for (std::size_t i = 0; i + 1 < block.events.size(); ++i)
            block.events[i].next = &block.events[i + 1];
    }
    return script;
}

ovm::IMpPlugin* create(const char16_t* id, RecordingHost& host) {
    void* object = nullptr;
    FUZZ_CHECK(factoryInstance()->createInstance(id, 0, &host, &object) == ResultOk);
    return static_cast<ovm::IMpPlugin*>(object);
}

void finish(ovm::IMpPlugin* plugin, const RecordingHost& host) {
    FUZZ_CHECK(plugin->release() == 0);
    FUZZ_CHECK(host.services.held() == 0);
    FUZZ_CHECK(host.services.breaches == 0);
}

void runProbe(const Script& script) {
    RecordingHost host;
    fuzz::prepare(host);
    auto* probe = new fuzz::ProbePlugin();
    FUZZ_CHECK(static_cast<ovm::IMpPlugin2*>(probe)->attachHost(&host) == ResultOk);
    auto* plugin = static_cast<ovm::IMpPlugin*>(probe);
    for (const Block& block : script.blocks) {
        probe->beginBlock(block.count, block.first());
        plugin->processBlock(block.count, block.first());
    }
    FUZZ_CHECK(probe->framesRun <= script.frames);
    for (const SentPinData& sent : host.services.sent)
        FUZZ_CHECK(sent.pinId == 4); // only the text output announces; the MIDI output never sends
    const int destroyedBefore = fuzz::ProbePlugin::destroyed;
    finish(plugin, host);
    FUZZ_CHECK(fuzz::ProbePlugin::destroyed == destroyedBefore + 1);
}

// A log of 64 records at times 0 to 63, record i carrying 90 i 7f.
constexpr int PreparedRecords = 64;
const std::string& preparedLog() {
    static const std::string path = [] {
        std::string text = "Orvalis MIDI Event log\r\nSamplerate:48000.000000\r\nBlock Size:256\r\n";
        char line[64];
        for (int i = 0; i < PreparedRecords; ++i) {
            std::snprintf(line, sizeof line, "%8d, 90 %02x 7f \r\n", i, i);
            text += line;
        }
        const std::string file = fuzz::scratchPath("prepared.txt");
        fuzz::writeWhole(file, reinterpret_cast<const uint8_t*>(text.data()), text.size());
        return file;
    }();
    return path;
}

void runPlayback(const Script& script) {
    RecordingHost host;
    fuzz::prepare(host, fuzz::ascii16(preparedLog()));
    ovm::IMpPlugin* const plugin = create(u"OV Notewarden Playback", host);
    int64_t frames = 0;
    int previous = -1;
    std::size_t checked = 0;
    for (const Block& block : script.blocks) {
        plugin->processBlock(block.count, block.first());
        frames += std::max(block.count, int32_t{0});
        for (; checked < host.services.sent.size(); ++checked) {
            const SentPinData& sent = host.services.sent[checked];
            FUZZ_CHECK(sent.pinId == 1);
            FUZZ_CHECK(sent.bytes.size() == 3 && sent.bytes[0] == 0x90 && sent.bytes[2] == 0x7f);
            const int index = sent.bytes[1];
            FUZZ_CHECK(index < PreparedRecords);
            FUZZ_CHECK(index == previous + 1 || index == 0); // in file order, or from the start again
            // Its time has been played (while the counter has not yet wrapped).
            if (frames <= INT32_MAX) FUZZ_CHECK(index < frames);
            previous = index;
        }
    }
    FUZZ_CHECK(host.services.sleepRequests == 0);
    finish(plugin, host);
}

void runLogger(const Script& script) {
    static const std::string path = fuzz::scratchPath("written.txt");
    std::remove(path.c_str());
    RecordingHost host;
    fuzz::prepare(host, fuzz::ascii16(path));
    ovm::IMpPlugin* const plugin = create(u"OV Notewarden", host);
    for (const Block& block : script.blocks)
        plugin->processBlock(block.count, block.first());
    finish(plugin, host); // closing writes out the last log whole

    const std::string text = fuzz::readWhole(path);
    std::size_t at = 0;
    int line = 0;
    int64_t previous = 0;
    while (at < text.size()) {
        std::size_t end = text.find("\r\n", at);
        FUZZ_CHECK(end != std::string::npos); // every line ends in CR LF
        const std::string record = text.substr(at, end - at);
        at = end + 2;
        if (line++ < 3) continue;
        const std::size_t comma = record.find(", ");
        FUZZ_CHECK(comma != std::string::npos);
        const int64_t time = std::stoll(record.substr(0, comma));
        std::vector<uint8_t> bytes;
        for (std::size_t field = comma + 2; field < record.size(); field += 3) {
            FUZZ_CHECK(field + 3 <= record.size() && record[field + 2] == ' ');
            bytes.push_back(static_cast<uint8_t>(std::stoul(record.substr(field, 2), nullptr, 16)));
        }
        FUZZ_CHECK(script.midiPayloads.count(bytes) == 1);
        if (script.frames <= INT32_MAX) {
            FUZZ_CHECK(time >= previous);
            FUZZ_CHECK(time <= script.frames);
        }
        previous = time;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const Script script = readScript(in);
    runProbe(script);
    runPlayback(script);
    runLogger(script);
    return 0;
}
