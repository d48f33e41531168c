// The notify directory: whose notices an account accepts and how it names
// people and spaces in them. A notice names senders and spaces by id only;
// this directory turns the ids into trusted signing keys and names.
//
// Sealed form ("directory.qel"): nonce (24) || XChaCha20-Poly1305 of the
// plain CBOR behind a 4-byte length, zero-padded to whole 4096-byte blocks
// (1 to 63) || tag (16), bound to the own account id. Entries under keys this
// version does not know are kept and written back as they came.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.hpp"
#include "cbor.hpp"
#include "contacts.hpp"
#include "error.hpp"
#include "prim/ed25519.hpp"
#include "secret.hpp"

namespace kovra_ridez_core::notify::directory {

inline constexpr std::size_t max_plain = 258'044;  // the CBOR, behind its length
inline constexpr std::size_t min_sealed = 4'136;
inline constexpr std::size_t max_sealed = 258'088;

// Space origins and family-space marks.
inline constexpr std::uint8_t origin_family = 1;
inline constexpr std::uint8_t origin_chosen = 2;
inline constexpr std::uint8_t origin_share = 3;
inline constexpr std::uint8_t mark_none = 0;
inline constexpr std::uint8_t mark_family_album = 1;
inline constexpr std::uint8_t mark_family_folder = 2;

// An entry under an unknown key, written back byte for byte.
using Extra = contacts::Contact::Extra;
using Extras = std::vector<Extra, WipingAllocator<Extra>>;

struct DirectoryAccount {
    Id account{};
    prim::Ed25519Public key{};  // must have signed the account's notices
    std::optional<std::string> name;
    bool verified = false;  // the name is the user's own, from the contact book
    Extras extra;

    // "a", "s", "n" (with a name), "v", then `extra`.
    cbor::Value to_value() const;

    friend bool operator==(const DirectoryAccount&, const DirectoryAccount&) = default;
};

struct DirectorySpace {
    Id id{};
    std::string name;
    std::uint8_t kind = 0;    // 1 album, 2 folder, 3 file
    std::uint8_t origin = 0;  // `origin_*`
    std::uint8_t mark = 0;    // `mark_*`
    Extras extra;

    // "s", "n", "k", "o", "r" (when not 0), then `extra`.
    cbor::Value to_value() const;

    friend bool operator==(const DirectorySpace&, const DirectorySpace&) = default;
};

// A plain value: the notice service keeps it under a lock of its own.
struct NotifyDirectory {
    // An empty directory of `account`.
    explicit NotifyDirectory(const Id& own) : account(own) {}

    // Verify: wrong key or account, or altered bytes. Format: a size outside
    // 4,136 to 258,088 bytes, or a plain form that breaks any rule of the
    // format; nothing partial comes back.
    static Result<NotifyDirectory> open(const Key& key, const Id& account, ByteView sealed);
    // Format: a plain form over 258,044 bytes. Random: no nonce.
    Result<Bytes> seal(const Key& key) const;

    // The plain CBOR alone, without the seal; `open` reads it with these rules.
    static Result<NotifyDirectory> from_plain(ByteView plain, const Id& account);
    Result<SecretBytes> plain() const;

    // Enters or replaces an account; a replaced entry hands its extra entries
    // on. Format for a zero id, a key that is no strong Ed25519 point or a
    // name that is no valid user name; then nothing changes.
    Result<void> set_account(const Id& id, ByteView key, std::optional<std::string_view> name,
                             bool verified);
    // Enters or replaces a space, values as given; a replaced entry hands its
    // extra entries on. Format for a zero id or a name that is no safe name;
    // then nothing changes.
    Result<void> set_space(const Id& id, std::string_view name, std::uint8_t kind,
                           std::uint8_t origin, std::uint8_t mark);

    const DirectoryAccount* known_account(const Id& id) const;
    const DirectorySpace* known_space(const Id& id) const;

    friend bool operator==(const NotifyDirectory&, const NotifyDirectory&) = default;

    Id account;  // the own account: the recipient of the notices opened with it
    // Each entry under its own id.
    std::map<Id, DirectoryAccount> accounts;
    std::map<Id, DirectorySpace> spaces;
    Extras extra;  // top-level entries under unknown keys, after "s"
};

}  // namespace kovra_ridez_core::notify::directory
