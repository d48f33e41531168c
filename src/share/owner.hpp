// The owner's side of sharing: sharing a folder of my drive with a person
// (a new share, or adding them to my live share of that folder), the verified
// membership of a share I own, and the member list shown to me.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/reply.hpp"
#include "bytes.hpp"
#include "feed/nodes.hpp"
#include "json/strict.hpp"
#include "share/contacts.hpp"
#include "share/error.hpp"
#include "share/invite.hpp"
#include "share/kept.hpp"
#include "share/people.hpp"
#include "share/wire.hpp"
#include "share_chain.hpp"

namespace ridez_desktop::share {

class Shares;
using kovra_ridez_core::share_chain::Role;

// What the owner's operations use of the account and of the other steps of sharing.
struct OwnerAccess {
    // The server, my account id, the kept book and its edit lock.
    BookAccess& book;
    std::function<std::uint64_t()> now_ms;
    std::function<ShareResult<AccountKeys>()> identity;
    // A node of my drive index.
    std::function<api::ApiResult<kovra_ridez_core::feed::LocalNode>(const kovra_ridez_core::Id&)>
        local;
    // The key of a node of my drive.
    std::function<api::ApiResult<kovra_ridez_core::Key>(const kovra_ridez_core::Id&)> node_key;
    // Brings the kept share list up to date.
    std::function<ShareResult<void>()> refresh;
    // The share's verified chain.
    std::function<ShareResult<ShareState>(const kovra_ridez_core::Id& share)> chain;
    // The owner's and current members' cards, checked.
    std::function<ShareResult<std::vector<OpenedCard>>(const kovra_ridez_core::Id& share,
                                                       const ShareState& state,
                                                       const kovra_ridez_core::Key& key)>
        read_cards;
    // My member card: my name and my current devices.
    std::function<ShareResult<kovra_ridez_core::member_card::MemberCard>()> my_card;
};

namespace owner {
// "viewer" or "editor"; anything else is `Unknown`.
ShareResult<Role> role(std::string_view text);
}  // namespace owner

// My live share rooted at the node, in stored order; none when there is none
// or the state's lock is broken.
std::optional<KeptShare> owned_for(Shares& shares, const kovra_ridez_core::Id& node);

// The key of the chain's root in my drive: the share key of a share I own.
api::ApiResult<kovra_ridez_core::Key> owner_root_key(OwnerAccess& access, const ShareState& state);

// The verified chain of a share I own, with its members' cards. A share whose
// chain names another owner, or my account with another key, fails as a core
// error: it does not verify as mine.
ShareResult<std::pair<ShareState, std::vector<OpenedCard>>> owner_chain(
    Shares& shares, OwnerAccess& access, const kovra_ridez_core::Id& share);

// The "member" object of a person an event adds: {"account", "sealedKey"}.
struct MemberSeat {
    std::string account;
    std::string sealed_key;  // base64
};

// One owner event to append, with the "member" object that goes with it.
struct OwnerEvent {
    kovra_ridez_core::share_chain::ShareEvent event;
    std::optional<MemberSeat> member;
};
// Makes the event from the verified chain as it stands and my identity.
using OwnerBuild =
    std::function<ShareResult<OwnerEvent>(const ShareState& state, const AccountKeys& mine)>;

// Appends one event of mine to a share I own: signs the link on the verified
// chain and posts it; a chain that moved on meanwhile (409 "refused") is read
// and built on once more.
ShareResult<void> owner_link(Shares& shares, OwnerAccess& access, const kovra_ridez_core::Id& share,
                             const OwnerBuild& build);

// Gives the person, found by a lookup earlier in this run, access to a folder
// of my drive; answers the id of the share they now belong to.
ShareResult<kovra_ridez_core::Id> share_with(Shares& shares, OwnerAccess& access,
                                             const kovra_ridez_core::Id& node,
                                             const kovra_ridez_core::Id& account, Role role);

// One row of the owner's member list.
struct MemberView {
    std::string account;
    std::optional<std::string> name;
    std::string role;
    bool pending = false;
    std::optional<std::uint64_t> used_bytes;
    std::string trust;

