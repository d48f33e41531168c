/*
 * Seals and opens data with XChaCha20-Poly1305 and plain ChaCha20-Poly1305, using OpenSSL for long
 * buffers and libsodium for the rest. xchacha_seal_to and xchacha_open_to make that choice, and
 * the in-place forms hand them one buffer as both input and output. Both libraries compute the
 * same cipher, so either opens what the other sealed. XChachaCipher wraps the OpenSSL side and
 * expects an order: construct, set_tag when opening, update, finish, then get_tag when sealing.
 * The functions that keep the tag behind the ciphertext call libsodium directly.
 */
#include "prim/aead.hpp"

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>

namespace kovra_ridez_core::prim {

namespace {

// Long buffers (file chunks) go through OpenSSL, whose vectorised ChaCha20 and
// Poly1305 run about three times as fast as libsodium's; short ones stay with
// libsodium, where OpenSSL's per-call set-up would cost more than it saves.
constexpr std::size_t bulk_min = 16 * 1024;
constexpr std::size_t bulk_max = std::size_t{1} << 30;  // OpenSSL counts in int

// Both limits are inclusive, so 16,384 bytes go to OpenSSL and 16,383 do not. The associated data
// has only the upper limit, as its length is cast to int as well.
bool bulk_fits(ByteView aad, ByteView buf) {
    return buf.size() >= bulk_min && buf.size() <= bulk_max && aad.size() <= bulk_max;
}

// libsodium declares the text pointers non-null even for empty texts, and an
// empty span may hold none.
template <class T>
T* text_ptr(std::span<T> b, std::uint8_t& spare) {
    // The spare byte only supplies a valid address; with a length of zero it is neither read nor
    // written. It must outlive the library call, so callers pass a local.
    return b.empty() ? &spare : b.data();
}

}  // namespace

// XChaCha20-Poly1305 is the IETF ChaCha20-Poly1305 under the HChaCha20 subkey
// of the key and the first 16 nonce bytes, with four zero bytes and the last
// eight nonce bytes as its nonce.
XChachaCipher::XChachaCipher(const Key& key, ByteView nonce, ByteView aad, Mode mode)
    : ctx_(EVP_CIPHER_CTX_new()) {
    // A constructor has no return value to report failure with, so callers ask ready(), and the
    // other methods test the same flag.
    if (ctx_ == nullptr || nonce.size() != xnonce_size || aad.size() > bulk_max) return;
    Key subkey;
    crypto_core_hchacha20(subkey.data(), nonce.data(), key.data(), nullptr);
    std::array<std::uint8_t, 12> iv{};
    std::copy_n(nonce.begin() + 16, 8, iv.begin() + 4);
    int n = 0;
    // Associated data goes in through an update with no output buffer, and it has to precede all
    // text.
    ready_ = EVP_CipherInit_ex(ctx_, EVP_chacha20_poly1305(), nullptr, subkey.data(), iv.data(),
                               mode == Mode::seal ? 1 : 0) == 1 &&
             (aad.empty() ||
              EVP_CipherUpdate(ctx_, nullptr, &n, aad.data(), static_cast<int>(aad.size())) == 1);
}

// OpenSSL accepts a null context here, so a failed allocation needs no special case.
XChachaCipher::~XChachaCipher() {
    EVP_CIPHER_CTX_free(ctx_);
}

// Needed before finish when opening, since finish compares against this tag. The cast only
// satisfies OpenSSL's signature; the tag is not changed.
bool XChachaCipher::set_tag(ByteView tag) {
    return ready_ && tag.size() == tag_size &&
           EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tag.size()),
                               const_cast<std::uint8_t*>(tag.data())) == 1;
}

// May be called repeatedly, each piece continuing the stream where the last one ended. When
// opening, the bytes written are unverified until finish returns true, so they must not be used
// before that. Empty input succeeds without reaching OpenSSL.
bool XChachaCipher::update(ByteView in, std::span<std::uint8_t> out) {
    if (!ready_ || in.size() != out.size() || in.size() > bulk_max) return false;
    if (in.empty()) return true;
    int n = 0;
    return EVP_CipherUpdate(ctx_, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
           static_cast<std::size_t>(n) == in.size();
}

// When opening, this is where the tag is checked. A stream cipher has no bytes left to flush, so
// the array merely gives OpenSSL somewhere to point.
bool XChachaCipher::finish() {
    std::array<std::uint8_t, tag_size> none{};
    int n = 0;
    return ready_ && EVP_CipherFinal_ex(ctx_, none.data(), &n) == 1;
}

// The tag exists only after finish has succeeded on a sealing cipher.
bool XChachaCipher::get_tag(Tag& tag) {
    return ready_ && EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_GET_TAG, tag_size, tag.data()) == 1;
}

