// The plugin description the module carries for the host: read from the module file's GMPXML
// section without running the module, compared with its source, and checked against what the
// factory creates and which pins the objects accept.

#ifdef _WIN32
#include "tests/module/PeImage.h"
#else
#include "tests/module/ElfImage.h"
#endif
#include "tests/module/ModuleHarness.h"

#include <climits>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace harness;

namespace {

// Three parent_path steps climb from this file through tests/module and tests to the directory
// that holds both tests and entry, so moving this file to another depth means changing their
// number.
const std::filesystem::path descriptionSource =
    std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "entry/resources/Notewarden.xml";

// The description as a host reads it from the module file: the ELF section GMPXML, or the
// Windows resource of type "GMPXML", name 1, language 1033.
std::optional<std::string> embeddedDescription() {
#ifdef _WIN32
    return PeImage(readFile(NOTEWARDEN_MODULE_PATH)).resource(u"GMPXML", 1u, 1033);
#else
    return ElfImage(readFile(NOTEWARDEN_MODULE_PATH)).section("GMPXML");
#endif
}

using Attributes = std::vector<std::pair<std::string, std::string>>;

// Elements refer to each other by index, not by pointer, because the vector holding them
// reallocates as it grows. A parent is stored before its children, so its index is always the
// smaller one.
struct Element {
    std::string name;
    Attributes attributes;
    int parent; // index of the enclosing element, -1 for the root
};

// Just enough XML for this description: a declaration, elements with double-quoted attributes,
// and white space between tags. Anything else, or tags that do not nest, make it fail.
struct ParsedXml {
    Attributes declaration;
    std::vector<Element> elements; // in document order
    // Empty on success. After a failure the elements parsed so far are still there, so check this
    // before using them.
    std::string error;
};

// '/', '>', '=' and '?' are not in the set, which is what ends a name at a delimiter.
bool isNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == ':' || c == '.';
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Walks the text once with a single cursor, `at`, that all the lambdas below share and advance. It
// never passes text.size(), so the compare calls near the end of the text find a mismatch rather
// than throw.
ParsedXml parseXml(const std::string& text) {
    ParsedXml xml;
    std::size_t at = 0;
    const auto skipSpace = [&] {
        while (at < text.size() && isSpace(text[at]))
            ++at;
    };
    // Returns an empty string and leaves the cursor in place when no name starts here; the callers
    // use that to detect the end of the attributes or a missing element name.
    const auto name = [&] {
        const std::size_t start = at;
        while (at < text.size() && isNameCharacter(text[at]))
            ++at;
        return text.substr(start, at - start);
    };
    // Reads key="value" pairs until something that cannot start a name, and leaves the cursor
    // there for the caller to check the closing delimiter. Values are taken as raw text: entities
    // are not decoded, and duplicate keys are all kept, in order.
    const auto attributes = [&](Attributes& out) {
        for (;;) {
            skipSpace();
            const std::string key = name();
            if (key.empty()) return true;
            skipSpace();
            // The character is consumed even when it does not match, so the position in the error
            // message is then one past it.
            if (at >= text.size() || text[at++] != '=') return false;
            skipSpace();
            if (at >= text.size() || text[at++] != '"') return false;
            const std::size_t close = text.find('"', at);
            if (close == std::string::npos) return false;
            out.emplace_back(key, text.substr(at, close - at));
            at = close + 1;
        }
    };
    // Returns a copy of the result as it stands, with the reason and the cursor's position.
    const auto fail = [&](const std::string& what) {
        xml.error = what + " at byte " + std::to_string(at);
        return xml;
    };

    if (text.compare(0, 5, "<?xml") != 0) return fail("no declaration");
    at = 5;
    if (!attributes(xml.declaration)) return fail("bad declaration");
    skipSpace();
    if (text.compare(at, 2, "?>") != 0) return fail("unclosed declaration");
    at += 2;

    // Indices of the elements whose end tag has not come yet, innermost last. For PluginList >
    // Plugin > Audio > Pin the stack is 0, 1, 2 when the Pin is met, so the Pin gets index 3 and
    // parent 2; a second Pin gets index 4 and parent 2 again.
    std::vector<int> open;
    for (;;) {
        skipSpace();
        if (at == text.size()) break;
        if (text[at] != '<') return fail("text outside tags");
        ++at;
        if (at < text.size() && text[at] == '/') {
            ++at;
            const std::string closing = name();
            if (open.empty() || xml.elements[open.back()].name != closing) return fail("mismatched </" + closing + ">");
            open.pop_back();
            skipSpace();
            if (at >= text.size() || text[at++] != '>') return fail("unclosed end tag");
            continue;
        }
        Element element{name(), {}, open.empty() ? -1 : open.back()};
        if (element.name.empty()) return fail("element without name");
        // Nothing is open but an element exists, so the root has already been closed.
        if (open.empty() && !xml.elements.empty()) return fail("second root");
        if (!attributes(element.attributes)) return fail("bad attribute");
        skipSpace();
        const bool empty = text.compare(at, 2, "/>") == 0;
        if (!empty && (at >= text.size() || text[at] != '>')) return fail("unclosed tag");
        at += empty ? 2 : 1;
        xml.elements.push_back(std::move(element));
        // A self-closed element cannot have children or an end tag, so it never goes on the stack.
        if (!empty) open.push_back(static_cast<int>(xml.elements.size()) - 1);
    }
    if (!open.empty()) return fail("unclosed <" + xml.elements[open.back()].name + ">");
    if (xml.elements.empty()) return fail("no root");
    return xml;
}

// True when `text` is well-formed UTF-8.
bool isUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte's top bits give the sequence length: 0xC3 >> 5 is 0x6, so two bytes. A
        // stray continuation byte such as 0x80 matches no case and gives 0.
        const int length = lead < 0x80           ? 1
                           : (lead >> 5) == 0x6  ? 2
                           : (lead >> 4) == 0xE  ? 3
                           : (lead >> 3) == 0x1E ? 4
                                                 : 0;
        // Checking the whole sequence against the end here lets the loop below index without a
        // check of its own.
        if (length == 0 || i + length > text.size()) return false;
        for (int k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) return false;
        i += length;
    }
    return true;
}

