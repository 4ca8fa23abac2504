// The module's entry as the host meets it: the one export, the factory it yields, and the order
// of the operations in the factory's and the plugin object's tables, called as a host written in C
// calls them.

#include "tests/module/ModuleHarness.h"

#ifndef _WIN32
#include "tests/module/ElfImage.h"
#endif

#include <gmock/gmock.h>

#include <string>
#include <vector>

using namespace harness;

namespace {

// Operation `slot` of the table of the interface view `object`, as a plain function taking the
// view as its first argument.
template <typename Function>
Function tableSlot(void* object, int slot) {
    // An interface view starts with the pointer to its table of operations, so reading the view's
    // first word yields the table. Slots count from 0. The cast checks nothing: a slot paired with
    // the wrong signature still compiles and calls the wrong operation.
    void** const table = *reinterpret_cast<void***>(object);
    return reinterpret_cast<Function>(table[slot]);
}

using QueryInterface = int32_t (*)(void*, const MpGuid&, void**);
using CountReference = int32_t (*)(void*);

using GetFactory = int32_t (*)(void**);

} // namespace

#ifndef _WIN32 // the Windows image's exports are checked in WindowsImageTest.cpp
// The image is read from the file and no module code runs. ElementsAre takes the whole list, so
// one more defined dynamic symbol fails the test just as a missing MP_GetFactory does.
TEST(ModuleEntry, MpGetFactoryIsTheOnlyExportedSymbol) {
    const ElfImage image(readFile(NOTEWARDEN_MODULE_PATH));
    ASSERT_TRUE(image.isElf64());
    EXPECT_THAT(image.definedDynamicSymbols(), testing::ElementsAre("MP_GetFactory"));
}
#endif

TEST(ModuleEntry, MpGetFactoryYieldsTheSameFactoryEveryTime) {
    LoadedModule module;
    ASSERT_TRUE(module.loaded()) << loadError();
    const auto getFactory = reinterpret_cast<GetFactory>(module.symbol("MP_GetFactory"));
    ASSERT_NE(getFactory, nullptr);
    void* first = nullptr;
    void* second = nullptr;
    EXPECT_EQ(getFactory(&first), ResultOk);
    EXPECT_EQ(getFactory(&second), ResultOk);
    // Two null results would also compare equal, so the pointer is checked for null as well.
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(first, second);
}

// The three factory ids must answer with the address MP_GetFactory gave. That is why the slot test
// below can call slots 3 to 5 straight on that pointer.
TEST(ModuleEntry, EveryFactoryViewIsTheSamePointerAndNothingElseIsAnswered) {
    LoadedModule module;
    ASSERT_TRUE(module.loaded()) << loadError();
    void* factory = nullptr;
    ASSERT_EQ(reinterpret_cast<GetFactory>(module.symbol("MP_GetFactory"))(&factory), ResultOk);
    const auto queryInterface = tableSlot<QueryInterface>(factory, 0);
    for (const MpGuid& iid : {IID_FACTORY2, IID_FACTORY, IID_UNKNOWN}) {
        void* view = nullptr;
        EXPECT_EQ(queryInterface(factory, iid, &view), ResultOk);
        EXPECT_EQ(view, factory);
    }
    for (const MpGuid& iid : {IID_PLUGIN, IID_PLUGIN2, IID_HOST_SERVICES}) {
        // The view starts as a non-null address, so finding null afterwards proves that the
        // refused query cleared it.
        void* view = &factory;
        EXPECT_EQ(queryInterface(factory, iid, &view), ResultUnsupported);
        EXPECT_EQ(view, nullptr);
    }
}

