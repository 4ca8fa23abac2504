#pragma once

// The MIDI traffic the live checks send, and the files they compare: the independent clients'
// plans and records ("<frame> <hex byte> ..." a line) and event logs (read here byte for byte, by
// the format's own rules, not through the project's reader).

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace livetest {

struct Message {
    int64_t frame = 0;
    std::vector<uint8_t> bytes;
    bool operator==(const Message&) const = default;
};

// `count` messages over cycles of `period` frames, frames counted from a cycle's start. The cycles
// take turns at patterns that cover what a live host must get right: several messages at one frame,
// the first and the last frame of a cycle, many messages in one cycle, cycles with none, a 300-byte
// system exclusive beside a note at its frame, one-, two- and three-byte messages, and a Note On of
// velocity 0 (which must arrive as such).
inline std::vector<Message> makeTraffic(std::size_t count, int period) {
    std::vector<Message> traffic;
    auto add = [&](int64_t frame, std::vector<uint8_t> bytes) {
        if (traffic.size() < count) traffic.push_back({frame, std::move(bytes)});
    };
    const int last = period - 1;
    for (int64_t cycle = 0; traffic.size() < count; ++cycle) {
        const int64_t at = cycle * period;
        const auto channel = static_cast<uint8_t>(cycle % 16);
        const auto note = static_cast<uint8_t>(24 + cycle % 80);
        switch (cycle % 8) {
            case 0:
                add(at, {static_cast<uint8_t>(0x90 | channel), note, 100});
                add(at, {static_cast<uint8_t>(0xB0 | channel), 7, static_cast<uint8_t>(cycle % 128)});
                add(at, {static_cast<uint8_t>(0x80 | channel), note, 0});
                break;
            case 1:
                add(at + last, {static_cast<uint8_t>(0xE0 | channel), static_cast<uint8_t>(cycle % 128), 0x40});
                break;
            case 2:
                for (const int offset : {3, 50, 51, 120, 200, 201, 202, last})
                    add(at + offset, {static_cast<uint8_t>(0x90 | channel), static_cast<uint8_t>(offset % 128), 64});
                break;
            case 3:
                break;
            case 4: {
                std::vector<uint8_t> sysex{0xF0, 0x7D};
                for (int i = 0; i < 297; ++i)
                    sysex.push_back(static_cast<uint8_t>((cycle + i) % 128));
                sysex.push_back(0xF7);
                add(at + 77 % period, std::move(sysex));
                add(at + 77 % period, {static_cast<uint8_t>(0x90 | channel), note, 0}); // a Note On of velocity 0
                break;
            }
            case 5:
                add(at, {static_cast<uint8_t>(0xA0 | channel), note, 33});
                add(at + last, {static_cast<uint8_t>(0xD0 | channel), 90});
                break;
            case 6:
                for (int i = 0; i < 10; ++i)
                    add(at + (10 + 13 * i) % period,
                        {static_cast<uint8_t>(0xB0 | channel), static_cast<uint8_t>(i), 1});
                break;
            default:
                add(at + 128 % period, {static_cast<uint8_t>(0xC0 | channel), static_cast<uint8_t>(cycle % 128)});
                add(at + 129 % period, {0xF8});
                add(at + 130 % period, {static_cast<uint8_t>(0x80 | channel), note, 64});
                break;
        }
    }
    return traffic;
}

inline std::string hexBytes(const std::vector<uint8_t>& bytes) {
    std::string text;
    char hex[4];
    for (const uint8_t byte : bytes) {
        std::snprintf(hex, sizeof hex, "%02x ", byte);
        text += hex;
    }
    return text;
}

// The senders' plan and the clients' records: "<frame> <hex byte> ..." a line.
inline void writeFrames(const std::filesystem::path& path, const std::vector<Message>& messages) {
    std::ofstream out(path, std::ios::binary);
    for (const Message& message : messages)
        out << message.frame << ' ' << hexBytes(message.bytes) << '\n';
}

inline std::vector<Message> readFrames(const std::filesystem::path& path) {
    std::vector<Message> messages;
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        Message message;
        fields >> message.frame;
        for (unsigned byte = 0; fields >> std::hex >> byte;)
            message.bytes.push_back(static_cast<uint8_t>(byte));
        messages.push_back(std::move(message));
    }
    return messages;
}

// An event log as the logger writes it: three header lines, then "%8d, " and "xx " per byte, every
// line ending in CR LF.
struct EventLog {
    std::vector<std::string> header;
    std::vector<Message> records;
    std::vector<std::string> malformed; // lines that do not follow the format
};

inline EventLog readLog(const std::filesystem::path& path) {
    EventLog log;
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line.back() != '\r') {
            log.malformed.push_back(line);
            continue;
        }
        line.pop_back();
        if (log.header.size() < 3) {
            log.header.push_back(line);
            continue;
        }
        const std::size_t comma = line.find(", ");
        bool good = comma != std::string::npos && comma >= 8 && (line.size() - comma - 2) % 3 == 0;
        Message record;
        if (good) record.frame = std::stoll(line.substr(0, comma));
        for (std::size_t i = comma + 2; good && i < line.size(); i += 3) {
            good = line[i + 2] == ' ';
            record.bytes.push_back(static_cast<uint8_t>(std::stoul(line.substr(i, 2), nullptr, 16)));
        }
        if (good) {
            log.records.push_back(std::move(record));
        } else {
            log.malformed.push_back(line);
        }
    }
    return log;
}

inline void writeLog(const std::filesystem::path& path, const std::vector<Message>& messages, const char* rate,
                     int blockSize) {
    std::ofstream out(path, std::ios::binary);
    out << "Orvalis MIDI Event log\r\nSamplerate:" << rate << "\r\nBlock Size:" << blockSize << "\r\n";
    char time[32];
    for (const Message& message : messages) {
        std::snprintf(time, sizeof time, "%8lld, ", static_cast<long long>(message.frame));
        out << time << hexBytes(message.bytes) << "\r\n";
    }
}

// `messages` with `shift` added to every frame.
inline std::vector<Message> shifted(std::vector<Message> messages, int64_t shift) {
    for (Message& message : messages)
        message.frame += shift;
    return messages;
}

// The first difference of two lists of messages, for a failure message; empty when they agree.
inline std::string firstDifference(const std::vector<Message>& expected, const std::vector<Message>& actual) {
    for (std::size_t i = 0; i < expected.size() && i < actual.size(); ++i) {
        if (!(expected[i] == actual[i])) {
            return "message " + std::to_string(i) + ": expected " + std::to_string(expected[i].frame) + " " +
                   hexBytes(expected[i].bytes) + ", got " + std::to_string(actual[i].frame) + " " +
                   hexBytes(actual[i].bytes);
        }
    }
    if (expected.size() != actual.size()) {
        return std::to_string(expected.size()) + " messages expected, " + std::to_string(actual.size()) + " got";
    }
    return "";
}

} // namespace livetest
