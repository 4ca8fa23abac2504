#pragma once

#include "host/common/TextFormat.h"

#include <cstdint>
#include <vector>

// The blocks a log was made in: a repeating list of block sizes from sample 0 (one size for a host
// with a fixed block size), so that a sample's block and its offset in it can be told for logs
// made with several block sizes too.
class BlockCycle {
public:
    // `sizes` holds at least one size, each positive.
    explicit BlockCycle(std::vector<int32_t> sizes);

    // The block holding `sample` (negative before sample 0) and the sample's offset in it.
    text::BlockPlace place(int64_t sample) const noexcept;
    // The first sample of block `block` (the nearest 64-bit value for a block beyond them), and its
    // size.
    int64_t start(int64_t block) const noexcept;
    int32_t size(int64_t block) const noexcept;
    bool uniform() const noexcept { return sizes.size() == 1; }
    const std::vector<int32_t>& list() const noexcept { return sizes; }

private:
    std::vector<int32_t> sizes;
    std::vector<int64_t> starts; // of each block within one cycle
    int64_t cycle = 0;           // samples in one pass through the list
};
