#pragma once

#include "host/common/TimedMessage.h"
#include "host/log/MessageDescription.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

// Which messages a command reads from a log, as the --kind, --channel, --from and --to options name
// them (show, diff and plot alike).
namespace filter {

// A set of message kinds to show.
class KindFilter {
public:
    bool contains(describe::MessageKind kind) const noexcept { return (mask >> static_cast<unsigned>(kind)) & 1u; }
    void add(describe::MessageKind kind) noexcept { mask |= 1u << static_cast<unsigned>(kind); }

private:
    uint32_t mask = 0;
};

// Parses a comma-separated list of the names below, any letter case, into the set they name:
//     note            Note On and Note Off      noteon / noteoff   one of the two
//     polypressure    Poly Pressure             channelpressure    Channel Pressure
//     pressure        both pressures            cc                 Control Change
//     program         Program Change            pitchbend          Pitch Bend
//     sysex           System Exclusive          common             System Common
//     realtime        Real Time                 invalid            Invalid
// Nothing for an empty list, an empty item or an unknown name.
std::optional<KindFilter> parseKindFilter(std::string_view text);

// The names parseKindFilter accepts, in the order above, for usage messages.
std::span<const std::string_view> kindFilterNames() noexcept;

// A set of MIDI channels 1-16 to show. It never contains channel 0, so a message that is not a
// channel message is never shown under a channel filter: asking for a channel means "only these".
class ChannelFilter {
public:
    bool contains(int channel) const noexcept { return channel >= 1 && channel <= 16 && ((mask >> channel) & 1u); }
    void add(int channel) noexcept {
        if (channel >= 1 && channel <= 16) mask |= static_cast<uint32_t>(1u << channel);
    }

private:
    uint32_t mask = 0;
};

// Parses a comma-separated list of decimal channel numbers 1-16 and ranges of them, e.g. "10",
// "1,2,10" or "1-4,10". Nothing for an empty list, an empty item, a range that runs backwards, or
// anything else.
std::optional<ChannelFilter> parseChannelFilter(std::string_view text);

// The messages a command reads: those of the kinds and channels asked for, with a time in
// [from, to). Unset parts select everything.
struct Selection {
    std::optional<KindFilter> kinds;
    std::optional<ChannelFilter> channels;
    std::optional<int64_t> from, to;

    bool selects(const TimedMessage& message) const noexcept {
        if (from && message.sample < *from) return false;
        if (to && message.sample >= *to) return false;
        if (!kinds && !channels) return true;
        const describe::Classification kind = describe::classify(message.bytes.data(), message.bytes.size());
        if (kinds && !kinds->contains(kind.kind)) return false;
        return !channels || channels->contains(kind.channel);
    }
    bool everything() const noexcept { return !kinds && !channels && !from && !to; }
};

} // namespace filter
