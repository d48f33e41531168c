// Minisign public keys and signatures, read strictly: the key is the two-line
// key file, the signature the four-line signature file (Ed25519 over the
// message, or over its BLAKE2b-512 hash in the prehashed form, plus a global
// signature over the trusted comment). An update signature names the version
// it was signed for as one field "version:X" of its trusted comment.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bytes.hpp"

namespace ridez_desktop::selfupdate::minisign {

using kovra_ridez_core::ByteView;

inline constexpr std::size_t key_id_size = 8;
inline constexpr std::size_t public_key_size = 32;
inline constexpr std::size_t signature_size = 64;

struct PublicKey {
    std::array<std::uint8_t, key_id_size> id{};
    std::array<std::uint8_t, public_key_size> key{};
};

struct Signature {
    bool prehashed = false;  // "ED": the signature covers BLAKE2b-512 of the message
    std::array<std::uint8_t, key_id_size> key_id{};
    std::array<std::uint8_t, signature_size> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<std::uint8_t, signature_size> global_signature{};
};

// The key file's text; nothing when it is not one Ed25519 minisign key.
std::optional<PublicKey> read_public_key(std::string_view file);
// The signature file's text; nothing when it does not have the four lines.
std::optional<Signature> read_signature(std::string_view file);

// True when the signature is by `key`, covers `message` and its trusted
// comment is intact.
bool verify(const PublicKey& key, const Signature& sig, ByteView message);

// The value of the trusted comment's one "version:" field (fields are
// separated by tabs or blanks); nothing when it has none or more than one.
std::optional<std::string> signed_version(std::string_view trusted_comment);

// The standard base64 text of the key or signature file, as the built-in key
// and the manifest carry them; nothing for anything else.
std::optional<std::string> unwrap(std::string_view base64_text);

}  // namespace ridez_desktop::selfupdate::minisign
