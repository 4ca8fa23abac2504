// Pins: registration and the pin table, the text value pin, the MIDI pins, sending to the host
// and the announcements at processing start.

#include "pins/MidiPins.h"
#include "pins/MpControlPin.h"
#include "runtime/PinTable.h"
#include "tests/runtime/RecordingPlugin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

using testing::Each;
using testing::ElementsAre;
using testing::IsEmpty;

using StringOutPin = MpControlPin<std::u16string, PinDirection::Out, PinDatatype::String>;

// The wire form of a text: its code units in memory order.
std::vector<uint8_t> unitsOf(const std::u16string& text) {
    // A code unit takes two bytes, so u"WXYZ" becomes 8 bytes, just the amount an event can carry
    // inline.
    std::vector<uint8_t> bytes(text.size() * sizeof(char16_t));
    // An empty vector may return null from data(), and memcpy must not be given a null pointer
    // even for zero bytes.
    if (!bytes.empty()) std::memcpy(bytes.data(), text.data(), bytes.size());
    return bytes;
}

// Sizes in events and sends count bytes, not code units: u"HELLO" gives 10. The terminating zero
// is not included.
int32_t byteCount(const std::u16string& text) { return static_cast<int32_t>(text.size() * sizeof(char16_t)); }

// The entry is given the address of the text's units, so callers keep the string in a named
// variable that lives until processBlock returns.
EventEntry textValue(int32_t time, const std::u16string& external) {
    return {time, EventType::PinValue, RecordingPlugin::TextId, byteCount(external), external.data()};
}

// What the plugin saw of the text pin in onPinsUpdated.
struct SeenValue {
    std::u16string value;
    int32_t rawSize;
    // Compares addresses, not contents: true when rawData() points at the storage of the current
    // value itself.
    bool rawDataIsValue;
    bool updated;
};

// The callback holds references to the plugin and the vector, so both must outlive the blocks
// processed afterwards. It adds one entry per onPinsUpdated, which lets the tests use the vector's
// size as a call count.
void recordTextIn(RecordingPlugin& plugin, std::vector<SeenValue>& seen) {
    plugin.whenPinsUpdated = [&plugin, &seen] {
        seen.push_back({plugin.text.current(), plugin.text.rawSize(),
                        plugin.text.rawData() == plugin.text.current().data(), plugin.text.isUpdated()});
    };
}

// A plugin whose pins are registered out of id order, with signed ids and output pins of both kinds.
class AnnouncingPlugin : public MpBase {
public:
    // The order 5, 9, 0, -3 is neither ascending nor descending, so a result in id order cannot
    // come from the order of registration.
    AnnouncingPlugin() {
        registerPin(5, highOut);
        registerPin(9, textOut);
        registerPin(0, textIn);
        registerPin(-3, lowOut);
    }
    // The pins below are built with this log, and members are initialised in declaration order, so
    // it has to stay above them.
    CallLog log;
    LoggedPin<MidiOutPin> highOut{log, "highOut"};
    // The one output pin here that holds a value, and so the one that sends something when it is
    // announced.
    LoggedPin<StringOutPin> textOut{log, "textOut"};
    // An input pin among the outputs, there to show that announcements pass it over.
    LoggedPin<StringInPin> textIn{log, "textIn"};
    LoggedPin<MidiOutPin> lowOut{log, "lowOut"};
};

} // namespace

TEST(PinTable, KeepsOnePinPerIdInAscendingSignedOrderAndFindsExactly) {
    StringInPin a;
    MidiInPin b;
    MidiOutPin c;
    MidiInPin late;
    PinTable table;
    EXPECT_TRUE(table.empty());
    table.insert(5, &a);
    table.insert(-3, &b);
    table.insert(0, &c);
    // The id is already taken by b. The table keeps the first pin, so find(-3) still gives b and
    // the walk below still meets three entries.
    table.insert(-3, &late);

    std::vector<int32_t> ids;
    for (const PinTable::Entry& entry : table)
        ids.push_back(entry.id);
    // An unsigned comparison would put -3 last, as 0xFFFFFFFD.
    EXPECT_THAT(ids, ElementsAre(-3, 0, 5));
    EXPECT_EQ(table.find(-3), &b);
    EXPECT_EQ(table.find(0), &c);
    EXPECT_EQ(table.find(5), &a);
    // These ids lie at both ends of the range and right beside or between the stored ones, where a
    // search that settles for the nearest entry would return a pin instead of null.
    for (int32_t absent : {INT32_MIN, -4, -1, 1, 4, 6, INT32_MAX})
        EXPECT_EQ(table.find(absent), nullptr) << absent;

    table.clear();
    EXPECT_TRUE(table.empty());
    EXPECT_EQ(table.find(5), nullptr);
}

