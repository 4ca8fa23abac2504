#include "host/log/LogLineCounter.h"

#include "host/common/HostError.h"

#include <cerrno>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define NOTEWARDEN_LINES_SSE2 1
#endif

namespace {

constexpr std::size_t Block = 64; // characters classified at once, a bit each

// Which of 64 characters are line feeds and which are blanks (space, tab, CR), a bit a character.
struct Classes {
    std::uint64_t feeds;
    std::uint64_t blanks;
};

Classes classify(const char* text) noexcept {
    std::uint64_t feeds = 0;
    std::uint64_t blanks = 0;
#ifdef NOTEWARDEN_LINES_SSE2
    const __m128i feed = _mm_set1_epi8('\n');
    const __m128i space = _mm_set1_epi8(' ');
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i cr = _mm_set1_epi8('\r');
    for (int part = 0; part < 4; ++part) {
        const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 16 * part));
        const __m128i blank = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chars, space), _mm_cmpeq_epi8(chars, tab)),
                                           _mm_cmpeq_epi8(chars, cr));
        feeds |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(chars, feed)))}
                 << (16 * part);
        blanks |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(blank))} << (16 * part);
    }
#else
    for (std::size_t i = 0; i < Block; ++i) {
        const char c = text[i];
        feeds |= std::uint64_t{c == '\n'} << i;
        blanks |= std::uint64_t{c == ' ' || c == '\t' || c == '\r'} << i;
    }
#endif
    return {feeds, blanks};
}

// Set bits, without the library call that std::popcount becomes where the processor's own
// instruction cannot be assumed.
int bitCount(std::uint64_t bits) noexcept {
    bits -= (bits >> 1) & 0x5555555555555555u;
    bits = (bits & 0x3333333333333333u) + ((bits >> 2) & 0x3333333333333333u);
    bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<int>((bits * 0x0101010101010101u) >> 56);
}

} // namespace

LogLineCounter::LogLineCounter(const std::filesystem::path& path, std::string shownAs) : shownAs(std::move(shownAs)) {
#ifdef _WIN32
    file = FileHandle(_wfopen(path.c_str(), L"rb"));
#else
    file = FileHandle(std::fopen(path.c_str(), "rb"));
#endif
    if (!file) throw HostError(this->shownAs + ": cannot open log (" + std::strerror(errno) + ")");
    // Pieces are read straight into the counter's own buffer.
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    buffer = std::make_unique<char[]>(Block + PieceBytes);
}

void LogLineCounter::countBlocks(const char* text, std::size_t size) noexcept {
    // A line counts when some character that is no blank comes after the previous line feed and
    // before its own: in the sequence of characters that are not blanks, a line feed that follows
    // another character. Adding a carry at each such character to the mask of blanks runs through
    // the blanks after it and lands on the next character that is no blank, which counts when it
    // is a line feed. The carry out of a block is that of its last character, or of a run of
    // blanks that reaches its end.
    std::uint64_t carry = inLine ? 1 : 0;
    for (std::size_t at = 0; at < size; at += Block) {
        const Classes classes = classify(text + at);
        const std::uint64_t others = ~(classes.feeds | classes.blanks);
        const std::uint64_t sum = classes.blanks + ((others << 1) | carry);
        count += static_cast<std::uint64_t>(bitCount(sum & classes.feeds));
        carry = (others >> 63) | std::uint64_t{sum < classes.blanks};
    }
    inLine = carry != 0;
}

bool LogLineCounter::readPiece() {
    if (atEnd) return false;
    char* const text = buffer.get();
    const std::size_t got = std::fread(text + carried, 1, PieceBytes, file.get());
    if (got == 0 && std::ferror(file.get())) {
        throw HostError(shownAs + ": cannot read (" + std::strerror(errno != 0 ? errno : EIO) + ")");
    }
    std::size_t start = 0;
    std::size_t available = carried + got;
    // The header's three lines are the reader's to pass over whatever they hold.
    while (headerLines > 0 && start < available) {
        const void* feed = std::memchr(text + start, '\n', available - start);
        if (feed == nullptr) {
            start = available;
            break;
        }
        start = static_cast<std::size_t>(static_cast<const char*>(feed) - text) + 1;
        --headerLines;
    }
    if (got == 0) {
        // The end: the last characters, padded with blanks to a whole block, and a last line
        // without a line end.
        if (headerLines == 0 && start < available) {
            std::memset(text + available, ' ', Block - (available - start));
            countBlocks(text + start, Block);
        }
        if (inLine) ++count;
        inLine = false;
        carried = 0;
        atEnd = true;
        return true;
    }
    const std::size_t whole = (available - start) / Block * Block;
    if (headerLines == 0) countBlocks(text + start, whole);
    carried = headerLines == 0 ? available - start - whole : 0;
    std::memmove(text, text + start + whole, carried);
    return true;
}

void LogLineCounter::readToEnd() {
    while (readPiece()) {
    }
}
