#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace midi {

// The order in which a merge takes the tracks' events: the earliest tick first, then the lower
// track. Each of a fixed number of tracks waits here with the tick of its next event, or not at all.
//
// A tournament: slot i holds the earlier of slots 2i and 2i+1, the tracks' own slots are the last
// ones, and slot 1 holds the first of all. Setting one track replays only its own path to slot 1,
// one comparison and one choice at each of about log2(tracks) levels, made without branching on
// the ticks. Which track comes next is as good as random to the processor: a heap's sift, which
// branches on it at every step, spent a tenth of reading a long file of 4 tracks recovering from
// wrong guesses, and more of one of 16.
class TrackMerge {
public:
    // Room for tracks 0 to `tracks` - 1 (fewer than 2^32 - 1), none waiting. Allocates.
    explicit TrackMerge(std::uint32_t tracks)
        : first(std::max<std::size_t>(tracks, 1)), slots(std::make_unique<Key[]>(2 * first)) {
        std::fill(slots.get(), slots.get() + 2 * first, Nothing);
    }

    // Whether no track waits.
    bool empty() const noexcept { return slots[1] == Nothing; }
    // The track whose event comes first. Only when not empty().
    std::uint32_t top() const noexcept { return static_cast<std::uint32_t>(slots[1]); }

    // `track` waits with an event at `tick`, in place of whatever it waited with before.
    void set(std::uint32_t track, std::uint64_t tick) noexcept { replay(track, Key{tick} << 32 | track); }
    // `track` no longer waits.
    void remove(std::uint32_t track) noexcept { replay(track, Nothing); }

private:
    // The tick above the track: one comparison orders both. No track's key, not even one at the
    // last tick, reaches Nothing, which an empty slot holds.
    __extension__ typedef unsigned __int128 Key;
    static constexpr Key Nothing = ~Key{0};

    void replay(std::uint32_t track, Key key) noexcept {
        std::size_t at = first + track;
        slots[at] = key;
        for (; at > 1; at /= 2) {
            const Key other = slots[at ^ 1];
            key = other < key ? other : key;
            slots[at / 2] = key;
        }
    }

    // Slots [first, 2 × first) are the tracks' own, [1, first) the earlier of their two below:
    // a full binary tree for any number of tracks, whose slot 1 is the first of them all.
    std::size_t first;
    std::unique_ptr<Key[]> slots;
};

} // namespace midi
