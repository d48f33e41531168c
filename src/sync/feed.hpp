// Drives the core's feed applier against the account's index: server nodes
// enter the index only through here. Callers hold the session's feed lock for
// the whole operation; the index lock is taken inside, once per operation, so
// the index is never seen half-committed.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "api/reply.hpp"
#include "bytes.hpp"
#include "feed/nodes.hpp"
#include "feed/run.hpp"
#include "index/index.hpp"
#include "lanes/guarded.hpp"
#include "secret.hpp"
#include "wire/nodes.hpp"

namespace ridez_desktop::sync {

using api::ApiResult;
using kovra_ridez_core::Id;
using kovra_ridez_core::Key;
using kovra_ridez_core::feed::FeedEntry;
using kovra_ridez_core::feed::LocalNode;
using kovra_ridez_core::feed::RemoteNode;

using IndexMutex = lanes::Guarded<index::Index>;
using LockedIndex = IndexMutex::Lock;

// Passes of `FeedSync::place_deferred` per call.
inline constexpr std::size_t max_deferred_passes = 64;

// The index, locked; a broken lock gives the text of "index.lock".
ApiResult<LockedIndex> locked(IndexMutex& index);

// Returns once the ticket's state is in the index file, written together with
// whatever else waits; a failed write gives its text, a broken lock that of
// "index.lock".
ApiResult<void> written(IndexMutex& index, const index::Ticket& ticket);

// Answers the applier's requests for stored nodes from the index until the
// run can end, then ends it. Applier errors give the core kind.
ApiResult<kovra_ridez_core::feed::Batch> run_to_batch(kovra_ridez_core::feed::Applier& applier,
                                                      const index::Index& index,
                                                      std::vector<Id> first);

// None when any record is malformed.
std::optional<std::vector<FeedEntry>> entries(const std::vector<wire::NodeJson>& nodes);

struct FeedSync {
    FeedSync(const Id& account, const Key& account_key, std::uint64_t page_size)
        : applier(account, account_key), page_size(page_size) {}

    // The node as the index would place it, stored nowhere; none when it
    // cannot be placed now (its parent is not in the index, say).
    ApiResult<std::optional<LocalNode>> open(const RemoteNode& node, IndexMutex& index);
    // Places the nodes, retries what was set aside and writes the index. An
    // empty list does nothing, not even lock.
    ApiResult<void> place(std::vector<RemoteNode> nodes, IndexMutex& index);
    // `place` without the write: the ticket of the state to write with
    // `written`, which a caller may wait for after its feed lock is released.
    ApiResult<index::Ticket> place_unwritten(std::vector<RemoteNode> nodes, IndexMutex& index);
    // Retries the deferred rows that may now be placed, in up to 64 passes;
    // yes when the first pass placed or removed something. Never writes.
    ApiResult<bool> place_deferred(index::Index& index);

    kovra_ridez_core::feed::Applier applier;
    std::uint64_t page_size;  // feed entries asked for per page of the pull
};

}  // namespace ridez_desktop::sync
