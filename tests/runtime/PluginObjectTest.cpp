// The plugin object as the host drives it: reference count and identity across its views, the
// host's services, and the operations both host-facing views share.

#include "runtime/HostServicesLink.h"
#include "runtime/IMpFactory.h"
#include "runtime/IMpPlugin.h"
#include "tests/runtime/RecordingPlugin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <string>
#include <vector>

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// The IMpUnknown a C host holds for a view: the view's own first table.
ovm::IMpUnknown* unknownOf(void* view) { return static_cast<ovm::IMpUnknown*>(view); }

} // namespace

TEST(PluginReferences, CountsFromOneAcrossViewsAndDestroysInTheReleaseThatReachesZero) {
    // The counter is static and shared by the tests in this process, so only its change from here
    // on is meaningful.
    const int destroyedBefore = RecordingPlugin::destroyed;
    // Held by a plain pointer because the test makes the final release itself. A PluginRef would
    // release once more at the end of its scope.
    auto* plugin = new RecordingPlugin;
    ovm::IMpPlugin* const view1 = plugin->pluginView();
    ovm::IMpPlugin2* const view2 = plugin->plugin2View();

    // References are added through one view and released through the other. The results 2, 1, 0
    // show that both work on a single count, which starts at 1.
    EXPECT_EQ(view2->addRef(), 2);
    EXPECT_EQ(view1->release(), 1);
    EXPECT_EQ(RecordingPlugin::destroyed, destroyedBefore);
    EXPECT_EQ(view2->release(), 0);
    // The plugin and both views are gone after the release that returned 0, so only the static
    // counter may still be read.
    EXPECT_EQ(RecordingPlugin::destroyed, destroyedBefore + 1);
}

TEST(PluginIdentity, AnswersEachIdentifierWithItsViewWhicheverViewIsAsked) {
    enum class Answer { None, PluginView, Plugin2View };
    MpGuid almostPlugin = IID_PLUGIN;
    // Flips a single bit, so an identifier check that compares only part of the GUID would be
    // caught.
    almostPlugin.data1 ^= 0x100;
    const struct {
        const char* name;
        MpGuid iid;
        Answer answer;
    } cases[] = {
        {"IID_PLUGIN2", IID_PLUGIN2, Answer::Plugin2View},
        {"IID_PLUGIN", IID_PLUGIN, Answer::PluginView},
        {"IID_UNKNOWN", IID_UNKNOWN, Answer::PluginView},
        {"IID_HOST_SERVICES", IID_HOST_SERVICES, Answer::None},
        {"IID_FACTORY", IID_FACTORY, Answer::None},
        {"IID_FACTORY2", IID_FACTORY2, Answer::None},
        {"IID_PLUGIN with one byte changed", almostPlugin, Answer::None},
    };

    PluginRef<> plugin = makePlugin();
    // IID_UNKNOWN has to give this same address from either view, because COM-style clients
    // compare that pointer to tell whether two views belong to one object.
    void* const identity = static_cast<ovm::IMpUnknown*>(plugin->pluginView()); // what a creator returns
    void* const plugin2 = plugin->plugin2View();
    // With equal addresses the checks below could not tell which view was returned.
    ASSERT_NE(identity, plugin2);

    for (void* askedOf : {identity, plugin2}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) +
                         (askedOf == identity ? " of the IMpPlugin view" : " of the IMpPlugin2 view"));
            // Starts from a marker, so the null expected after a refusal must have been written by
            // the call.
            void* object = notYetWritten;
            const int32_t result = unknownOf(askedOf)->queryInterface(c.iid, &object);
            if (c.answer == Answer::None) {
                EXPECT_EQ(result, ResultUnsupported);
                EXPECT_EQ(object, nullptr);
                // A refused query takes no reference, so there is nothing to release.
                EXPECT_EQ(referenceCount(*plugin), 1);
                continue;
            }
            ASSERT_EQ(result, ResultOk);
            // An assertion that stops the test, since releasing through a wrong pointer below
            // would be undefined behaviour.
            ASSERT_EQ(object, c.answer == Answer::PluginView ? identity : plugin2);
            EXPECT_EQ(referenceCount(*plugin), 2);
            // A successful query adds a reference that belongs to the caller. Giving it back
            // returns the count to 1 for the next case.
            EXPECT_EQ(unknownOf(object)->release(), 1);
        }
    }
}

