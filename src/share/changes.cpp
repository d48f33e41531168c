/*
 * Carries a member's changes to a shared tree to the server and brings the local index into line
 * with the answer. Creating, renaming, trashing and restoring each build a `Pending` change from
 * what the tree holds and hand it to `send_change`, which sends it and works out what a refusal
 * means. A refusal may lead to an adjusted change, to a trashed folder being restored first, or to
 * the end of the change. `restore` and `send_change` can therefore call each other.
 */
#include "share/changes.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "share/wire.hpp"

namespace ridez_desktop::share {

namespace core = kovra_ridez_core;
using api::ApiError;
using api::ApiResult;
using core::Id;
using core::changes::Pending;
using core::changes::Resolution;
using core::feed::LocalNode;
using core::feed::RemoteNode;

namespace {

// The tree catches up after a refusal; what that sync finds never changes
// the change's own result.
void catch_up(MemberTree& tree, const TreeLink& link) {
    (void)sync(tree, link);
}

// Trash and restore: the node as the index holds it, checked before anything
// is sent.
ApiResult<Pending> state_change(MemberTree& tree, const Id& id, bool to_trash) {
    auto node = tree.node(id);
    if (!node) return std::unexpected(std::move(node.error()));
    // The server has not confirmed the node yet.
    if (node->change == 0) return std::unexpected(ApiError::core(core::Error::Refused));
    // The share's id goes into the change, so a tree without one is turned away before anything is
    // built.
    if (core::is_zero(tree.share_id())) return std::unexpected(ApiError::core(core::Error::Format));
    // The top folder of the share stays where it is.
    if (to_trash && !node->parent) return std::unexpected(ApiError::core(core::Error::Refused));
    Pending change;
    change.f = 1;
    change.account = tree.owner();
    change.s = tree.share_id();
    change.node = id;
    // Taken from the index, so the change names the state of the node it was made against.
    change.if_change = node->change;
    if (to_trash) {
        change.op = core::changes::op::Trash{node->current_version};
    } else {
        change.op = core::changes::op::Restore{};
    }
    return change;
}

}  // namespace

// Takes the change by value, because a retry replaces it with the adjusted one.
ApiResult<void> send_change(MemberTree& tree, const TreeLink& link, Pending change) {
    for (std::uint32_t sends = 0;; ++sends) {
        // Tested before sending, so at most `change_sends` requests go out for this change; rounds
        // after a retry and after a restored folder both count.
        if (sends == change_sends) return std::unexpected(ApiError::http(409, "changed"));
        const auto request = change.request();
        auto reply = link.api.exchange(request.method, request.path,
                                       core::Bytes(request.body.begin(), request.body.end()),
                                       api::RidezApi::kOrdinary);
        if (!reply) return std::unexpected(std::move(reply.error()));

        // Read from refusals as well as successes, since a refusal may carry the node as the
        // server has it. An answer without a readable node is no error here.
        std::optional<wire::NodeJson> record;
        if (auto answer = reply->json<wire::SharedNodeAnswer>(); answer)
            record = std::move(answer->node);
        std::optional<RemoteNode> server_node;
        if (record) {
            // Noted before the node is placed or opened below.
            tree.note_authors(record->author_of());
            server_node = wire::shared_remote(*record);
        }

        if (reply->ok()) {
            // The confirmed node goes straight into the index, without a full sync; if placing it
            // fails, that error is returned although the server took the change.
            if (server_node) return tree.place(*server_node);
            return {};
        }

        const auto code = reply->api_error();
        if (reply->status == 401) return std::unexpected(ApiError::session_gone());
        // Only a 404 or 409 that names a code can be resolved; other refusals return at once,
        // without a sync.
        if ((reply->status != 404 && reply->status != 409) || !code)
            return std::unexpected(ApiError::http(reply->status, code));

        // The node as it stands now: the server's, opened, or else the index's.
        std::optional<LocalNode> opened;
        if (server_node) {
            auto read = tree.open(*server_node);
            if (!read) return std::unexpected(std::move(read.error()));
            opened = std::move(*read);
        }
        auto held = tree.local(change.node);
        if (!held) return std::unexpected(std::move(held.error()));
        // The server's node wins over the index's. It stays empty when neither has one, and
        // `resolve` then gets a null pointer.
        std::optional<LocalNode> current = opened ? std::move(opened) : std::move(*held);

        // A missing node and a node without a parent both ask for the key with a default `Id`.
        auto parent_key = tree.node_key(current && current->parent ? *current->parent : Id{});
        if (!parent_key) return std::unexpected(std::move(parent_key.error()));

        auto resolution = change.resolve(*code, current ? &*current : nullptr, *parent_key);
        // A `resolve` without a result is handled like `Dropped`, which keeps the dereferences
        // below to cases that have one.
        const auto kind = resolution ? resolution->kind : Resolution::Kind::Dropped;
        switch (kind) {
            case Resolution::Kind::Retry:
                change = std::move(*resolution->retry);
                continue;
            // The nested `restore` runs `send_change` with its own count of sends, so a folder
            // whose own parent is trashed is handled one level deeper.
            case Resolution::Kind::ParentTrashed:
                // The folder the change needs comes back first, then the same
                // change goes again.
                if (auto restored = restore(tree, link, *resolution->folder); !restored)
                    return std::unexpected(std::move(restored.error()));
                continue;
            // The server refused, yet nothing is left to do, so the caller gets success once the
            // tree has synced.
            case Resolution::Kind::Done:
                catch_up(tree, link);
                return {};
            case Resolution::Kind::Dropped:
                break;
        }
        // Reached for a dropped change only; the caller gets the server's refusal, not the outcome
        // of the sync.
        catch_up(tree, link);
        return std::unexpected(ApiError::http(reply->status, code));
    }
}

ApiResult<Id> create_folder(MemberTree& tree, const TreeLink& link, const Id& parent,
                            std::string_view name) {
    auto key = tree.node_key(parent);
    if (!key) return std::unexpected(std::move(key.error()));
    auto change = Pending::create_folder(*key, name, MemberTree::now(link.api));
    if (!change) return std::unexpected(ApiError::core(change.error()));
    // Read before the change is moved into `send_change`.
    const Id id = change->node;
    if (auto sent = send_change(tree, link, std::move(*change)); !sent)
        return std::unexpected(std::move(sent.error()));
    return id;
}

ApiResult<void> rename(MemberTree& tree, const TreeLink& link, const Id& id,
                       std::string_view name) {
    auto node = tree.node(id);
    if (!node) return std::unexpected(std::move(node.error()));
    // A rename needs the key of the parent folder, not that of the node, just as `create_folder`
    // uses the key of the folder it creates in.
    auto key = tree.node_key(node->parent ? *node->parent : Id{});
    if (!key) return std::unexpected(std::move(key.error()));
    auto change = Pending::rename(*key, *node, name);
    if (!change) return std::unexpected(ApiError::core(change.error()));
    return send_change(tree, link, std::move(*change));
}

ApiResult<void> trash(MemberTree& tree, const TreeLink& link, const Id& id) {
    auto change = state_change(tree, id, true);
    if (!change) return std::unexpected(std::move(change.error()));
    return send_change(tree, link, std::move(*change));
}

// Shares the checks of `trash` except the one for the top folder, which applies to trashing alone.
ApiResult<void> restore(MemberTree& tree, const TreeLink& link, const Id& id) {
    auto change = state_change(tree, id, false);
    if (!change) return std::unexpected(std::move(change.error()));
    return send_change(tree, link, std::move(*change));
}

}  // namespace ridez_desktop::share
