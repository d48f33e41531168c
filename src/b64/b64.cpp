/*
 * Converts bytes to text and back with free functions that share no state. Decoding to a fixed
 * length goes through `decode` and then `decode_exact`, which does the size check and the wiping.
 * The UUID pair stands apart: one direction parses the digits by hand, the other cuts up what
 * `hex` gives.
 */
#include "b64/b64.hpp"

#include <algorithm>

#include "prim/base64.hpp"
#include "secret.hpp"

namespace ridez_desktop::b64 {

namespace core = kovra_ridez_core;

std::string encode(ByteView bytes) {
    return core::prim::base64url(bytes);
}

std::optional<Bytes> decode(std::string_view text) {
    return core::prim::from_base64url(text);
}

bool decode_exact(std::string_view text, std::span<std::uint8_t> out) {
    auto bytes = decode(text);
    if (!bytes) return false;
    // On a size mismatch `out` stays untouched. The temporary copy is wiped either way, since it
    // may hold a key.
    bool fits = bytes->size() == out.size();
    if (fits) std::copy(bytes->begin(), bytes->end(), out.begin());
    core::wipe(bytes->data(), bytes->size());
    return fits;
}

std::optional<Id> id(std::string_view text) {
    Id out{};
    if (!decode_exact(text, out) || core::is_zero(out)) return std::nullopt;
    return out;
}

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<Id> account_id(std::string_view text) {
    // Exactly five groups of 8, 4, 4, 4 and 12 characters: this refuses braces,
    // prefixes, white space, stray hyphens and the form without hyphens.
    constexpr std::size_t groups[] = {8, 4, 4, 4, 12};
    std::string digits;
    std::size_t pos = 0;
    for (std::size_t g = 0; g < 5; ++g) {
        // The last group takes all the remaining text, so an extra hyphen there either breaks the
        // length of 12 or fails below as a digit.
        std::size_t end = g < 4 ? text.find('-', pos) : text.size();
        if (end == std::string_view::npos || end - pos != groups[g]) return std::nullopt;
        digits.append(text.substr(pos, end - pos));
        pos = end + 1;
    }
    Id out{};
    // The group lengths add up to 32 characters, so the highest index read is 2 * 15 + 1 = 31.
    for (std::size_t i = 0; i < out.size(); ++i) {
        int hi = hex_digit(digits[2 * i]);
        int lo = hex_digit(digits[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    if (core::is_zero(out)) return std::nullopt;
    return out;
}

std::string uuid(const Id& bytes) {
    std::string h = hex(bytes);
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
           "-" + h.substr(20, 12);
}

std::string hex(ByteView bytes) {
    return core::to_hex(bytes);
}

}  // namespace ridez_desktop::b64
