/*
 * Recognises files that belong together and brings their capture times in line. `base` reduces a
 * name to what its variants share, by way of `split`, `without_edit` and `camera_variant`. `pair`
 * first joins stills and videos by content id within a folder, setting motion marks, then groups
 * all parts by folder and lowercased base and pulls close times to that of the group's best-ranked
 * part. The content id pass must come first, because it can change the times that the second pass
 * compares.
 */
#include "backup/pair.hpp"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory_resource>
#include <span>
#include <string_view>
#include <tuple>
#include <unordered_map>

namespace ridez_desktop::backup::pair {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `tail` must be given in lowercase, as only `s` is lowered.
bool ends_with_nocase(std::string_view s, std::string_view tail) {
    if (s.size() < tail.size()) return false;
    for (std::size_t i = 0; i < tail.size(); ++i)
        if (ascii_lower(s[s.size() - tail.size() + i]) != tail[i]) return false;
    return true;
}

bool ascii_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Every code point of `s` (valid UTF-8, not empty) passes `test`.
template <typename Test>
bool each_char(std::string_view s, Test test) {
    if (s.empty()) return false;
    std::int32_t i = 0;
    const auto n = static_cast<std::int32_t>(s.size());
    while (i < n) {
        UChar32 c;
        U8_NEXT(s.data(), i, n, c);
        if (c < 0 || !test(c)) return false;
    }
    return true;
}

std::size_t chars(std::string_view s) {
    std::size_t count = 0;
    // Counts the bytes that don't continue a UTF-8 sequence (10xxxxxx), so a two-byte letter
    // counts once.
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++count;
    return count;
}

// A folder and a second text, as `pair` groups parts by.
struct PairKey {
    // Both are views, so the strings behind them must outlive the map and stay in place.
    std::string_view folder;
    std::string_view text;
    friend bool operator==(const PairKey&, const PairKey&) = default;
};

struct PairKeyHash {
    std::size_t operator()(const PairKey& k) const noexcept {
        const std::size_t a = std::hash<std::string_view>{}(k.folder);
        const std::size_t b = std::hash<std::string_view>{}(k.text);
        return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
    }
};

bool numeric(UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0; }

bool pixel_word(std::string_view w) {
    if (w == "MP" || w == "COVER" || w == "ORIGINAL") return true;
    return w.size() == 6 && w.substr(0, 4) == "RAW-" && ascii_digits(w.substr(4));
}

// "PXL_" 8 digits "_" 9 digits "." and only the camera's own words after it.
bool camera_variant(std::string_view s) {
    // The fixed part takes 4 + 8 + 1 + 9 = 22 bytes, with the dot at index 22; a size above 23
    // means that something follows it. That check comes first so the later indexing stays in
    // range.
    if (s.size() <= 23 || s.substr(0, 4) != "PXL_" || !ascii_digits(s.substr(4, 8)) ||
        s[12] != '_' || !ascii_digits(s.substr(13, 9)) || s[22] != '.')
        return false;
    std::string_view rest = s.substr(23);
    while (true) {
        const auto dot = rest.find('.');
        // Without a further dot, `substr` takes the rest as the last word. An empty word fails, so
        // a doubled or trailing dot rejects the whole name.
        if (!pixel_word(rest.substr(0, dot))) return false;
        if (dot == std::string_view::npos) return true;
        rest = rest.substr(dot + 1);
    }
}

}  // namespace

