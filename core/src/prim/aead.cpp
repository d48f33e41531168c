#include "prim/aead.hpp"

#include <sodium.h>

namespace kovra_ridez_core::prim {

Tag xchacha_seal_in_place(const Key& key, ByteView nonce, ByteView aad,
                          std::span<std::uint8_t> buf) {
    Tag tag;
    crypto_aead_xchacha20poly1305_ietf_encrypt_detached(buf.data(), tag.data(), nullptr, buf.data(),
                                                        buf.size(), aad.data(), aad.size(), nullptr,
                                                        nonce.data(), key.data());
    return tag;
}

bool xchacha_open_in_place(const Key& key, ByteView nonce, ByteView aad,
                           std::span<std::uint8_t> buf, ByteView tag) {
    if (tag.size() != tag_size || nonce.size() != xnonce_size) return false;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt_detached(
            buf.data(), nullptr, buf.data(), buf.size(), tag.data(), aad.data(), aad.size(),
            nonce.data(), key.data()) != 0) {
        wipe(buf.data(), buf.size());
        return false;
    }
    return true;
}

Bytes xchacha_seal(const Key& key, ByteView nonce, ByteView aad, ByteView plain) {
    Bytes out(plain.size() + tag_size);
    unsigned long long n = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), &n, plain.data(), plain.size(),
                                               aad.data(), aad.size(), nullptr, nonce.data(),
                                               key.data());
    return out;
}

bool xchacha_open(const Key& key, ByteView nonce, ByteView aad, ByteView sealed,
                  SecretBytes& plain) {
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
    if (sealed.size() < tag_size || key.size() != 32 || nonce12.size() != 12) return false;
    plain.assign(sealed.size() - tag_size, 0);
    unsigned long long n = 0;
    if (crypto_aead_chacha20poly1305_ietf_decrypt(plain.data(), &n, nullptr, sealed.data(),
                                                  sealed.size(), aad.data(), aad.size(),
                                                  nonce12.data(), key.data()) != 0) {
        wipe(plain.data(), plain.size());
        plain.clear();
        return false;
    }
    return true;
}

}  // namespace kovra_ridez_core::prim
