/*
 * Carries out one user action on a family space, sending it to the drive session when space.tree
 * is empty and to the shared tree otherwise. change is the entry: it tests the role, waits for the
 * drive's queue if the space lies in the own drive, then passes folder and rename to their helpers
 * and runs the other actions item by item. The helpers look the node up with node_in first, and a
 * failed lookup ends the action. delete_shared sends its request to the server itself and syncs
 * the tree afterwards.
 */
#include "spaces/change.hpp"

#include <string>
#include <utility>
#include <vector>

#include "b64/b64.hpp"
#include "changes/names.hpp"
#include "changes/text.hpp"
#include "session/session.hpp"
#include "share/changes.hpp"
#include "share/membership.hpp"
#include "share/shares.hpp"
#include "share/sync.hpp"
#include "share/tree.hpp"
#include "spaces/folder.hpp"

namespace ridez_desktop::family::space {

namespace core = kovra_ridez_core;
using api::ApiError;

namespace {

// Raised locally without a request, but shaped as an HTTP 409 so that it travels like a server's
// conflict.
FamilyError album_depth() { return ApiError::http(409, std::string("album_depth")); }

// Passes an `ApiResult`'s error on as the family's.
template <class T>
FamilyResult<void> as_family(const api::ApiResult<T>& result) {
    // The success value, such as a new folder's id, is dropped; only the error is passed on.
    if (!result) return std::unexpected(FamilyError(result.error()));
    return {};
}

FamilyResult<void> new_folder(session::RidezSession& session, const Space& space,
                              const std::optional<Id>& parent_id, std::string_view name) {
    const Id parent = parent_id.value_or(space.root);
    auto node = node_in(session, space, parent, true);
    if (!node) return std::unexpected(std::move(node.error()));
    if (!node->folder) return std::unexpected(not_found());
    // Albums hold no sub-albums: the family's album takes folders at its
    // root only, a chosen album none at all.
    if (space.kind == SpaceKind::Album && (space.chosen || parent != space.root))
        return std::unexpected(album_depth());

    // The free name is worked out here from the siblings' names, so they must be read first. What
    // gets created is the numbered result, not necessarily the name typed.
    auto siblings = names_in(session, space, parent);
    if (!siblings) return std::unexpected(std::move(siblings.error()));
    auto free = core::changes::names::numbered_name(name, *siblings, true);
    if (!free) return std::unexpected(ApiError::core(free.error()));

    if (!space.tree) return as_family(session.create_folder(parent, *free));
    auto& tree = *space.tree;
    return as_family(share::create_folder(tree, share::tree_link(tree, session), parent, *free));
}

FamilyResult<void> rename_item(session::RidezSession& session, const Space& space,
                               std::span<const Id> ids, std::string_view name) {
    // Only the first id is renamed and further ones are ignored. The name is used as typed, with
    // no search for a free one as in new_folder.
    if (ids.empty()) return std::unexpected(not_found());
    const Id& id = ids.front();
    auto node = node_in(session, space, id, false);
    if (!node) return std::unexpected(std::move(node.error()));
    if (!space.tree) return as_family(session.rename(id, name));
    auto& tree = *space.tree;
    return as_family(share::rename(tree, share::tree_link(tree, session), id, name));
}

enum class Each { Trash, Restore, Delete };

FamilyResult<void> one_item(session::RidezSession& session, const Space& space, Each what,
                            const Id& id) {
    // Looked up for each action, though only the shared delete reads the node itself, for its
    // change number.
    auto node = node_in(session, space, id, false);
    if (!node) return std::unexpected(std::move(node.error()));
    if (!space.tree) {
        switch (what) {
            case Each::Trash:
                return as_family(session.move_to_trash(id));
            case Each::Restore:
                return as_family(session.restore(id));
            case Each::Delete:
                return as_family(session.delete_forever(id));
        }
    }
    auto& tree = *space.tree;
    switch (what) {
        case Each::Trash:
            return as_family(share::trash(tree, share::tree_link(tree, session), id));
        case Each::Restore:
            return as_family(share::restore(tree, share::tree_link(tree, session), id));
        case Each::Delete:
            return delete_shared(session, tree, *node);
    }
    // The named values have all returned by now; this covers a value outside the enum.
    return std::unexpected(FamilyError::NoFamily{});
}

}  // namespace

FamilyResult<void> change(session::RidezSession& session, const Space& space,
                          std::string_view action, std::span<const Id> ids,
                          const std::optional<Id>& parent, std::string_view name) {
    if (space.role == SpaceRole::Leaving) return std::unexpected(read_only());
    if (!space.tree) {
        // Changes of the space queue behind those the drive already holds.
        auto waited = session.after_queue();
        if (!waited) return std::unexpected(changed(std::move(waited.error())));
    }
    // Only folder and rename use the name; the other actions ignore it.
    const std::string_view trimmed = core::changes::text::trim(name);

    if (action == "folder") return new_folder(session, space, parent, trimmed);
    if (action == "rename") return rename_item(session, space, ids, trimmed);
    // The word is settled before the loop, so an unknown action touches no item.
    Each what{};
    if (action == "trash")
        what = Each::Trash;
    else if (action == "restore")
        what = Each::Restore;
    else if (action == "delete")
        what = Each::Delete;
    else
        return std::unexpected(FamilyError::NoFamily{});
    // An empty list of ids succeeds without doing anything, whereas rename answers it with
    // not_found.
    for (const Id& id : ids)
        if (auto done = one_item(session, space, what, id); !done) return done;
    return {};
}

FamilyResult<void> delete_shared(session::RidezSession& session, share::MemberTree& tree,
                                 const LocalNode& node) {
    const std::string path = tree.base() + "/nodes/" + b64::encode(node.id);
    // Written by hand, as the one value is a number that needs no escaping: change 42 gives
    // {"ifChange":42}.
    const std::string body = "{\"ifChange\":" + std::to_string(node.change) + "}";
    auto reply = session.api().purge(path, core::Bytes(body.begin(), body.end()));
    if (!reply) return std::unexpected(std::move(reply.error()));
    // With 404 let through, repeating a delete that already succeeded gives no error.
    if (!reply->ok() && reply->status != 404) return std::unexpected(refusal(*reply));
    // Deleted, or gone already: the tree catches up; its outcome does not
    // change what happened.
    (void)share::sync(tree, share::tree_link(tree, session));
    return {};
}

}  // namespace ridez_desktop::family::space