// Splits at the last dot: "a.tar.gz" gives "a.tar" and "gz". A name whose only dot leads it is all
// stem. The parts are views into `name`.
Split split(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {name, {}};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

// Removes at most one edit mark, the first that matches in the order below, and returns the stem
// unchanged when there is none.
std::string without_edit(std::string_view stem) {
    // Both endings are 7 bytes long; asking for 8 leaves at least one byte of stem.
    if (stem.size() >= 8 && (ends_with_nocase(stem, "-edited") || ends_with_nocase(stem, "_edited")))
        return std::string(stem.substr(0, stem.size() - 7));
    if (const auto tilde = stem.rfind('~'); tilde != std::string_view::npos && tilde > 0) {
        const auto digits = stem.substr(tilde + 1);
        // Accepts 2 to 999 without a leading zero: "IMG_1~2" becomes "IMG_1", while "~1" and "~02"
        // stay. `ascii_digits` refuses empty text, so it must stand before `digits[0]`.
        if (digits.size() <= 3 && ascii_digits(digits) && digits[0] != '0' && digits != "1")
            return std::string(stem.substr(0, tilde));
    }
    if (stem.ends_with("_E")) return std::string(stem.substr(0, stem.size() - 2));
    if (const auto u = stem.find('_'); u != std::string_view::npos) {
        const auto tail = stem.substr(u + 1);
        // Turns "IMG_E1234" back into "IMG_1234". All that follows the E must be numeric, so
        // "IMG_Edit" is left alone.
        if (chars(tail) >= 2 && tail[0] == 'E' && each_char(tail.substr(1), numeric))
            return std::string(stem.substr(0, u + 1)) + std::string(tail.substr(1));
    }
    return std::string(stem);
}

std::string base(std::string_view name) {
    std::string stem = without_edit(split(name).stem);
    if (stem.size() <= 22) return stem;
    // Cuts off the camera's words, so that variants of one shot share their first 22 bytes. The
    // edit mark is already gone by now; a trailing "~2" would otherwise make the last word
    // unknown.
    if (camera_variant(stem)) stem.resize(22);
    return stem;
}

bool is_raw(std::string_view ext) {
    static constexpr std::array<std::string_view, 8> raws{"dng", "cr2", "cr3", "nef",
                                                          "arw", "raf", "orf", "rw2"};
    std::string e(ext);
    for (auto& c : e) c = ascii_lower(c);
    return std::find(raws.begin(), raws.end(), e) != raws.end();
}

// Lower ranks lead a group: edited still 0, plain still 1, raw still 2, edited video 3, plain
// video 4. A name counts as edited when `without_edit` changes its stem.
unsigned rank(std::string_view name, bool video) {
    const auto [stem, ext] = split(name);
    const bool edited = without_edit(stem) != stem;
    if (video) return edited ? 3 : 4;
    if (edited) return 0;
    return is_raw(ext) ? 2 : 1;
}

std::string lower(std::string_view text) {
    // Plain ASCII lowers byte by byte to the same text, without a round trip through UTF-16.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(text);
        for (auto& c : out) c = ascii_lower(c);
        return out;
    }
    std::string out;
    // The root locale keeps the result independent of the user's language; Turkish rules, for one,
    // would lower "I" to a dotless i.
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

void pair(std::vector<Part>& parts) {
    // Starts from a clean mark on every call, 3 for a motion photo in one file. The content id
    // pass may replace it.
    for (auto& p : parts) p.motion = p.motion_photo ? std::optional<std::uint32_t>(3) : std::nullopt;

    // Keys look into `parts` and `bases`, which stay in place from here on.
    // The maps' nodes come from one arena rather than one allocation each.
    std::pmr::monotonic_buffer_resource arena;
    std::pmr::unordered_map<PairKey, std::size_t, PairKeyHash> stills(&arena);
    stills.reserve(parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i)
        if (!parts[i].video && parts[i].content_id)
            stills.try_emplace(PairKey{parts[i].folder, *parts[i].content_id}, i);
    for (auto& p : parts) {
        if (!p.video || !p.content_id) continue;
        auto it = stills.find(PairKey{p.folder, *p.content_id});
        if (it == stills.end()) continue;
        auto& still = parts[it->second];
        still.motion = 1;
        p.motion = 2;
        // The still's time wins over the video's. If the still has none, the video keeps its own,
        // and nothing is passed the other way.
        if (still.taken_ms) p.taken_ms = still.taken_ms;
    }

    // Each part's group, numbered as first met; members listed in part order.
    std::vector<std::string> bases;
    bases.reserve(parts.size());
    // Only the base is lowercased: "IMG_1.JPG" and "img_1.mov" share a group, but folders are
    // compared as written.
    for (const auto& p : parts) bases.push_back(lower(base(p.name)));
    std::pmr::unordered_map<PairKey, std::size_t, PairKeyHash> numbers(&arena);
    numbers.reserve(parts.size());
    std::vector<std::size_t> group_of(parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::size_t next = numbers.size();
        // `next` is stored only if the key is new; otherwise the number given earlier comes back.
        group_of[i] = numbers.try_emplace(PairKey{parts[i].folder, bases[i]}, next).first->second;
    }
    // A counting sort. Groups {0, 1, 0} are counted as {0, 2, 1} and summed to {0, 2, 3}, so group
    // g owns `members` from `starts[g]` up to `starts[g + 1]`, here {0, 2} and {1}.
    std::vector<std::size_t> starts(numbers.size() + 1, 0);
    for (const auto g : group_of) ++starts[g + 1];
    for (std::size_t g = 0; g < numbers.size(); ++g) starts[g + 1] += starts[g];
    std::vector<std::size_t> members(parts.size());
    {
        std::vector<std::size_t> fill(starts.begin(), starts.end() - 1);
        for (std::size_t i = 0; i < parts.size(); ++i) members[fill[group_of[i]]++] = i;
    }

    auto order = [&](std::size_t i) {
        // The name breaks ties in rank, so the choice of leader doesn't hang on the order of the
        // parts unless both are equal.
        return std::make_tuple(rank(parts[i].name, parts[i].video), std::string_view(parts[i].name));
    };
    for (std::size_t g = 0; g < numbers.size(); ++g) {
        const auto group = std::span(members).subspan(starts[g], starts[g + 1] - starts[g]);
        if (group.size() < 2) continue;
        std::optional<std::size_t> leader;
        for (auto i : group)
            if (parts[i].taken_ms && (!leader || order(i) < order(*leader))) leader = i;
        if (!leader) continue;
        const std::int64_t at = *parts[*leader].taken_ms;
        for (auto i : group) {
            auto& t = parts[i].taken_ms;
            if (!t) continue;
            // Subtracts the smaller from the larger as unsigned, because a signed difference of
            // two distant times could overflow.
            const auto d = *t > at ? static_cast<std::uint64_t>(*t) - static_cast<std::uint64_t>(at)
                                   : static_cast<std::uint64_t>(at) - static_cast<std::uint64_t>(*t);
            // Measured against the leader's copied time, so shifts don't chain from part to part.
            // With the leader at 10000, 12000 becomes 10000 and 12001 stays.
            if (d <= 2000) t = at;
        }
    }
}

}  // namespace ridez_desktop::backup::pair
