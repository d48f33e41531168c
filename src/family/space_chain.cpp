#include "family/space_chain.hpp"

#include <span>

#include "share/refresh.hpp"

namespace ridez_desktop::family {

namespace core = kovra_ridez_core;

std::optional<core::share_chain::ShareState> space_chain(const core::share_chain::ShareState& state,
                                                         share::Shares& shares, api::RidezApi& api,
                                                         const core::Id& share) {
    if (!state.closed) return state;
    auto read = share::chain_links(api, shares, share);
    if (!read || read->links.empty()) return std::nullopt;
    // Verified from the first link with no checkpoint: the kept one names the
    // closing link, which this prefix no longer holds.
    const std::span<const core::Bytes> before(read->links.data(), read->links.size() - 1);
    auto open = core::share_chain::verify(share, before, std::nullopt);
    if (!open || open->closed) return std::nullopt;
    return std::move(*open);
}

}  // namespace ridez_desktop::family
