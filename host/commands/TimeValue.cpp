/*
 * Reads a time as an exact fraction, count over perSecond, and turns it into samples once the rate
 * is known, so nothing is rounded while parsing. timeValueError looks again at text that parse()
 * refused to name the reason; its idea of a valid form has to change along with parse().
 */
#include "host/commands/TimeValue.h"

#include "host/common/TimedMessage.h"

std::optional<TimeValue> TimeValue::parse(std::string_view text) {
    TimeValue value;
    value.given = std::string(text);
    std::string_view rest = text;
    bool negative = false;
    if (!rest.empty() && (rest[0] == '-' || rest[0] == '+')) {
        negative = rest[0] == '-';
        rest.remove_prefix(1);
    }
    uint64_t scale = 0; // 1 for seconds, 1000 for milliseconds
    // Tested before the plain "s", which "10ms" also ends in.
    if (rest.size() > 2 && rest.substr(rest.size() - 2) == "ms") {
        scale = 1000;
        rest.remove_suffix(2);
    } else if (rest.size() > 1 && rest.back() == 's') {
        scale = 1;
        rest.remove_suffix(1);
    }
    uint64_t numerator = 0, denominator = 1;
    int digits = 0, decimals = 0;
    bool point = false;
    for (const char c : rest) {
        if (c == '.' && !point && scale != 0) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9') return std::nullopt;
        // Nineteen digits stay below 2^64, so the numerator cannot overflow; twelve decimals keep
        // the denominator to 10^12.
        if (++digits > 19 || (point && ++decimals > 12)) return std::nullopt;
        numerator = numerator * 10 + static_cast<uint64_t>(c - '0');
        if (point) denominator *= 10;
    }
    if (digits == 0 || numerator > static_cast<uint64_t>(MaxSample)) return std::nullopt;
    value.count = negative ? -static_cast<int64_t>(numerator) : static_cast<int64_t>(numerator);
    if (scale != 0) {
        if (denominator > UINT64_MAX / scale) return std::nullopt;
        // "1.5s" gives 15 over 10 and "10ms" gives 10 over 1000, which at 48000 samples per second
        // are 72000 and 480 samples.
        value.perSecond = denominator * scale;
    }
    return value;
}

std::optional<int64_t> TimeValue::at(const SampleRate& rate) const {
    if (perSecond == 0) return count;
    // count / perSecond seconds: `count` samples at a rate of perSecond, converted to `rate`.
    return convertSample(count, SampleRate{perSecond, 1}, rate);
}

std::string timeValueError(std::string_view text) {
    // Refused for its size alone when it has the form of a time: digits, a point only with seconds.
    std::string_view rest = text;
    if (!rest.empty() && (rest[0] == '-' || rest[0] == '+')) rest.remove_prefix(1);
    const bool seconds = rest.size() > 1 && rest.back() == 's';
    rest.remove_suffix(rest.size() > 2 && rest.ends_with("ms") ? 2 : seconds ? 1 : 0);
    const std::size_t point = rest.find('.');
    bool form = !rest.empty() && rest != "." && (point == std::string_view::npos || seconds);
    for (std::size_t i = 0; form && i < rest.size(); ++i)
        form = (rest[i] >= '0' && rest[i] <= '9') || (i == point && rest.find('.', i + 1) == std::string_view::npos);
    if (form && point != std::string_view::npos && rest.size() - point - 1 > 12)
        return "\"" + std::string(text) + "\" has more than 12 decimals";
    if (form) {
        return "\"" + std::string(text) + "\" is beyond the times a log can hold (at most " +
               std::to_string(MaxSample) + " samples either side of 0)";
    }
    return "expected samples (1500) or seconds (1.5s, 10ms), got \"" + std::string(text) + "\"";
}
