#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace logdiff {

// The `limit` values of smallest index offered, whatever order they come in.
template <class T>
class FirstByIndex {
public:
    explicit FirstByIndex(std::size_t limit) : limit(limit) {}

    // Whether a value of `index` would be kept, so that callers build one only then.
    bool wants(uint64_t index) const noexcept {
        return limit > 0 && (kept.size() < limit || index < kept.front().first);
    }
    // Keeps `value` if wanted, dropping the one of largest index when full.
    void offer(uint64_t index, T value) {
        if (!wants(index)) return;
        if (kept.size() == limit) {
            std::pop_heap(kept.begin(), kept.end(), byIndex);
            kept.pop_back();
        }
        kept.emplace_back(index, std::move(value));
        std::push_heap(kept.begin(), kept.end(), byIndex);
    }
    // The kept values by ascending index.
    std::vector<T> sorted() const {
        std::vector<std::pair<uint64_t, T>> ordered = kept;
        std::sort(ordered.begin(), ordered.end(), byIndex);
        std::vector<T> values;
        values.reserve(ordered.size());
        for (auto& entry : ordered)
            values.push_back(std::move(entry.second));
        return values;
    }

private:
    static bool byIndex(const std::pair<uint64_t, T>& left, const std::pair<uint64_t, T>& right) noexcept {
        return left.first < right.first;
    }

    std::size_t limit;
    std::vector<std::pair<uint64_t, T>> kept; // a max-heap by index
};

} // namespace logdiff
