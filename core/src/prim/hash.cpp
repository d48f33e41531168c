/*
 * Hashes incrementally through an OpenSSL context that each Sha256 object owns, and builds the
 * one-call digest, HMAC and HKDF from the update and finish steps of the streaming classes.
 * Extract condenses input key material into a 32-byte key, and expand chains HMAC blocks under
 * that key until the output is full.
 */
#include "prim/hash.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <new>

namespace kovra_ridez_core::prim {

namespace {

const EVP_MD* sha256_md() {
    static const EVP_MD* md = EVP_sha256();
    return md;
}

}  // namespace

// OpenSSL fails here only when it cannot allocate; freeing a context wipes
// its state.
Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (ctx_ == nullptr || EVP_DigestInit_ex(ctx_, sha256_md(), nullptr) != 1) {
        // Freeing a null context does nothing, and the destructor does not run when a constructor
        // throws, so the context must be released here.
        EVP_MD_CTX_free(ctx_);
        throw std::bad_alloc();
    }
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(ctx_);
}

Sha256::Sha256(const Sha256& other) : ctx_(EVP_MD_CTX_new()) {
    if (ctx_ == nullptr || EVP_MD_CTX_copy_ex(ctx_, other.ctx_) != 1) {
        EVP_MD_CTX_free(ctx_);
        throw std::bad_alloc();
    }
}

Sha256& Sha256::operator=(const Sha256& other) {
    if (this != &other && EVP_MD_CTX_copy_ex(ctx_, other.ctx_) != 1) throw std::bad_alloc();
    return *this;
}

void Sha256::update(ByteView b) {
    if (!b.empty()) EVP_DigestUpdate(ctx_, b.data(), b.size());
}

Digest Sha256::finish() {
    Digest d;
    // Ends the context: no update may follow unless another running state is assigned over it.
    EVP_DigestFinal_ex(ctx_, d.data(), nullptr);
    return d;
}

Digest sha256(ByteView b) {
    Sha256 h;
    h.update(b);
    return h.finish();
}

Digest hmac_sha256(ByteView key, ByteView msg) {
    HmacSha256 h(key);
    h.update(msg);
    return h.finish();
}

Key hkdf_extract(std::optional<ByteView> salt, ByteView ikm) {
    static constexpr std::array<std::uint8_t, 32> zero_salt{};
    HmacSha256 h(salt ? *salt : ByteView(zero_salt));
    h.update(ikm);
    Digest d = h.finish();
    Key prk(d);
    wipe(d.data(), d.size());
    return prk;
}

bool hkdf_expand(const Key& prk, ByteView info, std::span<std::uint8_t> out) {
    // The one-byte block counter would wrap and repeat earlier blocks.
    if (out.size() > hkdf_max_output) return false;
    Digest t{};
    std::size_t t_len = 0;
    std::size_t done = 0;
    // For 42 bytes of output, round 1 copies 32 and round 2 the first 10 of its block. At the
    // limit of 8160 bytes the last round has counter 255, and the wrap to 0 after it is never
    // hashed.
    for (std::uint8_t counter = 1; done < out.size(); ++counter) {
        HmacSha256 h(prk.view());
        // Empty in the first round, where t_len is still 0; afterwards the whole previous block.
        h.update(ByteView(t.data(), t_len));
        h.update(info);
        h.update(ByteView(&counter, 1));
        t = h.finish();
        t_len = t.size();
        std::size_t n = std::min(t.size(), out.size() - done);
        std::copy_n(t.begin(), n, out.begin() + static_cast<std::ptrdiff_t>(done));
        done += n;
    }
    wipe(t.data(), t.size());
    return true;
}

bool hkdf(std::optional<ByteView> salt, ByteView ikm, ByteView info, std::span<std::uint8_t> out) {
    if (out.size() > hkdf_max_output) return false;
    Key prk = hkdf_extract(salt, ikm);
    return hkdf_expand(prk, info, out);
}

}  // namespace kovra_ridez_core::prim
