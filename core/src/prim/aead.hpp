// XChaCha20-Poly1305 (24-byte nonce) and ChaCha20-Poly1305 (IETF, 12-byte
// nonce), detached 16-byte tags, in place or into a separate buffer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include <openssl/types.h>

#include "bytes.hpp"
#include "secret.hpp"

namespace kovra_ridez_core::prim {

inline constexpr std::size_t xnonce_size = 24;
inline constexpr std::size_t tag_size = 16;
using XNonce = std::array<std::uint8_t, xnonce_size>;
using Tag = std::array<std::uint8_t, tag_size>;

// Encrypts `buf` in place and returns the tag; nothing for a nonce of the
// wrong size (`buf` untouched) or a cipher that refuses (`buf` wiped).
std::optional<Tag> xchacha_seal_in_place(const Key& key, ByteView nonce, ByteView aad,
                                         std::span<std::uint8_t> buf);
// Decrypts `buf` in place; false on a tag mismatch (then `buf` is wiped).
bool xchacha_open_in_place(const Key& key, ByteView nonce, ByteView aad,
                           std::span<std::uint8_t> buf, ByteView tag);
// The same from `in` into `out`, either the same memory or apart, which
// spares long buffers a copy. An `out` of another size than `in` is refused
// (nothing, or false) and left untouched.
std::optional<Tag> xchacha_seal_to(const Key& key, ByteView nonce, ByteView aad, ByteView in,
                                   std::span<std::uint8_t> out);
bool xchacha_open_to(const Key& key, ByteView nonce, ByteView aad, ByteView in,
                     std::span<std::uint8_t> out, ByteView tag);

// XChaCha20-Poly1305 fed in pieces of any size, in order, so that a long
// text can be worked on (hashed, say) piece by piece while it is still in
// cache. Opening, whatever `update` writes is unauthenticated until `finish`
// returns true; on false the caller must wipe and drop all of it. Runs on
// OpenSSL; destroying it wipes the key schedule.
class XChachaCipher {
  public:
    enum class Mode { seal, open };

    XChachaCipher(const Key& key, ByteView nonce, ByteView aad, Mode mode);
    ~XChachaCipher();
    XChachaCipher(const XChachaCipher&) = delete;
    XChachaCipher& operator=(const XChachaCipher&) = delete;

    // False when it could not be set up (no memory, a nonce or aad of the
    // wrong size); the one-call functions above then still work.
    bool ready() const noexcept { return ready_; }
    // Opening: the tag `finish` checks against; set before then.
    bool set_tag(ByteView tag);
    // `out` is as long as `in` (at most 1 GiB) and either the same memory or
    // apart.
    bool update(ByteView in, std::span<std::uint8_t> out);
    // Sealing: computes the tag. Opening: checks the tag set before.
    bool finish();
    // Sealing, after `finish`.
    bool get_tag(Tag& tag);

  private:
    EVP_CIPHER_CTX* ctx_;
    bool ready_ = false;
};

// ciphertext || tag
Bytes xchacha_seal(const Key& key, ByteView nonce, ByteView aad, ByteView plain);
// `sealed` is ciphertext || tag; false on a mismatch or a short input.
bool xchacha_open(const Key& key, ByteView nonce, ByteView aad, ByteView sealed,
                  SecretBytes& plain);

// IETF ChaCha20-Poly1305 with a 12-byte nonce (HPKE's AEAD 0x0003).
Bytes chacha_seal(ByteView key, ByteView nonce12, ByteView aad, ByteView plain);
bool chacha_open(ByteView key, ByteView nonce12, ByteView aad, ByteView sealed, SecretBytes& plain);

}  // namespace kovra_ridez_core::prim
