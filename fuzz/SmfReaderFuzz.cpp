// The tool's MIDI file reader on arbitrary bytes, strict and lenient. Either mode reports damage
// (midi::MidiFileError, or std::runtime_error when the file cannot be opened) or yields messages,
// each within the size limit and no longer than the file allows, in non-decreasing time, and never
// more messages than the file has bytes. Lenient reading refuses only what cannot be read at all,
// its warnings stay within one a kind, and the two modes agree wherever lenient reading repaired
// nothing: the same messages, or the same refusal. Anything else it throws, any crash and any
// allocation past the fuzzer's -malloc_limit_mb is a finding. Compiles the reader's sources
// (host/midi).

#include "fuzz/FuzzSupport.h"
#include "host/midi/MaxMessageBytes.h"
#include "host/midi/MidiFileError.h"
#include "host/midi/ReadWarnings.h"
#include "host/midi/SmfReader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <typeinfo>

namespace {

// What a read came to, for comparing the two modes.
struct Outcome {
    bool completed = false;
    bool refusedOnOpening = false;
    std::uint64_t messages = 0;
    std::uint32_t checksum = 0;
    std::size_t warnings = 0;
    std::string error;
};

// Damage inside tracks that lenient reading still refuses: a message too long to hold, a time
// beyond what the host counts, or a file that stops reading as it did.
bool unrepairable(const std::string& text) {
    for (const char* refused : {"message longer than", "sample position beyond 63 bits", "time overflow",
                                "cannot read the file", "cannot seek in the file"}) {
        if (text.rfind(refused, 0) == 0) return true;
    }
    return false;
}

void checkWarnings(const midi::ReadWarnings& warnings, std::size_t fileSize, midi::ReadMode mode) {
    if (mode == midi::ReadMode::Strict) FUZZ_CHECK(warnings.empty());
    FUZZ_CHECK(warnings.all().size() <= midi::RepairKinds);
    for (const midi::ReadWarnings::Warning& warning : warnings.all()) {
        FUZZ_CHECK(warning.count >= 1 && warning.count <= fileSize);
        FUZZ_CHECK(warning.first.offset <= fileSize);
        FUZZ_CHECK(!warning.line().empty());
        const std::size_t sameKind =
            std::count_if(warnings.all().begin(), warnings.all().end(),
                          [&](const midi::ReadWarnings::Warning& other) { return other.kind == warning.kind; });
        FUZZ_CHECK(sameKind == 1);
    }
}

Outcome readAll(const std::string& path, std::size_t fileSize, std::uint32_t rate, midi::ReadMode mode) {
    Outcome outcome;
    outcome.refusedOnOpening = true;
    try {
        midi::SmfReader reader(path, rate, mode);
        outcome.refusedOnOpening = false;
        FUZZ_CHECK(reader.format() <= 2);
        TimedMessage message;
        std::uint64_t tick = 0;
        std::int64_t sample = 0;
        try {
            while (reader.next(message)) {
                FUZZ_CHECK(++outcome.messages <= fileSize);
                FUZZ_CHECK(!message.bytes.empty() && message.bytes.data() != nullptr);
                FUZZ_CHECK(message.bytes.size() <= midi::MaxMessageBytes);
                FUZZ_CHECK(message.bytes.size() <= fileSize + 1); // a system exclusive gains its F0
                FUZZ_CHECK(reader.track() < reader.trackCount());
                FUZZ_CHECK(reader.tick() >= tick);
                FUZZ_CHECK(message.sample >= sample);
                tick = reader.tick();
                sample = message.sample;
                for (const std::uint8_t byte : message.bytes)
                    outcome.checksum = outcome.checksum * 31 + byte;
            }
        } catch (const midi::MidiFileError& error) {
            if (mode == midi::ReadMode::Lenient) FUZZ_CHECK(unrepairable(error.text()));
            checkWarnings(reader.warnings(), fileSize, mode);
            outcome.warnings = reader.warnings().all().size();
            throw;
        }
        FUZZ_CHECK(!reader.next(message));
        checkWarnings(reader.warnings(), fileSize, mode);
        outcome.warnings = reader.warnings().all().size();
        outcome.completed = true;
    } catch (const midi::MidiFileError& error) {
        FUZZ_CHECK(error.offset() <= fileSize);
        outcome.error = error.what();
    } catch (const std::runtime_error& error) {
        FUZZ_CHECK(typeid(error) == typeid(std::runtime_error));
        outcome.error = error.what();
    }
    return outcome;
}

void readBothWays(const std::string& path, std::size_t fileSize, std::uint32_t rate) {
    const Outcome strict = readAll(path, fileSize, rate, midi::ReadMode::Strict);
    const Outcome lenient = readAll(path, fileSize, rate, midi::ReadMode::Lenient);
    // Strict reading met no damage, so lenient reading had nothing to repair.
    if (strict.completed) {
        FUZZ_CHECK(lenient.completed && lenient.warnings == 0);
        FUZZ_CHECK(lenient.messages == strict.messages && lenient.checksum == strict.checksum);
    }
    // What lenient reading refuses on opening, strict reading does too.
    if (lenient.refusedOnOpening) FUZZ_CHECK(strict.refusedOnOpening);
    // Lenient reading opened the file and repaired nothing, so strict reading read the same, or
    // refused the same.
    if (!lenient.refusedOnOpening && lenient.warnings == 0) {
        FUZZ_CHECK(lenient.completed == strict.completed);
        FUZZ_CHECK(lenient.error == strict.error);
        FUZZ_CHECK(lenient.messages == strict.messages && lenient.checksum == strict.checksum);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const std::string path = fuzz::scratchPath("input.mid");
    fuzz::writeWhole(path, data, size);
    readBothWays(path, size, 48000);
    readBothWays(path, size, 4294967295u); // the largest rate, for the timing's overflow checks
    return 0;
}
