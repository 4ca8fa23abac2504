/*
 * Builds MIDI files in memory as byte vectors, and reads files back through `midi::SmfReader` into
 * plain values that gtest can compare and print. A body goes to `track` or `header`, which hand it
 * to `chunk` to be joined behind its type and length. `readWhole` drains a reader into a
 * `Reading`, and `readAll` keeps just the messages. `TempDir` gives the running test a scratch
 * directory that lasts as long as the object.
 */
#pragma once

// Building MIDI files byte by byte, and reading them back whole, for the host's MIDI file tests.

#include "host/midi/SmfReader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

namespace smftest {

using Bytes = std::vector<std::uint8_t>;

// Takes the low `size` bytes, highest first, and drops what lies above them: 0x5DC0 in 2 bytes
// shifts by 8, then 0, giving 5D C0. `size` must not pass 8, the width of `value`.
inline Bytes bigEndian(std::uint64_t value, int size) {
    Bytes bytes;
    for (int i = size - 1; i >= 0; --i)
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return bytes;
}

inline Bytes join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A chunk: four type letters, a 32-bit length and the body.
inline Bytes chunk(const char* type, const Bytes& body) {
    // The length counts the body alone, not the eight bytes of type and length before it.
    return join({Bytes(type, type + 4), bigEndian(body.size(), 4), body});
}

inline Bytes header(std::uint16_t format, std::uint16_t tracks, std::uint16_t division) {
    return chunk("MThd", join({bigEndian(format, 2), bigEndian(tracks, 2), bigEndian(division, 2)}));
}

inline Bytes track(const Bytes& body) { return chunk("MTrk", body); }

inline const Bytes endOfTrack = {0x00, 0xFF, 0x2F, 0x00};

// A message as read, owning its bytes so whole files compare at once.
struct Read {
    std::uint64_t tick;
    std::uint64_t sample;
    std::uint32_t track;
    Bytes bytes;

    friend bool operator==(const Read&, const Read&) = default;
    // gtest finds this by argument-dependent lookup, so a failed comparison shows fields instead
    // of raw memory. The stream returns to decimal after each byte, so later numbers are not
    // printed in hex.
    friend void PrintTo(const Read& read, std::ostream* out) {
        *out << "{tick " << read.tick << ", sample " << read.sample << ", track " << read.track << ", bytes";
        for (std::uint8_t byte : read.bytes)
            *out << ' ' << std::hex << int{byte} << std::dec;
        *out << '}';
    }
};

// A whole file as read, with the warnings' lines.
struct Reading {
    std::vector<Read> messages;
    std::vector<std::string> warnings;
};

inline Reading readWhole(const std::filesystem::path& path, std::uint32_t sampleRate,
                         midi::ReadMode mode = midi::ReadMode::Lenient) {
    midi::SmfReader reader(path, sampleRate, mode);
    Reading all;
    TimedMessage message;
    while (reader.next(message)) {
        all.messages.push_back({reader.tick(), static_cast<std::uint64_t>(message.sample), reader.track(),
                                Bytes(message.bytes.begin(), message.bytes.end())});
    }
    // Collected after the loop, so warnings raised while reading the messages are included.
    for (const midi::ReadWarnings::Warning& warning : reader.warnings().all())
        all.warnings.push_back(warning.line());
    return all;
}

inline std::vector<Read> readAll(const std::filesystem::path& path, std::uint32_t sampleRate,
                                 midi::ReadMode mode = midi::ReadMode::Lenient) {
    return readWhole(path, sampleRate, mode).messages;
}

// A directory of its own for each test, removed afterwards.
class TempDir {
public:
    TempDir() {
        // Null outside a running test, so a TempDir must be made inside one.
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("notewarden-smf-") + test->test_suite_name() + "-" + test->name();
        // Names of parameterized tests contain slashes, which would otherwise make nested
        // directories.
        for (char& c : name) {
            if (c == '/') c = '_';
        }
        dir = std::filesystem::temp_directory_path() / name;
        // Clears what an aborted run left behind. Two TempDirs alive in one test would share this
        // path, and the second would empty the first.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    ~TempDir() {
        // The error-code overload keeps a filesystem error from throwing out of a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::filesystem::path path(const std::string& name) const { return dir / name; }
    std::filesystem::path write(const std::string& name, const Bytes& bytes) const {
        const std::filesystem::path file = path(name);
        // The stream is closed as the function returns, so the caller finds the bytes written out.
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return file;
    }
    // The files in the directory, by name.
    std::vector<std::string> names() const {
        // Directory iteration has no set order, so sort before comparing more than one name.
        std::vector<std::string> all;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            all.push_back(entry.path().filename().string());
        return all;
    }

private:
    std::filesystem::path dir;
};

} // namespace smftest
