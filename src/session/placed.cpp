// Nodes that an answer carried, brought into the index outside a feed pull.
#include "session/session.hpp"
#include "sync/feed.hpp"

namespace ridez_desktop::session {

ApiResult<void> RidezSession::place(kovra_ridez_core::feed::RemoteNode node) {
    ApiResult<index::Ticket> ticket;
    {
        auto feed = feed_lock_.lock();
        ticket = feed_->place_unwritten({std::move(node)}, index_);
    }
    if (!ticket) return std::unexpected(std::move(ticket.error()));
    // The server holds the node, and a pull brings it again if the program
    // ends before the write: the caller does not wait for the disk.
    index_behind_->soon(std::move(*ticket));
    return {};
}

ApiResult<std::optional<LocalNode>> RidezSession::open(
    const kovra_ridez_core::feed::RemoteNode& node) {
    auto feed = feed_lock_.lock();
    return feed_->open(node, index_);
}

}  // namespace ridez_desktop::session
