// The family chain (chain kind 2) and the family folded from it.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "chain.hpp"

namespace kovra_ridez_core::family {

using chain::PublicKey;

enum class SpaceKind : std::uint8_t { Album = 1, Folder = 2 };

inline bool known_kind(std::uint8_t k) {
    return k == static_cast<std::uint8_t>(SpaceKind::Album) ||
           k == static_cast<std::uint8_t>(SpaceKind::Folder);
}

// A family member besides the owner.
struct Member {
    PublicKey key{};
    Id account{};
    friend bool operator==(const Member&, const Member&) = default;
};

struct Space {
    SpaceKind kind{};
    Id share{};
    friend bool operator==(const Space&, const Space&) = default;
};

struct AddMember {
    PublicKey key{};
    Id account{};
    friend bool operator==(const AddMember&, const AddMember&) = default;
};
struct RemoveMember {
    Id account{};
    friend bool operator==(const RemoveMember&, const RemoveMember&) = default;
};
struct AddSpace {
    SpaceKind kind{};
    Id share{};
    friend bool operator==(const AddSpace&, const AddSpace&) = default;
};
struct Dissolve {
    friend bool operator==(const Dissolve&, const Dissolve&) = default;
};
using FamilyEvent = std::variant<AddMember, RemoveMember, AddSpace, Dissolve>;

inline constexpr std::size_t max_members = 5;

// The folded family chain; a plain value.
struct Family {
    Id id{};
    Id owner{};
    PublicKey owner_key{};
    std::vector<Member> members;  // in order of addition, owner excluded
    std::vector<Space> spaces;    // in order of listing
    // Every identity key ever admitted, the owner's included; never shrinks.
    std::map<PublicKey, Id> key_accounts;
    bool dissolved = false;
    std::optional<FamilyEvent> last_event;
    PublicKey last_author{};
    chain::Head head;

    // Every failure is Refused and leaves the family unchanged.
    Result<void> apply(const FamilyEvent& event, const PublicKey& author);

    // The owner's key, or a current member's; none for anyone else.
    std::optional<PublicKey> identity_key(const Id& account) const;
    std::optional<Member> member(const Id& account) const;
    // The share of the first listed space of that kind.
    std::optional<Id> space(SpaceKind kind) const;
};

// The genesis link of a new family chain.
Result<Bytes> start(const Id& family_id, const Id& owner_account,
                    const manifest::SigningIdentity& owner);
// The next link; `family` is not changed.
Result<Bytes> append(const Family& family, const FamilyEvent& event,
                     const manifest::SigningIdentity& signer);
Result<Family> verify(const Id& family_id, std::span<const Bytes> links,
                      const std::optional<chain::Head>& checkpoint);

Result<Family> genesis(const chain::Link& link, const Id& family_id);
Result<FamilyEvent> decode_event(const chain::Link& link);

}  // namespace kovra_ridez_core::family