// Binding is complete once the plugin is made, so the pins are examined without processing a
// block.
TEST(PinRegistration, BindsEachPinAndGivesADefaultHandlerToInputPinsOnly) {
    PluginRef<> plugin = makePlugin();
    const MpPluginBase* const owner = plugin.get();

    EXPECT_EQ(plugin->text.pinId(), RecordingPlugin::TextId);
    EXPECT_EQ(plugin->midiIn.pinId(), RecordingPlugin::MidiInId);
    EXPECT_EQ(plugin->midiOut.pinId(), RecordingPlugin::MidiOutId);
    // The three pins have different classes. The casts give the braced list the single element
    // type it needs.
    for (const MpPinBase* pin :
         {static_cast<const MpPinBase*>(&plugin->text), static_cast<const MpPinBase*>(&plugin->midiIn),
          static_cast<const MpPinBase*>(&plugin->midiOut)}) {
        EXPECT_EQ(pin->plugin(), owner);
    }

    EXPECT_EQ(plugin->text.boundHandler(), nullptr); // an input pin whose default is empty
    EXPECT_EQ(plugin->midiIn.boundHandler(), &MpPluginBase::onMidiEvent);
    EXPECT_EQ(plugin->midiOut.boundHandler(), nullptr);
    // Being asked and having a default are separate matters: the text pin was asked once and
    // answered with an empty handler.
    EXPECT_EQ(plugin->text.defaultHandlerCalls, 1);
    EXPECT_EQ(plugin->midiIn.defaultHandlerCalls, 1);
    EXPECT_EQ(plugin->midiOut.defaultHandlerCalls, 0); // an output pin is never asked

    std::vector<const MpPinBase*> inTable;
    for (const PinTable::Entry& entry : plugin->pins())
        inTable.push_back(entry.pin);
    // The walk follows ascending pin ids, with input and output pins in the same table.
    EXPECT_THAT(inTable, ElementsAre(&plugin->text, &plugin->midiIn, &plugin->midiOut));
}

TEST(PinRegistration, KeepsAHandlerOfThePluginsOwnOnEveryPin) {
    PluginRef<> plugin = makePlugin({.ownHandlers = true});
    // The cast turns a pointer to a RecordingPlugin member into the base class's PinHandler type,
    // in which bound handlers are stored.
    EXPECT_EQ(plugin->text.boundHandler(), static_cast<PinHandler>(&RecordingPlugin::textHandler));
    EXPECT_EQ(plugin->midiIn.boundHandler(), static_cast<PinHandler>(&RecordingPlugin::midiHandler));
    EXPECT_EQ(plugin->midiOut.boundHandler(), static_cast<PinHandler>(&RecordingPlugin::outHandler));
    // A handler supplied at registration takes precedence, so even the input pins are not asked
    // for a default.
    EXPECT_EQ(plugin->midiIn.defaultHandlerCalls + plugin->text.defaultHandlerCalls, 0);

    // One event goes to an output pin, which can receive events too once it has a handler.
    const EventList events{{4, EventType::Midi, RecordingPlugin::MidiInId, 1, nullptr, {0xF8}},
                           {4, EventType::Midi, RecordingPlugin::MidiOutId, 1, nullptr, {0xF8}}};
    plugin->processBlock(8, events.first());
    // Events at the same time are handled in list order, and each pin's delivery leads to its own
    // handler before the next pin's turn.
    EXPECT_THAT(only(plugin->log, {"deliver", "midi", "outHandler"}),
                ElementsAre("deliver midiIn", "midiHandler", "deliver midiOut", "outHandler"));
    // The plugin's handler replaces onMidiEvent instead of running beside it, so no message gets
    // as far as handleMidiMessage.
    EXPECT_THAT(plugin->midiMessages, IsEmpty());
}

