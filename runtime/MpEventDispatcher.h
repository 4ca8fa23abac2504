#pragma once

#include "runtime/MpPluginBase.h"
#include "runtime/Realtime.h"
#include "runtime/SleepMode.h"

#include <cstdint>

class MpEventDispatcher;

// A plugin's processing routine: a member operation of the plugin class, converted to the
// dispatcher's member type, run over one stretch of a block (`bufferOffset` frames from the block
// start, `sampleFrames` long). Held by value and swapped by assignment. [processing thread]
using ProcessRoutine = void (MpEventDispatcher::*)(int32_t bufferOffset, int32_t sampleFrames);

// Converts a routine of a plugin class to the common member type.
template <typename Plugin>
constexpr ProcessRoutine processRoutine(void (Plugin::*routine)(int32_t, int32_t)) noexcept {
    return static_cast<ProcessRoutine>(routine);
}

// The per-block event dispatcher of a plugin object, with the choice of processing routine and
// going to sleep: the part of MpBase that processes blocks. processBlock allocates nothing, takes
// no lock and copies no event. [processing thread]
class MpEventDispatcher : public MpPluginBase {
public:
    // Cuts the block at its event times: runs the active routine over each stretch before an event
    // time, then hands the events of that time to their pins in three passes (beforeEvent,
    // deliverEvent, afterEvent), with onProcessingStart at its place in the second pass and
    // onPinsUpdated before the third when a value or streaming event was among them; finally runs
    // the routine over the rest of the block. An event later than the block ends it: the stretch
    // up to `count` runs and nothing after is dispatched. A negative `count` counts as 0.
    void processBlock(int32_t count, const PluginEvent* events) NOTEWARDEN_NONBLOCKING override;
    void onStreamingChange(bool isStreaming) override;

    // Chooses the plugin's routine. While countdownToSleep stands in, only the choice changes and
    // the wrapper runs it; otherwise it runs from the next stretch on.
    void selectProcessRoutine(ProcessRoutine routine) noexcept;
    // true: the plugin may sleep, and countdownToSleep stands in at once. false: it never sleeps,
    // and the wrapper hands over to the chosen routine at its next call.
    void allowSleep(bool allowed) noexcept;

    // Stands in for the chosen routine while the plugin may sleep: runs it over stretches that end
    // at events and asks the host for sleep at the block's tail instead of processing it.
    void countdownToSleep(int32_t bufferOffset, int32_t sampleFrames) NOTEWARDEN_NONBLOCKING;
    // Does nothing.
    void idleRoutine(int32_t bufferOffset, int32_t sampleFrames) NOTEWARDEN_NONBLOCKING;

protected:
    // False only while a stretch that ends at an event runs: a routine reads it to know whether
    // an event follows the stretch it is processing.
    bool atBlockTail = true;

private:
    bool maySleep() const noexcept;
    // Hands one event, alone at its time, to its pin.
    void dispatchAlone(const PluginEvent& event) NOTEWARDEN_NONBLOCKING;
    // Hands `group` and the events after it of the same time (at least two) to their pins, in the
    // three passes or as messages routed directly; returns the event after them, or null. Kept out
    // of line: inlined into processBlock, its passes crowd the loop's registers, and every event
    // alone at its time pays for it.
    [[gnu::noinline]] const PluginEvent* dispatchGroup(const PluginEvent* group) NOTEWARDEN_NONBLOCKING;
    // True for a MIDI message whose pin routes MIDI directly: it may skip the pin's passes.
    bool routesDirectly(const PluginEvent& event) const noexcept;
    void runActiveRoutine(int32_t bufferOffset, int32_t sampleFrames) {
        (this->*activeRoutine)(bufferOffset, sampleFrames);
    }

    ProcessRoutine activeRoutine = &MpEventDispatcher::countdownToSleep; // what runs per stretch
    ProcessRoutine selectedRoutine = &MpEventDispatcher::idleRoutine;    // what the plugin chose
    int32_t sleepCountdown = 0;                       // frames countdownToSleep runs before asking for sleep
    int32_t streamingCount = 0;                       // streaming starts minus stops
    SleepMode sleepMode = SleepMode::FollowStreaming; // whether the plugin may sleep
};
