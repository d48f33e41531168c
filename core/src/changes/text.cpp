/*
 * Walks UTF-8 byte by byte and leaves normalization and the white space property to ICU. Nearly
 * everything rests on decode(): the checks stop at the first character that is ill-formed or not
 * allowed, while counting steps over bad bytes one at a time. Trimming and cutting return views
 * into the caller's text, so that text must outlive them; normalization returns a new string.
 */
#include "changes/text.hpp"

#include <climits>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace kovra_ridez_core::changes::text {

namespace {

// True for bytes of the form 10xxxxxx, 0x80 to 0xBF, which never start a character.
constexpr bool continuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// ICU indexes UTF-16 with 32-bit integers; larger texts are never names.
constexpr std::size_t max_icu_bytes = INT32_MAX / 4;

// The normalizer belongs to ICU and is not freed here. Ill-formed input is no failure: fromUTF8
// turns it into U+FFFD, so callers who care must check validity first.
std::optional<std::string> normalize(const icu::Normalizer2* (*instance)(UErrorCode&),
                                     std::string_view s) {
    if (s.size() > max_icu_bytes) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* norm = instance(status);
    if (U_FAILURE(status)) return std::nullopt;
    auto src = icu::UnicodeString::fromUTF8(
        icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
    icu::UnicodeString out = norm->normalize(src, status);
    if (U_FAILURE(status)) return std::nullopt;
    std::string result;
    out.toUTF8String(result);
    return result;
}

}  // namespace

// `at` must be less than the size of `s`. As an example, E2 82 AC starts with 2, then gives (2 <<
// 6) | 2 = 0x82 and (0x82 << 6) | 0x2C = 0x20AC, with length 3.
Decoded decode(std::string_view s, std::size_t at) {
    const auto b0 = static_cast<unsigned char>(s[at]);
    if (b0 < 0x80) return {b0, 1, true};
    std::size_t len;
    char32_t cp;
    char32_t min;
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return {0xFFFD, 1, false};
    }
    // A character cut off by the end gives length 1, not the rest of the text, so the walk looks
    // at each following byte again.
    if (s.size() - at < len) return {0xFFFD, 1, false};
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[at + i]);
        if (!continuation(b)) return {0xFFFD, 1, false};
        cp = (cp << 6) | (b & 0x3F);
    }
    // `min` catches overlong forms: E0 80 80 decodes to 0, below 0x800. Surrogates and values
    // above U+10FFFF are not characters either.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1, false};
    return {cp, len, true};
}

bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        auto d = decode(s, i);
        if (!d.ok) return false;
        i += d.len;
    }
    return true;
}

bool plain_text(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        auto d = decode(s, i);
        if (!d.ok || is_control(d.cp)) return false;
        i += d.len;
    }
    return true;
}

std::size_t count_chars(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); i += decode(s, i).len) ++n;
    return n;
}

bool is_white_space(char32_t c) {
    return u_isUWhiteSpace(static_cast<UChar32>(c));
}

// True for an empty text too.
bool all_white_space(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        auto d = decode(s, i);
        if (!d.ok || !is_white_space(d.cp)) return false;
        i += d.len;
    }
    return true;
}

std::string_view trim_end(std::string_view s) {
    while (!s.empty()) {
        // Steps back over at most three continuation bytes to where the last character may start.
        // For a space followed by a stray 0x80 it lands on the space, whose length 1 does not
        // reach the end, so nothing is trimmed.
        std::size_t start = s.size() - 1;
        while (start > 0 && s.size() - start < 4 &&
               continuation(static_cast<unsigned char>(s[start])))
            --start;
        auto d = decode(s, start);
        // A stray byte at the end is not white space; stop there.
        if (!d.ok || start + d.len != s.size() || !is_white_space(d.cp)) break;
        s.remove_suffix(d.len);
    }
    return s;
}

std::string_view trim(std::string_view s) {
    while (!s.empty()) {
        auto d = decode(s, 0);
        if (!d.ok || !is_white_space(d.cp)) break;
        s.remove_prefix(d.len);
    }
    return trim_end(s);
}

std::string_view cut_chars(std::string_view s, std::size_t room) {
    if (s.size() <= room) return s;
    // The text is longer than `room`, so s[end] exists. With 61 C3 A9 and room 2, s[2] is a
    // continuation byte and end drops to 1, leaving just "a".
    std::size_t end = room;
    while (end > 0 && continuation(static_cast<unsigned char>(s[end]))) --end;
    return s.substr(0, end);
}

std::optional<std::string> nfc(std::string_view s) {
    return normalize(&icu::Normalizer2::getNFCInstance, s);
}

std::optional<std::string> nfd(std::string_view s) {
    return normalize(&icu::Normalizer2::getNFDInstance, s);
}

bool safe_name(std::string_view name) {
    if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
    for (std::size_t i = 0; i < name.size();) {
        auto d = decode(name, i);
        if (!d.ok || is_control(d.cp) || d.cp == '/' || d.cp == '\\') return false;
        i += d.len;
    }
    return true;
}

}  // namespace kovra_ridez_core::changes::text
