// Keeping the kept state in step with the server: the account's share list,
// read page by page from the kept cursor, and each share's signed chain,
// verified from its first link and held to the history already seen here.
#pragma once

#include <stop_token>

#include <vector>

#include "api/ridez_api.hpp"
#include "bytes.hpp"
#include "share/error.hpp"
#include "share/shares.hpp"
#include "share_chain.hpp"

namespace ridez_desktop::share {

// Pages asked for by one refresh at most; a longer list goes on at the next one.
inline constexpr std::size_t refresh_max_requests = 100;
inline constexpr std::size_t refresh_page_size = 500;

// Merges the share list into the kept state and forgets the shares that have
// just ended for me. Gives the ids merged, in merge order (an id once per page
// it came on). Refreshes run one after the other; pages merged before a
// failure stay merged and saved.
// A stop request ends the wait for another refresh and the request in flight.
ShareResult<std::vector<kovra_ridez_core::Id>> refresh(api::RidezApi& api, Shares& shares,
                                                       std::stop_token stop = {});

struct VerifiedChain {
    kovra_ridez_core::share_chain::ShareState state;
    std::vector<kovra_ridez_core::Bytes> links;  // in chain order
};

// The share's chain, verified from its first link and through the kept
// checkpoint; the checkpoint then moves to its last link. A chain the owner
// moved on to a new root by a key change moves the kept root with it and
// forgets what belonged to the old one (tree, root key, cards).
ShareResult<VerifiedChain> chain_links(api::RidezApi& api, Shares& shares,
                                       const kovra_ridez_core::Id& id, std::stop_token stop = {});
ShareResult<kovra_ridez_core::share_chain::ShareState> chain(api::RidezApi& api, Shares& shares,
                                                             const kovra_ridez_core::Id& id,
                                                             std::stop_token stop = {});

}  // namespace ridez_desktop::share
