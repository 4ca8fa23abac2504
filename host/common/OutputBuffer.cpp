#include "host/common/OutputBuffer.h"

#include <cstring>

void OutputBuffer::append(std::string_view text) {
    if (text.empty()) return;
    if (BufferBytes - used < text.size()) {
        flush();
        // More than a whole buffer goes to the stream as it is, without a copy.
        if (text.size() > BufferBytes) {
            std::fwrite(text.data(), 1, text.size(), stream);
            return;
        }
    }
    std::memcpy(buffer.get() + used, text.data(), text.size());
    used += text.size();
}

void OutputBuffer::flush() noexcept {
    if (used != 0) std::fwrite(buffer.get(), 1, used, stream);
    used = 0;
}
