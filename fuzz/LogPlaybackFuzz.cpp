// The log reader, fed through the playback plugin: the input is the whole log file, and again with
// blanks that put the end of the reader's buffer inside a line. Every message the plugin sends
// must be, in order, the bytes of a well-formed record line of the input, at the offset its time
// gives; once the plugin has played long enough, every record has gone out.
//
// The records are found by a parser of this file's own, written straight from the reader's rules
// (eventlog/LogReader.h) and sharing no code with it. Links the module's code directly and creates
// the plugin through the module's factory.

#include "entry/MpFactory.h"
#include "fuzz/FuzzSupport.h"
#include "runtime/IMpPlugin.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Record {
    int32_t time;
    std::vector<uint8_t> bytes;
};

// Blanks as the reader counts them: space, tab and carriage return.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One byte field: an optional 0x or 0X, then one or two hex digits, and nothing else.
bool parseField(std::string_view field, uint8_t& value) {
    if (field.size() > 2 && field[0] == '0' && (field[1] == 'x' || field[1] == 'X')) field.remove_prefix(2);
    if (field.empty() || field.size() > 2) return false;
    int total = 0;
    for (const char c : field) {
        const int digit = hexDigit(c);
        if (digit < 0) return false;
        total = total * 16 + digit;
    }
    value = static_cast<uint8_t>(total);
    return true;
}

// Optional blanks, a signed decimal time in 32 bits, optional blanks, a comma, byte fields
// separated by blanks, optional blanks.
bool parseLine(std::string_view line, Record& record) {
    std::size_t i = 0;
    while (i < line.size() && blank(line[i]))
        ++i;
    bool negative = false;
    if (i < line.size() && (line[i] == '+' || line[i] == '-')) negative = line[i++] == '-';
    const std::size_t digitsStart = i;
    int64_t magnitude = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
        magnitude = magnitude * 10 + (line[i++] - '0');
        if (magnitude > (int64_t{1} << 31)) return false;
    }
    if (i == digitsStart) return false;
    const int64_t time = negative ? -magnitude : magnitude;
    if (time < INT32_MIN || time > INT32_MAX) return false;
    while (i < line.size() && blank(line[i]))
        ++i;
    if (i == line.size() || line[i] != ',') return false;
    ++i;
    record.time = static_cast<int32_t>(time);
    record.bytes.clear();
    for (;;) {
        while (i < line.size() && blank(line[i]))
            ++i;
        if (i == line.size()) return true;
        const std::size_t start = i;
        while (i < line.size() && !blank(line[i]))
            ++i;
        uint8_t value = 0;
        if (!parseField(line.substr(start, i - start), value)) return false;
        record.bytes.push_back(value);
    }
}

// The records of a whole log: lines end at line feeds (a carriage return before one belongs to the
// line end), the last line may lack one, the first three lines are the header, and every other line
// that follows the grammar is a record, however long. (No input of a fuzzer's length comes near
// the reader's limit of bytes for one record.)
std::vector<Record> recordsOf(std::string_view text) {
    std::vector<Record> records;
    int lineNumber = 0;
    while (!text.empty()) {
        const std::size_t feed = text.find('\n');
        std::string_view line = text.substr(0, feed);
        text.remove_prefix(feed == std::string_view::npos ? text.size() : feed + 1);
        if (lineNumber++ < 3) continue;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        Record record;
        if (parseLine(line, record)) records.push_back(std::move(record));
    }
    return records;
}

int32_t wrap(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value))); }

// Plays the log `text` through the plugin and checks that it sends `expected`, each at its time.
void checkPlayback(std::string_view text, const std::vector<Record>& expected) {
    static const std::string path = fuzz::scratchPath("log.txt");
    fuzz::writeWhole(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());

    RecordingHost host;
    fuzz::prepare(host, fuzz::ascii16(path));
    void* object = nullptr;
    FUZZ_CHECK(factoryInstance()->createInstance(u"OV Notewarden Playback", 0, &host, &object) == ResultOk);
    auto* plugin = static_cast<ovm::IMpPlugin*>(object);

    // Blocks without events are one stretch each, so a record due in a block goes out at its time
    // minus the counter at the block's start. The counter starts at 0 where the name arrives.
    int64_t counter = 0;
    std::size_t checked = 0;
    auto play = [&](int32_t count, const PluginEvent* events) {
        plugin->processBlock(count, events);
        const int32_t start = wrap(counter);
        counter += count;
        FUZZ_CHECK(host.services.sent.size() <= expected.size());
        for (; checked < host.services.sent.size(); ++checked) {
            const SentPinData& sent = host.services.sent[checked];
            const Record& record = expected[checked];
            FUZZ_CHECK(sent.pinId == 1);
            FUZZ_CHECK(sent.bytes == record.bytes);
            // An offset of -1 asks for the block position, which is 0 in these blocks.
            const int32_t offset = wrap(int64_t{record.time} - start);
            FUZZ_CHECK(sent.timestamp == (offset == -1 ? 0 : offset));
            FUZZ_CHECK(wrap(int64_t{record.time} - counter) < 0); // due before the block's end
        }
    };

    const PluginEvent name = fuzz::shortTextEvent(0, 0, u"log");
    play(0, &name);
    for (int i = 0; i < 4; ++i)
        play(256, nullptr);
    // Four blocks of 2^30 frames bring every time on the 32-bit circle due, so each record goes
    // out within four blocks of the one before it.
    for (std::size_t blocks = 0; host.services.sent.size() < expected.size() && blocks < 4 * expected.size() + 4;
         ++blocks)
        play(1 << 30, nullptr);
    FUZZ_CHECK(host.services.sent.size() == expected.size());
    FUZZ_CHECK(host.services.sleepRequests == 0);

    FUZZ_CHECK(plugin->release() == 0);
    FUZZ_CHECK(host.services.held() == 0);
}

// The log with blanks after its header that put the end of the reader's 64 KiB buffer `cut`
// characters into the first line after the header: on a line of their own (`ownLine`), so that
// the line is moved to the buffer's front and read whole, or before that line's own text, which
// makes it longer than the buffer and read in pieces. Empty when the input has no whole header.
std::string withTheBuffersEndInside(std::string_view text, std::size_t cut, bool ownLine) {
    std::size_t headerEnd = 0;
    for (int line = 0; line < 3; ++line) {
        const std::size_t feed = text.find('\n', headerEnd);
        if (feed == std::string_view::npos) return {};
        headerEnd = feed + 1;
    }
    constexpr std::size_t BufferBytes = 64 * 1024;
    if (headerEnd + cut + 1 >= BufferBytes) return {};
    std::string padded(text.substr(0, headerEnd));
    padded.append(BufferBytes - headerEnd - cut - (ownLine ? 1 : 0), ' ');
    if (ownLine) padded += '\n';
    padded.append(text.substr(headerEnd));
    return padded;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Every record goes out, whatever its time: no time is kept back to mean the end.
    const std::vector<Record> expected = recordsOf(text);
    checkPlayback(text, expected);
    // A line across the read buffer's end, where and how the input's last byte says (for one input
    // in four: a log of 64 KiB costs ten times a small one). Blanks are optional before a time and a
    // blank line is no record, so the records are the same.
    if (size == 0 || data[size - 1] < 0xC0) return 0;
    const std::string padded = withTheBuffersEndInside(text, data[size - 1] % 32 + 1, data[size - 1] & 0x20);
    if (!padded.empty()) checkPlayback(padded, expected);
    return 0;
}
