/*
 * Reads a UTC date-time text by cutting it into pieces, reading each as a bounded decimal and
 * counting the days by arithmetic alone. `iso_ms` drives the work: it splits date and clock with
 * `three`, checks the pieces with `number` and passes the date to `days_from_civil`. Failure at a
 * step gives none, not a partial time.
 */
#include "json/date_time.hpp"

#include <nlohmann/json.hpp>

namespace ridez_desktop::json {

namespace {

// Years past this give milliseconds beyond 64 bits anyway; stopping here
// keeps every product below in range.
constexpr std::uint64_t kMaxYear = 1'000'000'000;

// A decimal number with an optional leading "+", at most `max`.
std::optional<std::uint64_t> number(std::string_view s, std::uint64_t max) {
    // One sign at most: a lone "+" is then empty and "++5" fails at its second sign.
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked at each digit, so `v` is at most `max` before the next multiplication and cannot
        // wrap, however long the text is.
        if (v > max) return std::nullopt;
    }
    return v;
}

// Splits at every `sep` into exactly three pieces.
bool three(std::string_view s, char sep, std::string_view (&out)[3]) {
    // Pieces may be empty, as in "2024--05"; `number` refuses those later.
    for (int i = 0; i < 2; ++i) {
        const auto at = s.find(sep);
        if (at == std::string_view::npos) return false;
        out[i] = s.substr(0, at);
        s.remove_prefix(at + 1);
    }
    if (s.find(sep) != std::string_view::npos) return false;
    out[2] = s;
    return true;
}

}  // namespace

std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
    // Counting years from March puts the leap day last, so January and February belong to the year
    // before.
    const std::int64_t y = year - (month <= 2 ? 1 : 0);
    // Plain division rounds toward zero: for y = -1 it would give era 0 and a negative `yoe`,
    // where this gives -1 and 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;  // rounded down
    const std::int64_t yoe = y - era * 400;                 // 0 to 399
    const std::int64_t mp = (month + 9) % 12;               // March is 0
    // The fraction counts the days before the month: 31 for April (mp 1), 61 for May (mp 2).
    const std::int64_t doy = (153 * mp + 2) / 5 + static_cast<std::int64_t>(day) - 1;
    // 1970-01-01 has era 4, yoe 369 and doy 306, which sum to 719468 and so give day 0.
    return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
}

std::optional<std::uint64_t> iso_ms(std::string_view text) {
    if (text.empty() || text.back() != 'Z') return std::nullopt;
    text.remove_suffix(1);
    const auto t = text.find('T');
    if (t == std::string_view::npos) return std::nullopt;
    std::string_view date[3];
    if (!three(text.substr(0, t), '-', date)) return std::nullopt;
    std::string_view time = text.substr(t + 1);
    std::string_view fraction = "0";
    if (const auto dot = time.find('.'); dot != std::string_view::npos) {
        fraction = time.substr(dot + 1);
        time = time.substr(0, dot);
    }
    std::string_view clock[3];
    if (!three(time, ':', clock)) return std::nullopt;

    // A year too large for the result reads as none, like any other failure.
    const auto year = number(date[0], kMaxYear);
    const auto month = number(date[1], 12);
    const auto day = number(date[2], 31);
    const auto hour = number(clock[0], 23);
    const auto minute = number(clock[1], 59);
    const auto second = number(clock[2], 60);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    if (*month < 1 || *day < 1) return std::nullopt;
    std::uint64_t millis = 0;
    // Digits past the third are still checked. ".5" gives 500 and ".1239" gives 123.
    for (std::size_t i = 0; i < fraction.size(); ++i) {
        const char c = fraction[i];
        if (c < '0' || c > '9') return std::nullopt;
        if (i < 3) millis += static_cast<std::uint64_t>(c - '0') * (i == 0 ? 100 : i == 1 ? 10 : 1);
    }

    const std::int64_t days =
        days_from_civil(static_cast<std::int64_t>(*year), static_cast<unsigned>(*month),
                        static_cast<unsigned>(*day));
    // Must come before the cast below, which would turn a negative count into a huge one.
    if (days < 0) return std::nullopt;
    const std::uint64_t in_day = *hour * 3'600'000 + *minute * 60'000 + *second * 1000 + millis;
    std::uint64_t ms = 0;
    // `kMaxYear` still allows products past 64 bits, so both steps are checked.
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(days), 86'400'000ULL, &ms) ||
        __builtin_add_overflow(ms, in_day, &ms))
        return std::nullopt;
    return ms;
}

}  // namespace ridez_desktop::json
