// The sealed notice: a notice body from one account, signed by its identity
// and sealed with HPKE (X-Wing) to one recipient's notify card. Recipient and
// key generation are bound by the HPKE info, the signature and (the
// generation) the associated data; the plaintext is padded to a multiple of
// 256 bytes so that its size says little.
//
//   "QELB" | 1 | generation (4) | encapsulated key (1120) | ciphertext of P + tag (16)
//   P: sender (16) | sent_ms (8) | batch (16) | seq (4) | B (2) | body (B) | signature (64) | zeros
#pragma once

#include <cstddef>
#include <cstdint>

#include "bytes.hpp"
#include "error.hpp"
#include "manifest.hpp"
#include "notify/body.hpp"
#include "notify/key.hpp"

namespace kovra_ridez_core::notify {

inline constexpr std::size_t prefix_size = 9;
inline constexpr std::size_t header_size = 46;
inline constexpr std::size_t notice_signature_size = 64;
// Prefix, encapsulated key and tag around the plaintext.
inline constexpr std::size_t sealed_overhead = 1145;
inline constexpr std::size_t plain_block = 256;
inline constexpr std::size_t max_plain = 1024;
inline constexpr std::size_t max_header_and_body = 960;

// The bytes signed by the sender and checked by the recipient: label,
// recipient account, generation (big-endian), then header and body.
Bytes signed_message(const Id& recipient, std::uint32_t generation, ByteView header_and_body);

// The 33-byte HPKE info: label, recipient account, generation (big-endian).
Bytes sealing_info(const Id& recipient, std::uint32_t generation);

// The sealed notice to the holder of `card` (accepted by `key::check_card`).
// Without a signer the notice is unsigned: sender and signature are zeros.
// Format: a zero card account, batch or generation, seq 0 or below, a body
// that does not encode, or a card key that is not an X-Wing key. Random: no
// randomness for the encapsulation. Nothing is produced on failure and the
// plaintext is wiped.
Result<Bytes> seal(const manifest::SigningIdentity* signer, const Id& sender,
                   const NotifyCard& card, const NoticeBody& body, const Id& batch,
                   std::int32_t seq, std::uint64_t sent_ms);

// `seal`, signed; the program's only way to seal a notice. Format besides:
// an all-zero sender, or a body kind of code 20 to 29, which only ever
// arrive from the server.
Result<Bytes> seal_notice(const manifest::SigningIdentity& signer, const Id& sender,
                          const NotifyCard& card, const NoticeBody& body, const Id& batch,
                          std::int32_t seq, std::uint64_t sent_ms);

}  // namespace kovra_ridez_core::notify