std::optional<Tag> xchacha_seal_to(const Key& key, ByteView nonce, ByteView aad, ByteView in,
                                   std::span<std::uint8_t> out) {
    if (nonce.size() != xnonce_size || out.size() != in.size()) return std::nullopt;
    Tag tag;
    if (bulk_fits(aad, in)) {
        XChachaCipher cipher(key, nonce, aad, XChachaCipher::Mode::seal);
        // If the set-up failed, nothing has been written to the output yet, so libsodium can still
        // do the whole job. Once update has run there is no such way back, because in place the
        // input may already be overwritten.
        if (cipher.ready()) {
            if (cipher.update(in, out) && cipher.finish() && cipher.get_tag(tag)) return tag;
            // Half sealed with no tag to give: nothing of it may go out.
            wipe(out.data(), out.size());
            return std::nullopt;
        }
    }
    std::uint8_t spare_in = 0, spare_out = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt_detached(
        text_ptr(out, spare_out), tag.data(), nullptr, text_ptr(in, spare_in), in.size(),
        aad.data(), aad.size(), nullptr, nonce.data(), key.data());
    return tag;
}

// On a failed tag the output is wiped. In place, that output is also the ciphertext, so a caller
// who wants to try another key must keep a copy of it. Wrong sizes return false before anything is
// touched.
bool xchacha_open_to(const Key& key, ByteView nonce, ByteView aad, ByteView in,
                     std::span<std::uint8_t> out, ByteView tag) {
    if (tag.size() != tag_size || nonce.size() != xnonce_size || out.size() != in.size())
        return false;
    if (bulk_fits(aad, in)) {
        XChachaCipher cipher(key, nonce, aad, XChachaCipher::Mode::open);
        // A refused set_tag also falls through to libsodium, since the text has not been touched
        // by then.
        if (cipher.ready() && cipher.set_tag(tag)) {
            if (cipher.update(in, out) && cipher.finish()) return true;
            // OpenSSL decrypts before it checks the tag, so the output already holds unverified
            // plain text at this point.
            wipe(out.data(), out.size());
            return false;
        }
    }
    std::uint8_t spare_in = 0, spare_out = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt_detached(
            text_ptr(out, spare_out), nullptr, text_ptr(in, spare_in), in.size(), tag.data(),
            aad.data(), aad.size(), nonce.data(), key.data()) != 0) {
        wipe(out.data(), out.size());
        return false;
    }
    return true;
}

std::optional<Tag> xchacha_seal_in_place(const Key& key, ByteView nonce, ByteView aad,
                                         std::span<std::uint8_t> buf) {
    // Input and output are exactly the same range, which both libraries allow; ranges that overlap
    // only in part would not do.
    return xchacha_seal_to(key, nonce, aad, buf, buf);
}

bool xchacha_open_in_place(const Key& key, ByteView nonce, ByteView aad,
                           std::span<std::uint8_t> buf, ByteView tag) {
    return xchacha_open_to(key, nonce, aad, buf, buf, tag);
}

Bytes xchacha_seal(const Key& key, ByteView nonce, ByteView aad, ByteView plain) {
    // The tag follows the ciphertext, so 100 plain bytes become 116. The size is known beforehand,
    // and the count the library reports is not needed.
    Bytes out(plain.size() + tag_size);
    unsigned long long n = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), &n, plain.data(), plain.size(),
                                               aad.data(), aad.size(), nullptr, nonce.data(),
                                               key.data());
    return out;
}

bool xchacha_open(const Key& key, ByteView nonce, ByteView aad, ByteView sealed,
                  SecretBytes& plain) {
    // Without the lower bound the subtraction below would wrap around. Exactly 16 bytes is valid
    // and opens to an empty text. A refusal here leaves plain as it was, while a failed tag
    // empties it.
    if (sealed.size() < tag_size || nonce.size() != xnonce_size) return false;
    plain.assign(sealed.size() - tag_size, 0);
    unsigned long long n = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &n, nullptr, sealed.data(),
                                                   sealed.size(), aad.data(), aad.size(),
                                                   nonce.data(), key.data()) != 0) {
        wipe(plain.data(), plain.size());
        plain.clear();
        return false;
    }
    return true;
}

// Takes the 12-byte nonce as it is, with no subkey step, so its output does not open with
// xchacha_open.
Bytes chacha_seal(ByteView key, ByteView nonce12, ByteView aad, ByteView plain) {
    Bytes out(plain.size() + tag_size);
    unsigned long long n = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), &n, plain.data(), plain.size(),
                                              aad.data(), aad.size(), nullptr, nonce12.data(),
                                              key.data());
    return out;
}

bool chacha_open(ByteView key, ByteView nonce12, ByteView aad, ByteView sealed,
                 SecretBytes& plain) {
    // Key and nonce arrive as plain views, and libsodium reads 32 and 12 bytes from them without
    // being told their lengths.
    if (sealed.size() < tag_size || key.size() != 32 || nonce12.size() != 12) return false;
    plain.assign(sealed.size() - tag_size, 0);
    unsigned long long n = 0;
    if (crypto_aead_chacha20poly1305_ietf_decrypt(plain.data(), &n, nullptr, sealed.data(),
                                                  sealed.size(), aad.data(), aad.size(),
                                                  nonce12.data(), key.data()) != 0) {
        // Wiping comes before clear, which only sets the length to zero and leaves the bytes in
        // the buffer.
        wipe(plain.data(), plain.size());
        plain.clear();
        return false;
    }
    return true;
}

}  // namespace kovra_ridez_core::prim
