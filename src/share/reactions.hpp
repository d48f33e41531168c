// How the account's shares follow the server's events: a catch-up of the
// share list and of every shared folder this account takes part in, the
// update of one shared folder that a "share" event names, and new member
// cards once the account's devices changed. The server steps are handed in,
// so the rules stand apart from the session, which sits above this area.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "bytes.hpp"
#include "lanes/clock.hpp"
#include "secret.hpp"
#include "share/cards.hpp"
#include "share/error.hpp"
#include "share/invite.hpp"
#include "share/membership.hpp"
#include "share/refresh.hpp"
#include "share/shares.hpp"
#include "share/sync.hpp"
#include "share/tree.hpp"

namespace ridez_desktop::share {

struct ReactionSteps {
    std::function<ShareResult<std::vector<kovra_ridez_core::Id>>()> refresh;
    // Checks the invitation and records the outcome; none leaves it unchecked.
    std::function<void(const kovra_ridez_core::Id&)> check_invite;
    std::function<ShareResult<std::shared_ptr<MemberTree>>(const kovra_ridez_core::Id&)> tree;
    std::function<ShareResult<void>(MemberTree&)> reload;
    std::function<ShareResult<bool>(MemberTree&)> sync;
};

// Refreshes the share list (from cursor 0 with `reset`), then brings each
// accepted, live, available share's folder up to date when it is behind.
// Gives the shares whose folder changed; only a failed first refresh fails.
ShareResult<std::vector<kovra_ridez_core::Id>> catch_up(Shares& shares, const ReactionSteps& steps,
                                                        bool reset);

// Updates the folder of one accepted, live share of another account when its
// cursor is below `last`; gives whether it changed.
ShareResult<bool> on_share(Shares& shares, const ReactionSteps& steps,
                           const kovra_ridez_core::Id& id, std::uint64_t last);

struct CardSteps {
    // This account's current device ids, in list order.
    std::function<std::optional<std::vector<kovra_ridez_core::Id>>()> devices;
    // The key of a folder this account owns.
    std::function<std::optional<kovra_ridez_core::Key>(const kovra_ridez_core::Id&)> owned_key;
    std::function<void(const kovra_ridez_core::Id& share, const kovra_ridez_core::Key& key,
                       std::uint32_t key_version)>
        write;
};

// A new member card in every live share whose card names another device list
// than the current one; a share without a card of mine gets none.
void refresh_my_cards(Shares& shares, const CardSteps& steps);

// ---- through the signed-in session -------------------------------------------------

template <class Session>
ReactionSteps reaction_steps(Session& session, lanes::Clock& clock) {
    ReactionSteps steps;
    steps.refresh = [&session] { return refresh(session.api(), session.shares()); };
    // The outcome is recorded in the kept share; a failure is only dropped.
    steps.check_invite = [&session](const kovra_ridez_core::Id& id) {
        (void)check_invite(session, id);
    };
    steps.tree = [&session, &clock](const kovra_ridez_core::Id& id) {
        return session.shares().tree(clock, id);
    };
    steps.reload = [&session](MemberTree& tree) -> ShareResult<void> {
        auto state = share::reload(tree, session);
        if (!state) return std::unexpected(std::move(state.error()));
        return {};
    };
    steps.sync = [&session](MemberTree& tree) { return share::sync(tree, tree_link(tree, session)); };
    return steps;
}

template <class Session>
CardSteps card_steps(Session& session) {
    CardSteps steps;
    steps.devices = [&session]() -> std::optional<std::vector<kovra_ridez_core::Id>> {
        auto ids = my_device_ids(session);
        if (!ids) return std::nullopt;
        return std::move(*ids);
    };
    steps.owned_key = [&session](const kovra_ridez_core::Id& root)
        -> std::optional<kovra_ridez_core::Key> {
        auto key = session.node_key(root);
        if (!key) return std::nullopt;
        return key->key;
    };
    steps.write = [&session](const kovra_ridez_core::Id& share, const kovra_ridez_core::Key& key,
                             std::uint32_t key_version) {
        (void)write_card(session, share, key, key_version);
    };
    return steps;
}

}  // namespace ridez_desktop::share
