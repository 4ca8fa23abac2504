// The per-block event dispatcher: stretches between event times, the three pin passes, and the
// processing routines with going to sleep.

#include "runtime/MpBase.h"
#include "tests/runtime/RecordingPlugin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// A one-byte MIDI message for the MIDI input pin at `time`.
EventEntry midiAt(int32_t time) { return {time, EventType::Midi, RecordingPlugin::MidiInId, 1, nullptr, {0xF8}}; }

// Keeps the times in the order given, without sorting, because some cases need a list whose times
// run backwards.
EventList midiAtEach(const std::vector<int32_t>& times) {
    std::vector<EventEntry> entries;
    for (int32_t time : times)
        entries.push_back(midiAt(time));
    return EventList(entries);
}

// Used for trace messages only: {10, 20} gives "10 20 " with a trailing space, and no times give
// an empty text.
std::string joined(const std::vector<int32_t>& times) {
    std::string text;
    for (int32_t time : times)
        text += std::to_string(time) + " ";
    return text;
}

} // namespace

// A stretch runs from the end of the last one to the next later event, cut off at the block's end.
// An event at or past the end is normally not delivered and ends the block, but with count 0 an
// event at 0 still is, because no stretch has to run before it. An event earlier than the frames
// already processed is delivered at once and takes no frames back: for times 20 and 10 the last
// stretch is still 20+44.
TEST(DispatchStretches, RunTheRoutineBetweenEventTimesAndNeverPastTheBlock) {
    const struct {
        const char* name;
        int32_t count;
        std::vector<int32_t> times;
        // A run entry holds the offset, the frame count and, after @, blockPosition. That position
        // follows the last event's time and not the offset, so "run 20+44 @10" is right after an
        // event that came out of order. The second number of a midi entry is the message size.
        CallLog expected;
    } cases[] = {
        {"no events", 64, {}, {"run 0+64 @0"}},
        {"count 0", 0, {}, {"run 0+0 @0"}},
        {"negative count", -8, {}, {"run 0+0 @0"}},
        {"event at 0", 64, {0}, {"midi 1 1 @0", "run 0+64 @0"}},
        {"events at 10 and 20",
         64,
         {10, 20},
         {"run 0+10 @0", "midi 1 1 @10", "run 10+10 @10", "midi 1 1 @20", "run 20+44 @20"}},
        {"event at count", 64, {64}, {"run 0+64 @0"}},
        {"events at count and later", 64, {10, 64, 64, 70}, {"run 0+10 @0", "midi 1 1 @10", "run 10+54 @10"}},
        {"event past count", 64, {100}, {"run 0+64 @0"}},
        {"events past count", 64, {10, 100, 120}, {"run 0+10 @0", "midi 1 1 @10", "run 10+54 @10"}},
        {"out of order", 64, {20, 10}, {"run 0+20 @0", "midi 1 1 @20", "midi 1 1 @10", "run 20+44 @10"}},
        {"out of order, then later",
         64,
         {20, 10, 30},
         {"run 0+20 @0", "midi 1 1 @20", "midi 1 1 @10", "run 20+10 @10", "midi 1 1 @30", "run 30+34 @30"}},
        {"negative time", 64, {-5}, {"midi 1 1 @-5", "run 0+64 @-5"}},
        {"count 0, event at 0", 0, {0}, {"midi 1 1 @0", "run 0+0 @0"}},
        {"negative count, event at 0", -8, {0}, {"midi 1 1 @0", "run 0+0 @0"}},
        {"count 0, event past it", 0, {5}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": count " + std::to_string(c.count) + ", times " + joined(c.times));
        // Each case gets a new plugin, so no position or log entry carries over from the case
        // before.
        PluginRef<> plugin = makePlugin();
        const EventList events = midiAtEach(c.times);
        plugin->plugin2View()->processBlock(c.count, events.first());
        // Leaves out the entries of the pin passes, which the DispatchGroups tests check.
        EXPECT_EQ(only(plugin->log, {"run", "midi"}), c.expected);
    }
}

