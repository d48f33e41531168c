#include "signer.hpp"

#include <sodium.h>

#include <cinttypes>
#include <cstdio>
#include <vector>

namespace ridez_testserver::minisign {

namespace {

std::string b64(const std::uint8_t* data, std::size_t size) {
    std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating zero
    return out;
}

std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | id[static_cast<std::size_t>(i)];
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIX64, v);
    return text;
}

}  // namespace

SigningKey SigningKey::generate() {
    if (sodium_init() < 0) std::abort();
    SigningKey k;
    crypto_sign_keypair(k.public_key.data(), k.secret_key.data());
    randombytes_buf(k.id.data(), k.id.size());
    return k;
}

std::string SigningKey::public_key_file() const {
    std::vector<std::uint8_t> raw{'E', 'd'};
    raw.insert(raw.end(), id.begin(), id.end());
    raw.insert(raw.end(), public_key.begin(), public_key.end());
    return "untrusted comment: minisign public key " + key_id_text(id) + "\n" +
           b64(raw.data(), raw.size()) + "\n";
}

std::string sign(const SigningKey& key, kovra_ridez_core::ByteView message,
                 std::string_view trusted_comment, bool prehashed) {
    std::array<std::uint8_t, 64> sig{};
    if (prehashed) {
        std::array<std::uint8_t, 64> hash{};
        crypto_generichash(hash.data(), hash.size(), message.data(), message.size(), nullptr, 0);
        crypto_sign_detached(sig.data(), nullptr, hash.data(), hash.size(), key.secret_key.data());
    } else {
        crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(),
                             key.secret_key.data());
    }
    std::vector<std::uint8_t> raw{'E', static_cast<std::uint8_t>(prehashed ? 'D' : 'd')};
    raw.insert(raw.end(), key.id.begin(), key.id.end());
    raw.insert(raw.end(), sig.begin(), sig.end());

    std::vector<std::uint8_t> global_input(sig.begin(), sig.end());
    global_input.insert(global_input.end(), trusted_comment.begin(), trusted_comment.end());
    std::array<std::uint8_t, 64> global{};
    crypto_sign_detached(global.data(), nullptr, global_input.data(), global_input.size(),
                         key.secret_key.data());
    return "untrusted comment: signature from minisign secret key\n" + b64(raw.data(), raw.size()) +
           "\ntrusted comment: " + std::string(trusted_comment) + "\n" +
           b64(global.data(), global.size()) + "\n";
}

std::string base64(std::string_view bytes) {
    return b64(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace ridez_testserver::minisign