TEST(PinRegistration, ASecondPinUnderATakenIdIsBoundButReceivesNothing) {
    PluginRef<> plugin = makePlugin({.duplicateMidiIn = true});
    // Losing the place in the table does not undo the binding: the spare pin still knows its id,
    // its plugin and its default handler.
    EXPECT_EQ(plugin->spareMidiIn.pinId(), RecordingPlugin::MidiInId);
    EXPECT_EQ(plugin->spareMidiIn.plugin(), plugin.get());
    EXPECT_EQ(plugin->spareMidiIn.boundHandler(), &MpPluginBase::onMidiEvent);
    EXPECT_EQ(plugin->pins().find(RecordingPlugin::MidiInId), &plugin->midiIn);

    const EventList events{{0, EventType::Midi, RecordingPlugin::MidiInId, 1, nullptr, {0xF8}}};
    plugin->processBlock(8, events.first());
    int buffer = 0;
    EXPECT_EQ(plugin->attachBuffer(RecordingPlugin::MidiInId, &buffer), ResultOk);
    // Each step is logged once and for midiIn alone, because both dispatch and attachBuffer find
    // their pin through the table.
    EXPECT_THAT(only(plugin->log, {"before", "deliver", "after", "buffer"}),
                ElementsAre("before midiIn", "deliver midiIn", "after midiIn", "buffer midiIn"));
}

