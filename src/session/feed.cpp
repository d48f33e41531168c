// Catching the index up with the account's change feed.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "favorites/favorites.hpp"
#include "session/session.hpp"
#include "sync/feed.hpp"

namespace ridez_desktop::session {

namespace core = kovra_ridez_core;
using api::ApiError;

namespace {

bool is_gone(const ApiError& e) {
    const auto* http = e.as<ApiError::Http>();
    return http && http->status == 410;
}

ApiError persist_failed(std::string text) {
    return ApiError::message(std::move(text));
}

}  // namespace

ApiResult<lanes::TicketLock::Guard> RidezSession::feed_turn(std::stop_token stop) {
    auto turn = feed_lock_.lock(stop);
    if (!turn) return std::unexpected(ApiError::network());
    return std::move(*turn);
}

ApiResult<bool> RidezSession::sync(std::stop_token stop, Write write) {
    auto pulled = pull(stop);
    if (!pulled) return std::unexpected(std::move(pulled.error()));
    // Written once the feed lock is let go: the uploads placing the nodes
    // they made wait for that lock, and a pull after each of their events
    // held them for the whole write of the index. The write goes with the
    // writes behind those placements, one for all.
    if (stop.stop_requested()) return std::unexpected(ApiError::network());
    if (write == Write::Behind) {
        index_behind_->soon(std::move(pulled->unwritten));
        return pulled->changed;
    }
    if (auto w = sync::written(index_, pulled->unwritten); !w)
        return std::unexpected(std::move(w.error()));
    return pulled->changed;
}

ApiResult<void> RidezSession::write_index() {
    auto ticket = with_index([](index::Index& index) { return index.ticket(); });
    if (!ticket) return std::unexpected(std::move(ticket.error()));
    return sync::written(index_, *ticket);
}

ApiResult<RidezSession::Pulled> RidezSession::pull(std::stop_token stop) {
    // Held for the whole pull, requests included: one pull at a time, and
    // placements of answered changes wait for it.
    auto feed = feed_turn(stop);
    if (!feed) return std::unexpected(std::move(feed.error()));
    favorites_->look(*this);

    Pulled out;
    bool& changed = out.changed;
    bool restarted = false;
    // Whether the index differs from its file: a pull that brings nothing
    // new leaves the file alone, since sealing the whole index is the
    // costly part of a pull. An index without its file yet is written once.
    std::optional<bool> unwritten;
    std::uint64_t pages = 0;
    while (true) {
        std::uint64_t cursor = 0;
        {
            auto held = sync::locked(index_);
            if (!held) return std::unexpected(std::move(held.error()));
            cursor = (*held)->cursor;
        }
        const std::string path = "/v1/changes?after=" + std::to_string(cursor) +
                                 "&limit=" + std::to_string(feed_->page_size);
        auto reply = api().send("GET", path, {}, 10, stop);
        if (!reply) {
            // The server no longer knows the cursor: read the feed again from
            // its start, once. A 410 to the start itself, or a second one in
            // this pull, would only loop.
            if (!is_gone(reply.error()) || cursor == 0 || restarted)
                return std::unexpected(std::move(reply.error()));
            restarted = true;
            auto held = sync::locked(index_);
            if (!held) return std::unexpected(std::move(held.error()));
            if (stop.stop_requested()) return std::unexpected(ApiError::network());
            (*held)->begin_resync();
            unwritten = true;
            continue;
        }
        auto page = reply->json<wire::ChangesAnswer>();
        if (!page) return std::unexpected(std::move(page.error()));
        auto entries = sync::entries(page->nodes);
        if (!entries) return std::unexpected(ApiError::unexpected());

        auto held = sync::locked(index_);
        if (!held) return std::unexpected(std::move(held.error()));
        // Checked under the index lock: a caller that stops the pull and then
        // takes that lock knows the pull writes nothing more.
        if (stop.stop_requested()) return std::unexpected(ApiError::network());
        index::Index& index = **held;
        if (!unwritten) {
            std::error_code ec;
            unwritten = index.file() && !std::filesystem::exists(*index.file(), ec);
        }
        for (const auto& record : page->nodes)
            if (auto note = record.author_of()) index.note_author(note->node, note->author);

        std::vector<Id> seen;
        if (index.resync()) {
            seen.reserve(entries->size());
            for (const auto& entry : *entries)
                seen.push_back(std::visit([](const auto& e) { return e.id; }, entry));
        }
        if (!page->nodes.empty()) unwritten = true;
        if (!(entries->empty() && page->last == cursor)) {
            unwritten = true;
            auto first = feed_->applier.page(std::move(*entries), cursor, page->last);
            if (!first) return std::unexpected(ApiError::core(first.error()));
            auto batch = sync::run_to_batch(feed_->applier, index, std::move(*first));
            if (!batch) return std::unexpected(std::move(batch.error()));
            if (!batch->placed.empty() || !batch->removed.empty()) changed = true;
            index.commit(std::move(*batch), seen);
        }
        if (!index.deferred().empty()) {
            auto deferred = feed_->place_deferred(index);
            if (!deferred) return std::unexpected(std::move(deferred.error()));
            if (*deferred) changed = true;
            unwritten = true;
        }

        ++pages;
        if (page->more) {
            if (pages % pages_per_persist == 0) {
                if (auto w = index.persist(); !w) return std::unexpected(persist_failed(w.error()));
            }
            continue;
        }
        if (index.resync()) {
            index.finish_resync();
            changed = true;
            unwritten = true;
        }
        if (*unwritten) out.unwritten = index.ticket();
        break;
    }
    favorites_->tree_read(*this);
    return out;
}

}  // namespace ridez_desktop::session