TEST(PluginIdentity, RefusesANullOutputAddressAndKeepsTheCount) {
    PluginRef<> plugin = makePlugin();
    // With nowhere to store a pointer the query fails before taking a reference, even though the
    // identifier is one the plugin supports.
    EXPECT_EQ(plugin->pluginView()->queryInterface(IID_PLUGIN, nullptr), ResultFailed);
    EXPECT_EQ(plugin->plugin2View()->queryInterface(IID_PLUGIN2, nullptr), ResultFailed);
    EXPECT_EQ(referenceCount(*plugin), 1);
}

TEST(PluginHostAttachment, EitherViewFillsTheOneServicesFieldAndGivesBackTheEarlierReference) {
    // Both hosts live outside the inner block, so their counters can be read after the plugin is
    // destroyed.
    RecordingHost first;
    RecordingHost second;
    {
        PluginRef<> plugin = makePlugin();
        EXPECT_EQ(plugin->initialisationView()->attachHost(&first), ResultOk);
        // The plugin asks the host for its services interface and nothing else.
        EXPECT_THAT(first.asked, ElementsAre(IID_HOST_SERVICES));
        EXPECT_EQ(plugin->sendClock(), ResultOk);
        EXPECT_EQ(first.services.sends, 1);

        // Attaching through the other view replaces the services set above, as there is one field
        // for both. Sends then go to the second host, and the first one's services get their
        // release at once, not at destruction.
        EXPECT_EQ(plugin->plugin2View()->attachHost(&second), ResultOk);
        EXPECT_EQ(plugin->sendClock(), ResultOk);
        EXPECT_EQ(second.services.sends, 1);
        EXPECT_EQ(first.services.sends, 1);
        EXPECT_EQ(first.services.releases, 1);
        EXPECT_EQ(second.services.releases, 0);
    }
    EXPECT_EQ(first.services.addRefs, 1);
    EXPECT_EQ(first.services.releases, 1);
    EXPECT_EQ(second.services.addRefs, 1);
    EXPECT_EQ(second.services.releases, 1);
    // The counters cannot be negative, so a zero sum means each is zero: the plugin keeps
    // references to the services but none to the host object.
    EXPECT_EQ(first.addRefs + first.releases + second.addRefs + second.releases, 0);
}

TEST(PluginHostAttachment, AttachingOneHostTwiceKeepsOneReference) {
    RecordingHost host;
    {
        PluginRef<> plugin = makeAttachedPlugin(host);
        // The second attach obtains a new reference and gives back the earlier one, which leaves 2
        // - 1 = 1 held.
        plugin->initialisationView()->attachHost(&host);
        EXPECT_EQ(plugin->sendClock(), ResultOk);
        EXPECT_EQ(host.services.sends, 1);
        EXPECT_EQ(host.services.addRefs - host.services.releases, 1);
    }
    // The plugin's destruction gives back the last reference, so both counters end at 2.
    EXPECT_EQ(host.services.addRefs, 2);
    EXPECT_EQ(host.services.releases, 2);
}

TEST(PluginHostAttachment, PassesBackTheResultOfAHostWithoutServices) {
    RecordingHost host;
    host.suppliesServices = false;
    PluginRef<> plugin = makePlugin();
    // This is the host's own answer passed on, and it differs from the ResultFailed that a null
    // host gets.
    EXPECT_EQ(plugin->initialisationView()->attachHost(&host), ResultUnsupported);
    EXPECT_EQ(plugin->plugin2View()->attachHost(&host), ResultUnsupported);
    EXPECT_EQ(plugin->sendClock(), ResultFailed); // no services to reach
    EXPECT_EQ(host.services.sends, 0);
    // A failed attach is not remembered: the second attempt asks the host again.
    EXPECT_THAT(host.asked, ElementsAre(IID_HOST_SERVICES, IID_HOST_SERVICES));
}

