// Tree changes sent at once: engines and commands that must not wait behind
// held changes use these; none of them is ever held.
#include <limits>

#include "session/session.hpp"

namespace ridez_desktop::session {

namespace core = kovra_ridez_core;
namespace op = core::changes::op;
using api::ApiError;

namespace {

// Refusal made locally, before any request is sent, in the same form as an error from the core.
ApiError root_refusal() {
    return ApiError::core(core::Error::Refused);
}

}  // namespace

// The new folder's id is already in the built change, so it can be returned without reading the
// server's answer. A parent whose key cannot be had stops the call before anything is built.
ApiResult<Id> RidezSession::create_folder(const Id& parent, std::string_view name,
                                          std::stop_token stop) {
    auto key = node_key(parent);
    if (!key) return std::unexpected(std::move(key.error()));
    // The clock counts in unsigned 64 bits while the change takes a signed time. Capping at the
    // signed maximum first keeps a huge clock value from turning negative in the cast.
    constexpr auto latest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const auto now =
        static_cast<std::int64_t>(std::min(connection().env().clock->now_ms(), latest));
    auto change = Pending::create_folder(*key, name, now);
    if (!change) return std::unexpected(ApiError::core(change.error()));
    // Taken before the change is moved into send_change; after the move its node must not be read.
    const Id made = change->node;
    if (auto sent = send_change(std::move(*change), stop); !sent)
        return std::unexpected(std::move(sent.error()));
    return made;
}

// Rename works with the key of the folder that holds the node, not a key of the node itself. A
// node without a parent asks node_key for core::zero_id instead.
ApiResult<void> RidezSession::rename(const Id& id, std::string_view name) {
    auto node = local(id);
    if (!node) return std::unexpected(std::move(node.error()));
    auto parent = node_key(node->parent.value_or(core::zero_id));
    if (!parent) return std::unexpected(std::move(parent.error()));
    auto change = Pending::rename(*parent, *node, name);
    if (!change) return std::unexpected(ApiError::core(change.error()));
    return send_change(std::move(*change));
}

// A move needs two keys, that of the folder the node leaves and that of the one it enters. Both
// are fetched before the change is built, so a missing target key leaves the tree untouched.
ApiResult<void> RidezSession::move_to(const Id& id, const Id& parent) {
    auto node = local(id);
    if (!node) return std::unexpected(std::move(node.error()));
    auto source = node_key(node->parent.value_or(core::zero_id));
    if (!source) return std::unexpected(std::move(source.error()));
    auto target = node_key(parent);
    if (!target) return std::unexpected(std::move(target.error()));
    auto change = Pending::move_to(*source, *node, *target);
    if (!change) return std::unexpected(ApiError::core(change.error()));
    return send_change(std::move(*change));
}

ApiResult<void> RidezSession::move_to_trash(const Id& id, std::stop_token stop) {
    auto node = local(id);
    if (!node) return std::unexpected(std::move(node.error()));
    if (node->change == 0 || !node->parent) return std::unexpected(root_refusal());
    // The request names the version and change that the index holds for the node, read just above.
    return send_change(
        Pending{1, context_.id, id, op::Trash{node->current_version}, node->change, std::nullopt},
        stop);
}

// True means this call deleted the node, false that it was already gone. Both are successes, which
// lets empty_trash count just its own deletions.
ApiResult<bool> RidezSession::delete_forever(const Id& id) {
    auto node = local(id);
    if (!node) return std::unexpected(std::move(node.error()));
    // Only what was itself put in the trash, never what merely lies inside it.
    if (node->change == 0 || !node->parent || !node->trashed)
        return std::unexpected(root_refusal());
    bool gone = false;
    // send_tracked answers on two levels: the outer error means the sending failed, while a value
    // inside a successful result is a refusal with its status and code. Both become errors here,
    // and gone is read after both checks.
    auto sent = send_tracked(
        Pending{1, context_.id, id, op::Delete{node->current_version}, node->change, std::nullopt},
        [](const Pending&) {}, {}, &gone);
    if (!sent) return std::unexpected(std::move(sent.error()));
    if (*sent) return std::unexpected(ApiError::http((*sent)->status, (*sent)->code));
    return !gone;
}

// Waits on after_queue first, and deletes nothing if that fails. The ids are then handled one by
// one, each looked up again just before its deletion, so one no longer marked trashed is skipped.
ApiResult<std::uint64_t> RidezSession::empty_trash(std::span<const Id> ids) {
    if (auto clear = after_queue(); !clear) return std::unexpected(std::move(clear.error()));
    const auto trashed = [&](const Id& id) {
        return with_index([&](index::Index& index) {
            const auto node = index.local(id);
            return node && node->trashed;
        });
    };
    std::uint64_t deleted = 0;
    // Holds the first failure worth reporting while the loop goes on. With three trashed ids where
    // the second is refused and stays trashed, the third is still deleted, and the call returns
    // the refusal instead of the count 2.
    std::optional<ApiError> kept;
    for (const auto& id : ids) {
        auto listed = trashed(id);
        if (!listed) return std::unexpected(std::move(listed.error()));
        if (!*listed) continue;
        auto removed = delete_forever(id);
        if (removed) {
            // Gone already, deleted by another computer meanwhile: not counted.
            if (*removed) ++deleted;
            continue;
        }
        const auto& error = removed.error();
        // These failures concern the connection or sign-in rather than one node, so going on would
        // likely repeat them for the remaining ids. Deletions already made stand, but their count
        // is not returned.
        if (error.is_step_up() || error.is<ApiError::Network>() ||
            error.is<ApiError::SessionGone>())
            return std::unexpected(error);
        // A 404 leaves nothing to delete, so it is neither counted nor kept as a failure.
        if (const auto* http = error.as<ApiError::Http>(); http && http->status == 404) continue;
        // Restored on another computer meanwhile: not this call's failure.
        if (!kept && trashed(id).value_or(false)) kept = error;
    }
    if (kept) return std::unexpected(std::move(*kept));
    return deleted;
}

void RidezSession::note_recovery_stored() {
    (void)with_index([](index::Index& index) {
        // The flag is set in memory before the write, and a failed write is ignored, so it holds
        // for this run even if it did not reach the disk.
        index.recovery_stored = true;
        (void)index.persist();
    });
}

}  // namespace ridez_desktop::session
