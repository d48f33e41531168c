// Sending one change, and reconciling it when the server's tree has moved on.
#include "session/session.hpp"

#include <nlohmann/json.hpp>
#include "session/moved_out.hpp"
#include "sync/feed.hpp"

namespace ridez_desktop::session {

namespace core = kovra_ridez_core;
using api::ApiError;
using core::changes::Resolution;

// What the conflict path decided.
struct RidezSession::Next {
    // Rewrite: send `change` instead; Again: send the same change again.
    enum class Kind { Rewrite, Again, Done, GiveUp } kind = Kind::GiveUp;
    // Set for Rewrite alone, from the resolution's retry; empty for the other kinds.
    std::optional<Pending> change;
};

// Finds the node's present state and its parent's key, lets the change resolve itself against
// them, and turns the outcome into the next step for `send_tracked`. An error means a lock, key,
// open or restore failed; a conflict that cannot be settled is no error but GiveUp.
ApiResult<RidezSession::Next> RidezSession::reconcile(
    const Pending& change, std::string_view code,
    const std::optional<core::feed::RemoteNode>& server_node, std::stop_token stop) {
    // The node as it stands now: the server's, opened, or else the index's.
    std::optional<LocalNode> current;
    if (server_node) {
        // The turn is taken before the index lock and ends with this block. `restore` further down
        // goes back through `send_tracked`, which takes a turn of its own to place the answer.
        auto feed = feed_turn(stop);
        if (!feed) return std::unexpected(std::move(feed.error()));
        auto opened = feed_->open(*server_node, index_);
        if (!opened) return std::unexpected(std::move(opened.error()));
        auto held = with_index([&](index::Index& index) { return index.local(change.node); });
        if (!held) return std::unexpected(std::move(held.error()));
        // An open that succeeds without yielding a node falls back to the index's copy, which may
        // be empty as well; `resolve` then gets a null node.
        current = *opened ? std::move(*opened) : std::move(*held);
    } else {
        auto held = with_index([&](index::Index& index) { return index.local(change.node); });
        if (!held) return std::unexpected(std::move(held.error()));
        current = std::move(*held);
    }

    auto parent_key = node_key(current && current->parent ? *current->parent : Id{});
    if (!parent_key) return std::unexpected(std::move(parent_key.error()));

    auto resolution = change.resolve(code, current ? &*current : nullptr, *parent_key);
    if (!resolution) return Next{Next::Kind::GiveUp, std::nullopt};
    switch (resolution->kind) {
        case Resolution::Kind::Retry:
            return Next{Next::Kind::Rewrite, std::move(resolution->retry)};
        case Resolution::Kind::ParentTrashed: {
            // A trashed folder the change needs comes back first; each level
            // above it is restored the same way.
            if (auto restored = restore(*resolution->folder, stop); !restored)
                return std::unexpected(std::move(restored.error()));
            // The change itself is unaltered, so `rewritten` is not called, but the repeat still
            // counts towards `max_sends`.
            return Next{Next::Kind::Again, std::nullopt};
        }
        case Resolution::Kind::Done:
            return Next{Next::Kind::Done, std::nullopt};
        case Resolution::Kind::Dropped:
            break;
    }
    return Next{Next::Kind::GiveUp, std::nullopt};
}

// Three outcomes: an empty optional when the change went through or proved already done, a
// `Refusal` when the server's no is final, and an error for everything else. `gone` is written
// only when a conflict resolves to Done, so the caller must set it beforehand.
ApiResult<std::optional<Refusal>> RidezSession::send_tracked(Pending change,
                                                             const Rewritten& rewritten,
                                                             std::stop_token stop, bool* gone) {
    // Noted before it leaves, while the index still holds the node in place.
    if (const auto* move = std::get_if<core::changes::op::Move>(&change.op))
        if (auto noted = note_leaving(*this, change.node, move->to); !noted)
            return std::unexpected(std::move(noted.error()));
    for (std::uint32_t sends = 0;; ++sends) {
        // Bounds rewrites and repeats together. Were the limit 3, passes 0, 1 and 2 would send and
        // pass 3 would stop here. The sync's result is ignored, since the answer is a refusal
        // either way.
        if (sends == max_sends) {
            (void)sync(stop);
            return std::optional<Refusal>(Refusal{"changed", 409});
        }
        // Built anew on each pass, because a rewrite may have replaced `change`.
        const auto request = change.request();
        core::Bytes body(request.body.begin(), request.body.end());
        auto reply = request.method == "DELETE"
                         ? api().purge(request.path, body, stop)
                         : api().exchange(request.method, request.path, std::move(body),
                                          api::RidezApi::kOrdinary, stop);
        if (!reply) return std::unexpected(std::move(reply.error()));

        // Read before the status is looked at, since a refusal may carry the node too and
        // `reconcile` works from it. A body that does not parse just leaves the record empty.
        std::optional<wire::NodeJson> record;
        if (auto answer = reply->json<wire::NodeAnswer>(); answer) record = std::move(answer->node);
        if (record) note_authors(record->author_of());
        const bool deleted = record && record->deleted.value_or(false);
        // A live node in the answer wins over this flag: a 202 that carries one is placed
        // directly, and a 202 without one is pulled. A deleted node is never placed.
        const bool pull = deleted || reply->status == 202;
        std::optional<core::feed::RemoteNode> server_node;
        if (record && !deleted) server_node = record->remote();

        if (reply->ok()) {
            if (server_node) {
                // Declared outside the block so that the feed turn is over before the ticket is
                // handed on.
                ApiResult<index::Ticket> ticket;
                {
                    auto feed = feed_turn(stop);
                    if (!feed) return std::unexpected(std::move(feed.error()));
                    ticket = feed_->place_unwritten({*server_node}, index_);
                }
                if (!ticket) return std::unexpected(std::move(ticket.error()));
                // The server holds the change, and a pull brings it again if the
                // program ends before the write: written behind, as placed nodes
                // are, so a run of changes (a move's folders) costs one write of
                // the whole index, not one each.
                index_behind_->soon(std::move(*ticket));
            } else if (pull) {
                // With no node to place, the pull is how the index learns of the change, so its
                // failure is returned, unlike that of the syncs after a refusal.
                auto pulled = sync(stop);
                if (!pulled) return std::unexpected(std::move(pulled.error()));
            }
            return std::optional<Refusal>{};
        }

        const auto code = reply->api_error();
        // Without an error code there is nothing to resolve by, so a bare 404 or 409 falls through
        // to the plain HTTP error below.
        if ((reply->status == 404 || reply->status == 409) && code) {
            auto next = reconcile(change, *code, server_node, stop);
            if (!next) return std::unexpected(std::move(next.error()));
            if (next->kind == Next::Kind::Rewrite) {
                // Replaced before the callback runs, so the caller is shown exactly the change the
                // next pass sends.
                change = std::move(*next->change);
                rewritten(change);
                continue;
            }
            if (next->kind == Next::Kind::Again) continue;
            (void)sync(stop);
            if (next->kind == Next::Kind::Done) {
                // Tells the two kinds of Done apart: true after a 404, false after a 409.
                if (gone) *gone = reply->status == 404;
                return std::optional<Refusal>{};
            }
            return std::optional<Refusal>(Refusal{*code, reply->status});
        }
        if (reply->status == 401) return std::unexpected(ApiError::session_gone());
        return std::unexpected(ApiError::http(reply->status, code));
    }
}

// For callers that need no word of rewrites: a final refusal becomes an ordinary HTTP error with
// the same status and code.
ApiResult<void> RidezSession::send_change(Pending change, std::stop_token stop) {
    auto sent = send_tracked(
        std::move(change), [](const Pending&) {}, stop);
    if (!sent) return std::unexpected(std::move(sent.error()));
    if (*sent) return std::unexpected(ApiError::http((*sent)->status, (*sent)->code));
    return {};
}

// Sends directly and never holds the change, as `reconcile` needs the folder back before it
// repeats its own. If this restore meets a trashed parent in turn, its `send_tracked` reconciles
// that one first, so the calls climb the tree and the topmost folder is restored first.
ApiResult<void> RidezSession::restore(const Id& id, std::stop_token stop) {
    auto node = local(id);
    if (!node) return std::unexpected(std::move(node.error()));
    if (node->change == 0) return std::unexpected(ApiError::core(core::Error::Refused));
    Pending change;
    change.account = context_.id;
    change.node = id;
    change.op = core::changes::op::Restore{};
    change.if_change = node->change;
    return send_change(std::move(change), stop);
}

}  // namespace ridez_desktop::session
