// The factory: identifiers, the registry's key order and lookup, creation with and without a host,
// and the SDK description.

#include "entry/MpFactory.h"
#include "runtime/IMpPlugin.h"
#include "tests/runtime/RecordingPlugin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

using testing::ElementsAre;

// Runs of the makeTagged creators, summed over the whole test program and never reset, so a test
// takes the value beforehand and compares against that. The two throwing helpers below do not
// count here.
int creatorCalls = 0;

// Each Tag gives a separate function, so a plain function pointer can be registered and the object
// still shows which registration made it: makeTagged<3> yields a plugin whose tag is 3.
template <int Tag>
ovm::IMpUnknown* makeTagged() {
    ++creatorCalls;
    auto* plugin = new RecordingPlugin;
    plugin->tag = Tag;
    // Whoever receives this view owns the new object and ends it with release(); nothing here
    // keeps a pointer to it.
    return plugin->pluginView();
}

// Throws before there is any object, so the factory has nothing to hand over.
ovm::IMpUnknown* throwWhileConstructing() { throw std::runtime_error("constructor failed"); }

// Constructs normally and fails only once a host is attached, which separates a fault in
// attachment from a fault in creation. Deriving from RecordingPlugin keeps pluginBehind() and the
// destroyed counter usable on it.
class ThrowingAttachPlugin : public RecordingPlugin {
public:
    int32_t attachHost(ovm::IMpUnknown*) override { throw std::runtime_error("attach failed"); }
};

ovm::IMpUnknown* makeThrowingAttach() { return (new ThrowingAttachPlugin)->pluginView(); }

// Labels a lookup case in failure output. The quotes make leading and trailing blanks visible, and
// units outside ASCII become '?': the key u"\xFFFF" with 0 reads "?" subType 0.
std::string trace(const char16_t* uniqueId, int32_t subType) {
    std::string name;
    for (const char16_t* unit = uniqueId; *unit != u'\0'; ++unit) {
        name += *unit < 0x80 ? static_cast<char>(*unit) : '?';
    }
    return "\"" + name + "\" subType " + std::to_string(subType);
}

} // namespace

