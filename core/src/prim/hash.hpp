// SHA-256, HMAC-SHA256 and HKDF-SHA256 (RFC 5869).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include <openssl/types.h>
#include <sodium.h>

#include "bytes.hpp"
#include "secret.hpp"

namespace kovra_ridez_core::prim {

using Digest = std::array<std::uint8_t, 32>;

// Incremental SHA-256 on OpenSSL, whose SHA extensions code runs about four
// times faster than libsodium's portable one: whole file contents pass
// through here.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256& other);
    Sha256& operator=(const Sha256& other);
    void update(ByteView b);
    Digest finish();

  private:
    EVP_MD_CTX* ctx_;
};

Digest sha256(ByteView b);

class HmacSha256 {
  public:
    explicit HmacSha256(ByteView key) {
        static const std::uint8_t none = 0;  // libsodium wants a pointer even for an empty key
        crypto_auth_hmacsha256_init(&state_, key.empty() ? &none : key.data(), key.size());
    }
    ~HmacSha256() { wipe(&state_, sizeof state_); }
    HmacSha256(const HmacSha256&) = delete;
    HmacSha256& operator=(const HmacSha256&) = delete;
    void update(ByteView b) {
        if (!b.empty()) crypto_auth_hmacsha256_update(&state_, b.data(), b.size());
    }
    Digest finish() {
        Digest d;
        crypto_auth_hmacsha256_final(&state_, d.data());
        return d;
    }

  private:
    crypto_auth_hmacsha256_state state_;
};

Digest hmac_sha256(ByteView key, ByteView msg);

// HKDF-Extract; no salt means 32 zero bytes.
Key hkdf_extract(std::optional<ByteView> salt, ByteView ikm);
// HKDF gives at most 255 blocks of one digest.
inline constexpr std::size_t hkdf_max_output = 255 * 32;

// HKDF-Expand to `out.size()` bytes; false, with `out` untouched, for more
// than `hkdf_max_output` bytes.
[[nodiscard]] bool hkdf_expand(const Key& prk, ByteView info, std::span<std::uint8_t> out);
// Extract then expand; intermediate keys are wiped. False as above.
[[nodiscard]] bool hkdf(std::optional<ByteView> salt, ByteView ikm, ByteView info,
                        std::span<std::uint8_t> out);

// Outputs of a fixed size (keys, nonces) are checked when compiling.
template <std::size_t N>
requires(N != std::dynamic_extent) void hkdf_expand(const Key& prk, ByteView info,
                                                    std::span<std::uint8_t, N> out) {
    static_assert(N <= hkdf_max_output);
    [[maybe_unused]] const bool ok = hkdf_expand(prk, info, std::span<std::uint8_t>(out));
}
template <std::size_t N>
requires(N != std::dynamic_extent) void hkdf(std::optional<ByteView> salt, ByteView ikm,
                                             ByteView info, std::span<std::uint8_t, N> out) {
    static_assert(N <= hkdf_max_output);
    [[maybe_unused]] const bool ok = hkdf(salt, ikm, info, std::span<std::uint8_t>(out));
}

}  // namespace kovra_ridez_core::prim