    nlohmann::ordered_json to_json() const;
    friend bool operator==(const MemberView&, const MemberView&) = default;
};

// The rows for the chain's members, in chain order.
std::vector<MemberView> members(
    const std::vector<kovra_ridez_core::share_chain::ShareMember>& chain,
    const std::vector<wire::MemberJson>& records, const ContactBook& book);

struct MembersView {
    std::string share;
    std::string root;
    std::string name;
    bool folder = false;
    std::string state;
    bool available = false;
    std::vector<MemberView> members;

    nlohmann::ordered_json to_json() const;
};

// The owner's member list of a share: the server's record of it (kept on the
// way), the verified chain's members and the contact book's names and trust.
// A root not in my drive index shows with no name, as no folder.
ShareResult<MembersView> members_view(Shares& shares, OwnerAccess& access,
                                      const kovra_ridez_core::Id& share);

// ---- through the signed-in session -------------------------------------------------

// Fills the owner's steps from the session; `book` must outlive the result.
template <class Session>
OwnerAccess owner_access(Session& session, BookAccess& book, std::stop_token stop = {}) {
    namespace core = kovra_ridez_core;
    OwnerAccess access{book,    nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr};
    access.now_ms = [&session] { return session.api().clock().now_ms(); };
    access.identity = [&session, stop] { return account_keys(session, stop); };
    access.local = [&session](const core::Id& id) { return session.local(id); };
    access.node_key = [&session](const core::Id& id) -> api::ApiResult<core::Key> {
        auto key = session.node_key(id);
        if (!key) return std::unexpected(std::move(key.error()));
        return key->key;
    };
    access.refresh = [&session, stop]() -> ShareResult<void> {
        auto changed = refresh(session.api(), session.shares(), stop);
        if (!changed) return std::unexpected(std::move(changed.error()));
        return {};
    };
    access.chain = [&session, stop](const core::Id& id) {
        return chain(session.api(), session.shares(), id, stop);
    };
    access.read_cards = [&session, stop](const core::Id& id, const ShareState& state,
                                         const core::Key& key) {
        return read_cards(session.shares(), session.api(), id, state, key, stop);
    };
    access.my_card = [&session]() -> ShareResult<core::member_card::MemberCard> {
        auto card = my_card(session);
        if (!card) return std::unexpected(std::move(card.error()));
        return std::move(*card);
    };
    return access;
}

template <class Session>
ShareResult<kovra_ridez_core::Id> share_with(Session& session, const kovra_ridez_core::Id& node,
                                             const kovra_ridez_core::Id& account, Role role) {
    BookAccess book = book_access(session);
    OwnerAccess access = owner_access(session, book);
    return share_with(session.shares(), access, node, account, role);
}

template <class Session>
ShareResult<void> owner_link(Session& session, const kovra_ridez_core::Id& share,
                             const OwnerBuild& build) {
    BookAccess book = book_access(session);
    OwnerAccess access = owner_access(session, book);
    return owner_link(session.shares(), access, share, build);
}

template <class Session>
ShareResult<MembersView> members_view(Session& session, const kovra_ridez_core::Id& share) {
    BookAccess book = book_access(session);
    OwnerAccess access = owner_access(session, book);
    return members_view(session.shares(), access, share);
}

template <class Session>
ShareResult<std::pair<ShareState, std::vector<OpenedCard>>> owner_chain(
    Session& session, const kovra_ridez_core::Id& share, std::stop_token stop = {}) {
    BookAccess book = book_access(session);
    OwnerAccess access = owner_access(session, book, stop);
    return owner_chain(session.shares(), access, share);
}

}  // namespace ridez_desktop::share