// The first three fields of an identifier are integers, so their bytes appear reversed in memory,
// while the last eight stand in written order: IID_FACTORY2 starts EE D2 C3 91 for the integer
// 0x91C3D2EE, then 01 C7 for 0xC701.
TEST(HostInterfaceIdentifiers, AreTheirSixteenBytesInMemoryWithLittleEndianIntegers) {
    struct Case {
        const char* name;
        const MpGuid& iid;
        std::array<uint8_t, 16> bytes;
    };
    const Case cases[] = {
        {"IID_FACTORY2",
         IID_FACTORY2,
         {0xEE, 0xD2, 0xC3, 0x91, 0x01, 0xC7, 0x35, 0x4F, 0x91, 0xA6, 0x09, 0x4D, 0xC7, 0xE0, 0x59, 0x76}},
        {"IID_FACTORY",
         IID_FACTORY,
         {0xB7, 0x04, 0x79, 0x9A, 0x7F, 0x7F, 0x61, 0x4D, 0xB5, 0x58, 0xC1, 0xA6, 0x69, 0x5B, 0xB6, 0x38}},
        {"IID_UNKNOWN",
         IID_UNKNOWN,
         {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}},
        {"IID_PLUGIN2",
         IID_PLUGIN2,
         {0xE8, 0xE3, 0x07, 0x1E, 0x18, 0x81, 0x7F, 0x45, 0xA6, 0x3C, 0xD4, 0xF2, 0x82, 0xA0, 0xF5, 0x19}},
        {"IID_PLUGIN",
         IID_PLUGIN,
         {0x7E, 0xFC, 0x0D, 0x2B, 0x39, 0xA5, 0xCD, 0x49, 0xB7, 0x2D, 0x32, 0xFF, 0x9D, 0xF0, 0xD9, 0xE4}},
        {"IID_HOST_SERVICES",
         IID_HOST_SERVICES,
         {0x2F, 0x53, 0x1B, 0x4F, 0x46, 0x3C, 0x27, 0x49, 0xA4, 0x98, 0x61, 0x48, 0x67, 0x42, 0x5B, 0xE7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<uint8_t, 16> inMemory{};
        std::memcpy(inMemory.data(), &c.iid, sizeof inMemory);
        EXPECT_EQ(inMemory, c.bytes);
    }
}

TEST(PluginKeyOrder, PutsSubTypeFirstThenComparesUnitsUnsignedWithPrefixFirst) {
    struct Case {
        const char* why;
        PluginKey smaller;
        PluginKey larger;
    };
    // Each pair fails under a plausible wrong comparison. Read as signed 16-bit values, 0xFFFF
    // would be -1 and sort before 'A', and 0x8000 would sort before 0x7FFF. Subtracting the
    // extreme sub-types would overflow. Comparing lengths first would put "B" before "AZZ".
    const Case cases[] = {
        {"signed sub-type decides first", {-1, u"Z"}, {0, u"A"}},
        {"sub-type before identifier", {0, u"Z"}, {1, u"A"}},
        {"extreme sub-types", {INT32_MIN, u"A"}, {INT32_MAX, u"A"}},
        {"first differing unit", {0, u"A"}, {0, u"B"}},
        {"upper case before lower case", {0, u"B"}, {0, u"a"}},
        {"units are unsigned", {0, u"A"}, {0, u"\xFFFF"}},
        {"high bit set sorts last", {0, u"\x7FFF"}, {0, u"\x8000"}},
        {"prefix first", {0, u"OV Notewarden"}, {0, u"OV Notewarden Playback"}},
        {"empty first", {0, u""}, {0, u"A"}},
        {"differing unit beats length", {0, u"AZZ"}, {0, u"B"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_TRUE(c.smaller < c.larger);
        // The reverse and the self comparison must both be false: an ordered lookup treats two
        // keys as equal when neither is smaller, so a comparison that holds both ways would lose
        // entries.
        EXPECT_FALSE(c.larger < c.smaller);
        EXPECT_FALSE(c.smaller < c.smaller);
    }
}

// Gives each test a fresh factory and host, so the host's counters start anew. The keys are
// registered out of order, with sub-type -1 after 0 and "A" after "OV Notewarden", so lookup
// cannot lean on the order of registration.
class FactoryLookup : public testing::Test {
protected:
    FactoryLookup() {
        const struct {
            const char16_t* uniqueId;
            int32_t subType;
            PluginCreator creator;
        } registrations[] = {
            {u"OV Notewarden", 0, &makeTagged<1>},  {u"OV Notewarden Playback", 0, &makeTagged<2>},
            {u"OV Notewarden", -1, &makeTagged<3>}, {u"A", 0, &makeTagged<4>},
            {u"\xFFFF", 0, &makeTagged<5>},         {u"Null", 0, nullptr},
            {u"Null", 0, &makeTagged<6>},          // dropped: the null creator came first
            {u"OV Notewarden", 0, &makeTagged<7>}, // dropped: the first registration stands
        };
        for (const auto& r : registrations) {
            // A null creator and a repeated key also report ResultOk, so the caller does not learn
            // from the result that a registration was dropped.
            EXPECT_EQ(factory.registerPlugin(r.uniqueId, r.subType, r.creator), ResultOk);
        }
    }

    MpFactory factory;
    RecordingHost host;
};

// Near misses differ from a registered key by case, a blank, one missing character or the
// sub-type, and must not match. "Null" is registered but reads as not found, since its first
// creator is null and the later makeTagged<6> does not replace it.
TEST_F(FactoryLookup, FindsExactlyTheRegisteredKeysWithTheFirstCreator) {
    struct Case {
        const char16_t* uniqueId;
        int32_t subType;
        int expectedTag; // 0: not found
    };
    const Case cases[] = {
        {u"OV Notewarden", 0, 1},
        {u"OV Notewarden Playback", 0, 2},
        {u"OV Notewarden", -1, 3},
        {u"A", 0, 4},
        {u"\xFFFF", 0, 5},
        {u"OV Notewarden", 1, 0},
        {u"ov notewarden", 0, 0},
        {u"OV NOTEWARDEN", 0, 0},
        {u"OV Notewarden ", 0, 0},
        {u" OV Notewarden", 0, 0},
        {u"OV Notewarde", 0, 0},
        {u"", 0, 0},
        {u"B", 0, 0},
        {u"Null", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(trace(c.uniqueId, c.subType));
        const int32_t expectedResult = c.expectedTag != 0 ? ResultOk : ResultUnsupported;
        const int callsBefore = creatorCalls;

        // Starting from a non-null marker proves that a failed creation writes null to the output
        // instead of leaving it alone.
        void* created = notYetWritten;
        EXPECT_EQ(factory.createInstance(c.uniqueId, c.subType, &host, &created), expectedResult);
        void* bare = notYetWritten;
        EXPECT_EQ(factory.createBareInstance(c.uniqueId, c.subType, &bare), expectedResult);

        if (c.expectedTag == 0) {
            EXPECT_EQ(created, nullptr);
            EXPECT_EQ(bare, nullptr);
            EXPECT_EQ(creatorCalls, callsBefore);
            continue;
        }
        ASSERT_NE(pluginBehind(created), nullptr);
        ASSERT_NE(pluginBehind(bare), nullptr);
        EXPECT_EQ(pluginBehind(created)->tag, c.expectedTag);
        EXPECT_EQ(pluginBehind(bare)->tag, c.expectedTag);
        pluginBehind(created)->release();
        pluginBehind(bare)->release();
    }
}

// The output is a void*, so it must hold exactly the IMpUnknown address the caller will cast it
// back to; the address of another base could differ.
TEST_F(FactoryLookup, CreateInstanceHandsOverTheIdentityViewAttachedThroughTheCrossCast) {
    void* created = nullptr;
    ASSERT_EQ(factory.createInstance(u"OV Notewarden", 0, &host, &created), ResultOk);

    RecordingPlugin* plugin = pluginBehind(created);
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(created, static_cast<ovm::IMpUnknown*>(plugin->pluginView()));
    EXPECT_THAT(host.asked, ElementsAre(IID_HOST_SERVICES));
    EXPECT_EQ(plugin->sendClock(), ResultOk);
    EXPECT_EQ(host.services.sends, 1);
    // The plugin keeps one reference to the services for as long as it lives. Its last release()
    // below destroys it and gives that reference back.
    EXPECT_EQ(host.services.addRefs, 1);
    EXPECT_EQ(host.addRefs, 0); // the host object itself is not kept
    EXPECT_EQ(referenceCount(*plugin), 1);

    plugin->release();
    EXPECT_EQ(host.services.releases, 1);
}

TEST_F(FactoryLookup, CreateInstanceSucceedsWithoutServicesWhenTheHostHasNone) {
    host.suppliesServices = false;
    // The casts give both entries one type, which the braced list needs for its deduction.
    for (ovm::IMpUnknown* offered : {static_cast<ovm::IMpUnknown*>(&host), static_cast<ovm::IMpUnknown*>(nullptr)}) {
        SCOPED_TRACE(offered != nullptr ? "host without services" : "null host");
        void* created = nullptr;
        ASSERT_EQ(factory.createInstance(u"OV Notewarden", 0, offered, &created), ResultOk);
        ASSERT_NE(pluginBehind(created), nullptr);
        EXPECT_EQ(pluginBehind(created)->sendClock(), ResultFailed); // no services to reach
        pluginBehind(created)->release();
    }
    // One query after two creations: the host without services was asked and refused, and the null
    // host was passed over.
    EXPECT_THAT(host.asked, ElementsAre(IID_HOST_SERVICES));
}

TEST_F(FactoryLookup, CreateBareInstanceAttachesNoHostUntilAttachHostOnThePlugin2View) {
    void* created = nullptr;
    ASSERT_EQ(factory.createBareInstance(u"OV Notewarden Playback", 0, &created), ResultOk);
    RecordingPlugin* plugin = pluginBehind(created);
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(created, static_cast<ovm::IMpUnknown*>(plugin->pluginView()));
    EXPECT_EQ(plugin->sendClock(), ResultFailed); // no services to reach

    void* view = nullptr;
    ASSERT_EQ(plugin->pluginView()->queryInterface(IID_PLUGIN2, &view), ResultOk);
    EXPECT_EQ(static_cast<ovm::IMpPlugin2*>(view)->attachHost(&host), ResultOk);
    EXPECT_EQ(plugin->sendClock(), ResultOk);
    EXPECT_EQ(host.services.sends, 1);
    // queryInterface() added a reference for this view, so it takes one release here and another
    // below for the reference from the creation.
    static_cast<ovm::IMpPlugin2*>(view)->release();
    plugin->release();
}

TEST(FactoryCreation, ReportsAThrowingCreatorAsFailedWithNoObject) {
    MpFactory factory;
    factory.registerPlugin(u"Throws", 0, &throwWhileConstructing);
    RecordingHost host;

    void* created = notYetWritten;
    EXPECT_EQ(factory.createInstance(u"Throws", 0, &host, &created), ResultFailed);
    EXPECT_EQ(created, nullptr);
    // The creator runs before the host is asked for anything, so a failed construction leaves the
    // host untouched.
    EXPECT_TRUE(host.asked.empty());

    void* bare = notYetWritten;
    EXPECT_EQ(factory.createBareInstance(u"Throws", 0, &bare), ResultFailed);
    EXPECT_EQ(bare, nullptr);
}

TEST(FactoryCreation, ReportsAThrowingAttachmentAsFailedButHandsOverTheObject) {
    MpFactory factory;
    factory.registerPlugin(u"Attach throws", 0, &makeThrowingAttach);
    RecordingHost host;
    const int destroyedBefore = RecordingPlugin::destroyed;

    void* created = nullptr;
    // ResultFailed does not mean there is no object here: the output is set, and the caller must
    // release it or it leaks.
    EXPECT_EQ(factory.createInstance(u"Attach throws", 0, &host, &created), ResultFailed);
    RecordingPlugin* plugin = pluginBehind(created);
    ASSERT_NE(plugin, nullptr);
    EXPECT_NE(dynamic_cast<ThrowingAttachPlugin*>(plugin), nullptr);
    EXPECT_EQ(plugin->release(), 0);
    // The counter is static and shared by all tests, so only its growth by one says anything.
    EXPECT_EQ(RecordingPlugin::destroyed, destroyedBefore + 1);

    // A bare creation never attaches, so the same class is created without a fault.
    void* bare = nullptr;
    EXPECT_EQ(factory.createBareInstance(u"Attach throws", 0, &bare), ResultOk);
    ASSERT_NE(pluginBehind(bare), nullptr);
    pluginBehind(bare)->release();
}

// The key is registered, so the refusal comes from the null address and not from the lookup. It
// has to come before the creator runs, because a new object could not be handed to anyone.
TEST(FactoryCreation, RefusesANullOutputAddressWithoutCreating) {
    MpFactory factory;
    factory.registerPlugin(u"OV Notewarden", 0, &makeTagged<1>);
    RecordingHost host;
    const int callsBefore = creatorCalls;

    EXPECT_EQ(factory.createInstance(u"OV Notewarden", 0, &host, nullptr), ResultFailed);
    EXPECT_EQ(factory.createBareInstance(u"OV Notewarden", 0, nullptr), ResultFailed);
    EXPECT_EQ(creatorCalls, callsBefore);
    EXPECT_TRUE(host.asked.empty());
}

TEST(FactoryInterface, AnswersItsThreeIdentifiersWithOnePointerAndRefusesOthers) {
    MpFactory factory;
    ovm::IMpFactory2* const self = &factory;
    for (const MpGuid& iid : {IID_FACTORY2, IID_FACTORY, IID_UNKNOWN}) {
        void* object = nullptr;
        EXPECT_EQ(self->queryInterface(iid, &object), ResultOk);
        EXPECT_EQ(object, self);
        EXPECT_EQ(object, static_cast<ovm::IMpFactory*>(self));
        EXPECT_EQ(object, static_cast<ovm::IMpUnknown*>(self));
    }

    MpGuid almostFactory = IID_FACTORY;
    // Flips the lowest bit of the last byte, 0x38 to 0x39, so a comparison that stops short of all
    // sixteen bytes would wrongly accept it.
    almostFactory.data4[7] ^= 0x01;
    for (const MpGuid& iid : {IID_PLUGIN, IID_PLUGIN2, IID_HOST_SERVICES, almostFactory}) {
        void* object = notYetWritten;
        EXPECT_EQ(self->queryInterface(iid, &object), ResultUnsupported);
        EXPECT_EQ(object, nullptr);
    }
    EXPECT_EQ(self->queryInterface(IID_FACTORY, nullptr), ResultFailed);
}

// The factory is a local object, so release() must not delete it. A real count starting at 1 would
// go to 2, 1 and then 0 within the first round; here each call answers 1.
TEST(FactoryInterface, CountsNoReferencesAndStaysUsable) {
    MpFactory factory;
    factory.registerPlugin(u"OV Notewarden", 0, &makeTagged<1>);
    ovm::IMpFactory2* const self = &factory;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(self->addRef(), 1);
        EXPECT_EQ(self->release(), 1);
        EXPECT_EQ(self->release(), 1);
    }
    void* created = nullptr;
    ASSERT_EQ(self->createBareInstance(u"OV Notewarden", 0, &created), ResultOk);
    pluginBehind(created)->release();
}

// The one factory lives on across tests, so this registration stays in it and uses a key no other
// test here has. The free function takes the sub-type first, as PluginKey does, while the member
// function takes the identifier first.
TEST(FactoryRegistration, ModuleLevelRegisterPluginReachesTheOneFactoryInTheMembersOrder) {
    MpFactory* const factory = factoryInstance();
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factoryInstance(), factory);

    EXPECT_EQ(registerPlugin(7, u"Runtime test registration", &makeTagged<8>), ResultOk);
    void* created = nullptr;
    ASSERT_EQ(factory->createBareInstance(u"Runtime test registration", 7, &created), ResultOk);
    ASSERT_NE(pluginBehind(created), nullptr);
    EXPECT_EQ(pluginBehind(created)->tag, 8);
    pluginBehind(created)->release();
}

TEST(SdkDescription, StoresTheVersionAndTheWholeTextOrAnEmptyOneWithinMaxChars) {
    constexpr char16_t canary = u'\xCCCC';
    constexpr int bufferUnits = 128;
    const struct {
        int32_t maxChars;
        // The text has 27 characters and needs 28 units with its terminator, so 27 is the largest
        // size that still yields an empty text.
        bool fits;
    } cases[] = {{-1, false}, {0, false}, {1, false}, {27, false}, {28, true}, {100, true}};

    MpFactory factory;
    ovm::IMpFactory* const self = &factory;
    for (const auto& c : cases) {
        SCOPED_TRACE("maxChars " + std::to_string(c.maxChars));
        std::array<char16_t, bufferUnits> text;
        text.fill(canary);
        int32_t version = -7;

        EXPECT_EQ(self->describeSdk(&version, c.maxChars, text.data()), ResultOk);

        EXPECT_EQ(version, 30800);
        if (c.fits) {
            EXPECT_EQ(std::u16string(text.data()), u"MS Compiler V1900 (Release)");
        } else if (c.maxChars > 0) {
            EXPECT_EQ(text[0], u'\0');
        }
        // Clamps -1 to 0, so with no room at all the whole buffer is checked and not even a
        // terminator may be written. With 28, the check covers units 28 to 127.
        const int untouchedFrom = std::max(c.maxChars, int32_t{0});
        for (int i = untouchedFrom; i < bufferUnits; ++i) {
            ASSERT_EQ(text[i], canary) << "written at " << i;
        }
    }
}
