// The check of an incoming share before anything of it is shown as trusted:
// the chain names me with my key, the owner's key agrees with the contact book
// or the directory, the sealed share key opens for me, the root opens under it
// and the owner's own member card is among the cards signed for it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "bytes.hpp"
#include "card.hpp"
#include "feed/nodes.hpp"
#include "manifest.hpp"
#include "member_card.hpp"
#include "origin.hpp"
#include "share.hpp"
#include "share/cards.hpp"
#include "share/contacts.hpp"
#include "share/error.hpp"
#include "share/inbox.hpp"
#include "share/kept.hpp"
#include "share/people.hpp"
#include "share/refresh.hpp"
#include "share_chain.hpp"

namespace ridez_desktop::share {

class Shares;
using kovra_ridez_core::share_chain::ShareState;

// The account's own keys, held by the session.
struct AccountKeys {
    std::shared_ptr<const kovra_ridez_core::manifest::SigningIdentity> signing;
    std::shared_ptr<const kovra_ridez_core::share::ReceivingKey> receiving;
};

// A member card read and checked for a share, with whose it is; its name is
// empty when the card carries none.
using OpenedCard = kovra_ridez_core::origin::AccountCard;

// What the check uses of the account and of the other steps of sharing.
struct InviteAccess {
    // The server, my account id, the kept book and its edit lock.
    BookAccess& book;
    std::function<std::uint64_t()> now_ms;
    std::function<ShareResult<AccountKeys>()> identity;
    // The share's verified chain.
    std::function<ShareResult<ShareState>(const kovra_ridez_core::Id& share)> chain;
    // The share's root opened under the share key, without a local copy.
    std::function<ShareResult<kovra_ridez_core::feed::LocalNode>(const kovra_ridez_core::Id& share,
                                                                 const ShareState& state,
                                                                 const kovra_ridez_core::Key& key)>
        open_root;
    // The owner's and current members' cards, each signed by its member's
    // chain key for the chain's key version and opened under the share key.
    std::function<ShareResult<std::vector<OpenedCard>>(const kovra_ridez_core::Id& share,
                                                       const ShareState& state,
                                                       const kovra_ridez_core::Key& key)>
        read_cards;
};

// The chain's owner as an invitation checks it: the book's entry when the book
// pins the chain's key, else on first contact the directory's, which is then
// pinned. A key other than the pinned one is KeyChanged; a directory that
// names another key is Broken.
ShareResult<PublicIdentity> owner_identity(BookAccess& access, std::uint64_t now_ms,
                                           const ShareState& state);

// The invitation of a check that failed; `role` is the server's role text.
Invite broken(std::string role);

// Runs the check; records nothing in the kept share.
ShareResult<std::pair<Invite, kovra_ridez_core::Key>> checked(InviteAccess& access,
                                                              const kovra_ridez_core::Id& share);

// Checks a kept invitation and records the outcome: on success the share key
// and the invitation; a share proven bad gets an invitation with its problem.
// Server and transport failures are returned and record nothing.
ShareResult<Invite> check_invite(Shares& shares, InviteAccess& access,
                                 const kovra_ridez_core::Id& share);

// ---- through the signed-in session -------------------------------------------------

template <class Session>
BookAccess book_access(Session& session) {
    return BookAccess{session.api(), session.account_key(), session.context().id, session.shares(),
                      session.shares().book_lock()};
}

template <class Session>
ShareResult<AccountKeys> account_keys(Session& session, std::stop_token stop = {}) {
    auto identity = session.identity(stop);
    if (!identity) return std::unexpected(std::move(identity.error()));
    const auto& held = *identity;
    return AccountKeys{
        std::shared_ptr<const kovra_ridez_core::manifest::SigningIdentity>(held, &held->signing),
        std::shared_ptr<const kovra_ridez_core::share::ReceivingKey>(held, &held->receiving)};
}

// This account as sharing sees a person, from its own keys.
template <class Session>
ShareResult<Person> me(Session& session) {
    auto keys = account_keys(session);
    if (!keys) return std::unexpected(std::move(keys.error()));
    Person out;
    out.receiving_key = keys->receiving->public_key();
    out.account = session.context().account;
    if (!session.context().username.empty()) out.name = session.context().username;
    out.identity = PublicIdentity{session.context().id, keys->signing->public_key(),
                                  kovra_ridez_core::card::receiving_key_sha256(out.receiving_key)};
    return out;
}

template <class Session>
ShareResult<Invite> check_invite(Session& session, const kovra_ridez_core::Id& share) {
    BookAccess book = book_access(session);
    InviteAccess access{
        book,
        [&] { return session.api().clock().now_ms(); },
        [&] { return account_keys(session); },
        [&](const kovra_ridez_core::Id& id) { return chain(session.api(), session.shares(), id); },
        [&](const kovra_ridez_core::Id& id, const ShareState& state,
            const kovra_ridez_core::Key& key) { return open_root(session.api(), id, state, key); },
        [&](const kovra_ridez_core::Id& id, const ShareState& state,
            const kovra_ridez_core::Key& key) {
            return read_cards(session.shares(), session.api(), id, state, key);
        }};
    return check_invite(session.shares(), access, share);
}

}  // namespace ridez_desktop::share
