/*
 * Serves an array in memory as the stream's get area, so reads need no refill and both kinds of
 * seek end in seekpos.
 */
#include "host/midi/HeldFile.h"

#include <utility>

namespace midi {

HeldFile::HeldFile(std::unique_ptr<char[]> bytes, std::size_t size) : bytes(std::move(bytes)), size(size) {
    // The parameter `bytes` is already moved from and null here, hence the member through `this`.
    setg(this->bytes.get(), this->bytes.get(), this->bytes.get() + size);
}

HeldFile::pos_type HeldFile::seekoff(off_type offset, std::ios_base::seekdir from, std::ios_base::openmode which) {
    off_type base = 0;
    if (from == std::ios_base::cur) base = gptr() - eback();
    if (from == std::ios_base::end) base = static_cast<off_type>(size);
    return seekpos(pos_type(base + offset), which);
}

HeldFile::pos_type HeldFile::seekpos(pos_type position, std::ios_base::openmode which) {
    const auto at = static_cast<off_type>(position);
    // A position equal to the size is valid and reads as the end.
    if ((which & std::ios_base::in) == 0 || at < 0 || at > static_cast<off_type>(size)) return pos_type(off_type(-1));
    setg(eback(), eback() + at, egptr());
    return position;
}

} // namespace midi
