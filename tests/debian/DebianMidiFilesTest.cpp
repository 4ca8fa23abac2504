// Real MIDI files, as Debian's packages ship them (game music, teaching material, a sound
// program's data and test files): `ovhost log` reads each without error, says what it repaired
// in the few that are damaged, and the log survives a round trip through `ovhost play` and
// `ovhost log` byte for byte. The files are fetched by fetch-midi-files.sh, run by CTest before
// this test; a package it could not fetch is skipped, saying so.

#include "tests/tool/ToolSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace tooltest;

namespace {

const std::filesystem::path Cache = DEBIAN_MIDI_CACHE;

std::vector<std::string> packages() {
    std::vector<std::string> all;
    std::istringstream list(DEBIAN_MIDI_PACKAGES);
    for (std::string package; std::getline(list, package, ';');)
        all.push_back(package);
    return all;
}

// The files the set-up listed for `package`.
std::vector<std::filesystem::path> filesOf(const std::string& package) {
    std::vector<std::filesystem::path> files;
    std::ifstream list(Cache / "files.txt");
    for (std::string line; std::getline(list, line);) {
        const std::size_t tab = line.find('\t');
        if (tab != std::string::npos && line.substr(0, tab) == package) files.emplace_back(line.substr(tab + 1));
    }
    return files;
}

// The damage found in these packages' files, by file name: what `ovhost log` says it repaired.
// Songwrite 3's instrument samples give velocities of 0xCC and 0xFF, which are no data bytes:
// each track ends at its first note, after the controller and program settings.
const std::map<std::string, std::vector<std::string>> knownDamage = {
    {"son_accordeon.mid", {"track 1: expected a data byte, found 0xCC at offset 55; track ended there (1 track)"}},
    {"son_chant.mid", {"track 1: expected a data byte, found 0xCC at offset 40; track ended there (1 track)"}},
    {"son_flute.mid", {"track 1: expected a data byte, found 0xCC at offset 55; track ended there (1 track)"}},
    {"son_guitare.mid", {"track 1: expected a data byte, found 0xFF at offset 25; track ended there (1 track)"}},
    {"son_lyre.mid", {"track 1: expected a data byte, found 0xFF at offset 40; track ended there (1 track)"}},
};

std::string expectedWarnings(const std::filesystem::path& file) {
    std::string text;
    const auto damage = knownDamage.find(file.filename().string());
    if (damage == knownDamage.end()) return text;
    for (const std::string& warning : damage->second)
        text += "ovhost: " + file.string() + ": warning: " + warning + "\n";
    return text;
}

class DebianPackage : public ::testing::TestWithParam<std::string> {};

TEST_P(DebianPackage, EveryMidiFileIsReadAndItsLogSurvivesARoundTrip) {
    const std::vector<std::filesystem::path> files = filesOf(GetParam());
    if (files.empty()) {
        GTEST_SKIP() << "no MIDI files of " << GetParam() << " in " << Cache
                     << ": tests/debian/fetch-midi-files.sh could not fetch the package (no network, or apt's "
                        "package lists missing: apt-get update)";
    }
    Scratch scratch;
    for (const std::filesystem::path& file : files) {
        SCOPED_TRACE(file.string());
        const Result logged = ovhost(scratch, {"log", file, scratch.path("first.txt")});
        ASSERT_EQ(logged.status, 0) << logged.err;
        EXPECT_EQ(withoutSummary(logged.err, "log"), expectedWarnings(file));
        const Result played = ovhost(scratch, {"play", scratch.path("first.txt"), scratch.path("back.mid")});
        ASSERT_EQ(played.status, 0) << played.err;
        const Result again = ovhost(scratch, {"log", scratch.path("back.mid"), scratch.path("again.txt")});
        ASSERT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(withoutSummary(again.err, "log"), "");
        EXPECT_EQ(readFile(scratch.path("again.txt")), readFile(scratch.path("first.txt")));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, DebianPackage, ::testing::ValuesIn(packages()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

} // namespace