// The first block leaves the position at 30. If it were kept, the second block of 16 frames would
// start past its own end, so both the offset and blockPosition have to be back at 0.
TEST(DispatchStretches, StartEachBlockAtPositionZero) {
    PluginRef<> plugin = makePlugin();
    const EventList events{midiAt(30)};
    plugin->processBlock(32, events.first());
    plugin->log.clear();
    plugin->processBlock(16, nullptr);
    EXPECT_THAT(plugin->log, ElementsAre("run 0+16 @0"));
}

// Four events at time 10 form one group. The first pass goes over all of them before any is
// delivered, and the last pass starts only after all are delivered. A pin with two events is
// visited twice in each pass, so text appears twice, while onPinsUpdated comes once for both
// values, between the second and third passes. The MIDI message is handled during its pin's
// delivery, ahead of onPinsUpdated.
TEST(DispatchGroups, EachPassVisitsTheWholeGroupInListOrderWithOnePinsUpdated) {
    PluginRef<> plugin = makePlugin();
    const EventList events{{10, EventType::PinValue, RecordingPlugin::TextId, 2, nullptr, {'A', 0}},
                           midiAt(10),
                           {10, EventType::PinValue, RecordingPlugin::TextId, 2, nullptr, {'B', 0}},
                           {10, EventType::Midi, RecordingPlugin::MidiOutId, 0}};
    plugin->processBlock(32, events.first());
    EXPECT_THAT(plugin->log,
                ElementsAre("run 0+10 @0",                                                    //
                            "before text", "before midiIn", "before text", "before midiOut",  //
                            "deliver text", "deliver midiIn", "midi 1 1 @10", "deliver text", //
                            "deliver midiOut", "pinsUpdated @10",                             //
                            "after text", "after midiIn", "after text", "after midiOut",      //
                            "run 10+22 @10"));
}

// A processing start takes part in the middle pass only: it has no before or after entry, and it
// runs between the deliveries of its neighbours in the list. Two such events at one time are not
// merged, so the output pin is announced twice. The ids 12345 and -1 belong to no pin and make no
// difference. With no value or streaming event in the group, onPinsUpdated is not called.
TEST(DispatchGroups, ProcessingStartRunsAtItsPlaceAmongTheDeliveriesOncePerEvent) {
    RecordingHost host;
    PluginRef<> plugin = makeAttachedPlugin(host);
    const EventList events{midiAt(5),
                           {5, EventType::ProcessingStart, 12345},
                           {5, EventType::ProcessingStart, -1},
                           {5, EventType::Midi, RecordingPlugin::MidiOutId, 0}};
    plugin->processBlock(64, events.first());
    EXPECT_THAT(plugin->log, ElementsAre("run 0+5 @0",                                       //
                                         "before midiIn", "before midiOut",                  //
                                         "deliver midiIn", "midi 1 1 @5",                    //
                                         "processingStart @5", "announce midiOut",           //
                                         "processingStart @5", "announce midiOut",           //
                                         "deliver midiOut", "after midiIn", "after midiOut", //
                                         "run 5+59 @5"));
    // Announcing the output pin must not put any data in the host's record of sends.
    EXPECT_THAT(host.services.sent, IsEmpty());
}

