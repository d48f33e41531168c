// The content MAC of a file version: HMAC-SHA256, under a key derived from the
// content key, of the SHA-256 digest of the whole plain content. The version
// manifest stores it; the stream reader checks it at the end of a download.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "bytes.hpp"
#include "error.hpp"
#include "prim/hash.hpp"
#include "secret.hpp"

namespace kovra_ridez_core::manifest {

// HKDF info of the content-MAC key (23 bytes).
inline constexpr std::string_view content_mac_label = "kovra ridez content mac";

using ContentMac = std::array<std::uint8_t, 32>;

// The content-MAC key of a content key.
Key content_mac_key(const Key& content_key);

// Derives the MAC key and wipes it before returning.
ContentMac content_mac(const Key& content_key, const prim::Digest& digest);
ContentMac content_mac_with(const Key& mac_key, const prim::Digest& digest);
// Constant-time compare; any difference (also in length) is `Verify`.
Result<void> check_content_mac(const Key& mac_key, const prim::Digest& digest, ByteView expected);

}  // namespace kovra_ridez_core::manifest
