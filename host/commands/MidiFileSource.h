#pragma once

#include "host/drive/PluginDriver.h"
#include "host/midi/ReadWarnings.h"
#include "host/midi/SmfReader.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>

// A MIDI file's messages, merged across tracks, at their nearest samples, as the block driver takes
// them; counted, with the last sample, for the commands' summary lines.
class MidiFileSource final : public MessageSource {
public:
    explicit MidiFileSource(midi::SmfReader& reader) : reader(reader) {}
    bool next(TimedMessage& out) override {
        if (!reader.next(out)) return false;
        ++count;
        last = out.sample;
        return true;
    }
    uint64_t count = 0;
    int64_t last = 0;

private:
    midi::SmfReader& reader;
};

// One line for each kind of repair the reader made, so that nothing read differently from the
// file's bytes goes unsaid.
inline void printReadWarnings(const std::filesystem::path& input, const midi::ReadWarnings& warnings) {
    for (const midi::ReadWarnings::Warning& warning : warnings.all())
        std::fprintf(stderr, "ovhost: %s: warning: %s\n", input.string().c_str(), warning.line().c_str());
}