TEST(PluginHostAttachment, RefusesANullHostAndKeepsTheAttachedOne) {
    RecordingHost host;
    PluginRef<> plugin = makeAttachedPlugin(host);
    // Null is refused before anything changes. It does not act as a detach, so the send below
    // still reaches the host.
    EXPECT_EQ(plugin->initialisationView()->attachHost(nullptr), ResultFailed);
    EXPECT_EQ(plugin->plugin2View()->attachHost(nullptr), ResultFailed);
    EXPECT_EQ(plugin->sendClock(), ResultOk);
    EXPECT_EQ(host.services.sends, 1);
    EXPECT_EQ(host.asked.size(), 1u);
    EXPECT_EQ(host.services.releases, 0);
}

TEST(PluginHostAttachment, DestructionReleasesTheServicesOnceAndOnlyWhenAttached) {
    for (const bool attached : {false, true}) {
        SCOPED_TRACE(attached ? "attached" : "never attached");
        RecordingHost host;
        PluginRef<> plugin = attached ? makeAttachedPlugin(host) : makePlugin();
        // Drops the only reference, which destroys the plugin while the host is still alive to
        // record the release.
        plugin.reset();
        EXPECT_EQ(host.services.releases, attached ? 1 : 0);
        EXPECT_EQ(host.services.addRefs, attached ? 1 : 0);
        // The plugin never queries the services object for further interfaces, nor does it touch
        // the host's own count.
        EXPECT_EQ(host.services.queries + host.addRefs + host.releases, 0);
    }
}

TEST(PluginViews, OpenSucceedsOnEitherViewAnyNumberOfTimes) {
    PluginRef<> plugin = makePlugin();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(plugin->pluginView()->open(), ResultOk);
        EXPECT_EQ(plugin->plugin2View()->open(), ResultOk);
    }
    // Opening neither reaches the pins nor adds a reference, so repeating it needs no matching
    // call.
    EXPECT_THAT(plugin->log, IsEmpty());
    EXPECT_EQ(referenceCount(*plugin), 1);
}

TEST(PluginViews, AttachBufferReachesTheRegisteredPinOrFails) {
    const struct {
        int32_t pinId;
        const char* reaches; // null: no pin has the id
    } cases[] = {
        {RecordingPlugin::TextId, "buffer text"},
        {RecordingPlugin::MidiInId, "buffer midiIn"},
        {RecordingPlugin::MidiOutId, "buffer midiOut"},
        {3, nullptr},
        {-1, nullptr},
        {INT32_MIN, nullptr},
        {INT32_MAX, nullptr},
    };
    int buffer = 0;
    for (const bool secondView : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE("pin " + std::to_string(c.pinId) + (secondView ? " on IMpPlugin2" : " on IMpPlugin"));
            // A new plugin for each case, so its log can hold only the entry of this call.
            PluginRef<> plugin = makePlugin();
            const int32_t result = secondView ? plugin->plugin2View()->attachBuffer(c.pinId, &buffer)
                                              : plugin->pluginView()->attachBuffer(c.pinId, &buffer);
            // An unknown id fails without touching any pin. The extremes of the range are included
            // because ids are signed and searched by order.
            if (c.reaches == nullptr) {
                EXPECT_EQ(result, ResultFailed);
                EXPECT_THAT(plugin->log, IsEmpty());
                continue;
            }
            EXPECT_EQ(result, ResultOk);
            EXPECT_THAT(plugin->log, ElementsAre(c.reaches));
        }
    }
    PluginRef<> plugin = makePlugin();
    plugin->pluginView()->attachBuffer(RecordingPlugin::MidiOutId, &buffer);
    // The log names only the pin, so this separate check confirms that the buffer's address
    // arrives there unchanged.
    EXPECT_EQ(plugin->midiOut.attachedBuffer, &buffer);
}