// Attributes compare as ordered lists, so the expected values must be written in the same order as
// in the description.
struct DescribedPlugin {
    const char16_t* uniqueId;
    Attributes plugin;
    std::vector<Attributes> pins;
};

const Attributes fileNamePin = {{"id", "0"},
                                {"name", "File Name"},
                                {"direction", "in"},
                                {"datatype", "string"},
                                {"isFilename", "true"},
                                {"default", "midi-log.txt"},
                                {"metadata", "txt"}};

// Matched with the document's Plugin elements by position, so the order here matters too.
const std::vector<DescribedPlugin> describedPlugins = {
    {u"OV Notewarden",
     {{"id", "OV Notewarden"},
      {"name", "Notewarden"},
      {"category", "Diagnostic"},
      {"graphicsApi", "none"},
      {"helpUrl", "Notewarden.htm"}},
     {fileNamePin, {{"id", "1"}, {"name", "MIDI In"}, {"direction", "in"}, {"datatype", "midi"}}}},
    {u"OV Notewarden Playback",
     {{"id", "OV Notewarden Playback"},
      {"name", "Notewarden Playback"},
      {"category", "Diagnostic"},
      {"graphicsApi", "none"},
      {"helpUrl", "Notewarden.htm"}},
     {fileNamePin, {{"id", "1"}, {"name", "MIDI Out"}, {"direction", "out"}, {"datatype", "midi"}}}},
};

// Widens byte by byte, which is right for ASCII only.
std::u16string widened(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

} // namespace

TEST(DescriptionResource, ModuleCarriesTheDescriptionByteForByte) {
    const std::optional<std::string> embedded = embeddedDescription();
    ASSERT_TRUE(embedded.has_value()) << "no GMPXML section in " << NOTEWARDEN_MODULE_PATH;
    const std::string source = readFile(descriptionSource);
    // Without this, an empty source would match an empty section and the test would pass.
    ASSERT_FALSE(source.empty()) << descriptionSource;
    EXPECT_EQ(*embedded, source);
}

TEST(DescriptionResource, IsUtf8WithoutByteOrderMarkOrTerminatorAndEndsLinesInCrLf) {
    const std::string text = embeddedDescription().value_or("");
    ASSERT_FALSE(text.empty());
    EXPECT_TRUE(isUtf8(text));
    EXPECT_NE(text.compare(0, 3, "\xEF\xBB\xBF"), 0);
    EXPECT_EQ(text.find('\0'), std::string::npos);
    std::size_t lineEnds = 0;
    // Each LF must follow a CR and each CR must precede an LF, so together the two checks leave
    // only whole CR LF pairs.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << "bare LF at byte " << i;
            ++lineEnds;
        }
        if (text[i] == '\r') {
            EXPECT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "bare CR at byte " << i;
        }
    }
    // Text without line ends would pass the loop without checking anything.
    EXPECT_GT(lineEnds, 10u);
}

