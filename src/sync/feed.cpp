/*
 * Feeds server nodes to the applier, which asks back for stored nodes it needs; the index answers
 * until the run can end in a batch. Placing commits that batch, retries deferred rows under the
 * same index lock, and takes a ticket for the state to be written. The write itself starts only
 * after that lock is released. Opening a node goes through the same run but drops the batch, so
 * the index stays as it was.
 */
#include "sync/feed.hpp"

#include "i18n/i18n.hpp"

namespace ridez_desktop::sync {

namespace core = kovra_ridez_core;
using api::ApiError;

namespace {

std::unexpected<ApiError> core_error(core::Error e) {
    return std::unexpected(ApiError::core(e));
}

std::vector<FeedEntry> as_entries(std::vector<RemoteNode> nodes) {
    std::vector<FeedEntry> out;
    out.reserve(nodes.size());
    for (auto& node : nodes) out.emplace_back(std::move(node));
    return out;
}

// Applies one run over `entries` and commits its batch; whether it placed or
// removed anything.
ApiResult<bool> apply_and_commit(core::feed::Applier& applier, index::Index& index,
                                 std::vector<FeedEntry> entries) {
    auto first = applier.apply(std::move(entries));
    if (!first) return core_error(first.error());
    auto batch = run_to_batch(applier, index, std::move(*first));
    if (!batch) return std::unexpected(batch.error());
    // Read before the commit, which takes the batch's contents away.
    const bool moved = !batch->placed.empty() || !batch->removed.empty();
    index.commit(std::move(*batch), {});
    return moved;
}

}  // namespace

// The lock lasts as long as the returned value, so a caller keeps it in a variable for as long as
// it uses the index.
ApiResult<LockedIndex> locked(IndexMutex& index) {
    auto held = index.lock();
    if (!held) return std::unexpected(ApiError::message(std::string(i18n::t("index.lock"))));
    return std::move(*held);
}

ApiResult<core::feed::Batch> run_to_batch(core::feed::Applier& applier, const index::Index& index,
                                          std::vector<Id> first) {
    std::vector<Id> needed = std::move(first);
    // Each answer may raise new requests: a run that needs A, then B once it has seen A, goes
    // round twice, and the empty request after B ends the loop. An empty `first` skips it and goes
    // straight to the batch.
    while (!needed.empty()) {
        auto next = applier.supply(index.stored(needed));
        if (!next) return core_error(next.error());
        needed = std::move(*next);
    }
    auto batch = applier.batch();
    if (!batch) return core_error(batch.error());
    return std::move(*batch);
}

std::optional<std::vector<FeedEntry>> entries(const std::vector<wire::NodeJson>& nodes) {
    return wire::feed_entries(nodes);
}

ApiResult<std::optional<LocalNode>> FeedSync::open(const RemoteNode& node, IndexMutex& index) {
    auto held = locked(index);
    if (!held) return std::unexpected(held.error());
    auto first = applier.apply({FeedEntry(node)});
    if (!first) return core_error(first.error());
    auto batch = run_to_batch(applier, **held, std::move(*first));
    if (!batch) return std::unexpected(batch.error());
    // The batch is searched by id, not assumed to hold just this node; a node it did not place is
    // an empty success, not an error.
    for (auto& placed : batch->placed)
        if (placed.id == node.id) return std::optional<LocalNode>(std::move(placed));
    return std::optional<LocalNode>();
}

ApiResult<void> written(IndexMutex& index, const index::Ticket& ticket) {
    if (auto done = index::write_grouped(index, ticket, i18n::t("index.lock")); !done)
        return std::unexpected(ApiError::message(std::move(done.error())));
    return {};
}

ApiResult<void> FeedSync::place(std::vector<RemoteNode> nodes, IndexMutex& index) {
    auto ticket = place_unwritten(std::move(nodes), index);
    if (!ticket) return std::unexpected(std::move(ticket.error()));
    return written(index, *ticket);
}

ApiResult<index::Ticket> FeedSync::place_unwritten(std::vector<RemoteNode> nodes,
                                                   IndexMutex& index) {
    if (nodes.empty()) return index::Ticket{};
    auto held = locked(index);
    if (!held) return std::unexpected(held.error());
    index::Index& ix = **held;
    auto placed = apply_and_commit(applier, ix, as_entries(std::move(nodes)));
    if (!placed) return std::unexpected(placed.error());
    // A failure here returns no ticket, yet the nodes committed above stay in the index.
    if (auto deferred = place_deferred(ix); !deferred) return std::unexpected(deferred.error());
    // The fsync runs outside the index lock, so uploads that place nodes at
    // once share one write instead of queueing for one each.
    return ix.ticket();
}

// Takes no lock, so the caller must hold the index lock. If pass 0 places a folder and that makes
// its child eligible, pass 1 places the child and pass 2 finds nothing left: the answer is yes,
// from pass 0.
ApiResult<bool> FeedSync::place_deferred(index::Index& index) {
    bool first_moved = false;
    for (std::size_t pass = 0; pass < max_deferred_passes; ++pass) {
        auto eligible = index.eligible_deferred();
        if (eligible.empty()) return first_moved;
        std::vector<FeedEntry> retry;
        retry.reserve(eligible.size());
        for (const auto& row : eligible) retry.emplace_back(row.remote());
        auto moved = apply_and_commit(applier, index, std::move(retry));
        if (!moved) return std::unexpected(moved.error());
        if (pass == 0) first_moved = *moved;
        // Rows can be eligible and still not move; without this stop the same ones could be tried
        // again until the limit.
        if (!*moved) return first_moved;
    }
    // Running out of passes is no error; the result is still that of the first pass.
    return first_moved;
}

}  // namespace ridez_desktop::sync
