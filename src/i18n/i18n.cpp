/*
 * Picks Turkish or English from the environment's language variables and serves texts, filled
 * placeholders and dates in it. at_start() only returns the choice; set() stores it in one atomic
 * value, Turkish until then, which t(), tf() and date() read at each call. Lookups return views
 * into tables that live as long as the program.
 */
#include "i18n/i18n.hpp"

#include <atomic>
#include <cstdlib>

#include "changes/text.hpp"
#include "i18n/messages.hpp"

namespace ridez_desktop::i18n {
namespace {

std::atomic<std::uint8_t> current_lang{0};

// The map holds views, so the entries must outlive it. Of two entries with the same key, the first
// stays.
Table build(const std::array<detail::Entry, detail::message_count>& entries) {
    Table map;
    map.reserve(detail::message_count);
    for (const auto& e : entries) map.emplace(e.key, e.text);
    return map;
}

// "tr_TR.UTF-8" becomes "tr_TR", and "C.UTF-8" becomes "C", which pick() then skips. With neither
// mark, npos keeps the whole value.
std::string locale_language(std::string_view value) {
    auto cut = value.find_first_of(".@");
    return std::string(value.substr(0, cut));
}

}  // namespace

std::string_view page_form(Lang lang) {
    return lang == Lang::English ? "en" : "tr";
}

void set(Lang lang) {
    // Relaxed order is enough: no other data is published along with the value.
    current_lang.store(static_cast<std::uint8_t>(lang), std::memory_order_relaxed);
}

Lang current() {
    return current_lang.load(std::memory_order_relaxed) == 1 ? Lang::English : Lang::Turkish;
}

Lang pick(std::span<const std::string> languages) {
    for (const auto& entry : languages) {
        std::string folded(kovra_ridez_core::changes::text::trim(entry));
        for (auto& ch : folded)
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        if (folded.empty() || folded == "c" || folded == "posix") continue;
        return folded.starts_with("tr") ? Lang::Turkish : Lang::English;
    }
    return Lang::Turkish;
}

std::vector<std::string> system_languages(const EnvLookup& env) {
    std::vector<std::string> out;
    if (auto list = env("LANGUAGE")) {
        std::string_view rest = *list;
        while (true) {
            auto colon = rest.find(':');
            auto part = rest.substr(0, colon);
            // Empty parts are dropped: "tr::en" gives "tr" and "en".
            if (!part.empty()) out.push_back(locale_language(part));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (auto value = env(name); value && !value->empty())
            out.push_back(locale_language(*value));
    }
    return out;
}

std::vector<std::string> system_languages() {
    return system_languages([](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        if (v == nullptr) return std::nullopt;
        return std::string(v);
    });
}

Lang at_start(const EnvLookup& env) {
    return pick(system_languages(env));
}

Lang at_start() {
    return pick(system_languages());
}

const Table& table(Lang lang) {
    // Function-local statics: built once, concurrent first callers wait.
    if (lang == Lang::English) {
        static const Table en = build(detail::english);
        return en;
    }
    static const Table tr = build(detail::turkish);
    return tr;
}

std::string_view text(Lang lang, std::string_view key) {
    const auto& map = table(lang);
    if (auto it = map.find(key); it != map.end()) return it->second;
    const auto& fallback = table(Lang::Turkish);
    if (auto it = fallback.find(key); it != fallback.end()) return it->second;
    return "?";
}

std::string_view t(std::string_view key) {
    return text(current(), key);
}

std::string fill(std::string_view text, std::span<const Arg> args) {
    std::string out(text);
    // Each pair works on the result of the one before, so a value that contains a later pair's
    // "{name}" gets that replaced too. Within one pair the search goes on behind the match, so an
    // inserted value is not searched again.
    for (const auto& arg : args) {
        const std::string pattern = std::string("{").append(arg.name()).append("}");
        std::string next;
        std::size_t from = 0;
        while (true) {
            auto at = out.find(pattern, from);
            if (at == std::string::npos) break;
            next.append(out, from, at - from);
            next += arg.value();
            from = at + pattern.size();
        }
        // A match leaves `from` at least two, the length of "{}", so zero means nothing was found
        // and `out` stays as it is.
        if (from == 0) continue;
        next.append(out, from);
        out = std::move(next);
    }
    return out;
}

std::string tf(std::string_view key, std::initializer_list<Arg> args) {
    return fill(t(key), std::span<const Arg>(args.begin(), args.size()));
}

std::string date(std::uint64_t ms) {
    // Civil-from-days over 400-year eras counted from 0000-03-01.
    const std::uint64_t days = ms / 86'400'000;
    // Day 20152 (5 March 2025) gives z 739620, era 5, doe 9135, yoe 25, doy 4 and mp 0: day 5,
    // month 3, year 2025.
    const std::uint64_t z = days + 719'468;
    const std::uint64_t era = z / 146'097;
    const std::uint64_t doe = z - era * 146'097;
    const std::uint64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
    const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March, where five in a row have 153 days; the leap day thus falls at the
    // year's end.
    const std::uint64_t mp = (5 * doy + 2) / 153;
    const std::uint64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::uint64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close a year that began in March, so they belong to the next calendar
    // year.
    const std::uint64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);

    std::string_view names = t("time.months");
    std::string_view name;
    // Takes the name before the month's comma; a list that is too short leaves the name empty.
    for (std::uint64_t i = 0; i < month; ++i) {
        auto comma = names.find(',');
        name = names.substr(0, comma);
        names = comma == std::string_view::npos ? std::string_view{} : names.substr(comma + 1);
    }
    return std::to_string(day) + " " + std::string(name) + " " + std::to_string(year);
}

}  // namespace ridez_desktop::i18n