TEST(PinTextValue, TakesTheEventsBytesAsCodeUnits) {
    const std::u16string hello = u"HELLO";
    const std::u16string ten = u"0123456789";
    const std::u16string ab = u"AB";
    // A null data pointer selects the inline bytes, of which at most 8 are used. Whole units are
    // taken: 7 bytes give 7 / 2 = 3 units, "HEL", and 12 inline bytes are cut to 8, giving the 4
    // units of "WXYZ". A negative size counts as 0.
    const struct {
        const char* name;
        EventEntry event;
        std::u16string expected;
    } cases[] = {
        {"10 bytes", textValue(3, hello), hello},
        {"7 bytes: the odd byte is ignored", {3, EventType::PinValue, 0, 7, hello.data()}, u"HEL"},
        {"20 bytes", textValue(3, ten), ten},
        {"0 bytes", {3, EventType::PinValue, 0, 0, hello.data()}, u""},
        {"8 inline bytes", {3, EventType::PinValue, 0, 8, nullptr, unitsOf(u"WXYZ")}, u"WXYZ"},
        {"4 inline bytes", {3, EventType::PinValue, 0, 4, nullptr, unitsOf(u"WXYZ")}, u"WX"},
        {"inline size beyond 8 bytes", {3, EventType::PinValue, 0, 12, nullptr, unitsOf(u"WXYZ")}, u"WXYZ"},
        {"negative inline size", {3, EventType::PinValue, 0, -4, nullptr, unitsOf(u"WXYZ")}, u""},
        {"negative external size", {3, EventType::PinValue, 0, -2, hello.data()}, u""},
        {"external data wins over inline", {3, EventType::PinValue, 0, 4, ab.data(), unitsOf(u"WXYZ")}, u"AB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PluginRef<> plugin = makePlugin();
        // An earlier value is put in first, so that the cases expecting an empty text show a
        // replacement and not a pin that was never written.
        plugin->text.assignRaw(byteCount(u"OLD"), u"OLD");
        std::vector<SeenValue> seen;
        recordTextIn(*plugin, seen);

        const EventList events{c.event};
        plugin->processBlock(8, events.first());

        // Stops the test here if the callback did not run, since seen[0] would then be out of
        // range.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].value, c.expected);
        // The pin reports the size it kept, not the size in the event: the 7-byte case gives 6.
        EXPECT_EQ(seen[0].rawSize, byteCount(c.expected));
        EXPECT_TRUE(seen[0].rawDataIsValue);
        EXPECT_TRUE(seen[0].updated);
        EXPECT_EQ(plugin->text.current(), c.expected); // kept after the block
        // The mark lasts only for the dispatch, while the value stays.
        EXPECT_FALSE(plugin->text.isUpdated());
    }
}

TEST(PinTextValue, AZeroUnitInsideKeepsTheLengthButEndsTheText) {
    PluginRef<> plugin = makePlugin();
    // The explicit length of 8 is needed: built from the pointer alone, the string would stop at
    // the zero and hold just "log".
    const std::u16string withZero(u"log\0.txt", 8);
    const EventList events{textValue(0, withZero)};
    plugin->processBlock(8, events.first());
    // All 8 units are kept, at 2 bytes each.
    EXPECT_EQ(plugin->text.rawSize(), 16);
    // Reading through c_str() as a zero-terminated text stops at the embedded zero.
    EXPECT_EQ(std::u16string(plugin->text.current().c_str()), u"log");
}

TEST(PinTextValue, TheSameValueAgainIsStillAnUpdate) {
    PluginRef<> plugin = makePlugin();
    const std::u16string name = u"log.txt";
    const EventList events{textValue(2, name)};
    plugin->processBlock(8, events.first());
    plugin->processBlock(8, events.first());
    // One entry per block. The mark follows the arrival of a value event and not a comparison with
    // the value before it.
    EXPECT_THAT(plugin->textUpdatedInPinsUpdated, ElementsAre(true, true));
}

TEST(PinTextValue, OfTwoValuesAtOneTimeTheLaterWinsWithOnePinsUpdated) {
    PluginRef<> plugin = makePlugin();
    std::vector<SeenValue> seen;
    recordTextIn(*plugin, seen);
    const std::u16string first = u"first.txt";
    const std::u16string later = u"later.txt";
    const EventList events{textValue(5, first), textValue(5, later)};
    plugin->processBlock(8, events.first());
    // A single call means both values were applied before onPinsUpdated ran, so the plugin does
    // not see the first one there.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].value, later);
    EXPECT_TRUE(seen[0].updated);
}

TEST(PinTextValue, IsUpdatedOnlyWhileItsValueIsDispatched) {
    PluginRef<> plugin = makePlugin({.ownHandlers = true});
    const std::u16string name = u"log.txt";
    // The event at 20 reaches the same pin without bringing a value, which separates "the pin had
    // an event" from "the pin was updated".
    const EventList events{textValue(10, name), {20, EventType::StreamingStart, RecordingPlugin::TextId}};
    plugin->processBlock(32, events.first());

    // The handler runs for both events, but the mark is set only for the one at 10.
    EXPECT_THAT(plugin->textUpdatedInHandler, ElementsAre(true, false));
    EXPECT_THAT(plugin->textUpdatedInPinsUpdated, ElementsAre(true, false));
    // Events at 10 and 20 divide the block of 32 into three stretches. The mark is already cleared
    // when the processing routine runs for any of them.
    EXPECT_THAT(plugin->textUpdatedInRoutines, ElementsAre(false, false, false));
    EXPECT_FALSE(plugin->text.isUpdated());
}

TEST(PinTextValue, EventsOfOtherTypesLeaveTheValueAndTheMarkAlone) {
    const std::u16string other = u"other";
    for (const int32_t type : {EventType::StreamingStart, EventType::StreamingStop, EventType::Midi}) {
        SCOPED_TRACE("type " + std::to_string(type));
        PluginRef<> plugin = makePlugin();
        plugin->text.assignRaw(byteCount(u"KEEP"), u"KEEP");
        // The event carries a usable text, so the only thing that keeps it out of the pin is its
        // type.
        const EventList events{{1, type, RecordingPlugin::TextId, byteCount(other), other.data()}};
        plugin->processBlock(8, events.first());
        EXPECT_EQ(plugin->text.current(), u"KEEP");
        EXPECT_THAT(plugin->textUpdatedInPinsUpdated, Each(false));
    }
}

TEST(PinMidiIn, HandsTheEventsBytesWithThePinIdToHandleMidiMessage) {
    // Longer than the 8 inline bytes, so it has to travel as external data. The message proper
    // ends at 0xF7, the sixth byte, yet all 12 are expected: the pin goes by the size and does not
    // parse the content.
    const uint8_t sysex[12] = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7, 0, 0, 0, 0, 0, 0};
    const struct {
        const char* name;
        EventEntry event;
        bool external;
        int32_t expectedSize;
    } cases[] = {
        {"three inline bytes", {0, EventType::Midi, 1, 3, nullptr, {0x90, 0x40, 0x7F}}, false, 3},
        {"external bytes", {0, EventType::Midi, 1, 12, sysex, {0x80}}, true, 12},
        {"size 0", {0, EventType::Midi, 1, 0}, false, 0},
        {"inline size beyond 8 bytes", {0, EventType::Midi, 1, 12, nullptr, {1, 2, 3, 4, 5, 6, 7, 8}}, false, 8},
        {"negative size", {0, EventType::Midi, 1, -1, nullptr, {0x90}}, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PluginRef<> plugin = makePlugin();
        const EventList events{c.event};
        plugin->processBlock(8, events.first());
        // Even a size of 0 or below produces a message, with size 0, and is not dropped.
        ASSERT_EQ(plugin->midiMessages.size(), 1u);
        EXPECT_EQ(plugin->midiMessages[0].pinId, RecordingPlugin::MidiInId);
        // Compares addresses: the plugin is handed the event's own bytes, not a copy. The inline
        // address is taken from the list, because the list holds its own copy of the case's entry.
        EXPECT_EQ(plugin->midiMessages[0].bytes, c.external ? sysex : events[0].inlineData);
        EXPECT_EQ(plugin->midiMessages[0].size, c.expectedSize);
    }
}

TEST(PinMidiIn, RoutesAnyEventThatReachesItsDefaultHandlerAsAMessage) {
    for (const int32_t type : {EventType::PinValue, EventType::StreamingStart, EventType::StreamingStop}) {
        SCOPED_TRACE("type " + std::to_string(type));
        PluginRef<> plugin = makePlugin();
        const EventList events{{2, type, RecordingPlugin::MidiInId, 2, nullptr, {0xC0, 0x05}}};
        plugin->processBlock(8, events.first());
        // The entry reads as pin 1, size 2, time 2. The default handler does not look at the event
        // type, so a value or streaming event arrives as MIDI.
        EXPECT_THAT(only(plugin->log, {"midi", "pinsUpdated"}), ElementsAre("midi 1 2 @2", "pinsUpdated @2"));
    }
}

TEST(PinSending, SendsToTheHostAtTheTimestampOrAtTheEventTimeForMinusOne) {
    // Only -1 is replaced by the event time. Other values pass through as they are, including -2
    // and 1000, which lie outside the block of 32.
    const struct {
        int32_t timestamp;
        int32_t sentAt;
    } cases[] = {{-1, 17}, {0, 0}, {5, 5}, {-2, -2}, {1000, 1000}, {INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}};
    const uint8_t message[3] = {0x90, 0x3C, 0x64};
    const std::u16string name = u"ab";
    for (const auto& c : cases) {
        SCOPED_TRACE("timestamp " + std::to_string(c.timestamp));
        // Declared before the plugin, so it is destroyed after it and is still there when the
        // plugin releases the host's services.
        RecordingHost host;
        host.services.sendResult = 5; // whatever the host answers comes back
        PluginRef<> plugin = makeAttachedPlugin(host);
        RecordingPlugin& self = *plugin;
        int32_t midiResult = 0;
        int32_t textResult = 0;
        self.whenPinsUpdated = [&] {
            midiResult = self.midiOut.sendMidi(message, 3, c.timestamp);
            textResult = self.text.sendRaw(byteCount(name), name.data(), c.timestamp);
        };
        // An empty value whose purpose is to have onPinsUpdated run with 17 as the current event
        // time.
        const EventList events{{17, EventType::PinValue, RecordingPlugin::TextId, 0}};
        plugin->processBlock(32, events.first());
        EXPECT_EQ(midiResult, 5);
        EXPECT_EQ(textResult, 5);

        ASSERT_EQ(host.services.sent.size(), 2u);
        const SentPinData& midi = host.services.sent[0];
        EXPECT_EQ(midi.timestamp, c.sentAt);
        EXPECT_EQ(midi.pinId, RecordingPlugin::MidiOutId);
        EXPECT_EQ(midi.size, 3);
        // The host receives the caller's own buffer address, without a copy in between.
        EXPECT_EQ(midi.data, message);
        EXPECT_THAT(midi.bytes, ElementsAre(0x90, 0x3C, 0x64));
        const SentPinData& text = host.services.sent[1];
        EXPECT_EQ(text.timestamp, c.sentAt);
        // The text pin is an input pin, and sendRaw works on it all the same.
        EXPECT_EQ(text.pinId, RecordingPlugin::TextId);
        // Two code units of two bytes each.
        EXPECT_EQ(text.size, 4);
        EXPECT_EQ(text.data, name.data());
    }
}

TEST(PinSending, SendsAtTheEventTimeWhenAskedDuringDispatch) {
    RecordingHost host;
    PluginRef<> plugin = makeAttachedPlugin(host);
    RecordingPlugin& self = *plugin;
    const uint8_t message[1] = {0xFA};
    self.whenPinsUpdated = [&self, &message] { self.midiOut.sendMidi(message, 1, -1); };
    const EventList events{{12, EventType::PinValue, RecordingPlugin::TextId, 0}};
    plugin->processBlock(32, events.first());
    ASSERT_EQ(host.services.sent.size(), 1u);
    EXPECT_EQ(host.services.sent[0].timestamp, 12);
}

TEST(PinSending, FailsWithoutAHost) {
    PluginRef<> plugin = makePlugin();
    const uint8_t message[1] = {0xF8};
    // With no services attached the send reports failure to the caller.
    EXPECT_EQ(plugin->midiOut.sendMidi(message, 1, -1), ResultFailed);
    EXPECT_EQ(plugin->text.sendRaw(2, u"A", 0), ResultFailed);
}

TEST(PinAnnouncement, ProcessingStartAnnouncesOutputPinsInAscendingIdAndOnlyValuePinsSend) {
    RecordingHost host;
    PluginRef<AnnouncingPlugin> plugin(new AnnouncingPlugin);
    plugin->attachHost(&host);
    // The event's pin id does not choose who is announced: 0 is the id of textIn, which stays
    // silent.
    const EventList events{{6, EventType::ProcessingStart, 0}};

    plugin->processBlock(8, events.first());
    // Ascending ids are -3, 5 and 9, whatever the order of registration.
    EXPECT_THAT(only(plugin->log, {"announce"}),
                ElementsAre("announce lowOut", "announce highOut", "announce textOut"));
    // All three output pins are announced, but the MIDI pins have no value to send, so the host
    // gets one item.
    ASSERT_EQ(host.services.sent.size(), 1u);
    EXPECT_EQ(host.services.sent[0].timestamp, 6);
    EXPECT_EQ(host.services.sent[0].pinId, 9);
    EXPECT_EQ(host.services.sent[0].size, 0); // an empty value

    // Assigning sends nothing by itself. The new value goes out with the next processing start,
    // which brings the total to 2 and not 3.
    plugin->textOut.assignRaw(byteCount(u"OK"), u"OK");
    plugin->processBlock(8, events.first());
    ASSERT_EQ(host.services.sent.size(), 2u);
    EXPECT_EQ(host.services.sent[1].size, 4);
    EXPECT_EQ(host.services.sent[1].bytes, unitsOf(u"OK"));
}

TEST(PinAnnouncement, AnnouncingWithoutAHostDoesNothing) {
    PluginRef<AnnouncingPlugin> plugin(new AnnouncingPlugin);
    plugin->textOut.assignRaw(byteCount(u"OK"), u"OK");
    // Called directly, without an event. The pins are still announced in order, and the send that
    // cannot reach a host has no further effect.
    plugin->onProcessingStart();
    EXPECT_THAT(only(plugin->log, {"announce"}),
                ElementsAre("announce lowOut", "announce highOut", "announce textOut"));
}
