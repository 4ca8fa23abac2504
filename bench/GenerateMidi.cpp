// Writes a format-1 Standard MIDI File of about MESSAGES channel messages spread over TRACKS
// tracks (4 unless given), for timing the tool against its peers:
//
//     generate_midi OUT.mid MESSAGES [TRACKS]
//
// Track 0 opens with a tempo; every track plays notes (on and off, with running status now and
// then), controller and program changes at small, varied delta times, so that the merge of tracks
// and the tempo map are exercised as by real music. The same arguments always give the same file.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void putNumber(std::vector<uint8_t>& out, uint32_t value) {
    uint8_t bytes[4];
    int size = 0;
    do {
        bytes[size++] = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (size > 1)
        out.push_back(bytes[--size] | 0x80);
    out.push_back(bytes[0]);
}

void putWord(std::FILE* file, uint32_t value, int bytes) {
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
        std::fputc(static_cast<int>((value >> shift) & 0xFF), file);
}

// One track's body of `messages` channel messages on `channel`.
std::vector<uint8_t> trackBody(uint64_t messages, unsigned channel, bool withTempo) {
    std::vector<uint8_t> out;
    out.reserve(messages * 4 + 16);
    if (withTempo) out.insert(out.end(), {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}); // 500,000 us
    uint32_t seed = 12345 + channel;
    uint8_t running = 0;
    for (uint64_t i = 0; i < messages; ++i) {
        seed = seed * 1103515245 + 12345;
        const uint32_t r = seed >> 8;
        putNumber(out, r % 7 == 0 ? 0 : r % 40); // some messages share a tick
        uint8_t status = 0;
        uint8_t data[2] = {static_cast<uint8_t>(36 + (r >> 8) % 60), static_cast<uint8_t>(1 + (r >> 16) % 126)};
        int size = 2;
        switch (i % 16) {
            case 7:
                status = static_cast<uint8_t>(0xB0 | channel);
                break;
            case 11:
                status = static_cast<uint8_t>(0xC0 | channel);
                size = 1;
                break;
            default:
                status = static_cast<uint8_t>((i % 2 == 0 ? 0x90 : 0x80) | channel);
        }
        if (status != running || i % 5 == 0) out.push_back(status);
        running = status;
        out.insert(out.end(), data, data + size);
    }
    out.insert(out.end(), {0x00, 0xFF, 0x2F, 0x00});
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: generate_midi OUT.mid MESSAGES [TRACKS]\n");
        return 2;
    }
    const uint64_t messages = std::strtoull(argv[2], nullptr, 10);
    const unsigned tracks = argc > 3 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)) : 4;
    if (tracks == 0 || tracks > 16) {
        std::fprintf(stderr, "generate_midi: from 1 to 16 tracks\n");
        return 2;
    }
    std::FILE* file = std::fopen(argv[1], "wb");
    if (file == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::fwrite("MThd", 1, 4, file);
    putWord(file, 6, 4);
    putWord(file, 1, 2);
    putWord(file, tracks, 2);
    putWord(file, 480, 2); // ticks per quarter note
    for (unsigned track = 0; track < tracks; ++track) {
        const uint64_t share = messages / tracks + (track < messages % tracks ? 1 : 0);
        const std::vector<uint8_t> body = trackBody(share, track, track == 0);
        std::fwrite("MTrk", 1, 4, file);
        putWord(file, static_cast<uint32_t>(body.size()), 4);
        std::fwrite(body.data(), 1, body.size(), file);
    }
    if (std::fclose(file) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
