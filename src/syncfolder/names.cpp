/*
 * Works on names and relative paths as plain strings, without touching the disk. `ignored` filters
 * names out, `fold` builds on `nfc` to make comparison keys, and the path helpers cut and join at
 * "/". `conflict_name` puts together a label, a device and a date, then hands the result to
 * `free_name`, which asks the caller's `taken` until a name is free. No state is kept between
 * calls.
 */
#include "syncfolder/names.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>
#include <cstdio>

#include "changes/conflict.hpp"
#include "changes/text.hpp"
#include "i18n/i18n.hpp"

namespace ridez_desktop::syncfolder::names {

namespace core = kovra_ridez_core;

namespace {

// Matched byte for byte, so case counts: "desktop.ini" is ignored, "Desktop.ini" is not.
constexpr std::array<std::string_view, 13> exact_names = {".DS_Store",
                                                          ".Trashes",
                                                          ".localized",
                                                          ".fseventsd",
                                                          ".Spotlight-V100",
                                                          ".TemporaryItems",
                                                          ".DocumentRevisions-V100",
                                                          "$RECYCLE.BIN",
                                                          "System Volume Information",
                                                          "Thumbs.db",
                                                          "ehthumbs.db",
                                                          "desktop.ini",
                                                          "~"};
constexpr std::array<std::string_view, 5> prefixes = {"~$", "._", ".#", ".~lock.", ".qel-"};
// Written without the dot and in lower case; `ignored` compares them without regard to ASCII case.
constexpr std::array<std::string_view, 9> temporary_extensions = {
    "tmp", "temp", "swp", "part", "partial", "download", "crdownload", "opdownload", "qel-part"};

// Only A to Z are folded. Other bytes, those of UTF-8 sequences included, must match exactly.
bool equal_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool ascii(std::string_view text) {
    // `char` may be signed, in which case bytes from 0x80 up would be negative and pass the test
    // without the cast.
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// "31.01.2025": the UTC date of `ms`, proleptic Gregorian.
std::string day_month_year(std::int64_t ms) {
    std::int64_t days = ms / 86'400'000;
    // Division rounds toward zero, but a time before 1970 belongs to the day before: -1 ms gives
    // day -1, 31.12.1969.
    if (ms % 86'400'000 < 0) --days;
    // Days since 1970-01-01 to a civil date (H. Hinnant's algorithm).
    const std::int64_t z = days + 719'468;
    // An era is 400 years, or 146,097 days. Years are counted from 1 March here, which puts the
    // leap day last. Day 20,119 gives era 5, year 24 of it and day 336 of that year, hence month
    // index 10 and 31 January.
    const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
    const std::int64_t doe = z - era * 146'097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so they belong to the next calendar year:
    // 24 + 2000 + 1 = 2025.
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    std::array<char, 48> out{};
    std::snprintf(out.data(), out.size(), "%02lld.%02lld.%lld", static_cast<long long>(day),
                  static_cast<long long>(month), static_cast<long long>(year));
    return out.data();
}

}  // namespace

bool ignored(std::string_view name) {
    for (const auto exact : exact_names)
        if (name == exact) return true;
    for (const auto prefix : prefixes)
        if (name.starts_with(prefix)) return true;
    if (name.ends_with('~')) return true;
    const auto dot = name.rfind('.');
    // A dot in first place starts a hidden name, not an extension: ".tmp" is kept, while "a.TMP"
    // is ignored.
    if (dot == std::string_view::npos || dot == 0) return false;
    const auto extension = name.substr(dot + 1);
    for (const auto temporary : temporary_extensions)
        if (equal_ascii_case(extension, temporary)) return true;
    return false;
}

std::string nfc(std::string_view text) {
    if (ascii(text)) return std::string(text);  // ASCII is always composed
    if (!core::changes::text::valid_utf8(text)) return std::string(text);
    auto composed = core::changes::text::nfc(text);
    return composed ? std::move(*composed) : std::string(text);
}

// Composing comes first, so an "é" stored as one code point and one stored as letter plus accent
// get the same key, even when case is kept.
std::string fold(std::string_view name, bool fold_case) {
    std::string composed = nfc(name);
    if (!fold_case) return composed;
    if (ascii(composed)) {
        for (char& c : composed)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return composed;
    }
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(composed);
    // The root locale keeps keys independent of the user's language; under Turkish rules "I" would
    // not become "i".
    text.toLower(icu::Locale::getRoot());
    std::string out;
    text.toUTF8String(out);
    return out;
}

// An empty parent adds no slash, so items directly in the pair's folder get paths such as "a", not
// "/a".
std::string join(std::string_view parent, std::string_view name) {
    if (parent.empty()) return std::string(name);
    std::string out;
    out.reserve(parent.size() + 1 + name.size());
    out.append(parent).append("/").append(name);
    return out;
}

std::string_view leaf(std::string_view rel) {
    const auto slash = rel.rfind('/');
    return slash == std::string_view::npos ? rel : rel.substr(slash + 1);
}

// A path without a slash has the pair's folder as its parent, given as "". The result is a view
// into `rel` and must not outlive it.
std::string_view parent(std::string_view rel) {
    const auto slash = rel.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
}

// The slash check keeps siblings out: "ab/c" starts with "a" but does not lie under it.
bool under(std::string_view rel, std::string_view folder) {
    return rel == folder ||
           (rel.size() > folder.size() && rel.starts_with(folder) && rel[folder.size()] == '/');
}

std::optional<std::string> free_name(const std::string& name, const Taken& taken) {
    if (!taken(name)) return name;
    const auto dot = name.rfind('.');
    // Only the last dot splits, and never a leading one: "a.tar.gz" becomes "a.tar (2).gz",
    // ".profile" becomes ".profile (2)". The extension keeps its dot.
    const bool split = dot != std::string::npos && dot != 0;
    const std::string_view stem = std::string_view(name).substr(0, split ? dot : name.size());
    const std::string_view extension = split ? std::string_view(name).substr(dot) : "";
    for (int n = 2; n <= 99'999; ++n) {
        std::string candidate;
        // The longest addition, " (99999)", is 8 characters.
        candidate.reserve(name.size() + 8);
        candidate.append(stem).append(" (").append(std::to_string(n)).append(")").append(extension);
        if (!taken(candidate)) return candidate;
    }
    return std::nullopt;
}

std::optional<std::string> conflict_name(std::string_view name, std::string_view device,
                                         std::int64_t time_ms, const Taken& taken) {
    const std::string_view label = i18n::t("sync.conflict_label");
    const std::string date = day_month_year(time_ms);
    auto candidate = core::changes::conflict::conflict_name(name, label, device, date);
    // The fallback carries neither the original name nor its extension, so several copies made on
    // one day share it and are told apart by the number from `free_name`.
    if (!candidate) return free_name(std::string(label) + " " + date, taken);
    return free_name(*candidate, taken);
}

}  // namespace ridez_desktop::syncfolder::names
