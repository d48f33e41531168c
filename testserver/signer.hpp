// A minisign signer for update packages in tests: a fresh Ed25519 key with a
// random key id, the key file and signature files as minisign writes them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "bytes.hpp"

namespace ridez_testserver::minisign {

struct SigningKey {
    std::array<std::uint8_t, 8> id{};
    std::array<std::uint8_t, 32> public_key{};
    std::array<std::uint8_t, 64> secret_key{};

    static SigningKey generate();
    // The two-line public key file.
    std::string public_key_file() const;
};

// The four-line signature file over `message`; `prehashed` signs its
// BLAKE2b-512 hash ("ED"), as minisign does by default.
std::string sign(const SigningKey& key, kovra_ridez_core::ByteView message,
                 std::string_view trusted_comment, bool prehashed = true);

// Standard base64 with padding, the form the manifest and the built-in key use.
std::string base64(std::string_view bytes);

}  // namespace ridez_testserver::minisign
