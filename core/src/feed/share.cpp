/*
 * Converts a shared folder's entries into the applier's own entry form and hands them to the
 * wrapped applier, which runs the request rounds and builds the batch. Both ways of starting drop
 * the run in progress before anything else, so a refused page leaves no earlier run to continue.
 * The request and finish steps pass straight through.
 */
#include "feed/share.hpp"

#include <utility>

namespace kovra_ridez_core::feed {

ShareApplier::ShareApplier(const Id& owner, const Id& root, const Key& share_key)
    : applier_(owner, share_key, root) {}

Result<std::vector<Id>> ShareApplier::page(std::vector<ShareEntry> entries, std::uint64_t after,
                                           std::uint64_t end) {
    applier_.drop();
    std::uint64_t previous = after;
    for (const auto& e : entries) {
        const std::uint64_t change = change_of(e);
        // Change numbers must rise strictly from the cursor: after 5, entries 6 and 9 pass, but 6
        // and 6 fail.
        if (change <= previous) return fail(Error::Format);
        previous = change;
    }
    // A shared folder's page may end beyond its last entry.
    if (end >= share_page_limit || end < previous) return fail(Error::Format);
    std::vector<Entry> own;
    std::vector<Id> entered;
    own.reserve(entries.size());
    for (auto& e : entries) {
        if (auto* shared = std::get_if<SharedNode>(&e)) {
            if (shared->entered && shared->node.folder) entered.push_back(shared->node.id);
            own.push_back(std::move(shared->node));
        } else {
            const Gone& g = std::get<Gone>(e);
            // Leaving this feed says only that the node left the share with its subtree, so it
            // becomes Left, not Gone.
            own.push_back(Left{g.id, g.change});
        }
    }
    return applier_.start(end, std::move(own), std::move(entered));
}

Result<std::vector<Id>> ShareApplier::apply(std::vector<RemoteNode> nodes) {
    applier_.drop();
    std::vector<Entry> own;
    own.reserve(nodes.size());
    for (auto& n : nodes) own.push_back(std::move(n));
    return applier_.start(std::nullopt, std::move(own), {});
}

Result<std::vector<Id>> ShareApplier::supply(std::span<const StoredNode> stored) {
    return applier_.supply(stored);
}

Result<ShareBatch> ShareApplier::batch() {
    return applier_.finish();
}

}  // namespace kovra_ridez_core::feed
