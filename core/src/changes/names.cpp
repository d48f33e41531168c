/*
 * Decides when two names count as the same and makes names that are free or short enough. Names
 * are compared by their folded form: `taken_from` folds the siblings into a set, and `free` looks
 * candidates up there, trying numbers such as " (2)" before the extension. `fit_name` works apart
 * from that set and turns arbitrary input into a usable name by replacing characters and cutting.
 * Where `whole` is true a name is treated as having no extension, as `numbered_names` does for
 * folders.
 */
#include "changes/names.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <memory>

#include <unicode/ubrk.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>

#include "changes/text.hpp"

namespace kovra_ridez_core::changes::names {

namespace {

constexpr char32_t combining_dot_above = 0x0307;

bool ascii_only(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Full case mapping of one code point in the root locale, without context.
template <auto Map>
int32_t map_case(UChar32 c, UChar* out, int32_t cap) {
    // A code point beyond the basic plane takes two UTF-16 units, so there is room for a surrogate
    // pair.
    std::array<UChar, 2> src{};
    int32_t len = 0;
    U16_APPEND_UNSAFE(src.data(), len, c);
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = Map(out, cap, src.data(), len, "", &status);
    // ICU reports a result that does not fit `cap` as a failure, so a cut mapping is never used.
    return U_FAILURE(status) ? -1 : n;
}

// Decomposes, maps each character to upper and then lower case, and composes again. Going through
// upper case joins forms that lower case alone keeps apart: "ß" becomes "SS" and then "ss", and
// both "ς" and "σ" end as "σ".
std::optional<std::string> fold_unicode(std::string_view name) {
    auto decomposed = text::nfd(name);
    if (!decomposed) return std::nullopt;
    auto src = icu::UnicodeString::fromUTF8(icu::StringPiece(*decomposed));
    icu::UnicodeString out;
    for (int32_t i = 0; i < src.length();) {
        UChar32 c = src.char32At(i);
        i += U16_LENGTH(c);
        // "İ" decomposes to "I" and a dot above; the "I" has become "i" by now, and dropping the
        // dot makes the name equal to one with a plain "i".
        if (c == combining_dot_above && !out.isEmpty() && out.charAt(out.length() - 1) == u'i')
            continue;
        std::array<UChar, 16> upper{};
        int32_t n = map_case<u_strToUpper>(c, upper.data(), upper.size());
        if (n < 0) return std::nullopt;
        // One character can have several in upper case, so each of them is lowered in turn.
        for (int32_t j = 0; j < n;) {
            UChar32 u;
            U16_NEXT(upper.data(), j, n, u);
            std::array<UChar, 16> lower{};
            int32_t m = map_case<u_strToLower>(u, lower.data(), lower.size());
            if (m < 0) return std::nullopt;
            out.append(lower.data(), m);
        }
    }
    std::string folded;
    out.toUTF8String(folded);
    return text::nfc(folded);
}

// ICU hands out C handles; these closers release them on each early return of `whole_graphemes`.
struct BreakIteratorCloser {
    void operator()(UBreakIterator* b) const { ubrk_close(b); }
};
struct UTextCloser {
    void operator()(UText* t) const { utext_close(t); }
};

// The number already ending a stem, as in "photo (7)".
struct Numbered {
    std::string_view base;
    std::optional<std::uint64_t> number;
};

// Splits "photo (7)" into "photo" and 7. "photo (07)", "photo ()" and " (7)" carry no number and
// come back whole as the base.
Numbered find_number(std::string_view stem) {
    Numbered none{stem, std::nullopt};
    if (stem.empty() || stem.back() != ')') return none;
    auto open = stem.substr(0, stem.size() - 1).rfind(" (");
    if (open == std::string_view::npos) return none;
    auto digits = stem.substr(open + 2, stem.size() - 1 - (open + 2));
    // The length is checked before the loop, which bounds how far `value` can grow.
    if (digits.empty() || digits.size() > max_number_digits || digits.front() == '0') return none;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return none;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    auto base = stem.substr(0, open);
    if (base.empty() || text::all_white_space(base)) return none;
    return {base, value};
}

// The set holds folded names only, so a lookup has to fold its name first.
TakenSet taken_from(auto siblings) {
    TakenSet taken;
    taken.reserve(siblings.size());
    for (const auto& s : siblings) taken.insert(fold(s));
    return taken;
}

}  // namespace

// The extension keeps its dot: "archive.tar.gz" gives "archive.tar" and ".gz". A leading dot as in
// ".profile", a dot at the end, or a space after the last dot as in "Mr. Smith" gives no
// extension.
Split split_extension(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {name, {}};
    auto after = name.substr(dot + 1);
    if (after.find(' ') != std::string_view::npos || text::count_chars(after) > max_extension_chars)
        return {name, {}};
    return {name.substr(0, dot), name.substr(dot)};
}

std::string fold(std::string_view name) {
    // Plain ASCII needs no normalization, and the loop gives the same result as the Unicode path
    // without its conversions.
    if (ascii_only(name)) {
        std::string out(name);
        for (auto& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    // Only a text far beyond any name's size can fail; it stays as it is.
    return fold_unicode(name).value_or(std::string(name));
}

bool same_name(std::string_view a, std::string_view b) {
    return a == b || fold(a) == fold(b);
}

// `folded` must already be folded. An ASCII name is compared without building a string, and
// differing sizes settle it because ASCII folding keeps the length. Other names need the full
// fold, since "ß" can equal "ss".
bool folds_to(std::string_view name, std::string_view folded) {
    if (!ascii_only(name)) return fold(name) == folded;
    if (name.size() != folded.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
        if (c != folded[i]) return false;
    }
    return true;
}

// Returns the longest prefix within `limit` bytes that does not split a user-visible character.
// For "x", "e" and a combining accent, 4 bytes in all, a limit of 3 gives "x", as the next
// boundary is at 4. The result is empty if the first cluster is too long or ICU fails.
std::string_view whole_graphemes(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    if (limit == 0) return text.substr(0, 0);
    // A boundary depends only on what precedes it and the character at it, so
    // a prefix reaching one whole character past the limit decides them all.
    limit = std::min<std::size_t>(limit, INT32_MAX - 8);
    // A UTF-8 character has at most four bytes.
    auto window = text.substr(0, std::min(text.size(), limit + 4));

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, UTextCloser> ut(
        utext_openUTF8(nullptr, window.data(), static_cast<int64_t>(window.size()), &status));
    if (U_FAILURE(status)) return text.substr(0, 0);
    std::unique_ptr<UBreakIterator, BreakIteratorCloser> bi(
        ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
    if (U_FAILURE(status)) return text.substr(0, 0);
    ubrk_setUText(bi.get(), ut.get(), &status);
    if (U_FAILURE(status)) return text.substr(0, 0);

    std::size_t end = 0;
    for (int32_t b = ubrk_next(bi.get()); b != UBRK_DONE; b = ubrk_next(bi.get())) {
        if (static_cast<std::size_t>(b) > limit) break;
        end = static_cast<std::size_t>(b);
    }
    return text.substr(0, end);
}

std::optional<std::string> fit_name(std::string_view input, bool whole) {
    // Printable ASCII without slashes or white space at its ends fits as it
    // stands: scans of thousands of camera names take this way.
    if (!input.empty() && input.size() <= fit_bytes && input.front() != ' ' && input.back() != ' ' &&
        input != "." && input != ".." && std::all_of(input.begin(), input.end(), [](char c) {
            return c >= 0x20 && c <= 0x7E && c != '/' && c != '\\';
        }))
        return std::string(input);
    if (!text::valid_utf8(input)) return std::nullopt;
    std::string mapped;
    mapped.reserve(input.size());
    for (std::size_t i = 0; i < input.size();) {
        auto d = text::decode(input, i);
        // Replaced by a visible mark, so the trim below does not remove it and a name of slashes
        // alone does not become empty.
        if (text::is_control(d.cp) || d.cp == '/' || d.cp == '\\')
            mapped.push_back('_');
        else
            mapped.append(input.substr(i, d.len));
        i += d.len;
    }
    auto trimmed = text::trim(mapped);
    if (trimmed.empty() || trimmed == "." || trimmed == "..") return std::nullopt;
    if (trimmed.size() <= fit_bytes) return std::string(trimmed);

    // Composing can shorten the text, as "e" with a combining acute goes from 3 bytes to 2, so the
    // size is measured again before cutting.
    auto candidate = text::nfc(trimmed);
    if (!candidate) return std::nullopt;
    if (candidate->size() > fit_bytes) {
        std::string_view all = *candidate;
        Split parts = whole ? Split{all, {}} : split_extension(all);
        // The extension is kept whole and the stem bears the cut.
        std::size_t room = fit_bytes - parts.extension.size();
        auto stem = text::trim_end(whole_graphemes(parts.stem, room));
        // One cluster longer than the room: cut inside it rather than give up.
        if (stem.empty()) stem = text::trim_end(text::cut_chars(parts.stem, room));
        std::string cut;
        cut.reserve(stem.size() + parts.extension.size());
        cut.append(stem).append(parts.extension);
        *candidate = std::move(cut);
    }
    if (!text::safe_name(*candidate)) return std::nullopt;
    return candidate;
}

// Returns the name itself if nobody has it. Otherwise counting goes on from a number it already
// ends in: "photo (7).jpg" tries "photo (8).jpg" next, while "photo.jpg" starts at 2.
Result<std::string> free(std::string_view name, bool whole, const TakenSet& taken) {
    if (!text::safe_name(name)) return fail(Error::Format);
    if (taken.empty() || !taken.contains(fold(name))) return std::string(name);

    Split parts = whole ? Split{name, {}} : split_extension(name);
    Numbered found = find_number(parts.stem);
    std::uint64_t first = found.number ? std::min(*found.number + 1, max_number) : 2;
    // This range has one number more than there are taken names and each number gives a different
    // candidate, so they cannot all be taken; the loop runs out only if candidates fail
    // `safe_name`.
    std::uint64_t last = first + taken.size();

    for (std::uint64_t n = first; n <= last; ++n) {
        std::string suffix = " (" + std::to_string(n) + ")";
        suffix.append(parts.extension);
        std::size_t room = suffix.size() < max_name_bytes ? max_name_bytes - suffix.size() : 0;
        // A long base is shortened so that the number and the extension remain complete.
        auto base = text::trim_end(text::cut_chars(found.base, room));
        std::string candidate;
        candidate.reserve(base.size() + suffix.size());
        candidate.append(base).append(suffix);
        if (text::safe_name(candidate) && !taken.contains(fold(candidate))) return candidate;
    }
    return fail(Error::Refused);
}

Result<std::string> numbered_name(std::string_view name, std::span<const std::string> siblings,
                                  bool whole) {
    return free(name, whole, taken_from(siblings));
}

Result<std::string> numbered_name(std::string_view name, std::span<const std::string_view> siblings,
                                  bool whole) {
    return free(name, whole, taken_from(siblings));
}

// Tells whether `candidate` could be a numbered sibling of `name`. A number on `name` is ignored
// too, so "photo (3).jpg" matches both "photo.jpg" and "photo (2).jpg", but "photo.jpg" itself
// does not pass.
bool numbered_form(std::string_view candidate, std::string_view name, bool whole) {
    const Split got = whole ? Split{candidate, {}} : split_extension(candidate);
    const Numbered numbered = find_number(got.stem);
    if (!numbered.number) return false;
    const Split wanted = whole ? Split{name, {}} : split_extension(name);
    return same_name(got.extension, wanted.extension) &&
           same_name(numbered.base, find_number(wanted.stem).base);
}

// Names are given out in the order of `wanted`, and one failure fails the whole batch.
Result<std::vector<std::string>> numbered_names(std::span<const std::string> siblings,
                                                std::span<const WantedName> wanted) {
    TakenSet taken = taken_from(siblings);
    std::vector<std::string> out;
    out.reserve(wanted.size());
    for (const auto& w : wanted) {
        auto name = free(w.name, w.folder, taken);
        if (!name) return fail(name.error());
        // Later entries must see this name as taken: with sibling "a", two wishes for "a" become
        // "a (2)" and "a (3)". It is folded before the move below empties it.
        taken.insert(fold(*name));
        out.push_back(std::move(*name));
    }
    return out;
}

}  // namespace kovra_ridez_core::changes::names
