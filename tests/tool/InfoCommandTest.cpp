// `ovhost info`: what the module file says of itself, and whether each plugin it describes can be
// created and answers for exactly its described pins.

#include "host/module/ModuleLoader.h"
#include "tests/tool/ToolSupport.h"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

using namespace tooltest;

namespace {

// The module's SDK line, as its factory gives it when loaded here.
std::string sdkLine() {
    // The module under test supplies the SDK text itself, so the tests that use this line hold
    // whatever the text is; only the version is pinned, to 30800, by the check below.
    const LoadedModule module(ModulePath);
    int32_t version = 0;
    // Zero-filled, so the loop below finds an end even after a short text. The 128 handed over
    // with the buffer counts char16_t units, not bytes.
    char16_t text[128] = {};
    module.factory().describeSdk(&version, 128, text);
    std::string ascii;
    // The narrowing inside the loop keeps only the low byte of each unit, so it is right for ASCII
    // text alone.
    for (const char16_t* unit = text; *unit != u'\0'; ++unit)
        ascii += static_cast<char>(*unit);
    EXPECT_FALSE(ascii.empty());
    EXPECT_EQ(version, 30800);
    return "sdk: " + ascii + ", version " + std::to_string(version) + "\n";
}

// Two tests compare this text as part of the whole output, so a changed space, blank line or
// plugin order fails both.
const std::string describedPlugins =
    "\n"
    "plugin \"OV Notewarden\": name \"Notewarden\", category \"Diagnostic\"\n"
    "  pin 0 \"File Name\": in string, file name, default \"midi-log.txt\"\n"
    "  pin 1 \"MIDI In\": in midi\n"
    "  created; answers for exactly its described pins\n"
    "\n"
    "plugin \"OV Notewarden Playback\": name \"Notewarden Playback\", category \"Diagnostic\"\n"
    "  pin 0 \"File Name\": in string, file name, default \"midi-log.txt\"\n"
    "  pin 1 \"MIDI Out\": out midi\n"
    "  created; answers for exactly its described pins\n";

using Patch = std::pair<std::string, std::string>;

// A copy of the module with every occurrence of each patch's first text replaced by its second,
// which must be as long.
std::filesystem::path patchedModule(const Scratch& scratch, const std::string& name,
                                    std::initializer_list<Patch> patches) {
    // The patches work on bytes in memory and the result goes to the scratch folder, so the module
    // itself stays as built. Equal lengths matter because an ELF file locates its parts by offset:
    // one byte more would shift everything behind it.
    std::string bytes = readFile(ModulePath);
    for (const auto& [from, to] : patches) {
        std::size_t replaced = 0;
        // The search resumes behind the text just put in, so a replacement that contains its own
        // first text cannot loop forever. Patches run in order over the same bytes, so a later one
        // sees what an earlier one wrote.
        for (std::size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + to.size())) {
            bytes.replace(at, from.size(), to);
            ++replaced;
        }
        // A patch that matches nothing would leave an ordinary module behind, and the caller's
        // checks would then fail for a puzzling reason. ASSERT_GT cannot be used here, as it needs
        // a function returning void.
        EXPECT_GT(replaced, 0u) << from;
    }
    return scratch.write(name, bytes);
}

// The exported factory's name, renamed wherever the module file holds it.
const Patch renamedFactory{std::string("MP_GetFactory\0", 14), std::string("MP_GetFactorz\0", 14)};

// The system's maths library: a shared library that is no plugin module.
std::filesystem::path systemLibrary() {
    // The declared pointer type picks the double overload of cbrt; its address then lets dladdr
    // name the file it was loaded from.
    double (*function)(double) = &::cbrt;
    Dl_info info{};
    // An empty path stands for failure, and the caller has to check for it.
    if (dladdr(reinterpret_cast<void*>(function), &info) == 0 || info.dli_fname == nullptr) return {};
    return info.dli_fname;
}

TEST(InfoCommand, DescribesTheModuleAndChecksEachPlugin) {
    Scratch scratch;
    const Result run = ovhost(scratch, {"info", ModulePath});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "module: " + ModulePath.string() + "\n" + sdkLine() + describedPlugins);
    EXPECT_EQ(run.err, "");
}

