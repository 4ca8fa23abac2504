// The tool's MIDI file reader on arbitrary bytes: it either reports damage (midi::MidiFileError,
// or std::runtime_error when the file cannot be opened) or yields messages, each within the size
// limit and no longer than the file allows, in non-decreasing time, and never more messages than
// the file has bytes. Anything else it throws, any crash and any allocation past the fuzzer's
// -malloc_limit_mb is a finding. Compiles the reader's sources (host/midi).

#include "fuzz/FuzzSupport.h"
#include "host/midi/MaxMessageBytes.h"
#include "host/midi/MidiFileError.h"
#include "host/midi/SmfReader.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <typeinfo>

namespace {

void readAll(const std::string& path, std::size_t fileSize, std::uint32_t rate) {
    try {
        midi::SmfReader reader(path, rate);
        FUZZ_CHECK(reader.format() <= 1);
        TimedMessage message;
        std::uint64_t messages = 0;
        std::uint64_t tick = 0;
        std::int64_t sample = 0;
        uint32_t checksum = 0;
        while (reader.next(message)) {
            FUZZ_CHECK(++messages <= fileSize);
            FUZZ_CHECK(!message.bytes.empty() && message.bytes.data() != nullptr);
            FUZZ_CHECK(message.bytes.size() <= midi::MaxMessageBytes);
            FUZZ_CHECK(message.bytes.size() <= fileSize + 1); // a system exclusive gains its F0
            FUZZ_CHECK(reader.track() < reader.trackCount());
            FUZZ_CHECK(reader.tick() >= tick);
            FUZZ_CHECK(message.sample >= sample);
            tick = reader.tick();
            sample = message.sample;
            for (const std::uint8_t byte : message.bytes)
                checksum = checksum * 31 + byte;
        }
        FUZZ_CHECK(!reader.next(message));
    } catch (const midi::MidiFileError&) {
    } catch (const std::runtime_error& error) {
        FUZZ_CHECK(typeid(error) == typeid(std::runtime_error));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const std::string path = fuzz::scratchPath("input.mid");
    fuzz::writeWhole(path, data, size);
    readAll(path, size, 48000);
    readAll(path, size, 4294967295u); // the largest rate, for the timing's overflow checks
    return 0;
}
