#include "share/refresh.hpp"

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "b64/b64.hpp"

namespace ridez_desktop::share {

namespace core = kovra_ridez_core;
using api::ApiError;

namespace {

bool ends(const std::string& state) {
    return state == "left" || state == "closed" || state == "removed";
}

struct Merged {
    std::vector<core::Id> touched;
    std::vector<core::Id> ended;
};

// One page into the kept state; called with the kept-state lock held.
Merged merge(Kept& kept, const wire::ShareList& page) {
    Merged out;
    for (const auto& entry : page.shares) {
        auto id = b64::id(entry.id);
        auto root = b64::id(entry.root);
        auto owner = b64::account_id(entry.owner);
        if (!id || !root || !owner) continue;
        auto* s = kept.find(*id);
        if (!s) {
            // A member's share that ended before it was kept here (one this
            // account left and dropped, or never saw open) has nothing to
            // show: it is not taken in again.
            if (ends(entry.state) && entry.role != "owner" && !entry.family) continue;
            kept.shares.push_back(KeptShare::fresh(*id, *owner, entry.owner, *root));
            s = &kept.shares.back();
        }
        // The server cannot move a known share to another owner or folder.
        if (s->owner != *owner || s->root != *root) continue;
        const bool ended_before = ends(s->state);
        s->take(entry);
        // An owner's own share and a family space stay usable when they end;
        // the family code keeps them until their time is up.
        if (ends(s->state) && !ended_before && s->role != "owner" && !s->family)
            out.ended.push_back(*id);
        out.touched.push_back(*id);
    }
    kept.seq = std::max(kept.seq, page.seq);
    return out;
}

}  // namespace

ShareResult<std::vector<core::Id>> refresh(api::RidezApi& api, Shares& shares,
                                           std::stop_token stop) {
    const auto held = shares.refresh_lock().lock(stop);
    if (!held) return std::unexpected(ShareError(ApiError::network()));
    std::vector<core::Id> touched;
    for (std::size_t requests = 1;; ++requests) {
        const auto after = shares.kept().seq;
        auto reply = api.send("GET",
                              "/v1/shares?after=" + std::to_string(after) +
                                  "&limit=" + std::to_string(refresh_page_size),
                              {}, api::RidezApi::kOrdinary, stop);
        if (!reply) return std::unexpected(ShareError(std::move(reply.error())));
        auto page = reply->json<wire::ShareList>();
        if (!page) return std::unexpected(ShareError(std::move(page.error())));

        // A broken lock leaves the lambda unrun: the page changes nothing.
        Merged merged;
        shares.update_kept([&](Kept& kept) { merged = merge(kept, *page); });
        touched.insert(touched.end(), merged.touched.begin(), merged.touched.end());
        // Outside the kept-state lock: forgetting takes the trees' lock.
        for (const auto& id : merged.ended) shares.forget_share(id);

        if (!page->more || requests >= refresh_max_requests) return touched;
    }
}

ShareResult<VerifiedChain> chain_links(api::RidezApi& api, Shares& shares, const core::Id& id,
                                       std::stop_token stop) {
    auto kept = shares.share(id);
    if (!kept) return std::unexpected(ShareError::Unknown{});
    auto reply = api.send("GET", "/v1/shares/" + b64::encode(id) + "/links", {},
                          api::RidezApi::kOrdinary, stop);
    if (!reply) return std::unexpected(ShareError(std::move(reply.error())));
    auto answer = reply->json<wire::Links>();
    if (!answer) return std::unexpected(ShareError(std::move(answer.error())));
    auto links = answer->bytes();
    if (!links) return std::unexpected(ShareError(ApiError::unexpected()));

    std::optional<core::chain::Head> checkpoint;
    if (kept->checkpoint)
        checkpoint = core::chain::Head{kept->checkpoint->digest, kept->checkpoint->seq};
    auto state = core::share_chain::verify(id, *links, checkpoint);
    if (!state) return std::unexpected(ShareError(ApiError::core(state.error())));
    // A chain of another owner or folder is not this share's, however well
    // signed. Only the owner's own key change moves the share on to a new
    // root, and then the kept root is one that the chain named before.
    const bool moved = state->root != kept->root;
    if (state->owner != kept->owner || (moved && !state->roots.contains(kept->root)))
        return std::unexpected(ShareError(ApiError::core(core::Error::Refused)));

    // Only forward: a slower check that was served a shorter chain leaves it.
    shares.keep_checkpoint(id, Checkpoint{state->head.seq, state->head.digest});
    if (moved) {
        // The tree, the root key and the cards were those of the old root and
        // key version: the invitation is checked again for the new ones.
        shares.forget_share(id);
        shares.update_share(id, [&](KeptShare& s) {
            if (s.root == kept->root) s.root = state->root;
        });
    }
    return VerifiedChain{std::move(*state), std::move(*links)};
}

ShareResult<core::share_chain::ShareState> chain(api::RidezApi& api, Shares& shares,
                                                 const core::Id& id, std::stop_token stop) {
    auto verified = chain_links(api, shares, id, stop);
    if (!verified) return std::unexpected(std::move(verified.error()));
    return std::move(verified->state);
}

}  // namespace ridez_desktop::share
