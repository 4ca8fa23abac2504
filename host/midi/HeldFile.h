#pragma once

#include <cstddef>
#include <ios>
#include <memory>
#include <streambuf>

namespace midi {

// A short file's bytes held in memory and read through the same seek-and-read interface as the
// file itself: the chunk layout and every track are then read without a system call each, which
// for a file of a few kilobytes costs more than its reading.
class HeldFile final : public std::streambuf {
public:
    HeldFile(std::unique_ptr<char[]> bytes, std::size_t size);

protected:
    pos_type seekoff(off_type offset, std::ios_base::seekdir from, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

private:
    std::unique_ptr<char[]> bytes;
    std::size_t size;
};

} // namespace midi
