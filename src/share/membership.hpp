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

}  // namespace ridez_desktop::share
