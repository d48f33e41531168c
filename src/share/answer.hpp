// A member's answers to a share of someone else: taking an invitation (its
// check, the view, my member card and a first sync of its folder) and
// leaving a share, which forgets everything kept of it here.
#pragma once

#include <algorithm>

#include "share/cards.hpp"
#include "share/error.hpp"
#include "share/inbox.hpp"
#include "share/invite.hpp"
#include "share/owner.hpp"
#include "share/shares.hpp"
#include "share/sync.hpp"

namespace ridez_desktop::share {

// Drops the share's open tree, its folder and its kept record.
inline void drop_share(Shares& shares, const kovra_ridez_core::Id& id) {
    shares.forget_share(id);
    shares.update_kept([&](Kept& kept) {
        std::erase_if(kept.shares, [&](const KeptShare& s) { return s.id == id; });
    });
}

template <class Session>
ShareResult<void> accept(Session& session, const kovra_ridez_core::Id& id) {
    auto invite = check_invite(session, id);
    if (!invite) return std::unexpected(std::move(invite.error()));
    if (invite->problem) {
        if (*invite->problem == "key_changed") return std::unexpected(ShareError::KeyChanged{});
        return std::unexpected(ShareError::Broken{});
    }
    auto viewed = set_view(session.api(), session.shares(), id, "accepted");
    if (!viewed) return std::unexpected(std::move(viewed.error()));
    const auto kept = session.shares().share(id);
    if (!kept) return std::unexpected(ShareError::Unknown{});
    if (!kept->root_key) return std::unexpected(ShareError::Broken{});
    auto card = write_card(session, id, *kept->root_key, kept->key_version);
    if (!card) return std::unexpected(std::move(card.error()));
    auto tree = session.shares().tree(session.api().clock(), id);
    if (!tree) return std::unexpected(std::move(tree.error()));
    auto synced = sync(**tree, tree_link(**tree, session));
    if (!synced) return std::unexpected(std::move(synced.error()));
    return {};
}

// My removal from the share's chain; a chain that no longer lists me is
// `Unknown`, and the share stays kept. The server hides the chain of a share
// from someone it no longer lists (404), which reads the same.
template <class Session>
ShareResult<void> leave(Session& session, const kovra_ridez_core::Id& id) {
    const kovra_ridez_core::Id me = session.context().id;
    auto left = owner_link(session, id, [&](const ShareState& state, const AccountKeys&)
                                            -> ShareResult<OwnerEvent> {
        if (!state.member(me)) return std::unexpected(ShareError::Unknown{});
        return OwnerEvent{kovra_ridez_core::share_chain::Remove{me}, std::nullopt};
    });
    if (!left) {
        const auto* refused = left.error().api();
        const auto* http = refused ? refused->template as<api::ApiError::Http>() : nullptr;
        if (http && http->status == 404) return std::unexpected(ShareError::Unknown{});
        return std::unexpected(std::move(left.error()));
    }
    drop_share(session.shares(), id);
    return {};
}

}  // namespace ridez_desktop::share