TEST(ModuleEntry, FactoryTableHoldsItsOperationsInSlotOrder) {
    LoadedModule module;
    ASSERT_TRUE(module.loaded()) << loadError();
    ScratchDirectory scratch;
    RecordingHost host;
    host.services.directory = scratch.path;
    void* factory = nullptr;
    ASSERT_EQ(reinterpret_cast<GetFactory>(module.symbol("MP_GetFactory"))(&factory), ResultOk);

    void* view = nullptr;
    EXPECT_EQ(tableSlot<QueryInterface>(factory, 0)(factory, IID_FACTORY2, &view), ResultOk); // slot 0
    EXPECT_EQ(view, factory);
    EXPECT_EQ(tableSlot<CountReference>(factory, 1)(factory), 1); // slot 1: addRef, no counting
    EXPECT_EQ(tableSlot<CountReference>(factory, 2)(factory), 1); // slot 2: release, no counting
    // A second release in a row still answers 1. With real counting, the answer would have changed
    // between these two calls.
    EXPECT_EQ(tableSlot<CountReference>(factory, 2)(factory), 1);

    // Slot 3: createInstance attaches the host.
    using CreateInstance = int32_t (*)(void*, const char16_t*, int32_t, void*, void**);
    void* attached = nullptr;
    EXPECT_EQ(tableSlot<CreateInstance>(factory, 3)(factory, u"OV Notewarden", 0, &host, &attached), ResultOk);
    ASSERT_NE(attached, nullptr);
    // The reference to the host's services is already taken when createInstance returns, before
    // any block has run.
    EXPECT_EQ(host.services.held(), 1);

    // Slot 4: describeSdk.
    using DescribeSdk = int32_t (*)(void*, int32_t*, int32_t, char16_t*);
    int32_t sdkVersion = 0;
    // The text has 27 characters and needs 28 units with its terminator, so 40 leaves room to
    // spare.
    char16_t text[40] = {};
    EXPECT_EQ(tableSlot<DescribeSdk>(factory, 4)(factory, &sdkVersion, 40, text), ResultOk);
    EXPECT_EQ(sdkVersion, 30800);
    EXPECT_EQ(std::u16string(text), u"MS Compiler V1900 (Release)");

    // Slot 5: createBareInstance attaches nothing.
    using CreateBareInstance = int32_t (*)(void*, const char16_t*, int32_t, void**);
    void* bare = nullptr;
    EXPECT_EQ(tableSlot<CreateBareInstance>(factory, 5)(factory, u"OV Notewarden Playback", 0, &bare), ResultOk);
    ASSERT_NE(bare, nullptr);
    // The count stays at 1, the one reference of the attached object. A 2 here would mean that the
    // bare object had found a host by itself.
    EXPECT_EQ(host.services.held(), 1);

    // Each object was created with one reference, so a single release answers 0 and destroys it.
    // The attached one gives its host reference back then, which the last check sees.
    EXPECT_EQ(tableSlot<CountReference>(attached, 2)(attached), 0);
    EXPECT_EQ(tableSlot<CountReference>(bare, 2)(bare), 0);
    EXPECT_EQ(host.services.held(), 0);
}

