#include "prim/sha3.hpp"

#include <cstdlib>

#include <openssl/evp.h>

namespace kovra_ridez_core::prim {

namespace {

// libcrypto fails here only when out of memory or misbuilt; there is no
// sensible error value for a hash, so stop like an allocation failure would.
void check(int ok) {
    if (ok != 1) std::abort();
}

void digest(const EVP_MD* md, std::initializer_list<ByteView> parts, std::span<std::uint8_t> out,
            bool xof) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx == nullptr) std::abort();
    check(EVP_DigestInit_ex(ctx, md, nullptr));
    for (ByteView p : parts) check(EVP_DigestUpdate(ctx, p.data(), p.size()));
    if (xof) {
        check(EVP_DigestFinalXOF(ctx, out.data(), out.size()));
    } else {
        unsigned int n = 0;
        check(EVP_DigestFinal_ex(ctx, out.data(), &n));
    }
    // Frees and cleanses the Keccak state, which may hold secret input.
    EVP_MD_CTX_free(ctx);
}

}  // namespace

void sha3_256(std::initializer_list<ByteView> parts, std::span<std::uint8_t, 32> out) {
    digest(EVP_sha3_256(), parts, out, false);
}

void sha3_512(std::initializer_list<ByteView> parts, std::span<std::uint8_t, 64> out) {
    digest(EVP_sha3_512(), parts, out, false);
}

void shake128(std::initializer_list<ByteView> parts, std::span<std::uint8_t> out) {
    digest(EVP_shake128(), parts, out, true);
}

void shake256(std::initializer_list<ByteView> parts, std::span<std::uint8_t> out) {
    digest(EVP_shake256(), parts, out, true);
}

}  // namespace kovra_ridez_core::prim
