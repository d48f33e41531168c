// The account's favorites record: the ids of the items marked as favourites,
// sealed on the device and kept by the server under a revision it cannot read.
//
// Plain form: a CBOR map, "i" first with the ids as 16-byte byte strings in
// ascending byte order, then any entries this version does not know, as they
// came. Sealed form: the plain form behind a 4-byte length, zero-padded to
// whole 4,096-byte blocks (1 to 63), XChaCha20-Poly1305 with a random nonce:
// nonce (24) || ciphertext || tag (16). The key comes from the account key;
// the associated data binds the account id and the revision, so a record
// never opens under another revision than the one it was sealed for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <vector>

#include "bytes.hpp"
#include "cbor.hpp"
#include "error.hpp"
#include "secret.hpp"

namespace kovra_ridez_core::favorites {

// Most ids a record may hold after a change or a rebase.
inline constexpr std::size_t max_ids = 15'000;
inline constexpr std::size_t min_sealed = 4'136;
inline constexpr std::size_t max_sealed = 258'088;

using Extras = std::vector<cbor::Value::Entry, WipingAllocator<cbor::Value::Entry>>;

struct Favorites {
    // Format: revision 0, a revision below `min_revision`, a size out of
    // range, a bad length or fill, or a plain form that breaks a rule.
    // Verify: another key, account or revision, or altered bytes.
    static Result<Favorites> open(const Key& account_key, const Id& account, std::uint64_t revision,
                                  ByteView sealed, std::uint64_t min_revision);
    // The plain CBOR alone, read under the rules of `open`.
    static Result<Favorites> from_plain(ByteView plain);

    // Format: revision 0 or a plain form over 258,044 bytes. Random: no nonce.
    Result<Bytes> seal(const Key& account_key, const Id& account, std::uint64_t revision) const;
    Result<SecretBytes> plain() const;

    // Adds and removes ids. Format: a zero id, or one in both lists; Refused:
    // more than `max_ids` after a change that adds. Either leaves the set as
    // it was. True when an id was added or removed.
    Result<bool> change(std::span<const Id> add, std::span<const Id> remove);

    // This local copy, changed from `base`, replayed onto `newer`: removals
    // made here win, additions made here go in while the limit allows, in
    // ascending order.
    Favorites rebase(const Favorites& base, const Favorites& newer) const;

    bool contains(const Id& id) const { return ids.contains(id); }

    friend bool operator==(const Favorites&, const Favorites&) = default;

    std::set<Id, std::less<Id>, WipingAllocator<Id>> ids;  // never the zero id
    Extras extra;  // entries other than "i", in the order read
};

}  // namespace kovra_ridez_core::favorites
