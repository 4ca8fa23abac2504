/*
 * Moves gathered text to the stream's descriptor when the next piece would not fit, dropping it
 * once a write has failed.
 */
#include "host/common/OutputBuffer.h"

#include "host/common/FileSystem.h"

#include <cerrno>
#include <cstring>

void OutputBuffer::append(std::string_view text) {
    if (text.empty()) return;
    if (BufferBytes - used < text.size()) {
        flush();
        // More than a whole buffer is written as it is, without a copy.
        if (text.size() > BufferBytes) {
            write(text.data(), text.size());
            return;
        }
    }
    std::memcpy(buffer.get() + used, text.data(), text.size());
    used += text.size();
}

void OutputBuffer::flush() noexcept {
    if (used != 0) write(buffer.get(), used);
    // Emptied even after a failed write, so that append and room still find space and callers need
    // no check.
    used = 0;
}

void OutputBuffer::write(const char* text, std::size_t size) noexcept {
    if (error != 0) return;
    if (std::fflush(stream) != 0 || !fsys::writeAll(fileno(stream), text, size)) error = errno != 0 ? errno : EIO;
}
