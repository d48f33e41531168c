/*
 * Turns the base64 texts of a key and a signature into fixed-size structs and checks a message
 * against them with libsodium. The path is unwrap, then read_public_key or read_signature, then
 * verify. Both parsers answer nothing on a wrong line count, prefix, length or algorithm letter,
 * so what they return is completely filled. The trusted comment is unproven text until verify has
 * returned true, so signed_version should be believed only after that.
 */
#include "selfupdate/minisign.hpp"

#include <sodium.h>

#include <vector>

namespace ridez_desktop::selfupdate::minisign {

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// Lines split at "\n", a "\r" before it dropped; a final newline ends the
// last line rather than starting an empty one.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into the caller's text, which must outlive them. "a\n\n" gives "a" and an
    // empty line, and that empty line counts towards the totals the parsers demand.
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> base64(std::string_view text) {
    // Room for the longest possible result: 56 characters get 45 bytes where 42 are needed, and
    // the extra 3 cover what the division rounds off.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t len = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium stops at the first foreign character and still reports
    // success, so the end must be compared too. With no ignore list, blanks are refused as well.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(len);
    return out;
}

}  // namespace

std::optional<std::string> unwrap(std::string_view base64_text) {
    auto bytes = base64(base64_text);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

std::optional<PublicKey> read_public_key(std::string_view file) {
    const auto lines = lines_of(file);
    if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix)) return std::nullopt;
    auto raw = base64(lines[1]);
    // Two algorithm letters, the key id and the key: 2 + 8 + 32 = 42 bytes.
    if (!raw || raw->size() != 2 + key_id_size + public_key_size) return std::nullopt;
    if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return std::nullopt;
    PublicKey key;
    std::copy_n(raw->begin() + 2, key_id_size, key.id.begin());
    std::copy_n(raw->begin() + 2 + key_id_size, public_key_size, key.key.begin());
    return key;
}

std::optional<Signature> read_signature(std::string_view file) {
    const auto lines = lines_of(file);
    if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) ||
        !lines[2].starts_with(trusted_prefix))
        return std::nullopt;
    auto raw = base64(lines[1]);
    auto global = base64(lines[3]);
    // Here the same head is followed by a signature: 2 + 8 + 64 = 74 bytes.
    if (!raw || raw->size() != 2 + key_id_size + signature_size) return std::nullopt;
    if (!global || global->size() != signature_size) return std::nullopt;
    Signature sig;
    if ((*raw)[0] != 'E') return std::nullopt;
    if ((*raw)[1] == 'D')
        sig.prehashed = true;
    else if ((*raw)[1] != 'd')
        return std::nullopt;
    std::copy_n(raw->begin() + 2, key_id_size, sig.key_id.begin());
    std::copy_n(raw->begin() + 2 + key_id_size, signature_size, sig.signature.begin());
    sig.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    std::copy(global->begin(), global->end(), sig.global_signature.begin());
    return sig;
}

bool verify(const PublicKey& key, const Signature& sig, ByteView message) {
    // A repeated sodium_init returns 1, so only a negative result is a failure.
    if (sodium_init() < 0) return false;
    // The id only tells which key is meant; the proof is in the signature checks below.
    if (sig.key_id != key.id) return false;
    if (sig.prehashed) {
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
        if (crypto_generichash(hash.data(), hash.size(), message.data(), message.size(), nullptr,
                               0) != 0)
            return false;
        if (crypto_sign_verify_detached(sig.signature.data(), hash.data(), hash.size(),
                                        key.key.data()) != 0)
            return false;
    } else if (crypto_sign_verify_detached(sig.signature.data(), message.data(), message.size(),
                                           key.key.data()) != 0) {
        return false;
    }
    // The global signature covers the 64 signature bytes followed by the comment without its
    // prefix, which ties the comment to this one signature.
    std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
    global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    return crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(),
                                       key.key.data()) == 0;
}

std::optional<std::string> signed_version(std::string_view trusted_comment) {
    constexpr std::string_view field = "version:";
    std::optional<std::string> found;
    while (!trusted_comment.empty()) {
        const auto cut = trusted_comment.find_first_of("\t ");
        const std::string_view word = trusted_comment.substr(0, cut);
        if (word.starts_with(field)) {
            // A second field makes the answer ambiguous, so neither is used, even when both hold
            // the same value.
            if (found) return std::nullopt;
            found = std::string(word.substr(field.size()));
        }
        if (cut == std::string_view::npos) break;
        trusted_comment.remove_prefix(cut + 1);
    }
    // "version: 2.0" also ends here, since the blank cuts the word right after the colon.
    if (found && found->empty()) return std::nullopt;
    return found;
}

}  // namespace ridez_desktop::selfupdate::minisign
