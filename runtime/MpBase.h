#pragma once

#include "runtime/MpPluginBase.h"
#include "runtime/Realtime.h"

#include <cstdint>

class MpBase;

// A plugin's processing routine: a member operation of the plugin class, converted to MpBase's
// member type, run over one stretch of a block (`bufferOffset` frames from the block start,
// `sampleFrames` long). Held by value and swapped by assignment. [processing thread]
using ProcessRoutine = void (MpBase::*)(int32_t bufferOffset, int32_t sampleFrames);

// Converts a routine of a class derived from MpBase to the common member type.
template <typename Plugin>
constexpr ProcessRoutine processRoutine(void (Plugin::*routine)(int32_t, int32_t)) noexcept {
    return static_cast<ProcessRoutine>(routine);
}

// The base of the plugin classes: the per-block event dispatcher, the choice of processing routine
// and going to sleep. processBlock allocates nothing, takes no lock and copies no event.
class MpBase : public MpPluginBase {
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
    bool maySleep() const noexcept;
    // Hands one event, alone at its time, to its pin.
    void dispatchAlone(const PluginEvent& event) NOTEWARDEN_NONBLOCKING;
    // Hands the events [group, groupEnd), all of one time, to their pins in the three passes.
    void dispatchGroup(const PluginEvent* group, const PluginEvent* groupEnd) NOTEWARDEN_NONBLOCKING;
    void runActiveRoutine(int32_t bufferOffset, int32_t sampleFrames) {
        (this->*activeRoutine)(bufferOffset, sampleFrames);
    }

    ProcessRoutine activeRoutine = &MpBase::countdownToSleep; // what the dispatcher calls per stretch
    ProcessRoutine selectedRoutine = &MpBase::idleRoutine;    // what the plugin chose
};
