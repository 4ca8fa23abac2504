#include "host/commands/TimeValue.h"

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
        if (++digits > 19 || (point && ++decimals > 12)) return std::nullopt;
        numerator = numerator * 10 + static_cast<uint64_t>(c - '0');
        if (point) denominator *= 10;
    }
    if (digits == 0 || numerator >= (uint64_t{1} << 62)) return std::nullopt;
    value.count = negative ? -static_cast<int64_t>(numerator) : static_cast<int64_t>(numerator);
    if (scale != 0) {
        if (denominator > UINT64_MAX / scale) return std::nullopt;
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
    return "expected samples (1500) or seconds (1.5s, 10ms), got \"" + std::string(text) + "\"";
}
