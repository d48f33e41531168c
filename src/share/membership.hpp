// Where a member's tree loads its membership from: the share's chain, checked
// through the kept checkpoint, and the cards opened under its state.
#pragma once

#include "api/ridez_api.hpp"
#include "share/tree.hpp"

namespace ridez_desktop::share {

class Shares;

// The registry and the connection must outlive the steps.
MembershipSteps membership_steps(Shares& shares, api::RidezApi& api,
                                 const kovra_ridez_core::Id& share);

// The tree's membership through the signed-in session: the held state, or
// a load when none is held.
template <class Session>
ShareResult<kovra_ridez_core::share_chain::ShareState> state(MemberTree& tree, Session& session) {
    return tree.state(membership_steps(session.shares(), session.api(), tree.share_id()));
}

// A fresh load through the signed-in session.
template <class Session>
ShareResult<kovra_ridez_core::share_chain::ShareState> reload(MemberTree& tree, Session& session) {
    return tree.reload(membership_steps(session.shares(), session.api(), tree.share_id()));
}

}  // namespace ridez_desktop::share
