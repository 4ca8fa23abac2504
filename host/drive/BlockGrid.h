#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The host's blocks laid end to end from sample 0: the given sizes in turn, over and over (hosts
// vary their block sizes). Every call the driver makes begins and ends on this grid, whether it
// walks it block by block where there are events or leaps across many blocks where there are none,
// so a message lands in the block and at the offset the sizes give it however time was crossed.
class BlockGrid {
public:
    // Throws HostError unless `sizes` holds at least one size and every size is positive.
    explicit BlockGrid(std::vector<int32_t> sizes);

    // The current block, [blockStart, blockEnd).
    int64_t blockStart() const noexcept { return start; }
    int64_t blockEnd() const noexcept { return start + sizes[index]; }
    // All the sizes together: a leap of whole rounds from a block's start lands on the start of
    // the same block of a later round.
    int64_t roundLength() const noexcept { return length; }

    // On to the next block.
    void advance() noexcept;
    // Where the block that holds `sample` begins; `sample` must not lie before blockStart(). Costs a
    // division and a search of the sizes, whatever the distance.
    int64_t startOfBlockHolding(int64_t sample) const noexcept;
    // Makes the block that holds `sample` (not before blockStart()) the current one.
    void moveToBlockHolding(int64_t sample) noexcept;

private:
    // A block by the start of its round of sizes and its index in the round.
    struct Place {
        int64_t roundStart;
        std::size_t index;
    };
    Place placeOf(int64_t sample) const noexcept;

    std::vector<int32_t> sizes;
    std::vector<int64_t> offsets; // where each block begins within a round
    int64_t length = 0;           // all sizes together
    int64_t roundStart = 0;       // where the current round begins
    std::size_t index = 0;        // the current block's place in its round
    int64_t start = 0;            // where the current block begins
};
