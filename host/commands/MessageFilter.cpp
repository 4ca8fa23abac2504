/*
 * Turns the text of the --kind and --channel options into sets that a Selection tests messages
 * against. Both parsers hand the text to forEachItem, which cuts it at the commas, with a callback
 * that adds one item to the set or refuses it. One refused item makes the whole option invalid:
 * the half-filled set is dropped and the caller gets nothing. The names for usage messages come
 * from the table the kinds are looked up in, so the two cannot differ.
 */
#include "host/commands/MessageFilter.h"

#include <array>

namespace filter {

namespace {

using describe::MessageKind;

struct FilterName {
    std::string_view name;
    std::array<MessageKind, 2> kinds; // the second repeats the first when the name stands for one kind
};

// Names must be in lower case here, since equalIgnoringCase folds only the text it is given.
// kindFilterNames lists them in this order.
constexpr std::array<FilterName, 13> filterNames = {{
    {"note", {MessageKind::NoteOn, MessageKind::NoteOff}},
    {"noteon", {MessageKind::NoteOn, MessageKind::NoteOn}},
    {"noteoff", {MessageKind::NoteOff, MessageKind::NoteOff}},
    {"polypressure", {MessageKind::PolyPressure, MessageKind::PolyPressure}},
    {"channelpressure", {MessageKind::ChannelPressure, MessageKind::ChannelPressure}},
    {"pressure", {MessageKind::PolyPressure, MessageKind::ChannelPressure}},
    {"cc", {MessageKind::ControlChange, MessageKind::ControlChange}},
    {"program", {MessageKind::ProgramChange, MessageKind::ProgramChange}},
    {"pitchbend", {MessageKind::PitchBend, MessageKind::PitchBend}},
    {"sysex", {MessageKind::SystemExclusive, MessageKind::SystemExclusive}},
    {"common", {MessageKind::SystemCommon, MessageKind::SystemCommon}},
    {"realtime", {MessageKind::RealTime, MessageKind::RealTime}},
    {"invalid", {MessageKind::Invalid, MessageKind::Invalid}},
}};

// Kept for the life of the program, so the span kindFilterNames returns stays valid.
constexpr std::array<std::string_view, filterNames.size()> justNames = [] {
    std::array<std::string_view, filterNames.size()> names{};
    for (std::size_t i = 0; i < names.size(); ++i)
        names[i] = filterNames[i].name;
    return names;
}();

bool equalIgnoringCase(std::string_view text, std::string_view lowerName) {
    if (text.size() != lowerName.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = (text[i] >= 'A' && text[i] <= 'Z') ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != lowerName[i]) return false;
    }
    return true;
}

// Calls `item` for each comma-separated item of `text`; false when the list or an item is empty or
// `item` refuses one.
template <class Item>
bool forEachItem(std::string_view text, Item&& item) {
    if (text.empty()) return false;
    for (;;) {
        const std::size_t comma = text.find(',');
        const std::string_view part = text.substr(0, comma);
        if (part.empty() || !item(part)) return false;
        if (comma == std::string_view::npos) return true;
        // After a trailing comma the rest is empty and the next round refuses it: "cc," fails as
        // "cc,,note" does.
        text.remove_prefix(comma + 1);
    }
}

} // namespace

std::optional<KindFilter> parseKindFilter(std::string_view text) {
    KindFilter filter;
    const bool parsed = forEachItem(text, [&](std::string_view part) {
        for (const FilterName& entry : filterNames) {
            if (equalIgnoringCase(part, entry.name)) {
                for (const MessageKind kind : entry.kinds)
                    filter.add(kind);
                return true;
            }
        }
        return false;
    });
    if (!parsed) return std::nullopt;
    return filter;
}

std::span<const std::string_view> kindFilterNames() noexcept { return justNames; }

std::optional<ChannelFilter> parseChannelFilter(std::string_view text) {
    ChannelFilter filter;
    // Gives 0 for anything but a channel number. At most two digits are read, so the number cannot
    // overflow: "07" is 7, while "17" and "010" give 0.
    const auto channel = [](std::string_view part) {
        if (part.empty() || part.size() > 2) return 0;
        int number = 0;
        for (const char c : part) {
            if (c < '0' || c > '9') return 0;
            number = number * 10 + (c - '0');
        }
        return number <= 16 ? number : 0;
    };
    const bool parsed = forEachItem(text, [&](std::string_view part) {
        const std::size_t dash = part.find('-');
        const int low = channel(part.substr(0, dash));
        // Only the first dash splits: "1-2-3" leaves "2-3" as the upper end, which is too long and
        // gives 0.
        const int high = dash == std::string_view::npos ? low : channel(part.substr(dash + 1));
        // An upper end that gave 0 is refused here too, being below any valid low: "3-" fails just
        // as "4-1" does.
        if (low == 0 || high < low) return false;
        for (int number = low; number <= high; ++number)
            filter.add(number);
        return true;
    });
    if (!parsed) return std::nullopt;
    return filter;
}

} // namespace filter
