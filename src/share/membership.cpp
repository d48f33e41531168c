// The membership of a member's tree: the share's verified chain state and the
// members' cards, loaded from the server on demand and held in memory.
#include "share/membership.hpp"

#include "share/cards.hpp"
#include "share/refresh.hpp"
#include "share/tree.hpp"

namespace ridez_desktop::share {

namespace core = kovra_ridez_core;
using core::origin::AccountCard;
using core::share_chain::ShareState;

// Both closures copy the share id, so the caller's Id may go away before the steps run.
MembershipSteps membership_steps(Shares& shares, api::RidezApi& api, const core::Id& share) {
    MembershipSteps steps;
    steps.chain = [&shares, &api, share] { return chain(api, shares, share); };
    steps.cards = [&shares, &api, share](const ShareState& state, const core::Key& root_key) {
        return read_cards(shares, api, share, state, root_key);
    };
    return steps;
}

ShareResult<ShareState> MemberTree::state(const MembershipSteps& steps) {
    {
        auto held = membership_.lock();
        if (!held) return std::unexpected(ShareError(poisoned()));
        if (**held) return ***held;
    }
    // Not under the lock: the load goes to the server.
    return reload(steps);
}

// Nothing is stored until both steps have succeeded, so a failed load leaves the earlier state and
// cards in place. The chain comes first because the cards are opened under its state.
ShareResult<ShareState> MemberTree::reload(const MembershipSteps& steps) {
    auto state = steps.chain();
    if (!state) return std::unexpected(std::move(state.error()));
    auto cards = steps.cards(*state, root_key_);
    if (!cards) return std::unexpected(std::move(cards.error()));
    {
        // Cards go in before the state, so once state() finds a state, cards have been stored too.
        // The two locks are taken one after the other, not together.
        auto held = member_cards_.lock();
        if (!held) return std::unexpected(ShareError(poisoned()));
        **held = std::move(*cards);
    }
    {
        auto held = membership_.lock();
        if (!held) return std::unexpected(ShareError(poisoned()));
        **held = *state;
    }
    return std::move(*state);
}

std::vector<AccountCard> MemberTree::cards() {
    auto held = member_cards_.lock();
    // A broken lock gives an empty list, which callers can't tell from a tree without cards.
    if (!held) return {};
    return **held;
}

// Works from what is held and loads nothing: before the first load the answer is none. The inner
// block releases the state's lock before cards() takes its own.
std::optional<core::origin::SharedOrigin> MemberTree::change_origin(core::ByteView device_key) {
    std::optional<ShareState> state;
    {
        auto held = membership_.lock();
        if (!held || !**held) return std::nullopt;
        state = **held;
    }
    const auto cards = this->cards();
    return core::origin::shared_change_origin(*state, cards, device_key);
}

std::optional<std::string> MemberTree::claimed_name(const Id& account) {
    for (const auto& card : cards()) {
        // A card with an empty name is passed over, so an empty claim reads as none.
        if (card.account == account && !card.card.name.empty()) return card.card.name;
    }
    return std::nullopt;
}

}  // namespace ridez_desktop::share
