// UTF-8 helpers for names and other texts: decoding, character classes,
// trimming and cuts that never split a character.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kovra_ridez_core::changes::text {

// One decoded character. An ill-formed sequence decodes as a single byte with
// `ok` false, so every walk over arbitrary bytes advances and ends.
struct Decoded {
    char32_t cp = 0;
    std::size_t len = 1;
    bool ok = false;
};

Decoded decode(std::string_view s, std::size_t at);
bool valid_utf8(std::string_view s);
std::size_t count_chars(std::string_view s);
// Valid UTF-8 without a control character.
bool plain_text(std::string_view s);

// U+0000..U+001F and U+007F..U+009F.
constexpr bool is_control(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}
// The Unicode White_Space property.
bool is_white_space(char32_t c);
bool all_white_space(std::string_view s);

std::string_view trim(std::string_view s);
std::string_view trim_end(std::string_view s);

// The longest prefix of at most `room` bytes that ends on a character boundary.
std::string_view cut_chars(std::string_view s, std::size_t room);

// Canonical composition and decomposition; none when the text is too large for
// the Unicode library or it fails.
std::optional<std::string> nfc(std::string_view s);
std::optional<std::string> nfd(std::string_view s);

// A name the drive accepts: 1 to 255 bytes of UTF-8, not "." or "..", no
// control character, '/' or '\'.
bool safe_name(std::string_view name);

}  // namespace kovra_ridez_core::changes::text
