// The chain states a family space is checked against. A closed space stays
// readable while the closing runs, so it is checked as it was just before the
// link that closed it; a chosen space whose host has left the family is
// checked against the family as it was while the host belonged to it.
#pragma once

#include <optional>
#include <span>

#include "api/ridez_api.hpp"
#include "bytes.hpp"
#include "family.hpp"
#include "share/shares.hpp"
#include "share_chain.hpp"

namespace ridez_desktop::family {

// The state itself for a share that is not closed (nothing is fetched); for a
// closed one the chain without its last link, read again and verified from
// its first link. None when that fails or is still closed.
std::optional<kovra_ridez_core::share_chain::ShareState> space_chain(
    const kovra_ridez_core::share_chain::ShareState& state, share::Shares& shares,
    api::RidezApi& api, const kovra_ridez_core::Id& share);

namespace chosen {

// The family as of the longest prefix of its chain that verifies from the
// genesis link, is not dissolved and holds the host with exactly this
// identity key; none when no prefix does.
std::optional<kovra_ridez_core::family::Family> while_hosted(
    const kovra_ridez_core::Id& family, std::span<const kovra_ridez_core::Bytes> links,
    const kovra_ridez_core::Id& host, kovra_ridez_core::ByteView identity_key);

}  // namespace chosen

}  // namespace ridez_desktop::family
