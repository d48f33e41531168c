// Nodes that an answer carried, brought into the index outside a feed pull.
#include "session/session.hpp"
#include "sync/feed.hpp"

namespace ridez_desktop::session {

ApiResult<void> RidezSession::place(kovra_ridez_core::feed::RemoteNode node) {
    auto feed = feed_lock_.lock();
    return feed_->place({std::move(node)}, index_);
}

ApiResult<std::optional<LocalNode>> RidezSession::open(
    const kovra_ridez_core::feed::RemoteNode& node) {
    auto feed = feed_lock_.lock();
    return feed_->open(node, index_);
}

}  // namespace ridez_desktop::session
