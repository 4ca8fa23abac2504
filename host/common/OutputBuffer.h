#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string_view>

// Text for a stream gathered in a buffer of its own and handed to the stream a whole buffer at a
// time, for outputs of a line a message: a stream call per line, or per field, would cost more than
// formatting the line. Lines are written straight into the buffer (room, then commit) or copied in
// (append). What was written before through the stream itself goes out first, since the stream is
// handed the buffer in order.
class OutputBuffer {
public:
    static constexpr std::size_t BufferBytes = 64 * 1024;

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
    // Hands everything gathered to the stream (without flushing the stream itself).
    void flush() noexcept;

private:
    std::FILE* stream;
    std::unique_ptr<char[]> buffer;
    std::size_t used = 0; // characters of `buffer` not yet handed to the stream
};
