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
#include "family/checked.hpp"
#include "family/invitations.hpp"
#include "family/refresh.hpp"
#include "family/error.hpp"
#include "member_card.hpp"
#include "roots.hpp"
#include "secret.hpp"
#include "share/contacts.hpp"
#include "share/invite.hpp"
#include "share/people.hpp"
#include "share/refresh.hpp"
#include "share/shares.hpp"
#include "share/sync.hpp"
#include "share_chain.hpp"
#include "wire/quota.hpp"

namespace ridez_desktop::family {

class Families;

// What the owner's steps use of the signed-in account; `owner_access(session)`
// builds it.
struct OwnerAccess {
    api::RidezApi& api;
    Families& families;
    share::Shares& shares;
    const kovra_ridez_core::Id& account;
    const kovra_ridez_core::Key& account_key;
    // The family's chain, verified through its kept checkpoint.
    std::function<FamilyResult<kovra_ridez_core::family::Family>(const kovra_ridez_core::Id&)>
        chain{};
    // The account's root folders as the index holds them.
    std::function<api::ApiResult<kovra_ridez_core::roots::Choice>()> roots{};
    // Catches the index up with the change feed.
    std::function<api::ApiResult<void>()> sync{};
    // My signing identity and receiving key.
    std::function<share::ShareResult<share::AccountKeys>()> identity{};
    // The key of a node of my drive.
    std::function<api::ApiResult<kovra_ridez_core::Key>(const kovra_ridez_core::Id&)> node_key{};
    // A kept share's chain, verified through its kept checkpoint.
    std::function<share::ShareResult<kovra_ridez_core::share_chain::ShareState>(
        const kovra_ridez_core::Id&)>
        share_chain{};
    // The share list read again from the server.
    std::function<share::ShareResult<void>()> refresh_shares{};
    // The family read again, checked and kept.
    std::function<FamilyResult<void>()> refresh{};
    // My identity card published; my member card as it is now.
    std::function<api::ApiResult<void>()> publish_card{};
    std::function<api::ApiResult<kovra_ridez_core::member_card::MemberCard>()> my_card{};
    // A person found by a lookup before, pinned when the book did not know
    // them; and the book's trust of a person's card as it is kept now.
    std::function<share::ShareResult<share::Person>(const kovra_ridez_core::Id&)> trusted{};
    std::function<share::ShareResult<share::Trust>(const share::Person&)> trust{};
    // An invitation checked again and kept: the family and its owner's text.
    std::function<FamilyResult<Invitation>(const kovra_ridez_core::Id&, const std::string&)>
        check_invitation{};
    // My member card written into the share under its key and version.
    std::function<api::ApiResult<void>(const kovra_ridez_core::Id&, const kovra_ridez_core::Key&,
                                       std::uint32_t)>
        write_card{};
    // The share's tree opened and brought up to date once; failures dropped.
    std::function<void(const kovra_ridez_core::Id&)> sync_tree{};
    // GET /v1/quota.
    std::function<api::ApiResult<ridez_desktop::wire::Quota>()> quota{};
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
    namespace core = kovra_ridez_core;
    OwnerAccess access{.api = session.api(),
                       .families = session.families(),
                       .shares = session.shares(),
                       .account = session.context().id,
                       .account_key = session.account_key()};
    access.chain = [&session](const core::Id& id) {
        return verified_family(session.api(), session.families(), id);
    };
    access.roots = [&session] { return session.roots(); };
    access.sync = [&session]() -> api::ApiResult<void> {
        auto synced = session.sync();
        if (!synced) return std::unexpected(std::move(synced.error()));
        return {};
    };
    access.identity = [&session] { return share::account_keys(session); };
    access.node_key = [&session](const core::Id& id) -> api::ApiResult<core::Key> {
        auto key = session.node_key(id);
        if (!key) return std::unexpected(std::move(key.error()));
        return key->key;
    };
    access.share_chain = [&session](const core::Id& id) {
        return share::chain(session.api(), session.shares(), id);
    };
    access.refresh_shares = [&session]() -> share::ShareResult<void> {
        auto changed = share::refresh(session.api(), session.shares());
        if (!changed) return std::unexpected(std::move(changed.error()));
        return {};
    };
    access.refresh = [&session]() -> FamilyResult<void> {
        auto changed = refresh_held(session);
        if (!changed) return std::unexpected(std::move(changed.error()));
        return {};
    };
    access.publish_card = [&session] { return share::publish_card(session); };
    access.my_card = [&session] { return share::my_card(session); };
    access.trusted = [&session](const core::Id& id) {
        share::BookAccess book = share::book_access(session);
        return share::trusted(book, session.shares().found_people(), id,
                              session.api().clock().now_ms());
    };
    access.trust = [&session](const share::Person& person) -> share::ShareResult<share::Trust> {
        share::BookAccess book = share::book_access(session);
        auto kept = share::book(book);
        if (!kept) return std::unexpected(share::ShareError(std::move(kept.error())));
        return kept->second.trust(person.identity);
    };
    access.check_invitation = [&session](const core::Id& family, const std::string& owner) {
        MemberAccess member = member_access(session);
        std::optional<std::uint64_t> at;
        if (auto listed = invitation_for(session.families(), family); listed && listed->invited_at)
            at = wire::iso_ms(*listed->invited_at);
        return check_invitation(member, family, owner, at);
    };
    access.write_card = [&session](const core::Id& share, const core::Key& key,
                                   std::uint32_t version) {
        return share::write_card(session, share, key, version);
    };
    access.sync_tree = [&session](const core::Id& id) {
        auto tree = session.shares().tree(session.api().clock(), id);
        if (!tree) return;
        (void)share::sync(**tree, share::tree_link(**tree, session));
    };
    access.quota = [&session] { return session.quota(); };
    return access;
}

}  // namespace ridez_desktop::family
