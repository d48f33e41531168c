/*
 * Decides which shared folders need work after a server event and does that work through the steps
 * handed in. catch_up refreshes the list first, because its loop reads the shares that the refresh
 * updated, and one share's failure does not stop the others. on_share handles a single share and
 * reports its failure. Both pass over owned and ended shares, while refresh_my_cards covers owned
 * ones too.
 */
#include "share/reactions.hpp"

#include <algorithm>

namespace ridez_desktop::share {

namespace core = kovra_ridez_core;

namespace {

bool contains(const std::vector<core::Id>& ids, const core::Id& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool accepted(const KeptShare& s) {
    return s.view && *s.view == "accepted";
}

// Behind when the cursor is below `last` or nothing is held yet; a folder
// whose index cannot be read counts as behind.
bool behind(MemberTree& tree, std::uint64_t last) {
    // With `last` 9, a cursor at 7 is behind; a cursor at 9 is behind only while the index holds
    // no nodes.
    auto asked = tree.with_index(
        [last](index::Index& index) { return index.cursor < last || index.nodes().empty(); });
    return !asked || *asked;
}

// True only for an HTTP 404, so a network failure does not set off another list refresh in
// catch_up.
bool not_found(const ShareError& error) {
    const auto* api = error.api();
    if (!api) return false;
    const auto* http = api->as<api::ApiError::Http>();
    return http && http->status == 404;
}

}  // namespace

ShareResult<std::vector<core::Id>> catch_up(Shares& shares, const ReactionSteps& steps,
                                            bool reset) {
    if (reset) shares.update_kept([](Kept& kept) { kept.seq = 0; });
    auto changed_ids = steps.refresh();
    if (!changed_ids) return std::unexpected(std::move(changed_ids.error()));

    std::vector<core::Id> changed;
    for (const auto& held : shares.all()) {
        if (held.role == "owner" || held.ended()) continue;
        const bool is_accepted = accepted(held);
        const bool touched = contains(*changed_ids, held.id);
        // Checks an invitation with no outcome yet, an accepted share without its root key (as
        // after a move to a new root), and a recorded problem once the list touched that share
        // again.
        const bool check = !held.invite || (is_accepted && !held.root_key) ||
                           (touched && held.invite->problem);
        if (check && steps.check_invite) steps.check_invite(held.id);
        if (!is_accepted) continue;

        auto tree = steps.tree(held.id);
        if (!tree) continue;
        if (touched) (void)steps.reload(**tree);
        if (!behind(**tree, held.last) || !held.available) continue;
        auto synced = steps.sync(**tree);
        if (synced) {
            if (*synced) changed.push_back(held.id);
        } else if (not_found(synced.error())) {
            // The share may have ended for me: the list says so.
            (void)steps.refresh();
        }
    }
    return changed;
}

ShareResult<bool> on_share(Shares& shares, const ReactionSteps& steps, const core::Id& id,
                           std::uint64_t last) {
    const auto held = shares.share(id);
    if (!held || held->role == "owner" || held->ended() || !accepted(*held)) return false;
    auto tree = steps.tree(id);
    if (!tree) return std::unexpected(std::move(tree.error()));
    auto cursor = (*tree)->with_index([](index::Index& index) { return index.cursor; });
    if (!cursor) return std::unexpected(ShareError(std::move(cursor.error())));
    // An event already covered by an earlier sync costs no request: cursor 12 with `last` 12 gives
    // false, `last` 13 syncs.
    if (*cursor >= last) return false;
    return steps.sync(**tree);
}

void refresh_my_cards(Shares& shares, const CardSteps& steps) {
    const auto devices = steps.devices().value_or(std::vector<core::Id>{});
    for (const auto& held : shares.all()) {
        // The lists are compared in order, so the same ids in another order also lead to a new
        // card.
        if (held.ended() || held.my_card == 0 || held.my_card_devices == devices) continue;
        std::optional<core::Key> key;
        if (held.role == "owner")
            key = steps.owned_key(held.root);
        else if (held.root_key)
            key = *held.root_key;
        // Without a key the share keeps its old card and device list, so a later call tries it
        // again.
        if (!key) continue;
        steps.write(held.id, *key, held.key_version);
    }
}

}  // namespace ridez_desktop::share
