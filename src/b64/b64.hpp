// The text forms of bytes used across the program: unpadded base64url for
// identifiers, keys, tokens and sealed blobs; UUID text for accounts; plain
// lower-case hex for names of local files. Decoders give nothing for any text
// they do not accept, never a reason.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bytes.hpp"

namespace ridez_desktop::b64 {

using kovra_ridez_core::Bytes;
using kovra_ridez_core::ByteView;
using kovra_ridez_core::Id;

std::string encode(ByteView bytes);

// Strict: only the base64url alphabet, no "=", no white space, canonical
// trailing bits.
std::optional<Bytes> decode(std::string_view text);

// Exactly 16 bytes, not all zero.
std::optional<Id> id(std::string_view text);

// Decodes into `out` when the text holds exactly `out.size()` bytes. The
// decoded bytes of a text of another length are wiped, never handed out.
bool decode_exact(std::string_view text, std::span<std::uint8_t> out);

// Exactly N bytes (keys, tokens: N = 32); all zero is accepted.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> array(std::string_view text) {
    std::array<std::uint8_t, N> out{};
    if (!decode_exact(text, out)) return std::nullopt;
    return out;
}

// UUID text (8-4-4-4-12 hex digits, either case), not all zero.
std::optional<Id> account_id(std::string_view text);

// UUID text in lower case of any 16 bytes; no version or variant bits are set.
std::string uuid(const Id& bytes);

// Two lower-case hex digits per byte, no separators.
std::string hex(ByteView bytes);

}  // namespace ridez_desktop::b64