TEST(PluginViews, ProcessBlockOnThePluginViewActsAsOnThePlugin2View) {
    const uint8_t message[3] = {0x90, 0x40, 0x7F};
    const char16_t name[] = u"log.txt";
    // The name has 7 units, so its size is 14 bytes without the terminator. The last two events
    // share time 20, which brings a value and a processing start into one dispatch.
    EventList events{{10, EventType::Midi, RecordingPlugin::MidiInId, 3, message},
                     {20, EventType::PinValue, RecordingPlugin::TextId, 14, name},
                     {20, EventType::ProcessingStart, 0}};
    RecordingHost host1;
    RecordingHost host2;
    PluginRef<> through1 = makeAttachedPlugin(host1);
    PluginRef<> through2 = makeAttachedPlugin(host2);

    through1->pluginView()->processBlock(64, events.first());
    through2->plugin2View()->processBlock(64, events.first());

    // Two empty logs would also be equal, so this first makes sure that the events had an effect.
    EXPECT_GT(through1->log.size(), 10u);
    EXPECT_EQ(through1->log, through2->log);
    EXPECT_EQ(through1->text.current(), through2->text.current());
}

TEST(PluginViews, ReceiveMessageSucceedsOnEitherViewEveryTimeAndChangesNothing) {
    PluginRef<> plugin = makePlugin();
    int data = 0;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(plugin->pluginView()->receiveMessage(i, 4, &data), ResultOk);
        // A negative id, no size and no data are accepted just like an ordinary message.
        EXPECT_EQ(plugin->plugin2View()->receiveMessage(-i, 0, nullptr), ResultOk);
        EXPECT_EQ(plugin->plugin2View()->receiveMessage(i, 4, &data), ResultOk);
        EXPECT_EQ(plugin->pluginView()->receiveMessage(-i, 0, nullptr), ResultOk);
    }
    EXPECT_THAT(plugin->log, IsEmpty());
    EXPECT_EQ(referenceCount(*plugin), 1);
}

TEST(PluginViews, AnOverriddenReceiveMessageGetsTheCallsOfBothViewsUnchanged) {
    struct Received {
        int32_t id;
        int32_t size;
        void* data;
        // ElementsAre needs this comparison. The data member is compared by address, as the
        // pointer has to arrive unchanged.
        bool operator==(const Received&) const = default;
    };
    class MessagePlugin : public RecordingPlugin {
    public:
        int32_t receiveMessage(int32_t id, int32_t size, void* data) override {
            received.push_back({id, size, data});
            // Differs from the base class's ResultOk, so seeing it at the caller proves that the
            // override's result is passed back.
            return 42;
        }
        std::vector<Received> received;
    };

    PluginRef<MessagePlugin> plugin(new MessagePlugin);
    int data = 0;
    EXPECT_EQ(plugin->pluginView()->receiveMessage(7, 4, &data), 42);
    EXPECT_EQ(plugin->plugin2View()->receiveMessage(-3, 0, nullptr), 42);
    // One entry per call, in call order: neither view filters out the negative id or the null
    // data.
    EXPECT_THAT(plugin->received, ElementsAre(Received{7, 4, &data}, Received{-3, 0, nullptr}));
}

TEST(PluginViews, RouteMidiMessagePassesItsArgumentsUnchangedToHandleMidiMessage) {
    PluginRef<> plugin = makePlugin();
    const uint8_t bytes[5] = {0xF0, 0x01, 0x02, 0x03, 0xF7};
    // Called directly, without an event or a pin, so the arguments can come from nowhere else.
    plugin->routeMidiMessage(9, bytes, 5);
    ASSERT_EQ(plugin->midiMessages.size(), 1u);
    EXPECT_EQ(plugin->midiMessages[0].pinId, 9);
    // The same address, so the bytes are not copied on the way.
    EXPECT_EQ(plugin->midiMessages[0].bytes, bytes);
    EXPECT_EQ(plugin->midiMessages[0].size, 5);
}