// Both views share one reference count, and the expected numbers follow it through the test.
// Creation gives 1, the IMpPlugin2 query 2, addRef 3, release 2. The identity query gives 3,
// addRef 4, release 3, and the closing releases 2, 1 and 0. A call added in between shifts the
// numbers after it.
TEST(ModuleEntry, PluginTablesHoldTheirOperationsInSlotOrder) {
    LoadedModule module;
    ASSERT_TRUE(module.loaded()) << loadError();
    ScratchDirectory scratch;
    RecordingHost host;
    host.services.directory = scratch.path;
    void* object = nullptr;
    ASSERT_EQ(module.factory()->createBareInstance(u"OV Notewarden", 0, &object), ResultOk);
    ASSERT_NE(object, nullptr);

    using AttachBuffer = int32_t (*)(void*, int32_t, void*);
    using ProcessBlock = void (*)(void*, int32_t, const PluginEvent*);
    using ReceiveMessage = int32_t (*)(void*, int32_t, int32_t, void*);
    using AttachHost = int32_t (*)(void*, void*);
    using Open = int32_t (*)(void*);

    // The IMpPlugin view, the object's identity: queryInterface, addRef, release, open,
    // attachBuffer, (processBlock, below) and receiveMessage.
    void* plugin2 = nullptr;
    EXPECT_EQ(tableSlot<QueryInterface>(object, 0)(object, IID_PLUGIN2, &plugin2), ResultOk);
    ASSERT_NE(plugin2, nullptr);
    // The two views have different addresses and so different tables. attachHost sits in slot 3 of
    // the second one, which moves open and the operations after it one slot further than in the
    // first.
    EXPECT_NE(plugin2, object);
    EXPECT_EQ(tableSlot<CountReference>(object, 1)(object), 3);
    EXPECT_EQ(tableSlot<CountReference>(object, 2)(object), 2);
    EXPECT_EQ(tableSlot<Open>(object, 3)(object), ResultOk);
    int buffer = 0;
    // Index 1 is accepted and 7 refused here. Through the other view 0 is accepted and 2 refused,
    // which places the limit between 1 and 2.
    EXPECT_EQ(tableSlot<AttachBuffer>(object, 4)(object, 1, &buffer), ResultOk);
    EXPECT_EQ(tableSlot<AttachBuffer>(object, 4)(object, 7, &buffer), ResultFailed);
    EXPECT_EQ(tableSlot<ReceiveMessage>(object, 6)(object, 1, 2, &buffer), ResultOk);

    // The IMpPlugin2 view: queryInterface, addRef, release, attachHost, open, attachBuffer,
    // (processBlock, below) and receiveMessage.
    void* identity = nullptr;
    EXPECT_EQ(tableSlot<QueryInterface>(plugin2, 0)(plugin2, IID_UNKNOWN, &identity), ResultOk);
    // Asking the second view for IID_UNKNOWN has to lead back to the first view's address, because
    // callers compare that pointer to tell whether two views belong to one object.
    EXPECT_EQ(identity, object);
    EXPECT_EQ(tableSlot<CountReference>(plugin2, 1)(plugin2), 4);
    EXPECT_EQ(tableSlot<CountReference>(plugin2, 2)(plugin2), 3);
    // The bare object gets its host here, before the blocks below, since the log is expected in
    // the directory that the host was given above.
    EXPECT_EQ(tableSlot<AttachHost>(plugin2, 3)(plugin2, &host), ResultOk);
    EXPECT_EQ(host.services.held(), 1);
    EXPECT_EQ(tableSlot<Open>(plugin2, 4)(plugin2), ResultOk);
    EXPECT_EQ(tableSlot<AttachBuffer>(plugin2, 5)(plugin2, 0, &buffer), ResultOk);
    EXPECT_EQ(tableSlot<AttachBuffer>(plugin2, 5)(plugin2, 2, &buffer), ResultFailed);
    EXPECT_EQ(tableSlot<ReceiveMessage>(plugin2, 7)(plugin2, 1, 2, &buffer), ResultOk);
    EXPECT_EQ(tableSlot<CountReference>(plugin2, 2)(plugin2), 2); // the references queryInterface took
    EXPECT_EQ(tableSlot<CountReference>(object, 2)(object), 1);

    // Slot 5 of the IMpPlugin view and slot 6 of the IMpPlugin2 view both process a block: the
    // first names the log, the second logs a message into it.
    tableSlot<ProcessBlock>(object, 5)(object, 0, EventList().value(0, 0, u"log.txt").first());
    tableSlot<ProcessBlock>(plugin2, 6)(plugin2, 16, EventList().midi(4, 1, {0x90, 0x3c, 0x64}).first());
    EXPECT_EQ(tableSlot<CountReference>(object, 2)(object), 0);
    EXPECT_EQ(host.services.held(), 0);
    // The log is read after the last release, when the object can hold nothing back. The header is
    // expected with logHeader's defaults, 48000 and 256, although the blocks above had 0 and 16
    // frames.
    EXPECT_EQ(readFile(scratch.path / "log.txt"), logHeader() + logRecord(4, {0x90, 0x3c, 0x64}));
}

struct SdkBuffer {
    int32_t maxChars;
    std::u16string expected; // what the buffer holds up to its first terminator
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SdkBuffer. Without it a failing case would be shown as raw bytes.
inline void PrintTo(const SdkBuffer& buffer, std::ostream* out) { *out << buffer.maxChars << " characters"; }

class DescribeSdk : public testing::TestWithParam<SdkBuffer> {};

TEST_P(DescribeSdk, WritesTheWholeTextOrAnEmptyOneAndNeverPastTheBuffer) {
    LoadedModule module;
    ASSERT_TRUE(module.loaded()) << loadError();
    const SdkBuffer& buffer = GetParam();
    // The 64 units are more than the largest maxChars in use, 40, and the filler shows which of
    // them were written.
    std::vector<char16_t> text(64, u'#');
    int32_t sdkVersion = 0;
    EXPECT_EQ(module.factory()->describeSdk(&sdkVersion, buffer.maxChars, text.data()), ResultOk);
    EXPECT_EQ(sdkVersion, 30800);
    if (buffer.maxChars == 0) {
        // With room for 0 units not even a terminator is written. Building a string from the
        // buffer here would run past its end in search of one.
        EXPECT_EQ(text[0], u'#');
    } else {
        EXPECT_EQ(std::u16string(text.data()), buffer.expected);
    }
    // The check starts at maxChars, the first unit outside the promised room. For 40 it covers
    // units 40 to 63 and leaves 28 to 39, behind the terminator but inside the room, unchecked.
    for (std::size_t i = static_cast<std::size_t>(buffer.maxChars); i < text.size(); ++i)
        EXPECT_EQ(text[i], u'#') << "unit " << i;
}

// 28 is the exact fit and 27 is one unit short, which yields an empty text and not a truncated
// one. 1 has room for the terminator alone.
INSTANTIATE_TEST_SUITE_P(ModuleEntry, DescribeSdk,
                         testing::Values(SdkBuffer{28, u"MS Compiler V1900 (Release)"},
                                         SdkBuffer{40, u"MS Compiler V1900 (Release)"}, SdkBuffer{27, u""},
                                         SdkBuffer{1, u""}, SdkBuffer{0, u""}));

class HostLifetime : public testing::TestWithParam<const char16_t*> {
protected:
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so the bodies can use
    // the factory without checking the module again.
    void SetUp() override { ASSERT_TRUE(module.loaded()) << loadError(); }

