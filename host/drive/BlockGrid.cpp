/*
 * Walks an endless repetition of block sizes, either one block at a time or by a jump computed
 * from the length of a round. The current block is held as roundStart, index and start, which
 * advance and moveToBlockHolding keep in step.
 */
#include "host/drive/BlockGrid.h"

#include "host/common/HostError.h"

#include <algorithm>

BlockGrid::BlockGrid(std::vector<int32_t> blockSizes) : sizes(std::move(blockSizes)) {
    if (sizes.empty() || std::any_of(sizes.begin(), sizes.end(), [](int32_t size) { return size <= 0; })) {
        throw HostError("block sizes must be positive");
    }
    offsets.reserve(sizes.size());
    for (const int32_t size : sizes) {
        // Sizes 64, 128, 32 give offsets 0, 64, 192 and a length of 224.
        offsets.push_back(length);
        length += size;
    }
}

void BlockGrid::advance() noexcept {
    start += sizes[index];
    if (++index == sizes.size()) { // no division: this runs once per block
        index = 0;
        roundStart = start;
    }
}

BlockGrid::Place BlockGrid::placeOf(int64_t sample) const noexcept {
    // Must not be negative, or the division below would round towards the wrong round.
    const int64_t intoRounds = sample - roundStart;
    const int64_t rounds = intoRounds / length;
    const int64_t intoRound = intoRounds - rounds * length;
    // The last block of the round that begins at or before the sample; offsets[0] is 0, so one does.
    const auto after = std::upper_bound(offsets.begin(), offsets.end(), intoRound);
    // With those sizes and roundStart 0, sample 300 is one round and 76 in: index 1, a block
    // starting at 288.
    return {roundStart + rounds * length, static_cast<std::size_t>(after - offsets.begin()) - 1};
}

int64_t BlockGrid::startOfBlockHolding(int64_t sample) const noexcept {
    const Place place = placeOf(sample);
    return place.roundStart + offsets[place.index];
}

void BlockGrid::moveToBlockHolding(int64_t sample) noexcept {
    const Place place = placeOf(sample);
    roundStart = place.roundStart;
    index = place.index;
    start = roundStart + offsets[index];
}
