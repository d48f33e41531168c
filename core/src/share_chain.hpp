// The share chain (chain kind 3) and the share state folded from it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "chain.hpp"
#include "family.hpp"

namespace kovra_ridez_core::share_chain {

using chain::PublicKey;
using family::SpaceKind;

enum class Role : std::uint8_t { Viewer = 1, Editor = 2 };

enum class Access { Owner, Editor, Viewer };

struct ShareMember {
    Role role{};
    Id account{};
    PublicKey key{};
    friend bool operator==(const ShareMember&, const ShareMember&) = default;
};

struct Add {
    ShareMember member;
    friend bool operator==(const Add&, const Add&) = default;
};
struct SetRole {
    Id account{};
    Role role{};
    friend bool operator==(const SetRole&, const SetRole&) = default;
};
struct Remove {
    Id account{};
    friend bool operator==(const Remove&, const Remove&) = default;
};
struct Rekey {
    Id root{};
    friend bool operator==(const Rekey&, const Rekey&) = default;
};
struct Close {
    friend bool operator==(const Close&, const Close&) = default;
};
struct FamilyTag {
    SpaceKind kind{};
    Id family{};
    friend bool operator==(const FamilyTag&, const FamilyTag&) = default;
};
using ShareEvent = std::variant<Add, SetRole, Remove, Rekey, Close, FamilyTag>;

inline constexpr std::size_t max_members = 100;

// The folded share chain; a plain value.
struct ShareState {
    Id share{};
    Id owner{};
    PublicKey owner_key{};
    Id root{};  // the current root folder
    std::uint32_t key_version = 0;
    std::vector<ShareMember> members;  // in order of addition, owner excluded
    // Every key ever added (the owner's included) and its account.
    std::map<PublicKey, Id> key_accounts;
    // Every account ever added (the owner included) and its latest key.
    std::map<Id, PublicKey> account_keys;
    // Every (account, key) that was given the editor role; never shrinks, so
    // earlier changes stay attributable.
    std::set<std::pair<Id, PublicKey>> editor_keys;
    std::set<Id> roots;  // every root the chain has named
    bool closed = false;
    std::optional<FamilyTag> family;
    std::optional<ShareEvent> last_event;
    PublicKey last_author{};
    chain::Head head;

    // Every failure is Refused and leaves the state unchanged.
    Result<void> apply(const ShareEvent& event, const PublicKey& author);

    std::optional<Access> access(const Id& account) const;
    std::optional<ShareMember> member(const Id& account) const;
    // The latest key of the owner, a current or a removed member.
    std::optional<PublicKey> identity_key(const Id& account) const;
    // Keys that may have authored changes for `account`, ascending.
    std::vector<PublicKey> author_keys(const Id& account) const;
};

// The genesis link of a new share chain.
Result<Bytes> start(const Id& share_id, const Id& owner_account,
                    const manifest::SigningIdentity& owner, const Id& root_id);
// The next link; `state` is not changed.
Result<Bytes> append(const ShareState& state, const ShareEvent& event,
                     const manifest::SigningIdentity& signer);
Result<ShareState> verify(const Id& share_id, std::span<const Bytes> links,
                          const std::optional<chain::Head>& checkpoint);

Result<ShareState> genesis(const chain::Link& link, const Id& share_id);
Result<ShareEvent> decode_event(const chain::Link& link);

}  // namespace kovra_ridez_core::share_chain
