// The notify directory built anew from what the account already knows: its
// contact book, its checked family and its kept shares, each share's chain
// checked on the way. A run never edits the old directory, so people and
// spaces that are gone disappear with it.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bytes.hpp"
#include "family/checked.hpp"
#include "family/families.hpp"
#include "notify/directory.hpp"
#include "notify/notifications.hpp"
#include "share/contacts.hpp"
#include "share/invite.hpp"
#include "share/kept.hpp"
#include "share/overview.hpp"
#include "share/refresh.hpp"
#include "share_chain.hpp"


namespace ridez_desktop::notify {

// What a rebuild reads of the account. Every step gives what it has and
// never fails: a missing answer only leaves entries out.
struct RebuildAccess {
    kovra_ridez_core::Id me{};
    // The kept contact book, opened; none when there is none.
    std::function<std::optional<share::ContactBook>()> book;
    std::function<family::Checked()> family;
    std::function<std::vector<share::KeptShare>()> shares;
    // The share's chain, fetched and verified; none on any failure.
    std::function<std::optional<kovra_ridez_core::share_chain::ShareState>(
        const kovra_ridez_core::Id& share)>
        chain;
    // Whether the chain's owner key is checked as an invitation's is: mine
    // for my own shares; for others the key the book pins, or on first
    // contact the directory's (then pinned). No on any failure.
    std::function<bool(const kovra_ridez_core::share_chain::ShareState& state)> owner_checked;
    // The name a member claims in its card in the share's folder; none when
    // the folder does not open.
    std::function<std::optional<std::string>(const kovra_ridez_core::Id& share,
                                             const kovra_ridez_core::Id& account)>
        claimed_name;
    std::function<share::RootName(const share::KeptShare&)> root_of;
};

// The new directory; none for the zero account, whose directory stays as it is.
std::optional<kovra_ridez_core::notify::directory::NotifyDirectory> build_directory(
    const RebuildAccess& access);

// Enters the account; a refused name is tried again as no name, unverified,
// and a refused key leaves the account out.
void put_account(kovra_ridez_core::notify::directory::NotifyDirectory& directory,
                 const kovra_ridez_core::Id& account, kovra_ridez_core::ByteView key,
                 std::optional<std::string_view> name, bool verified);

// Whether the share's people belong in the directory.
bool listened(const share::KeptShare& share);

// The chain's owner, then its members in chain order, less me.
std::vector<std::pair<kovra_ridez_core::Id, kovra_ridez_core::chain::PublicKey>> share_recipients(
    const kovra_ridez_core::share_chain::ShareState& state, const kovra_ridez_core::Id& me);

// ---- through the signed-in session ---------------------------------------------------

template <class Session>
RebuildAccess rebuild_access(Session& session, std::stop_token stop = {}) {
    RebuildAccess access;
    access.me = session.context().id;
    access.book = [&session]() -> std::optional<share::ContactBook> {
        share::BookAccess book = share::book_access(session);
        return share::kept_book(book);
    };
    access.family = [&session] { return session.families().checked(); };
    access.shares = [&session] { return session.shares().all(); };
    access.chain = [&session, stop](const kovra_ridez_core::Id& id)
        -> std::optional<kovra_ridez_core::share_chain::ShareState> {
        auto state = share::chain(session.api(), session.shares(), id, stop);
        if (!state) return std::nullopt;
        return std::move(*state);
    };
    access.owner_checked = [&session, stop](const kovra_ridez_core::share_chain::ShareState& state) {
        if (state.owner == session.context().id) {
            auto mine = share::account_keys(session, stop);
            return mine && mine->signing->public_key() == state.owner_key;
        }
        share::BookAccess book = share::book_access(session);
        return share::owner_identity(book, session.api().clock().now_ms(), state).has_value();
    };
    access.claimed_name = [&session](const kovra_ridez_core::Id& id,
                                     const kovra_ridez_core::Id& account)
        -> std::optional<std::string> {
        auto tree = session.shares().tree(session.api().clock(), id);
        if (!tree || !*tree) return std::nullopt;
        return (*tree)->claimed_name(account);
    };
    access.root_of = [&session](const share::KeptShare& kept) {
        const share::DriveLookup drive =
            [&session](const kovra_ridez_core::Id& id) -> std::optional<kovra_ridez_core::feed::LocalNode> {
            auto node = session.local(id);
            if (!node) return std::nullopt;
            return std::move(*node);
        };
        return share::root_of(session.shares(), drive, kept);
    };
    return access;
}

// Builds the directory and keeps it. A run stopped while it waited keeps
// nothing: the old directory stays.
template <class Session>
void rebuild_directory(Session& session, std::stop_token stop = {}) {
    auto built = build_directory(rebuild_access(session, stop));
    if (!built || stop.stop_requested()) return;
    session.notifications().keep_directory(std::move(*built));
}

}  // namespace ridez_desktop::notify
