#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

class MpPinBase;

// A plugin's pins by identifier, ascending in signed order, one pin per identifier. The table
// refers to the pins without owning them. It is filled while the plugin's constructor runs
// [creation thread] and only read afterwards [processing thread], so lookups allocate nothing.
class PinTable {
public:
    struct Entry {
        int32_t id;
        MpPinBase* pin;
        // The pin's routesMidiDirectly, asked once at registration, so that dispatching makes no
        // virtual call to learn it.
        bool routesMidiDirectly;
    };

    // Enters `pin` under `id` unless the id is taken: the first registration stands and the later
    // one is dropped unreported. May throw std::bad_alloc. [creation thread]
    void insert(int32_t id, MpPinBase* pin, bool routesMidiDirectly = false) {
        const auto at = std::lower_bound(entries.begin(), entries.end(), id,
                                         [](const Entry& entry, int32_t key) { return entry.id < key; });
        if (at != entries.end() && at->id == id) return;
        entries.insert(at, Entry{id, pin, routesMidiDirectly});
    }

    // The entry registered under exactly `id`, or null.
    const Entry* entry(int32_t id) const noexcept {
        // A plugin has a handful of pins: a linear walk beats a binary search at this size.
        for (const Entry& entry : entries) {
            if (entry.id == id) return &entry;
            if (entry.id > id) break;
        }
        return nullptr;
    }

    // The pin registered under exactly `id`, or null.
    MpPinBase* find(int32_t id) const noexcept {
        const Entry* const found = entry(id);
        return found != nullptr ? found->pin : nullptr;
    }

    // Forgets every pin and gives the storage back.
    void clear() noexcept { std::vector<Entry>().swap(entries); }

    auto begin() const noexcept { return entries.begin(); }
    auto end() const noexcept { return entries.end(); }
    bool empty() const noexcept { return entries.empty(); }

private:
    std::vector<Entry> entries;
};