    // Members are destroyed in reverse order and after the test's own locals. A Plugin in a test
    // body is therefore released while the host exists and the module's code is still loaded.
    LoadedModule module;
    RecordingHost host;
};

TEST_P(HostLifetime, PluginHoldsOneReferenceToTheHostAndGivesItBackOnceAtDestruction) {
    Plugin plugin(module.factory(), GetParam(), host);
    ASSERT_EQ(plugin.result, ResultOk);
    EXPECT_EQ(host.services.held(), 1);
    plugin.process(64);
    // The explicit call lets the count be checked while the test still runs. destroy clears the
    // pointer, so the destructor's second call does nothing.
    plugin.destroy();
    EXPECT_EQ(host.services.held(), 0);
}

TEST_P(HostLifetime, BarePluginTakesItsHostThroughIMpPlugin2) {
    Plugin plugin(module.factory(), GetParam());
    ASSERT_EQ(plugin.result, ResultOk);
    void* view = nullptr;
    ASSERT_EQ(plugin.plugin->queryInterface(IID_PLUGIN2, &view), ResultOk);
    // The pointer must come from the query. The IMpPlugin2 view lies at another address, so a cast
    // of plugin.plugin through void* would reach the wrong table.
    auto* plugin2 = static_cast<ovm::IMpPlugin2*>(view);
    EXPECT_EQ(host.services.held(), 0);
    EXPECT_EQ(plugin2->attachHost(&host), ResultOk);
    EXPECT_EQ(host.services.held(), 1);
    // This drops the reference the query took. The 1 that remains is the plugin's own, which
    // destroy releases.
    EXPECT_EQ(plugin2->release(), 1);
    plugin.destroy();
    EXPECT_EQ(host.services.held(), 0);
}

TEST_P(HostLifetime, HostWithoutServicesIsNeverCalled) {
    // This is set before the plugin is made, because the services are fetched during creation.
    host.suppliesServices = false;
    Plugin plugin(module.factory(), GetParam(), host);
    ASSERT_EQ(plugin.result, ResultOk);
    testing::internal::CaptureStderr();
    // The name and the message are what would make an attached plugin resolve a file or send.
    // Standard error is captured because the playback plugin may report the failed open there, and
    // the text is dropped because this test also runs for the logger.
    plugin.process(64, EventList().value(0, 0, u"log.txt").midi(10, 1, {0x90, 0x3c, 0x64}));
    plugin.processBlocks({64, 0});
    testing::internal::GetCapturedStderr();
    plugin.destroy();
    EXPECT_EQ(host.services.held(), 0);
    EXPECT_TRUE(host.services.resolvedNames.empty());
    EXPECT_TRUE(host.services.sent.empty());
    EXPECT_EQ(host.services.sleepRequests, 0);
}

INSTANTIATE_TEST_SUITE_P(ModuleEntry, HostLifetime, testing::Values(u"OV Notewarden", u"OV Notewarden Playback"),
                         [](const testing::TestParamInfo<const char16_t*>& info) {
                             // The label goes by position, so it must follow the order of the ids
                             // in Values. The ids contain spaces and cannot serve as test names
                             // themselves.
                             return info.index == 0 ? "Logger" : "Playback";
                         });
