// What every plugin module has to be for the host, whoever built it and whatever plugins it holds:
// one export, a well-formed description carried byte for byte, a factory that answers as the
// interface says, and plugins creatable by their described ids that answer for exactly their
// described pins. The module and its description's source are named on the command line, so that
// the same checks run on this project's module, on the example built with it, and on any module
// built out of tree against the installed runtime:
//
//     module_conformance_tests --module Transpose.ovm --description Transpose.xml [gtest flags]

#ifdef _WIN32
#include "tests/module/PeImage.h"
#else
#include "tests/module/ElfImage.h"
#endif
#include "tests/module/ModuleHarness.h"

#include <gmock/gmock.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace harness;

namespace {

// Checks a module in two ways: by parsing its file as a PE or ELF image, and by loading it and
// calling its factory. The command line fills two paths before the tests start, and the fixture
// refuses to run a test while either is empty. Tests that create plugins take the ids and pins
// from the source description, while others compare the embedded copy with that source and check
// its form. Together they tie the running code to the text the module carries.
std::string modulePath;        // --module
std::string descriptionSource; // --description

std::string moduleBytes() { return readFile(modulePath); }

// Takes the description from a PE resource on Windows and from an ELF section elsewhere. An empty
// optional means the module carries none, which the callers turn into a failure.
std::optional<std::string> embeddedDescription() {
#ifdef _WIN32
    return PeImage(moduleBytes()).resource(u"GMPXML", 1u, 1033);
#else
    return ElfImage(moduleBytes()).section("GMPXML");
#endif
}

// What the loading tests need from one Plugin element: the id to create it by and the pins it must
// accept.
struct DescribedPlugin {
    std::string id;
    std::vector<int32_t> pinIds;
};

// The plugins the source description names, for the checks that drive the module.
std::vector<DescribedPlugin> describedPlugins() {
    pugi::xml_document document;
    std::vector<DescribedPlugin> plugins;
    // A source that cannot be read or parsed gives an empty list, not an error.
    if (!document.load_file(descriptionSource.c_str())) return plugins;
    for (const pugi::xml_node plugin : document.child("PluginList").children("Plugin")) {
        DescribedPlugin described{plugin.attribute("id").value(), {}};
        for (const pugi::xml_node pin : plugin.child("Audio").children("Pin"))
            described.pinIds.push_back(pin.attribute("id").as_int());
        plugins.push_back(std::move(described));
    }
    return plugins;
}

// Turns each char into one UTF-16 unit, which is right for ASCII alone. The description test holds
// ids to the printable ASCII range, so ids that pass it widen correctly.
std::u16string widened(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

class ModuleConformance : public testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so a forgotten option is reported
    // by name and not as a module that cannot be read.
    void SetUp() override {
        ASSERT_FALSE(modulePath.empty()) << "no --module given";
        ASSERT_FALSE(descriptionSource.empty()) << "no --description given";
    }
};

TEST_F(ModuleConformance, ExportsOnlyMpGetFactory) {
#ifdef _WIN32
    const PeImage image(moduleBytes());
    ASSERT_TRUE(image.isPe64()) << modulePath;
    // Compares the name recorded in the image with the name of the file, so a module renamed after
    // linking fails here.
    EXPECT_EQ(image.exportName(), std::filesystem::path(modulePath).filename().string());
    const auto exports = image.exports();
    ASSERT_EQ(exports.size(), 1u);
    EXPECT_EQ(exports[0].name, "MP_GetFactory");
    EXPECT_EQ(exports[0].ordinal, 1u);
#else
    const ElfImage image(moduleBytes());
    ASSERT_TRUE(image.isElf64()) << modulePath;
    // ElementsAre demands exactly this one symbol: an additional export fails the test just as a
    // missing one does.
    EXPECT_THAT(image.definedDynamicSymbols(), testing::ElementsAre("MP_GetFactory"));
#endif
}

#ifdef _WIN32
TEST_F(ModuleConformance, ImportsOnlyTheSystemsOwnDlls) {
    const auto imports = PeImage(moduleBytes()).imports();
    // Without this an image whose imports came back empty would pass, the loop having nothing to
    // look at.
    ASSERT_FALSE(imports.empty());
    for (std::string name : imports) {
        // Windows ignores case in DLL names and linkers write them in various ways, so the names
        // are compared in lower case.
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        EXPECT_THAT(name, testing::AnyOf("kernel32.dll", "user32.dll", "msvcrt.dll"));
    }
}

TEST_F(ModuleConformance, CarriesAManifestAskingToRunAsInvoker) {
    const auto manifest = PeImage(moduleBytes()).resource(24u, 2u, 1033);
    ASSERT_TRUE(manifest.has_value());
    EXPECT_THAT(*manifest, testing::HasSubstr("level=\"asInvoker\""));
}
#endif

TEST_F(ModuleConformance, CarriesItsDescriptionByteForByte) {
    const std::optional<std::string> embedded = embeddedDescription();
    ASSERT_TRUE(embedded.has_value()) << "no description in " << modulePath;
    const std::string source = readFile(descriptionSource);
    // An empty source would equal an empty embedded description, and the comparison below would
    // prove nothing.
    ASSERT_FALSE(source.empty()) << descriptionSource;
    EXPECT_EQ(*embedded, source);
}

TEST_F(ModuleConformance, DescriptionIsWellFormedAndNamesEachPluginAndPinOnce) {
    // A missing description becomes empty text, which pugixml rejects for having no document
    // element, so the assertion on the parse fails.
    const std::string text = embeddedDescription().value_or("");
    pugi::xml_document document;
    // pugixml drops the XML declaration unless parse_declaration is given, and the check of the
    // first node below needs it. Naming UTF-8 stops the parser from guessing the encoding.
    const pugi::xml_parse_result parsed = document.load_buffer(
        text.data(), text.size(), pugi::parse_default | pugi::parse_declaration, pugi::encoding_utf8);
    ASSERT_TRUE(parsed) << "not well-formed at byte " << parsed.offset << ": " << parsed.description();
    // Checked on the raw bytes, because the parser skips a byte-order mark and leaves no trace of
    // it in the document.
    EXPECT_NE(text.compare(0, 3, "\xEF\xBB\xBF"), 0) << "byte-order mark";
    const pugi::xml_node declaration = document.first_child();
    EXPECT_EQ(declaration.type(), pugi::node_declaration);
    EXPECT_STREQ(declaration.attribute("version").value(), "1.0");

    const pugi::xml_node list = document.child("PluginList");
    ASSERT_TRUE(list) << "no PluginList";
    std::set<std::string> ids;
    // Goes through all children rather than those named Plugin, so a stray element is found
    // instead of passed over.
    for (const pugi::xml_node plugin : list.children()) {
        EXPECT_STREQ(plugin.name(), "Plugin");
        const std::string id = plugin.attribute("id").value();
        SCOPED_TRACE(id);
        EXPECT_FALSE(id.empty());
        EXPECT_TRUE(ids.insert(id).second) << "described twice";
        // Accepts 0x20 to 0x7E, the range in which widened() gives the right UTF-16 text.
        EXPECT_TRUE(std::all_of(id.begin(), id.end(), [](unsigned char c) { return c >= 0x20 && c < 0x7F; }));
        // The parser's default options drop comments and whitespace between elements, so
        // indentation does not count as a child. What remains must be a single element, and the
        // next lines require it to be Audio.
        ASSERT_EQ(std::distance(plugin.children().begin(), plugin.children().end()), 1);
        const pugi::xml_node audio = plugin.child("Audio");
        ASSERT_TRUE(audio);
        std::set<int> pinIds;
        for (const pugi::xml_node pin : audio.children()) {
            EXPECT_STREQ(pin.name(), "Pin");
            const std::string pinId = pin.attribute("id").value();
            EXPECT_FALSE(pinId.empty());
            // Digits alone are allowed, so `-1` and `0x10` are refused although as_int would read
            // both.
            EXPECT_EQ(pinId.find_first_not_of("0123456789"), std::string::npos) << "pin id " << pinId;
            // The set holds numbers, not text, so `1` and `01` count as the same pin.
            EXPECT_TRUE(pinIds.insert(pin.attribute("id").as_int()).second) << "pin " << pinId << " described twice";
            EXPECT_THAT(pin.attribute("direction").value(),
                        testing::AnyOf(testing::StrEq("in"), testing::StrEq("out")));
            EXPECT_THAT(pin.attribute("datatype").value(),
                        testing::AnyOf(testing::StrEq("string"), testing::StrEq("midi")));
        }
        // The pin test below takes the lowest and highest id of each plugin, which needs at least
        // one pin.
        EXPECT_FALSE(pinIds.empty());
    }
    EXPECT_FALSE(ids.empty()) << "no Plugin described";
}

TEST_F(ModuleConformance, MpGetFactoryYieldsOneFactoryAnsweringItsThreeIdentifiersOnly) {
    LoadedModule module(modulePath.c_str());
    ASSERT_TRUE(module.loaded()) << loadError();
    using GetFactory = int32_t (*)(void**);
    const auto getFactory = reinterpret_cast<GetFactory>(module.symbol("MP_GetFactory"));
    ASSERT_NE(getFactory, nullptr);
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(getFactory(&first), ResultOk);
    ASSERT_EQ(getFactory(&second), ResultOk);
    ASSERT_NE(first, nullptr);
    // Two calls must give the same object: the module has one factory and does not build another
    // per call.
    EXPECT_EQ(first, second);
    auto* factory = static_cast<ovm::IMpUnknown*>(first);
    for (const MpGuid& iid : {IID_FACTORY2, IID_FACTORY, IID_UNKNOWN}) {
        void* view = nullptr;
        EXPECT_EQ(factory->queryInterface(iid, &view), ResultOk);
        // The three interfaces must share one address, so a caller may use the pointer under any
        // of these identifiers.
        EXPECT_EQ(view, first);
    }
    // Starts as a non-null address, so finding null afterwards proves that the factory cleared the
    // output on refusal.
    void* plugin = &plugin;
    EXPECT_EQ(factory->queryInterface(IID_PLUGIN, &plugin), ResultUnsupported);
    EXPECT_EQ(plugin, nullptr);
}

TEST_F(ModuleConformance, EveryDescribedPluginIsCreatableByItsIdAndAnswersForExactlyItsPins) {
    LoadedModule module(modulePath.c_str());
    ASSERT_TRUE(module.loaded()) << loadError();
    ASSERT_NE(module.factory(), nullptr);
    const std::vector<DescribedPlugin> plugins = describedPlugins();
    ASSERT_FALSE(plugins.empty());
    for (const DescribedPlugin& described : plugins) {
        SCOPED_TRACE(described.id);
        const std::u16string id = widened(described.id);
        Plugin object(module.factory(), id.c_str());
        ASSERT_EQ(object.result, ResultOk);
        ASSERT_NE(object.plugin, nullptr);
        // Both iterators are dereferenced below, so the plugin must have at least one pin.
        const auto [lowest, highest] = std::minmax_element(described.pinIds.begin(), described.pinIds.end());
        int buffer = 0;
        // Tries four ids beyond each end as well as gaps between. Pins 0, 1 and 2 give the range
        // -4 to 6, where those three must be accepted and the other eight refused.
        for (int32_t pinId = *lowest - 4; pinId <= *highest + 4; ++pinId) {
            const bool isDescribed =
                std::find(described.pinIds.begin(), described.pinIds.end(), pinId) != described.pinIds.end();
            EXPECT_EQ(object.plugin->attachBuffer(pinId, &buffer), isDescribed ? ResultOk : ResultFailed)
                << "pin " << pinId;
        }
        // The extremes of the type catch a plugin that does arithmetic on the id before checking
        // its range.
        for (const int32_t pinId : {INT_MIN, INT_MAX})
            EXPECT_EQ(object.plugin->attachBuffer(pinId, &buffer), ResultFailed) << "pin " << pinId;

        void* other = &buffer;
        // The id is valid here and the second argument is 1, where the near-miss test passes 0.
        // The refusal is therefore due to that argument and not to the id.
        EXPECT_EQ(module.factory()->createBareInstance(id.c_str(), 1, &other), ResultUnsupported);
        EXPECT_EQ(other, nullptr);
    }
}

TEST_F(ModuleConformance, PluginsTakeOneReferenceToTheirHostAndGiveItBackAtDestruction) {
    LoadedModule module(modulePath.c_str());
    ASSERT_TRUE(module.loaded()) << loadError();
    ASSERT_NE(module.factory(), nullptr);
    for (const DescribedPlugin& described : describedPlugins()) {
        SCOPED_TRACE(described.id);
        // Declared before the plugin and so destroyed after it: the plugin may still use its host
        // while it is being destroyed.
        RecordingHost host;
        const std::u16string id = widened(described.id);
        Plugin object(module.factory(), id.c_str(), host);
        ASSERT_EQ(object.result, ResultOk);
        EXPECT_EQ(host.services.held(), 1);
        // Destroyed explicitly, so the count can be read while the host still exists.
        object.destroy();
        EXPECT_EQ(host.services.held(), 0);
        EXPECT_EQ(host.services.breaches, 0);
    }
}

TEST_F(ModuleConformance, NearMissesOfTheIdsCreateNothing) {
    LoadedModule module(modulePath.c_str());
    ASSERT_TRUE(module.loaded()) << loadError();
    ASSERT_NE(module.factory(), nullptr);
    const std::vector<DescribedPlugin> plugins = describedPlugins();
    std::set<std::string> ids;
    for (const DescribedPlugin& described : plugins)
        ids.insert(described.id);
    // The empty id is a miss in its own right and keeps the list from being empty.
    std::vector<std::string> misses{""};
    for (const std::string& id : ids) {
        // Starting as copies gives both strings the full length, which transform needs to write
        // into.
        std::string lower = id, upper = id;
        std::transform(id.begin(), id.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        std::transform(id.begin(), id.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
        // For an id `Gain` this tries `gain`, `GAIN`, `Gain ` with a trailing space, ` Gain` with
        // a leading one, and `Gai`. A variant that is itself a described id is left out, as an id
        // already in lower case is its own lower-case form.
        for (const std::string& miss : {lower, upper, id + " ", " " + id, id.substr(0, id.size() - 1)})
            if (ids.count(miss) == 0) misses.push_back(miss);
    }
    for (const std::string& miss : misses) {
        SCOPED_TRACE("\"" + miss + "\"");
        const std::u16string id = widened(miss);
        // Non-null beforehand, so the check for null shows that the factory wrote the output.
        void* object = &misses;
        EXPECT_EQ(module.factory()->createBareInstance(id.c_str(), 0, &object), ResultUnsupported);
        EXPECT_EQ(object, nullptr);
    }
}

} // namespace

int main(int argc, char** argv) {
    // Must come before the loop: GoogleTest removes its own flags from argc and argv, leaving the
    // option and value pairs.
    testing::InitGoogleTest(&argc, argv);
    // Steps by two and requires a value after the option. A lone `--module` at the end is not
    // read, its path stays empty, and SetUp reports it. When an option is repeated, the last value
    // counts.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--module") == 0) {
            modulePath = argv[i + 1];
        } else if (std::strcmp(argv[i], "--description") == 0) {
            descriptionSource = argv[i + 1];
        } else {
            std::fprintf(stderr, "module_conformance_tests: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    return RUN_ALL_TESTS();
}
