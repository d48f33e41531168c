// Signed API requests: every request to the server carries an Ed25519
// signature by the sending device over a canonical text of the request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "bytes.hpp"
#include "error.hpp"
#include "manifest.hpp"

namespace kovra_ridez_core::request {

// The longest path, query included, that a request signs.
inline constexpr std::size_t max_path = 2048;

// What goes into the "X-QEL-Nonce" and "X-QEL-Signature" headers.
struct Signed {
    std::string nonce;      // 16 random bytes, unpadded base64url
    std::string signature;  // 64 bytes, unpadded base64url
};

// The seven lines label, method, path, time, nonce, SHA-256 of the body and
// of the assertion, joined by line feeds. `Format` when the method, path,
// nonce or assertion is outside its accepted characters or lengths.
Result<std::string> message(std::string_view method, std::string_view path, std::uint64_t time,
                            std::string_view nonce, ByteView body, std::string_view assertion);

// Draws a nonce and signs the message; `Random` or `Format`.
Result<Signed> sign(const manifest::SigningIdentity& device, std::string_view method,
                    std::string_view path, std::uint64_t time, ByteView body,
                    std::string_view assertion);

// Lower-case hex of a 32-byte digest.
std::string hex(std::span<const std::uint8_t, 32> digest);

}  // namespace kovra_ridez_core::request
