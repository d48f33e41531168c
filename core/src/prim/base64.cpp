#include "prim/base64.hpp"

#include <sodium.h>

#include <cstdint>

namespace kovra_ridez_core::prim {

namespace {

constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;

// 1 when lo <= c <= hi, else 0; no branch and no table, so that keys and
// tokens passing through leave no trace in timing (all values below 2^31).
constexpr std::uint32_t in_range(std::uint32_t c, std::uint32_t lo, std::uint32_t hi) {
    return ((lo - 1 - c) & (c - hi - 1)) >> 31;
}

// The 6-bit value of a base64url character, and whether it is one.
constexpr std::uint32_t char_value(std::uint32_t c, std::uint32_t& valid) {
    std::uint32_t upper = in_range(c, 'A', 'Z');
    std::uint32_t lower = in_range(c, 'a', 'z');
    std::uint32_t digit = in_range(c, '0', '9');
    std::uint32_t dash = in_range(c, '-', '-');
    std::uint32_t under = in_range(c, '_', '_');
    valid = upper | lower | digit | dash | under;
    return ((0u - upper) & (c - 'A')) | ((0u - lower) & (c - 'a' + 26)) |
           ((0u - digit) & (c - '0' + 52)) | ((0u - dash) & 62u) | ((0u - under) & 63u);
}

}  // namespace

std::string base64url(ByteView b) {
    std::string out(sodium_base64_ENCODED_LEN(b.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), b.data(), b.size(), variant);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

std::optional<Bytes> from_base64url(std::string_view text) {
    // The length is not secret; a remainder of 1 cannot be a whole byte.
    if (text.size() % 4 == 1) return std::nullopt;
    Bytes out(text.size() / 4 * 3 + (text.size() % 4 == 0 ? 0 : text.size() % 4 - 1));
    std::uint32_t acc = 0;
    std::uint32_t acc_bits = 0;
    std::uint32_t bad = 0;
    std::size_t n = 0;
    // Reads the whole text whatever it holds and decides once at the end.
    for (char ch : text) {
        std::uint32_t valid;
        std::uint32_t v = char_value(static_cast<unsigned char>(ch), valid);
        bad |= valid ^ 1u;
        acc = (acc << 6) | (v & 63u);
        acc_bits += 6;
        if (acc_bits >= 8) {
            acc_bits -= 8;
            out[n++] = static_cast<std::uint8_t>(acc >> acc_bits);
        }
    }
    // Canonical form: the bits left over in the last character are zero.
    std::uint32_t leftover = acc & ((1u << acc_bits) - 1u);
    bad |= (0u - leftover) >> 31;
    if (bad != 0) {
        sodium_memzero(out.data(), out.size());
        return std::nullopt;
    }
    return out;
}

}  // namespace kovra_ridez_core::prim
