#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string_view>

// Text for a stream gathered in a buffer of its own and written to the stream's file a whole buffer
// at a time, for outputs of a line a message: a stream call per line, or per field, would cost more
// than formatting the line, and the stream's own buffer would copy every byte once more. Lines are
// written straight into the buffer (room, then commit) or copied in (append). Before each write
// the stream is flushed, so text written through it earlier comes first. The first failed write
// is kept (nothing more is written after it), for the caller to report once it is done.
class OutputBuffer {
public:
    static constexpr std::size_t BufferBytes = 1024 * 1024;

    explicit OutputBuffer(std::FILE* stream) : stream(stream), buffer(new char[BufferBytes]) {}
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;
    ~OutputBuffer() { flush(); }

    // Where `bytes` characters (at most BufferBytes) may be written next, to be taken by commit.
    char* room(std::size_t bytes) {
        if (BufferBytes - used < bytes) flush();
        return buffer.get() + used;
    }
    // Takes the characters written from room()'s position up to `end`.
    void commit(const char* end) noexcept { used = static_cast<std::size_t>(end - buffer.get()); }
    // Copies `text`, of any length, in.
    void append(std::string_view text);
    // Writes everything gathered.
    void flush() noexcept;
    // The errno of the first write that failed, or 0 when every write so far went out whole.
    int failure() const noexcept { return error; }

private:
    void write(const char* text, std::size_t size) noexcept;

    std::FILE* stream;
    std::unique_ptr<char[]> buffer;
    std::size_t used = 0; // characters of `buffer` not yet written
    int error = 0;
};