TEST(DescriptionResource, DescribesBothPluginsAndTheirPinsInOrder) {
    // A missing section becomes empty text, which the parser reports as "no declaration at byte
    // 0".
    const ParsedXml xml = parseXml(embeddedDescription().value_or(""));
    ASSERT_EQ(xml.error, "");
    EXPECT_EQ(xml.declaration, (Attributes{{"version", "1.0"}, {"encoding", "utf-8"}}));

    const std::vector<Element>& elements = xml.elements;
    // Indexing the root needs no size check, since a parse without an error has at least one
    // element.
    ASSERT_EQ(elements[0].name, "PluginList");
    EXPECT_TRUE(elements[0].attributes.empty());
    // Scans all elements and returns direct children only, in document order.
    const auto childrenOf = [&](int parent) {
        std::vector<int> children;
        for (std::size_t i = 0; i < elements.size(); ++i)
            if (elements[i].parent == parent) children.push_back(static_cast<int>(i));
        return children;
    };

    const std::vector<int> plugins = childrenOf(0);
    // Fatal on a mismatch because the loop indexes describedPlugins by the same position; the pin
    // count below is fatal for the same reason.
    ASSERT_EQ(plugins.size(), describedPlugins.size());
    for (std::size_t p = 0; p < plugins.size(); ++p) {
        SCOPED_TRACE(describedPlugins[p].plugin[0].second);
        const Element& plugin = elements[plugins[p]];
        EXPECT_EQ(plugin.name, "Plugin");
        EXPECT_EQ(plugin.attributes, describedPlugins[p].plugin);
        const std::vector<int> audio = childrenOf(plugins[p]);
        ASSERT_EQ(audio.size(), 1u);
        EXPECT_EQ(elements[audio[0]].name, "Audio");
        EXPECT_TRUE(elements[audio[0]].attributes.empty());
        const std::vector<int> pins = childrenOf(audio[0]);
        ASSERT_EQ(pins.size(), describedPlugins[p].pins.size());
        for (std::size_t k = 0; k < pins.size(); ++k) {
            EXPECT_EQ(elements[pins[k]].name, "Pin");
            EXPECT_EQ(elements[pins[k]].attributes, describedPlugins[p].pins[k]);
            EXPECT_TRUE(childrenOf(pins[k]).empty());
        }
    }
}

TEST(DescriptionResource, EachDescribedPluginIsCreatableByItsIdAndAcceptsExactlyItsDescribedPins) {
    LoadedModule module;
    ASSERT_TRUE(module.loaded()) << loadError();
    const ParsedXml xml = parseXml(embeddedDescription().value_or(""));
    ASSERT_EQ(xml.error, "");

    int described = 0;
    for (std::size_t i = 0; i < xml.elements.size(); ++i) {
        const Element& plugin = xml.elements[i];
        if (plugin.name != "Plugin") continue;
        ++described;
        // Relies on id being the first attribute, the order that the previous test checks.
        const std::u16string id = widened(plugin.attributes.at(0).second);
        SCOPED_TRACE(plugin.attributes.at(0).second);
        Plugin object(module.factory(), id.c_str());
        ASSERT_EQ(object.result, ResultOk);
        ASSERT_NE(object.plugin, nullptr);

        std::vector<int32_t> pinIds;
        // A pin belongs to this plugin when its grandparent is the plugin: Pin, then Audio, then
        // Plugin. The parent >= 0 test comes first because a root has no parent to index.
        for (const Element& pin : xml.elements)
            if (pin.name == "Pin" && pin.parent >= 0 && xml.elements[pin.parent].parent == static_cast<int>(i))
                pinIds.push_back(std::stoi(pin.attributes.at(0).second));
        ASSERT_FALSE(pinIds.empty());
        int buffer = 0;
        for (const int32_t pinId : pinIds)
            EXPECT_EQ(object.plugin->attachBuffer(pinId, &buffer), ResultOk) << "pin " << pinId;
        // The described pins are 0 and 1, so these are the neighbours on both sides, some distant
        // values and the ends of the int range.
        for (const int32_t pinId : {-1, 2, 3, 100, INT_MIN, INT_MAX})
            EXPECT_EQ(object.plugin->attachBuffer(pinId, &buffer), ResultFailed) << "pin " << pinId;

        // Starts out non-null so that the null check below shows that the factory itself cleared
        // it.
        void* other = &buffer;
        EXPECT_EQ(module.factory()->createBareInstance(id.c_str(), 1, &other), ResultUnsupported);
        EXPECT_EQ(other, nullptr);
    }
    // Guards against a loop that found no Plugin element and so tested nothing.
    EXPECT_EQ(described, 2);
}

TEST(DescriptionResource, DisplayNamesAndNearMissesOfTheIdsCreateNothing) {
    LoadedModule module;
    ASSERT_TRUE(module.loaded()) << loadError();
    RecordingHost host;
    // Each id differs from a real one in a single respect, such as a missing prefix, letter case,
    // a trailing space or a missing inner space, so a lookup that trims, folds case or matches
    // prefixes would be caught.
    for (const char16_t* id : {u"Notewarden", u"Notewarden Playback", u"ov notewarden", u"OV Notewarden ",
                               u"OV NotewardenPlayback", u"OV Notewarden Playback ", u""}) {
        void* object = &host;
        EXPECT_EQ(module.factory()->createBareInstance(id, 0, &object), ResultUnsupported);
        EXPECT_EQ(object, nullptr);
        // Set again because the call before has cleared it; otherwise the second null check would
        // prove nothing.
        object = &host;
        EXPECT_EQ(module.factory()->createInstance(id, 0, &host, &object), ResultUnsupported);
        EXPECT_EQ(object, nullptr);
    }
    // createInstance was handed the host for every id, and a refused creation must leave nothing
    // held on it.
    EXPECT_EQ(host.services.held(), 0);
}
