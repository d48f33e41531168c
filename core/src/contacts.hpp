// The contact book: the account's private address book of people, pinning
// the identity keys first seen for each account, with a name, whether the
// user verified those keys and whether other keys were presented since.
// Stored as one sealed blob under a key derived from the account key.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.hpp"
#include "card.hpp"
#include "cbor.hpp"
#include "error.hpp"
#include "prim/ed25519.hpp"
#include "prim/hash.hpp"
#include "secret.hpp"

namespace kovra_ridez_core::contacts {

inline constexpr std::size_t max_name = 255;
inline constexpr std::size_t max_plain = 258'044;
inline constexpr std::size_t min_sealed = 4'136;
inline constexpr std::size_t max_sealed = 258'088;

enum class Trust : std::uint8_t { Unknown, Pinned, Verified, Changed };

// "unknown", "pinned", "verified" or "changed".
std::string_view trust_text(Trust trust);

struct Contact {
    // An entry under a key this version does not know. It goes back out
    // exactly as it came in, so what another writer stored there survives.
    struct Extra {
        // Made here: the pair in the one encoding.
        Extra(cbor::Value key, cbor::Value value);
        // As read, with the bytes of the key and the value as they came.
        Extra(cbor::Value key, cbor::Value value, ByteView encoded);

        cbor::Value key;
        cbor::Value value;
        SecretBytes encoded;

        friend bool operator==(const Extra&, const Extra&) = default;
    };

    Id account{};
    prim::Ed25519Public signing_key{};
    prim::Digest receiving_digest{};
    std::optional<std::string> name;
    std::uint64_t first_seen_ms = 0;
    std::optional<std::uint64_t> verified_ms;
    // SHA-256 of the other signing key and receiving digest that were presented.
    std::optional<prim::Digest> changed;
    // Entries under keys this version does not know, written back unchanged.
    std::vector<Extra, WipingAllocator<Extra>> extra;

    // The map of the plain form: known keys in their fixed order, then `extra`.
    cbor::Value to_value() const;

    friend bool operator==(const Contact&, const Contact&) = default;
};

class ContactBook {
  public:
    // Format: revision 0 or a malformed book. Refused: `revision` is below
    // `min_revision`. Verify: wrong key, account or revision, or altered bytes.
    static Result<ContactBook> open(const Key& account_key, const Id& account,
                                    std::uint64_t revision, ByteView sealed,
                                    std::uint64_t min_revision);
    // Format: revision 0, or a plain form over 258,044 bytes. Random: no nonce.
    Result<Bytes> seal(const Key& account_key, const Id& account, std::uint64_t revision) const;

    // The plain form alone (the CBOR array of contacts), without the seal.
    static Result<ContactBook> from_plain(ByteView plain);
    Result<SecretBytes> plain() const;

    // Records the keys a person presented. Format for a bad name or a zero
    // account, and then nothing changes.
    Result<Trust> observe(const card::IdentityCard& card, std::optional<std::string_view> name,
                          std::uint64_t now_ms);
    // Accepts the presented keys as checked by the user.
    Result<void> mark_verified(const card::IdentityCard& card, std::uint64_t now_ms);

    Trust trust(const card::IdentityCard& card) const;
    // Compares the signing key only, for places that know no receiving key.
    Trust trust_key(const Id& account, const prim::Ed25519Public& signing_key) const;

    const Contact* contact(const Id& account) const;
    const std::map<Id, Contact>& entries() const { return contacts_; }

    // Folds another copy of the book into this one; both orders settle on the
    // same pinned keys.
    void merge(const ContactBook& other);

    friend bool operator==(const ContactBook&, const ContactBook&) = default;

  private:
    std::map<Id, Contact> contacts_;
};

// 1 to 255 bytes of UTF-8 without a control character.
bool valid_username(std::string_view text);

// Text that passes `valid_username`, else Format.
Result<std::string> name(const cbor::Value& value);

// A byte string of exactly N bytes, else Format.
template <std::size_t N>
Result<std::array<std::uint8_t, N>> bytes(const cbor::Value& value) {
    const auto* b = value.as_bytes();
    if (!b || b->size() != N) return fail(Error::Format);
    return take<N>(*b);
}

}  // namespace kovra_ridez_core::contacts
