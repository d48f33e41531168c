#include "photometa/text.hpp"

#include <unicode/uchar.h>

namespace ridez_desktop::photometa::text {
namespace {

// What a lead byte asks of the sequence it starts: its length (0 for a byte
// that starts none) and the range of its second byte.
struct Lead {
    std::size_t n = 0;
    std::uint8_t lo = 0x80, hi = 0xbf;
};

Lead lead(std::uint8_t c) {
    if (c < 0x80) return {1};
    if (c >= 0xc2 && c <= 0xdf) return {2};
    if (c >= 0xe0 && c <= 0xef)
        return {3, std::uint8_t(c == 0xe0 ? 0xa0 : 0x80), std::uint8_t(c == 0xed ? 0x9f : 0xbf)};
    if (c >= 0xf0 && c <= 0xf4)
        return {4, std::uint8_t(c == 0xf0 ? 0x90 : 0x80), std::uint8_t(c == 0xf4 ? 0x8f : 0xbf)};
    return {};
}

// How many bytes at `i` continue the sequence its lead byte starts (at least 1).
std::size_t run_at(kovra_ridez_core::ByteView b, std::size_t i, const Lead& l) {
    std::size_t k = 1;
    for (; k < l.n && i + k < b.size(); ++k) {
        std::uint8_t d = b[i + k];
        if (d < (k == 1 ? l.lo : 0x80) || d > (k == 1 ? l.hi : 0xbf)) break;
    }
    return k;
}

// The code point at `i` of valid UTF-8 and its length.
char32_t decode(std::string_view s, std::size_t i, std::size_t& len) {
    auto c = static_cast<std::uint8_t>(s[i]);
    if (c < 0x80 || i + 1 >= s.size()) {
        len = 1;
        return c;
    }
    len = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
    if (i + len > s.size()) {
        len = 1;
        return c;
    }
    char32_t cp = c & (0x7f >> len);
    for (std::size_t k = 1; k < len; ++k)
        cp = (cp << 6) | (static_cast<std::uint8_t>(s[i + k]) & 0x3f);
    return cp;
}

// Start of the code point that ends just before `pos`.
std::size_t back(std::string_view s, std::size_t pos) {
    std::size_t i = pos - 1;
    while (i > 0 && (static_cast<std::uint8_t>(s[i]) & 0xc0) == 0x80 && pos - i < 4) --i;
    return i;
}

bool space(char32_t c) {
    return u_isUWhiteSpace(static_cast<UChar32>(c));
}

}  // namespace

std::string utf8_lossy(kovra_ridez_core::ByteView b) {
    std::string out;
    out.reserve(b.size());
    for (std::size_t i = 0; i < b.size();) {
        const Lead l = lead(b[i]);
        const std::size_t run = l.n ? run_at(b, i, l) : 1;
        if (run == l.n) {
            out.append(reinterpret_cast<const char*>(b.data() + i), run);
        } else {
            out.append("\xef\xbf\xbd");  // one for the maximal invalid part
        }
        i += run;
    }
    return out;
}

bool valid_utf8(kovra_ridez_core::ByteView b) {
    for (std::size_t i = 0; i < b.size();) {
        const Lead l = lead(b[i]);
        if (l.n == 0 || run_at(b, i, l) != l.n) return false;
        i += l.n;
    }
    return true;
}

std::string_view trim_start(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t len;
        if (!space(decode(s, i, len))) break;
        i += len;
    }
    return s.substr(i);
}

std::string_view trim(std::string_view s) {
    s = trim_start(s);
    std::size_t end = s.size();
    while (end > 0) {
        std::size_t start = back(s, end), len;
        if (!space(decode(s, start, len))) break;
        end = start;
    }
    return s.substr(0, end);
}

bool alnum_before(std::string_view s, std::size_t pos) {
    if (pos == 0) return false;
    std::size_t start = back(s, pos), len;
    auto c = static_cast<UChar32>(decode(s, start, len));
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    auto kind = u_charType(c);
    return kind == U_DECIMAL_DIGIT_NUMBER || kind == U_LETTER_NUMBER || kind == U_OTHER_NUMBER;
}

}  // namespace ridez_desktop::photometa::text
