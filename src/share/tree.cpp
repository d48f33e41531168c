/*
 * Keeps the decrypted nodes of one shared folder and admits new ones. Nodes go through an applier,
 * which asks for the stored rows it needs; run answers from the index until a batch is ready, and
 * commit puts that batch in. After an admission, nodes deferred earlier are tried again, because
 * their turn may have come. Index access goes through one lock, and the static steps expect the
 * caller to hold it already. Changes stay in memory until the index is written, which place does
 * itself and the sync does after a page.
 */
#include "share/tree.hpp"

#include <algorithm>
#include <limits>
#include <span>

#include "b64/b64.hpp"
#include "i18n/i18n.hpp"

namespace ridez_desktop::share {

namespace core = kovra_ridez_core;
using api::ApiError;
using api::ApiResult;
using core::Id;
using core::feed::LocalNode;
using core::feed::NodeKey;
using core::feed::RemoteNode;
using core::feed::ShareApplier;
using core::feed::ShareBatch;

namespace {

// Made locally, without a request, in the form of a server's answer, so callers handle a node
// missing here like one missing there.
ApiError not_found() {
    return ApiError::http(404, "not_found");
}

}  // namespace

ApiError poisoned() {
    return ApiError::message(std::string(i18n::t("common.lock")));
}

MemberTree::MemberTree(const Id& share_id, const Id& owner, const Id& root, Key root_key,
                       index::Index index)
    : share_id_(share_id),
      owner_(owner),
      root_(root),
      root_key_(std::move(root_key)),
      index_(std::move(index)) {}

std::string MemberTree::base() const {
    return "/v1/shares/" + b64::encode(share_id_);
}

std::int64_t MemberTree::now(api::RidezApi& api) {
    constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // Compared before the cast: a value above the signed maximum would otherwise turn negative. A
    // clock at 1000 gives 1000.
    return static_cast<std::int64_t>(std::min(api.clock().now_ms(), most));
}

ApiResult<LocalNode> MemberTree::node(const Id& id) {
    auto found = with_index([&](index::Index& index) { return index.local(id); });
    if (!found) return std::unexpected(std::move(found.error()));
    // The outer result told of the lock; this inner one is empty when the index has no usable row
    // for the id.
    if (!*found) return std::unexpected(not_found());
    return std::move(**found);
}

ApiResult<std::optional<LocalNode>> MemberTree::local(const Id& id) {
    return with_index([&](index::Index& index) { return index.local(id); });
}

ApiResult<NodeKey> MemberTree::node_key(const Id& id) {
    // Needs nothing but values fixed at construction, so it takes no lock and works on an empty
    // index.
    if (core::is_zero(id)) return NodeKey::for_share(share_id_, owner_, root_, root_key_);
    auto path = with_index([&](index::Index& index) { return index.path(id); });
    if (!path) return std::unexpected(std::move(path.error()));
    if (!*path) return std::unexpected(not_found());
    // The keys along the path are unwrapped after the index lock has been given back, so other
    // steps need not wait for it.
    auto key = NodeKey::for_share_path(share_id_, owner_, root_, root_key_, **path);
    if (!key) return std::unexpected(ApiError::core(key.error()));
    return std::move(*key);
}

ShareApplier MemberTree::applier() const {
    // A new applier for every call, so that two admissions do not share the state of a run.
    return ShareApplier(owner_, root_, root_key_);
}

ApiResult<ShareBatch> MemberTree::run(ShareApplier& applier, core::Result<std::vector<Id>> request,
                                      index::Index& index) {
    // An answer can lead to a further request; an empty one means the applier has what it needs,
    // and an error ends the loop as well.
    while (request && !request->empty()) {
        const auto stored = index.stored(*request);
        request = applier.supply(stored);
    }
    if (!request) return std::unexpected(ApiError::core(request.error()));
    // Up to here the index has only been read. The caller decides what becomes of the batch: open
    // drops it, apply commits it.
    auto batch = applier.batch();
    if (!batch) return std::unexpected(ApiError::core(batch.error()));
    return std::move(*batch);
}

void MemberTree::commit(index::Index& index, ShareBatch batch) {
    // Taken out before the batch is moved into the index as its base type, which does not know
    // this list.
    std::vector<Id> subtrees = std::move(batch.subtrees);
    index.commit(std::move(static_cast<core::feed::Batch&>(batch)), {});
    // Follows the commit, so that the removal has the last word over rows the same batch wrote.
    for (const Id& id : subtrees) index.remove_subtree(id);
}

ApiResult<void> MemberTree::place_deferred(ShareApplier& applier, index::Index& index) {
    for (std::size_t passes = 0; passes < max_deferred_passes;) {
        // Asked again in each pass, because a node placed in one pass can free others. If B waits
        // for A and C for B, they may need several passes.
        auto rows = index.eligible_deferred();
        if (rows.empty()) return {};
        // A fixed order, so that the runs of a pass are the same every time.
        std::ranges::sort(rows, {}, &index::DeferredRow::id);
        bool placed = false;
        // The applier takes a bounded number of nodes per run: more at once
        // would be refused, and that refusal would come back at every later
        // admission, since the rows stay eligible.
        for (std::size_t at = 0; at < rows.size(); at += deferred_run_size) {
            // With two and a half times the run size in rows, a pass makes three runs and the last
            // is half full.
            const std::size_t end = std::min(rows.size(), at + deferred_run_size);
            std::vector<RemoteNode> nodes;
            nodes.reserve(end - at);
            for (std::size_t i = at; i < end; ++i) nodes.push_back(rows[i].remote());
            auto batch = run(applier, applier.apply(std::move(nodes)), index);
            if (!batch) return std::unexpected(std::move(batch.error()));
            // One run that placed something is enough for another pass, even if the later runs of
            // this pass place nothing.
            placed = placed || !batch->placed.empty();
            // Committed before the next run, which then finds these nodes among the stored rows.
            commit(index, std::move(*batch));
        }
        // The rows left are still waiting, and trying them again against an unchanged tree would
        // bring the same result. They stay for a later admission.
        if (!placed) return {};
        ++passes;
    }
    return {};
}

ApiResult<std::optional<LocalNode>> MemberTree::open(const RemoteNode& node) {
    ShareApplier applier = this->applier();
    auto held = index_.lock();
    if (!held) return std::unexpected(poisoned());
    auto batch = run(applier, applier.apply({node}), **held);
    if (!batch) return std::unexpected(std::move(batch.error()));
    // The batch may hold other placed nodes, so the one asked for is looked up by id; if it was
    // deferred or turned away, the answer is none and no error.
    for (auto& placed : batch->placed)
        if (placed.id == node.id) return std::optional<LocalNode>(std::move(placed));
    return std::optional<LocalNode>();
}

ApiResult<std::vector<Id>> MemberTree::apply(std::vector<RemoteNode> nodes) {
    // Nothing to admit succeeds without touching the lock, and the deferred nodes are not tried.
    if (nodes.empty()) return std::vector<Id>();
    ShareApplier applier = this->applier();
    // One hold covers the run, the commit and the deferred nodes, so the rows the applier was
    // given cannot change before its batch goes in.
    auto held = index_.lock();
    if (!held) return std::unexpected(poisoned());
    auto batch = run(applier, applier.apply(std::move(nodes)), **held);
    if (!batch) return std::unexpected(std::move(batch.error()));
    std::vector<Id> entered = batch->entered;
    commit(**held, std::move(*batch));
    auto deferred = place_deferred(applier, **held);
    // The caller gets an error although the nodes themselves were committed above and stay in the
    // index in memory.
    if (!deferred) return std::unexpected(std::move(deferred.error()));
    return entered;
}

ApiResult<void> MemberTree::place(const RemoteNode& node) {
    auto applied = apply({node});
    if (!applied) return std::unexpected(std::move(applied.error()));
    // The lock is taken anew, so the write covers the index as it stands then, with whatever
    // another thread admitted in between. If it fails, the node remains admitted in memory.
    auto written = with_index([](index::Index& index) { return index.persist(); });
    if (!written) return std::unexpected(std::move(written.error()));
    if (!*written) return std::unexpected(ApiError::message(std::move(written->error())));
    return {};
}

void MemberTree::note_authors(const std::optional<wire::AuthorPair>& note) {
    if (!note) return;
    note_authors(std::vector<wire::AuthorPair>{*note});
}

void MemberTree::note_authors(const std::vector<wire::AuthorPair>& notes) {
    auto held = index_.lock();
    if (!held) return;
    // The whole list goes in under one hold of the lock. The notes stay in memory until a later
    // write of the index.
    for (const auto& note : notes) (*held)->note_author(note.node, note.author);
}

}  // namespace ridez_desktop::share
