// The dispatcher against calling the routine directly: processBlock of 64-frame blocks with 0, 1
// and 8 MIDI events, through the plugin's table as a host calls it, beside a loop that calls the
// same routine through a member pointer over the same stretches. And 8 events at one time beside
// 8 at distinct times, since in real logs about half the messages share their sample.

#include "pins/MidiPins.h"
#include "runtime/MpBase.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

constexpr int32_t BlockFrames = 64;

// A plugin whose routine only counts frames; its MIDI input goes to the base's empty handler.
class CountingPlugin final : public MpBase {
public:
    CountingPlugin() {
        registerPin(1, midiIn);
        selectProcessRoutine(processRoutine(&CountingPlugin::countFrames));
        allowSleep(false);
    }
    void countFrames(int32_t, int32_t sampleFrames) { frames += sampleFrames; }

    int64_t frames = 0;

private:
    MidiInPin midiIn;
};

// `count` note-on events at distinct times spread over the block (or all at the middle of the
// block), linked as a host links them.
std::vector<PluginEvent> blockEvents(int count, bool oneTime = false) {
    std::vector<PluginEvent> events(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        PluginEvent& e = events[static_cast<std::size_t>(i)];
        e = PluginEvent{};
        e.time = oneTime ? BlockFrames / 2 : (i + 1) * BlockFrames / (count + 1);
        e.type = EventType::Midi;
        e.pinId = 1;
        e.size = 3;
        e.inlineData[0] = 0x90;
        e.inlineData[1] = static_cast<uint8_t>(60 + i);
        e.inlineData[2] = 100;
        e.next = i + 1 < count ? &events[static_cast<std::size_t>(i) + 1] : nullptr;
    }
    return events;
}

void Dispatch_ProcessBlock(benchmark::State& state) {
    CountingPlugin* plugin = new CountingPlugin;
    ovm::IMpPlugin* table = plugin; // called through the table, so nothing is devirtualised
    benchmark::DoNotOptimize(table);
    const std::vector<PluginEvent> events = blockEvents(static_cast<int>(state.range(0)));
    const PluginEvent* list = events.empty() ? nullptr : events.data();
    for (auto _ : state) {
        table->processBlock(BlockFrames, list);
        benchmark::DoNotOptimize(list);
    }
    benchmark::DoNotOptimize(plugin->frames);
    state.SetItemsProcessed(state.iterations());
    plugin->release();
}

// The same plugin and events as Dispatch_ProcessBlock, all at one time.
void Dispatch_ProcessBlockOneTime(benchmark::State& state) {
    CountingPlugin* plugin = new CountingPlugin;
    ovm::IMpPlugin* table = plugin;
    benchmark::DoNotOptimize(table);
    const std::vector<PluginEvent> events = blockEvents(static_cast<int>(state.range(0)), true);
    const PluginEvent* list = events.data();
    for (auto _ : state) {
        table->processBlock(BlockFrames, list);
        benchmark::DoNotOptimize(list);
    }
    benchmark::DoNotOptimize(plugin->frames);
    state.SetItemsProcessed(state.iterations());
    plugin->release();
}

void Dispatch_DirectRoutine(benchmark::State& state) {
    CountingPlugin* plugin = new CountingPlugin;
    ProcessRoutine routine = processRoutine(&CountingPlugin::countFrames);
    MpBase* base = plugin;
    benchmark::DoNotOptimize(routine);
    benchmark::DoNotOptimize(base);
    // The stretches processBlock cuts the block into.
    std::vector<int32_t> cuts{0};
    for (const PluginEvent& e : blockEvents(static_cast<int>(state.range(0))))
        cuts.push_back(e.time);
    cuts.push_back(BlockFrames);
    for (auto _ : state) {
        for (std::size_t i = 0; i + 1 < cuts.size(); ++i)
            (base->*routine)(cuts[i], cuts[i + 1] - cuts[i]);
        benchmark::DoNotOptimize(base);
    }
    benchmark::DoNotOptimize(plugin->frames);
    state.SetItemsProcessed(state.iterations());
    plugin->release();
}

} // namespace

BENCHMARK(Dispatch_ProcessBlock)->ArgName("events")->Arg(0)->Arg(1)->Arg(8);
BENCHMARK(Dispatch_DirectRoutine)->ArgName("events")->Arg(0)->Arg(1)->Arg(8);
BENCHMARK(Dispatch_ProcessBlockOneTime)->ArgName("events")->Arg(8);