TEST(InfoCommand, ReadsTheModuleBesideTheToolByDefault) {
    Scratch scratch;
    const Result run = ovhost(scratch, {"info"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The expected path is built from the tool's location, while sdkLine() asks the module at
    // ModulePath, so both must report the same SDK.
    EXPECT_EQ(run.out, "module: " + (OvhostPath.parent_path() / "Notewarden.ovm").string() + "\n" + sdkLine() +
                           describedPlugins);
}

TEST(InfoCommand, ReportsPluginsThatDoNotMatchTheirDescription) {
    Scratch scratch;
    // The logger's description now names pin 2 for its MIDI input, and the playback plugin's id
    // is one the module does not know.
    const auto module = patchedModule(scratch, "Mismatch.ovm",
                                      {{"id=\"1\" name=\"MIDI In\"", "id=\"2\" name=\"MIDI In\""},
                                       {"id=\"OV Notewarden Playback\"", "id=\"OV Notewarden Playbacc\""}});
    const Result run = ovhost(scratch, {"info", module});
    // Status 1 means the module was read but a plugin failed its check; a file refused as a module
    // gives 2, as the next test shows.
    EXPECT_EQ(run.status, 1) << run.err;
    const std::vector<std::string> report = lines(run.out);
    EXPECT_THAT(report, ::testing::Contains("  pin 2 \"MIDI In\": in midi"));
    // The created plugin still answers for pin 1, which the patched text no longer describes, and
    // has no pin 2, which it now does; hence both halves of the line.
    EXPECT_THAT(report, ::testing::Contains("  created, but pin 1 undescribed pin 2 missing"));
    // Only the start is matched, which leaves the result code open.
    EXPECT_THAT(report, ::testing::Contains(::testing::StartsWith("  cannot be created (result ")));
}

TEST(InfoCommand, FilesThatAreNoPluginModuleAreOneLineErrors) {
    Scratch scratch;
    const std::filesystem::path library = systemLibrary();
    ASSERT_FALSE(library.empty());
    const auto text = scratch.write(
        "notes.ovm", std::string("This is a text file that happens to be named like a module.\nIt is no module.\n"));
    const auto empty = scratch.write("empty.ovm", std::string());
    // The patch covers 14 bytes, the 13 characters of the name and its closing zero, so a longer
    // name with the same beginning is left alone.
    const auto noFactory = patchedModule(scratch, "NoFactory.ovm", {renamedFactory});
    // Only the path is made; nothing may create this file, or its case would no longer test a
    // failed open.
    const auto missing = scratch.path("missing.ovm");
    const auto folder = scratch.path("folder.ovm");
    std::filesystem::create_directory(folder);
    struct Refusal {
        std::filesystem::path module;
        std::string error;
    };
    for (const Refusal& refusal : {
             Refusal{text, "not a 64-bit ELF module"},
             Refusal{empty, "an empty file, not a module"},
             Refusal{folder, "a folder, not a module file"},
             Refusal{"/dev/null", "not a regular file (a device, a FIFO or a socket), so not a module file"},
             Refusal{library, "module carries no plugin description (no GMPXML section)"},
             Refusal{noFactory, "not a plugin module (it has no MP_GetFactory)"},
             Refusal{missing, "cannot open module file (No such file or directory)"},
         }) {
        const Result run = ovhost(scratch, {"info", refusal.module});
        EXPECT_EQ(run.status, 2) << refusal.module;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "ovhost: " + refusal.module.string() + ": " + refusal.error + "\n");
    }
}

TEST(ModuleFile, LogAndPlayRefuseAModuleWithoutTheFactory) {
    Scratch scratch;
    const auto noFactory = patchedModule(scratch, "NoFactory.ovm", {renamedFactory});
    const auto midi = scratch.write("in.mid", midiFile(0, 480, {Track().at(0, {0x90, 0x3C, 0x64})}));
    const auto log = scratch.write("in.txt", logText(48000, 256, {{0, {0x90, 0x3C, 0x64}}}));
    // Each command gets a well-formed input of its own kind, MIDI for log and text for play, so
    // the module is the only thing left to refuse.
    for (const auto& args : {std::vector<std::string>{"log", "--module", noFactory, midi, scratch.path("out.txt")},
                             std::vector<std::string>{"play", "--module", noFactory, log, scratch.path("out.mid")}}) {
        const Result run = ovhost(scratch, args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "ovhost: " + noFactory.string() + ": not a plugin module (it has no MP_GetFactory)\n");
    }
    // Neither out.txt nor out.mid is in the list: a refused module must leave no output file
    // behind, not even an empty one.
    EXPECT_EQ(scratch.names(), (std::vector<std::string>{"NoFactory.ovm", "in.mid", "in.txt"}));
}

} // namespace