TEST(HostServicesLink, WithoutAHostEveryCallFailsAndWritesNothing) {
    const HostServicesLink link;
    EXPECT_FALSE(link.attached());
    const uint8_t bytes[2] = {1, 2};
    // The outputs start with values that no successful call would leave, so the checks at the end
    // can tell that nothing was written.
    int32_t blockSize = -5;
    float sampleRate = -5.0f;
    std::array<char16_t, 8> path;
    path.fill(u'#');

    EXPECT_EQ(link.sendPinData(0, 1, 2, bytes), ResultFailed);
    EXPECT_EQ(link.requestSleep(), ResultFailed);
    EXPECT_EQ(link.queryBlockSize(&blockSize), ResultFailed);
    EXPECT_EQ(link.querySampleRate(&sampleRate), ResultFailed);
    EXPECT_EQ(link.resolveFilePath(u"a", static_cast<int32_t>(path.size()), path.data()), ResultFailed);

    EXPECT_EQ(blockSize, -5);
    EXPECT_EQ(sampleRate, -5.0f);
    for (char16_t unit : path)
        EXPECT_EQ(unit, u'#');
}

TEST(HostServicesLink, AttachedPassesArgumentsAndResultsThrough) {
    RecordingServices services;
    // Each result is set to a different value where possible, so a link that made up its own
    // answer or mixed up two calls would be noticed.
    services.sendResult = ResultUnsupported;
    services.sleepResult = 3;
    services.blockSize = 512;
    services.sampleRate = 44100.0f;
    services.directory = "/resolved";
    {
        // The link has its own block, so that its destruction can be told apart from its use: no
        // release inside, one after it.
        HostServicesLink link;
        link.reset(&services);
        const uint8_t bytes[3] = {0x80, 0x3C, 0x00};
        int32_t blockSize = 0;
        float sampleRate = 0.0f;
        std::array<char16_t, 32> path{};

        EXPECT_EQ(link.sendPinData(17, 4, 3, bytes), ResultUnsupported);
        EXPECT_EQ(link.requestSleep(), 3);
        EXPECT_EQ(link.queryBlockSize(&blockSize), ResultOk);
        EXPECT_EQ(link.querySampleRate(&sampleRate), ResultOk);
        EXPECT_EQ(link.resolveFilePath(u"log.txt", static_cast<int32_t>(path.size()), path.data()), ResultOk);

        ASSERT_EQ(services.sent.size(), 1u);
        EXPECT_EQ(services.sent[0].timestamp, 17);
        EXPECT_EQ(services.sent[0].pinId, 4);
        EXPECT_EQ(services.sent[0].size, 3);
        EXPECT_EQ(services.sent[0].data, bytes);
        EXPECT_EQ(services.sleepRequests, 1);
        EXPECT_EQ(blockSize, 512);
        EXPECT_EQ(sampleRate, 44100.0f);
        // The directory, a slash and the name make 9 + 1 + 7 = 17 units. With the terminator that
        // fits into the 32 available, and the string is read up to that terminator.
        EXPECT_EQ(std::u16string(path.data()), u"/resolved/log.txt");
        EXPECT_EQ(services.releases, 0);
    }
    EXPECT_EQ(services.releases, 1);
    // Using the link must not touch the interface's reserved entries.
    EXPECT_EQ(services.reservedCalls, 0);
}

TEST(HostServicesLink, ResetGivesBackTheReferenceHeldBefore) {
    RecordingServices first;
    RecordingServices second;
    {
        HostServicesLink link;
        link.reset(&first);
        // Replacing the services releases the earlier ones at once, and the link then refers only
        // to the new ones.
        link.reset(&second);
        EXPECT_EQ(first.releases, 1);
        EXPECT_EQ(link.get(), &second);
        // A null argument detaches: the held reference is released and nothing takes its place.
        link.reset(nullptr);
        EXPECT_EQ(second.releases, 1);
        EXPECT_FALSE(link.attached());
    }
    // The counts are unchanged after destruction, because a link that is already empty has nothing
    // left to release.
    EXPECT_EQ(first.releases, 1);
    EXPECT_EQ(second.releases, 1);
}
