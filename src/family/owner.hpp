// What the family owner's commands stand on: proof that this account owns the
// current family, with the verified family state to sign against; the
// account's root folders that family spaces live in, made when missing; the
// records the page gets while it prepares an invitation or a set-up; and the
// member card facts a new space's kept share records.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api/ridez_api.hpp"
#include "bytes.hpp"
#include "family.hpp"
#include "family/chain_read.hpp"
#include "family/error.hpp"
#include "member_card.hpp"
#include "roots.hpp"
#include "secret.hpp"
#include "share/contacts.hpp"
#include "share/shares.hpp"

namespace ridez_desktop::family {

class Families;

// What the owner's steps use of the signed-in account; `owner_access(session)`
// builds it.
struct OwnerAccess {
    api::RidezApi& api;
    Families& families;
    const kovra_ridez_core::Id& account;
    const kovra_ridez_core::Key& account_key;
    // The family's chain, verified through its kept checkpoint.
    std::function<FamilyResult<kovra_ridez_core::family::Family>(const kovra_ridez_core::Id&)>
        chain;
    // The account's root folders as the index holds them.
    std::function<api::ApiResult<kovra_ridez_core::roots::Choice>()> roots;
    // Catches the index up with the change feed.
    std::function<api::ApiResult<void>()> sync;
};

// The current family's id and verified state when this account is the owner
// the chain names and the family is not dissolved, in the kept record and in
// the chain; `NoFamily` otherwise. A kept id that does not read is the
// unexpected answer; the chain read's errors pass on.
FamilyResult<std::pair<kovra_ridez_core::Id, kovra_ridez_core::family::Family>> owned(
    OwnerAccess& access);

// The node id of the account's root folder of that kind. A missing one is
// created (a 409 "exists" counts as made meanwhile) and found after a catch-up
// with the feed; still missing then, the unexpected answer.
FamilyResult<kovra_ridez_core::Id> family_root(OwnerAccess& access,
                                               kovra_ridez_core::roots::Root kind);

// The ids of the card's devices, in card order.
std::vector<kovra_ridez_core::Id> card_devices(
    const kovra_ridez_core::member_card::MemberCard& card);

// Records in the kept share that my member card's first revision, with these
// devices, went into it. The state is saved whether the share is kept or not.
void note_first_card(share::Shares& shares, const kovra_ridez_core::Id& share,
                     std::vector<kovra_ridez_core::Id> devices);

// A person found by user name, as the page sees them.
struct Candidate {
    std::string account;  // as the directory gave it
    std::optional<std::string> name;
    share::Trust trust = share::Trust::Unknown;

    // Every key, a missing name as null.
    nlohmann::ordered_json to_json() const;
    friend bool operator==(const Candidate&, const Candidate&) = default;
};

// The word the page shows for a trust.
std::string_view trust_word(share::Trust trust);

// The plan offer shown before a family is set up.
struct PlanView {
    std::optional<std::string> code;
    std::optional<std::string> name;
    std::optional<std::uint64_t> bytes;
    std::optional<bool> eligible;
    std::optional<std::uint32_t> family_members;

    // Always the five keys, an absent value as null.
    nlohmann::ordered_json to_json() const;
    friend bool operator==(const PlanView&, const PlanView&) = default;
};

// ---- through the signed-in session --------------------------------------------------

template <class Session>
OwnerAccess owner_access(Session& session) {
    OwnerAccess access{session.api(),
                       session.families(),
                       session.context().id,
                       session.account_key(),
                       nullptr,
                       nullptr,
                       nullptr};
    access.chain = [&session](const kovra_ridez_core::Id& id) {
        return verified_family(session.api(), session.families(), id);
    };
    access.roots = [&session] { return session.roots(); };
    access.sync = [&session]() -> api::ApiResult<void> {
        auto synced = session.sync();
        if (!synced) return std::unexpected(std::move(synced.error()));
        return {};
    };
    return access;
}

}  // namespace ridez_desktop::family
