// The share state a family space is checked against. A closed space stays
// readable while the closing runs, so it is checked as it was just before the
// link that closed it.
#pragma once

#include <optional>

#include "api/ridez_api.hpp"
#include "bytes.hpp"
#include "share/shares.hpp"
#include "share_chain.hpp"

namespace ridez_desktop::family {

// The state itself for a share that is not closed (nothing is fetched); for a
// closed one the chain without its last link, read again and verified from
// its first link. None when that fails or is still closed.
std::optional<kovra_ridez_core::share_chain::ShareState> space_chain(
    const kovra_ridez_core::share_chain::ShareState& state, share::Shares& shares,
    api::RidezApi& api, const kovra_ridez_core::Id& share);

}  // namespace ridez_desktop::family