// onPinsUpdated depends on the type of the event and not on whether its pin exists: a value or
// streaming change for id 7 or -1 still causes the call, while MIDI does not, even for a
// registered pin. A type the dispatcher does not know reaches nothing, yet its time still splits
// the block at frame 8.
TEST(DispatchGroups, EachTypeCodeReachesWhatItAddresses) {
    constexpr int32_t unregistered = 7;
    const struct {
        const char* name;
        int32_t type;
        int32_t pinId;
        CallLog calls; // between the stretch before time 8 and the one after it
    } cases[] = {
        {"value for the text pin",
         EventType::PinValue,
         RecordingPlugin::TextId,
         {"before text", "deliver text", "pinsUpdated @8", "after text"}},
        {"streaming start for the text pin",
         EventType::StreamingStart,
         RecordingPlugin::TextId,
         {"before text", "deliver text", "pinsUpdated @8", "after text"}},
        {"streaming stop for the text pin",
         EventType::StreamingStop,
         RecordingPlugin::TextId,
         {"before text", "deliver text", "pinsUpdated @8", "after text"}},
        {"MIDI for the MIDI input",
         EventType::Midi,
         RecordingPlugin::MidiInId,
         {"before midiIn", "deliver midiIn", "midi 1 0 @8", "after midiIn"}},
        {"MIDI for the MIDI output",
         EventType::Midi,
         RecordingPlugin::MidiOutId,
         {"before midiOut", "deliver midiOut", "after midiOut"}},
        {"processing start",
         EventType::ProcessingStart,
         RecordingPlugin::TextId,
         {"processingStart @8", "announce midiOut"}},
        {"value for no pin", EventType::PinValue, unregistered, {"pinsUpdated @8"}},
        {"streaming start for no pin", EventType::StreamingStart, unregistered, {"pinsUpdated @8"}},
        {"streaming stop for no pin", EventType::StreamingStop, unregistered, {"pinsUpdated @8"}},
        {"value for pin -1", EventType::PinValue, -1, {"pinsUpdated @8"}},
        {"MIDI for no pin", EventType::Midi, unregistered, {}},
        {"type 99", 99, RecordingPlugin::MidiInId, {}},
        {"type 105", 105, RecordingPlugin::MidiInId, {}},
        {"type 0", 0, RecordingPlugin::TextId, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PluginRef<> plugin = makePlugin();
        // The event carries no data, which is why the MIDI input case logs "midi 1 0": a message
        // of size 0 is still handed to the handler.
        const EventList events{{8, c.type, c.pinId}};
        plugin->processBlock(16, events.first());

        // The whole log: no pin reports a streaming change to the plugin either.
        CallLog expected{"run 0+8 @0"};
        // For a value with no pin the full log is "run 0+8 @0", "pinsUpdated @8", "run 8+8 @8".
        expected.insert(expected.end(), c.calls.begin(), c.calls.end());
        expected.push_back("run 8+8 @8");
        EXPECT_EQ(plugin->log, expected);
    }
}

namespace {

// A plugin on the pins a plugin class really registers: a text input, two plain MIDI inputs (which
// the dispatcher takes straight to routeMidiMessage) and a logged one (which it does not). Each
// message it handles logs its pin, first byte, time and the text it sees at that moment.
class PlainPinsPlugin final : public MpBase {
public:
    static constexpr int32_t TextId = 0;
    static constexpr int32_t MidiId = 1;
    static constexpr int32_t LoggedMidiId = 2;
    // The second plain input lets a case place messages for two different plain pins on either
    // side of one for the logged pin.
    static constexpr int32_t OtherMidiId = 3;

    PlainPinsPlugin() {
        registerPin(TextId, text);
        registerPin(MidiId, midi);
        registerPin(LoggedMidiId, loggedMidi);
        registerPin(OtherMidiId, otherMidi);
        selectProcessRoutine(processRoutine(&PlainPinsPlugin::run));
        // Without this the plugin would stand by, and the tail of each block, such as "run 5+11"
        // in the first case, would be missing from the log.
        allowSleep(false);
    }
    void handleMidiMessage(int32_t pinId, const uint8_t* bytes, int32_t size) override {
        // Narrows each UTF-16 unit to one char, which is enough for the ASCII letters used here.
        // Reading the text inside the handler shows whether a value of the same time was stored
        // before the message was handled.
        const std::string seen(text.current().begin(), text.current().end());
        // An empty message logs -1, so bytes is not read when size is 0. The first byte appears in
        // decimal: 0x90 becomes 144.
        log.push_back("midi " + std::to_string(pinId) + " " + std::to_string(size > 0 ? bytes[0] : -1) + " @" +
                      std::to_string(blockPosition) + " text '" + seen + "'");
    }
    void onPinsUpdated() override { log.push_back("pinsUpdated @" + std::to_string(blockPosition)); }
    void run(int32_t bufferOffset, int32_t sampleFrames) {
        log.push_back("run " + std::to_string(bufferOffset) + "+" + std::to_string(sampleFrames));
    }

    // Declared ahead of loggedMidi, which is given a reference to it, so the log is constructed
    // before that pin and destroyed after it.
    CallLog log;
    StringInPin text;
    MidiInPin midi;
    LoggedPin<MidiInPin> loggedMidi{log, "loggedMidi"};
    MidiInPin otherMidi;
};

EventEntry plainMidi(int32_t time, int32_t pinId, uint8_t status) {
    return {time, EventType::Midi, pinId, 1, nullptr, {status}};
}
// The unit is stored low byte first with a size of 2 bytes: u'A', which is 0x0041, becomes 0x41,
// 0x00.
EventEntry textValue(int32_t time, char16_t unit) {
    return {time,
            EventType::PinValue,
            PlainPinsPlugin::TextId,
            2,
            nullptr,
            {static_cast<uint8_t>(unit & 0xFF), static_cast<uint8_t>(unit >> 8)}};
}

} // namespace

// The direct route for plain MIDI inputs must not be visible in the results. A message cannot be
// handled the moment it is met if a later event of the same time needs its first pass: with two
// messages and then the value 'A' at time 4, both handlers must already see 'A'. In the same way,
// "before loggedMidi" has to come ahead of the handler for the message listed before it. Messages
// of one time keep their list order across pins, and messages alone never cause onPinsUpdated.
TEST(DispatchGroups, MessagesForPlainMidiInputsKeepTheOrderAndSettlingOfTheThreePasses) {
    using P = PlainPinsPlugin;
    const struct {
        const char* name;
        std::vector<EventEntry> events; // in a block of 16
        CallLog calls;
    } cases[] = {
        {"messages alone at their times",
         {plainMidi(2, P::MidiId, 0x90), plainMidi(5, P::OtherMidiId, 0x80)},
         {"run 0+2", "midi 1 144 @2 text ''", "run 2+3", "midi 3 128 @5 text ''", "run 5+11"}},
        {"messages of one time, in list order, no onPinsUpdated",
         {plainMidi(4, P::MidiId, 0x90), plainMidi(4, P::OtherMidiId, 0x91), plainMidi(4, P::MidiId, 0x92),
          plainMidi(9, P::MidiId, 0x93)},
         {"run 0+4", "midi 1 144 @4 text ''", "midi 3 145 @4 text ''", "midi 1 146 @4 text ''", "run 4+5",
          "midi 1 147 @9 text ''", "run 9+7"}},
        {"a value after the messages of its time: every handler sees it, onPinsUpdated follows them all",
         {plainMidi(4, P::MidiId, 0x90), plainMidi(4, P::OtherMidiId, 0x91), textValue(4, u'A')},
         {"run 0+4", "midi 1 144 @4 text 'A'", "midi 3 145 @4 text 'A'", "pinsUpdated @4", "run 4+12"}},
        {"a value before them",
         {textValue(0, u'B'), plainMidi(0, P::MidiId, 0x90)},
         {"midi 1 144 @0 text 'B'", "pinsUpdated @0", "run 0+16"}},
        {"a message for a pin with passes of its own: its first pass before any handler",
         {plainMidi(6, P::MidiId, 0x90), plainMidi(6, P::LoggedMidiId, 0x91), plainMidi(6, P::OtherMidiId, 0x92)},
         {"run 0+6", "before loggedMidi", "midi 1 144 @6 text ''", "deliver loggedMidi", "midi 2 145 @6 text ''",
          "midi 3 146 @6 text ''", "after loggedMidi", "run 6+10"}},
        {"a message for no pin and one of another type among them",
         {plainMidi(3, P::MidiId, 0x90), plainMidi(3, 7, 0x91), {3, 99, P::MidiId}, plainMidi(3, P::OtherMidiId, 0x92)},
         {"run 0+3", "midi 1 144 @3 text ''", "midi 3 146 @3 text ''", "run 3+13"}},
        {"a value event for a MIDI input is not a message routed directly",
         {plainMidi(5, P::MidiId, 0x90), {5, EventType::PinValue, P::OtherMidiId, 1, nullptr, {0x95}}},
         {"run 0+5", "midi 1 144 @5 text ''", "midi 3 149 @5 text ''", "pinsUpdated @5", "run 5+11"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PluginRef<PlainPinsPlugin> plugin(new PlainPinsPlugin);
        const EventList events(c.events);
        plugin->processBlock(16, events.first());
        EXPECT_EQ(plugin->log, c.calls);
    }
}

// The host is a member of the fixture and the plugins are locals of the test bodies, so the host
// outlives every plugin attached to it.
class DispatchSleep : public testing::Test {
protected:
    PluginRef<> plugin(PluginSetup setup) {
        PluginRef<> made = makeAttachedPlugin(host, setup);
        // The host writes its requestSleep entries into the plugin's own log, which puts them in
        // order with the runs and messages. There is one echo target, so making another plugin
        // redirects the entries; a test with two plugins finishes the log checks on the first
        // before it makes the second.
        host.services.echo = &made->log;
        return made;
    }
    // Clears the log first, so the result covers this block alone, and keeps only routine runs,
    // messages and sleep requests.
    CallLog block(RecordingPlugin& target, int32_t count, const std::vector<int32_t>& midiTimes) {
        target.log.clear();
        const EventList events = midiAtEach(midiTimes);
        target.processBlock(count, events.first());
        return only(target.log, {"run", "other", "midi", "requestSleep"});
    }

    RecordingHost host;
};

// The request is repeated in each idle block and not just in the first one. A plugin with a
// routine already selected behaves the same: a block without events is all tail, so the routine
// does not run.
TEST_F(DispatchSleep, ANewPluginAnswersABlockWithoutEventsWithRequestSleepAlone) {
    for (const Start start : {Start::Fresh, Start::StandingBy}) {
        SCOPED_TRACE(start == Start::Fresh ? "idle routine selected" : "a routine selected");
        // The host is shared by both rounds of the loop, so the count has to start again for the
        // check of 3 below.
        host.services.sleepRequests = 0;
        PluginRef<> fresh = plugin({start});
        EXPECT_THAT(block(*fresh, 64, {}), ElementsAre("requestSleep"));
        EXPECT_THAT(block(*fresh, 64, {}), ElementsAre("requestSleep"));
        EXPECT_THAT(block(*fresh, 64, {}), ElementsAre("requestSleep"));
        EXPECT_EQ(host.services.sleepRequests, 3);
    }
}

// Frames ahead of an event are processed so that the plugin is up to date when the event arrives;
// only the frames after the last event are given up for sleep. With an event at 10 the routine
// gets 0+10, and the other 54 frames become one request. An event at 0 leaves nothing to process
// before it.
TEST_F(DispatchSleep, StandingByProcessesStretchesThatEndAtEventsAndAsksForSleepAtTheTail) {
    const struct {
        std::vector<int32_t> times;
        CallLog expected;
    } cases[] = {
        {{10}, {"run 0+10 @0", "midi 1 1 @10", "requestSleep"}},
        {{10, 20}, {"run 0+10 @0", "midi 1 1 @10", "run 10+10 @10", "midi 1 1 @20", "requestSleep"}},
        {{0}, {"midi 1 1 @0", "requestSleep"}},
        {{64}, {"run 0+64 @0"}}, // the block ends at an event: it has no tail
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("times " + joined(c.times));
        PluginRef<> standingBy = plugin({Start::StandingBy});
        // A second block without events shows that running a stretch did not end the standing by.
        EXPECT_EQ(block(*standingBy, 64, c.times), c.expected);
        // Still standing by, with no frames left over to process before the next request.
        EXPECT_THAT(block(*standingBy, 64, {}), ElementsAre("requestSleep"));
    }
}

// The wrapper that stands by is still in place after the call; it hands over when the next stretch
// comes. The first 10 frames are therefore processed once and not twice, and the tail 10+54 runs
// where a request would have been.
TEST_F(DispatchSleep, AllowSleepFalseHandsOverToTheSelectedRoutineAtTheNextStretch) {
    PluginRef<> target = plugin({Start::StandingBy});
    target->allowSleep(false);

    EXPECT_THAT(block(*target, 64, {10}), ElementsAre("run 0+10 @0", "midi 1 1 @10", "run 10+54 @10"));
    EXPECT_THAT(block(*target, 64, {}), ElementsAre("run 0+64 @0"));
    EXPECT_EQ(host.services.sleepRequests, 0);
}

// Only the block after the hand-over gives the "run 0+0" that a running plugin logs for a block of
// no frames.
TEST_F(DispatchSleep, AHandOverOnAnEmptyStretchCallsNoRoutine) {
    PluginRef<> target = plugin({Start::StandingBy});
    target->allowSleep(false);
    EXPECT_THAT(block(*target, 0, {}), IsEmpty());                 // the wrapper hands over and runs nothing
    EXPECT_THAT(block(*target, 0, {}), ElementsAre("run 0+0 @0")); // the routine itself, from then on
    EXPECT_EQ(host.services.sleepRequests, 0);
}

// The plugin starts with the idle routine, so the first 10 frames leave no run entry. The choice
// made at frame 10 must already count for the tail, which means the dispatcher looks up the
// routine for each stretch and not once per block.
TEST_F(DispatchSleep, ForbiddingSleepInOnPinsUpdatedRunsTheRestOfThatBlock) {
    PluginRef<> target = plugin({Start::Fresh});
    RecordingPlugin& self = *target;
    self.whenPinsUpdated = [&self] {
        self.selectProcessRoutine(RecordingPlugin::recording());
        self.allowSleep(false);
    };
    // The event holds no bytes; it is there to get onPinsUpdated called at frame 10.
    const EventList events{{10, EventType::PinValue, RecordingPlugin::TextId, 0}};
    target->processBlock(64, events.first());
    EXPECT_THAT(only(target->log, {"run", "pinsUpdated", "requestSleep"}),
                ElementsAre("pinsUpdated @10", "run 10+54 @10"));
}

// Here the permission changes while the routine is being run by the wrapper, so the decision about
// the tail must use the state after that call. The event at 10 is needed: without it the whole
// block would be tail, and the routine that forbids sleep would never be called.
TEST_F(DispatchSleep, ARoutineThatForbidsSleepRunsTheRestOfItsBlock) {
    PluginRef<> target = plugin({Start::StandingBy});
    RecordingPlugin& self = *target;
    self.whenRoutineRuns = [&self] { self.allowSleep(false); };

    const EventList events{{10, EventType::PinValue, RecordingPlugin::TextId, 0}};
    target->processBlock(64, events.first());
    EXPECT_THAT(only(target->log, {"run", "requestSleep"}), ElementsAre("run 0+10 @0", "run 10+54 @10"));
    EXPECT_EQ(host.services.sleepRequests, 0);
}

// Selecting a routine does not wake the plugin. The new one gets the stretch before the event, but
// the tail and the following block still end in a request.
TEST_F(DispatchSleep, SelectProcessRoutineWhileStandingByChangesOnlyTheChoice) {
    PluginRef<> target = plugin({Start::StandingBy});
    target->selectProcessRoutine(RecordingPlugin::other());
    EXPECT_THAT(block(*target, 64, {10}), ElementsAre("other 0+10 @0", "midi 1 1 @10", "requestSleep"));
    EXPECT_THAT(block(*target, 64, {}), ElementsAre("requestSleep"));
}

// While running, the selected routine is also the one being called, so a new choice takes effect
// without a hand-over. The second half makes the choice at frame 10 of a block: the old routine
// has 0+10 and the new one 10+54.
TEST_F(DispatchSleep, SelectProcessRoutineWhileRunningChangesBothFromTheNextStretch) {
    PluginRef<> target = plugin({Start::Running});
    EXPECT_THAT(block(*target, 16, {}), ElementsAre("run 0+16 @0"));

    target->selectProcessRoutine(RecordingPlugin::other());
    EXPECT_THAT(block(*target, 16, {}), ElementsAre("other 0+16 @0"));

    RecordingPlugin& self = *target;
    self.whenPinsUpdated = [&self] { self.selectProcessRoutine(RecordingPlugin::recording()); };
    const EventList events{{10, EventType::PinValue, RecordingPlugin::TextId, 0}};
    // This block goes to processBlock directly because it needs a value event, which the block
    // helper cannot send, so the log is cleared by hand.
    target->log.clear();
    target->processBlock(64, events.first());
    EXPECT_THAT(only(target->log, {"run", "other"}), ElementsAre("other 0+10 @0", "run 10+54 @10"));
}

// Unlike forbidding sleep, allowing it needs no further stretch to take effect: the next tail is
// already a request.
TEST_F(DispatchSleep, AllowSleepTrueWhileRunningStandsByAtOnce) {
    PluginRef<> target = plugin({Start::Running});
    EXPECT_THAT(block(*target, 64, {}), ElementsAre("run 0+64 @0"));

    target->allowSleep(true);
    EXPECT_THAT(block(*target, 64, {10}), ElementsAre("run 0+10 @0", "midi 1 1 @10", "requestSleep"));

    // Allowed in the middle of a block, the wrapper stands in for the very next stretch.
    PluginRef<> awake = plugin({Start::Running});
    RecordingPlugin& self = *awake;
    self.whenPinsUpdated = [&self] { self.allowSleep(true); };
    const EventList events{{10, EventType::PinValue, RecordingPlugin::TextId, 0}};
    awake->processBlock(64, events.first());
    EXPECT_THAT(only(awake->log, {"run", "pinsUpdated", "requestSleep"}),
                ElementsAre("run 0+10 @0", "pinsUpdated @10", "requestSleep"));
}

// The streaming inputs are counted, not kept as a single flag. The calls take the count to 1, 2, 1
// and 0, and the plugin keeps running until the last of these. After that it stands by as before,
// so a block with an event at 10 again runs 0+10 and asks for sleep at the tail.
TEST_F(DispatchSleep, FollowingStreamingRunsUntilTheLastInputStops) {
    PluginRef<> target = plugin({Start::StandingBy});

    target->onStreamingChange(true);
    EXPECT_THAT(block(*target, 64, {}), ElementsAre("run 0+64 @0"));

    target->onStreamingChange(true);
    target->onStreamingChange(false);
    EXPECT_THAT(block(*target, 64, {}), ElementsAre("run 0+64 @0")); // one input still streams

    target->onStreamingChange(false);
    EXPECT_THAT(block(*target, 64, {}), ElementsAre("requestSleep"));
    EXPECT_THAT(block(*target, 64, {10}), ElementsAre("run 0+10 @0", "midi 1 1 @10", "requestSleep"));
}

// Once allowSleep has been called, its answer outweighs the streaming count in both directions,
// for starts as well as stops.
TEST_F(DispatchSleep, StreamingChangesUnderAnExplicitPermission) {
    // Allowed: streaming does not keep the plugin awake.
    PluginRef<> allowed = plugin({Start::StandingBy});
    allowed->allowSleep(true);
    allowed->onStreamingChange(true);
    EXPECT_THAT(block(*allowed, 64, {}), ElementsAre("requestSleep"));

    // Forbidden: the plugin runs whatever the streaming state, and never asks for sleep.
    PluginRef<> forbidden = plugin({Start::StandingBy});
    forbidden->allowSleep(false);
    forbidden->onStreamingChange(true);
    EXPECT_THAT(block(*forbidden, 64, {}), ElementsAre("run 0+64 @0"));
    forbidden->onStreamingChange(false);
    EXPECT_THAT(block(*forbidden, 64, {}), ElementsAre("run 0+64 @0"));
    EXPECT_THAT(block(*forbidden, 64, {10}), ElementsAre("run 0+10 @0", "midi 1 1 @10", "run 10+54 @10"));
    EXPECT_EQ(host.services.sleepRequests, 1); // the allowed plugin's
}

// The request at the tail is dropped without a host, but the rest of the work is the same: the
// block without events runs nothing, and the one with an event at 10 still processes 0+10 and
// delivers the message.
TEST(DispatchSleepWithoutHost, AskingForSleepWithNoHostAttachedDoesNothing) {
    RecordingHost host; // attached at the end; outlives the plugin
    PluginRef<> plugin = makePlugin({Start::StandingBy});
    const EventList events{midiAt(10)};
    plugin->processBlock(64, nullptr);
    plugin->processBlock(64, events.first());
    EXPECT_THAT(only(plugin->log, {"run", "midi"}), ElementsAre("run 0+10 @0", "midi 1 1 @10"));

    // Still standing by: once a host is attached, the next block asks it for sleep.
    plugin->attachHost(&host);
    plugin->log.clear();
    plugin->processBlock(64, nullptr);
    EXPECT_THAT(only(plugin->log, {"run", "midi"}), IsEmpty());
    // Checked through the host's counter, since this test sets no echo and the request does not
    // appear in the plugin's log.
    EXPECT_EQ(host.services.sleepRequests, 1);
}
