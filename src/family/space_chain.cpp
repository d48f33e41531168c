#include "family/space_chain.hpp"

#include <algorithm>
#include <span>

#include "chain.hpp"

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

namespace chosen {

std::optional<core::family::Family> while_hosted(const core::Id& family,
                                                 std::span<const core::Bytes> links,
                                                 const core::Id& host,
                                                 core::ByteView identity_key) {
    // One walk from the genesis link: the state after link i is exactly what
    // verifying the first i + 1 links gives, and the walk ends at the first
    // link that does not verify, as every longer prefix fails with it.
    const auto fits = [&](const core::family::Family& state) {
        if (state.dissolved) return false;
        const auto key = state.identity_key(host);
        return key && std::ranges::equal(*key, identity_key);
    };
    core::chain::detail::Walker walker(core::chain::kind_family, family, std::nullopt);
    std::optional<core::family::Family> state;
    std::optional<core::family::Family> best;
    const std::size_t count = std::min(links.size(), core::chain::max_links);
    for (std::size_t i = 0; i < count; ++i) {
        auto link = walker.next(links[i], i);
        if (!link) break;
        if (!state) {
            auto first = core::family::genesis(*link, family);
            if (!first) break;
            state.emplace(std::move(*first));
        } else {
            auto event = core::family::decode_event(*link);
            if (!event || !state->apply(*event, link->author)) break;
        }
        if (!walker.passed(links[i], i)) break;
        auto head = walker.finish(i + 1);
        if (!head) break;
        state->head = *head;
        if (fits(*state)) best = *state;
    }
    return best;
}

}  // namespace chosen

}  // namespace ridez_desktop::family
