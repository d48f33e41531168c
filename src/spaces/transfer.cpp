/*
 * Copies and moves items between the own drive and a family space. Copies go file by file through
 * `copy_one`; moves between the own drive and a shared tree are built as a `Pending` change that
 * `transfer` sends and, if need be, rebuilds, while spaces in the own drive need just a rename and
 * a move. The commands that take a list wait for the change queue before they read the index.
 * Items are handled one after another: the first error ends the command, and what was done before
 * it stays.
 */
#include "spaces/transfer.hpp"

#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "api/ridez_api.hpp"
#include "b64/b64.hpp"
#include "changes/names.hpp"
#include "copy.hpp"
#include "family/records.hpp"
#include "favorites/favorites.hpp"
#include "fingerprint.hpp"
#include "session/session.hpp"
#include "share/changes.hpp"
#include "share/sync.hpp"
#include "share/tree.hpp"
#include "share/versions.hpp"
#include "share/wire.hpp"
#include "spaces/folder.hpp"
#include "spaces/records.hpp"

namespace ridez_desktop::family::space {

namespace core = kovra_ridez_core;

namespace {

// Sends of one move, rebuilt ones included.
constexpr int transfer_attempts = 4;

FamilyError unexpected_answer() {
    return api::ApiError::unexpected();
}
FamilyError core_failure(core::Error error) {
    return api::ApiError::core(error);
}

template <class T>
FamilyError as_family(T&& error) {
    return FamilyError(std::forward<T>(error));
}

// An item's code: its error, or its status when it names none.
std::string item_code(const wire::TransferItem& item) {
    return item.error ? *item.error : std::to_string(item.status);
}

// Only these two scopes are added to an error code; any other text from the server is left out of
// it.
bool known_scope(const std::optional<std::string>& scope) {
    return scope && (*scope == "family" || *scope == "member");
}

// The first item of a transfer answer; the rest are not read.
FamilyResult<wire::TransferItem> first_item(const api::Reply& reply) {
    // An answer that does not parse and one without items are treated alike; `front` on an empty
    // list would be undefined.
    auto answer = wire::answer<wire::TransferAnswer>(reply);
    if (!answer || answer->items.empty()) return std::unexpected(unexpected_answer());
    return std::move(answer->items.front());
}

// Sends one transfer request; a refusal of the whole request is the error.
FamilyResult<wire::TransferItem> send_transfer(api::RidezApi& api, std::string_view method,
                                               std::string_view path, std::string_view body) {
    auto reply =
        api.exchange(method, path, core::Bytes(body.begin(), body.end()), api::RidezApi::kOrdinary);
    if (!reply) return std::unexpected(as_family(std::move(reply.error())));
    // There are two levels of failure: a refused request ends here, while a refused item comes
    // back as a normal value with its own status. Callers must therefore look at `status` even
    // when this succeeds.
    if (!reply->ok()) return std::unexpected(refusal(*reply));
    return first_item(*reply);
}

// Absent and broken must stay apart, though both give no key: only a text that fails to decode
// sets `bad`. The flag is never cleared, so one can go through several calls and be tested once at
// the end.
std::optional<core::Bytes> optional_key(const std::optional<std::string>& text, bool& bad) {
    if (!text) return std::nullopt;
    auto raw = b64::decode(*text);
    if (!raw) bad = true;
    return raw;
}

// A failure of the manifest check: the server's and the transport's are
// passed on, anything else means the version does not check out.
FamilyError manifest_failure(const share::ShareError& error) {
    if (const auto* e = error.api();
        e && (e->is<api::ApiError::Network>() || e->is<api::ApiError::Http>() ||
              e->is<api::ApiError::SessionGone>() || e->is<api::ApiError::Account>()))
        return *e;
    return FamilyError::Unverified{};
}

}  // namespace

// Makes a new file in the own drive from the item's current version. It fetches the version's
// wrapped keys, has the manifest checked, lets the core build the copy for the target folder and
// sends that as one request; no file content passes through here. Without a `target` the copy goes
// to the own root for the space's kind.
FamilyResult<Id> copy_one(session::RidezSession& session, const Space& space, const Id& item,
                          const std::optional<Id>& target) {
    // This also guards `*space.tree` below, which is null for a space in the own drive.
    if (space.in_own_drive()) return std::unexpected(api::ApiError::http(409, "owner"));
    if (!space.verified) return std::unexpected(FamilyError::Unverified{});
    share::MemberTree& tree = *space.tree;

    auto found = tree.local(item);
    if (!found) return std::unexpected(as_family(std::move(found.error())));
    if (!*found) return std::unexpected(not_found());
    const LocalNode node = std::move(**found);
    if (node.folder || !node.current_version)
        return std::unexpected(api::ApiError::http(409, "not_a_file"));
    const Id version = *node.current_version;

    auto reply = session.api().send(
        "GET", tree.base() + "/nodes/" + b64::encode(node.id) + "/versions/" + b64::encode(version),
        {}, api::RidezApi::kOrdinary);
    if (!reply) return std::unexpected(as_family(std::move(reply.error())));
    auto keys = wire::answer<VersionKeys>(*reply);
    if (!keys) return std::unexpected(unexpected_answer());

    // Must come before the copy is built: the manifest that goes into `CopySource` is the checked
    // one, not the text of the answer.
    auto checked = share::verified_manifest(tree, session, node.id, version, keys->manifest);
    if (!checked) return std::unexpected(manifest_failure(checked.error()));

    Id folder{};
    if (target) {
        folder = *target;
    } else {
        auto root = own_root(session, space.kind);
        if (!root) return std::unexpected(as_family(std::move(root.error())));
        folder = *root;
    }

    // Read anew at each call. When `copy_out` copies several files, the sync after the copy before
    // has run by now, so that two files of one name are numbered apart.
    auto names = own_names(session, folder);
    if (!names) return std::unexpected(as_family(std::move(names.error())));
    auto name = core::changes::names::numbered_name(node.metadata.name, *names, false);
    if (!name) return std::unexpected(core_failure(name.error()));
    core::meta::Metadata metadata = node.metadata;
    metadata.name = std::move(*name);

    bool bad = false;
    auto content_key = b64::decode(keys->content_key);
    auto preview_key = optional_key(keys->preview_key, bad);
    auto thumb_key = optional_key(keys->thumb_key, bad);
    // Only the content key is required, but a preview or thumbnail key that is there and does not
    // decode refuses the copy instead of being left out silently.
    if (!content_key || bad) return std::unexpected(unexpected_answer());

    auto identity = session.identity();
    if (!identity) return std::unexpected(as_family(std::move(identity.error())));
    const auto& device = session.connection().device();
    const std::optional<core::Key> fingerprint_key =
        core::fingerprint::fingerprint_key(session.account_key());
    const std::uint64_t now = session.api().clock().now_ms();

    // A copy takes the key of the file's own node as its source; the moves below take the key of
    // the parent folder instead.
    auto source_key = tree.node_key(node.id);
    if (!source_key) return std::unexpected(as_family(std::move(source_key.error())));
    auto target_key = session.node_key(folder);
    if (!target_key) return std::unexpected(as_family(std::move(target_key.error())));

    const core::copy::CopySource source{node.id,
                                        source_key->key,
                                        tree.share_id(),
                                        checked->manifest,
                                        std::move(*content_key),
                                        std::move(metadata),
                                        std::move(preview_key),
                                        std::move(thumb_key)};
    const core::copy::CopyTarget into{folder, target_key->key, session.context().id, std::nullopt};
    const core::copy::CopySigner signer{
        (*identity)->signing, device.signing, session.context().id, device.id, now,
        fingerprint_key};
    auto copy = core::copy::copy_file(source, into, signer);
    if (!copy) return std::unexpected(core_failure(copy.error()));
    const auto& verified = *space.verified;
    // Family, share and owner are those of the verified space, not values from the answer above.
    auto request = copy->copy_out_request({verified.family, verified.share, verified.owner});
    if (!request) return std::unexpected(core_failure(request.error()));

    auto answered = send_transfer(session.api(), request->method, request->path, request->body);
    if (!answered) return std::unexpected(std::move(answered.error()));
    const wire::TransferItem& outcome = *answered;
    if (outcome.status >= 200 && outcome.status <= 299) {
        // The copy exists on the server even when this sync fails.
        if (auto synced = session.sync(); !synced)
            return std::unexpected(as_family(std::move(synced.error())));
        session.favorites().copied(session, node.id, copy->node);
        return copy->node;
    }
    // The scope follows the code after a dot: "over_quota" with scope "family" becomes
    // "over_quota.family". An item with status 409 and neither error nor scope gives "409".
    std::string code = item_code(outcome);
    if (known_scope(outcome.scope)) code += "." + *outcome.scope;
    return std::unexpected(api::ApiError::http(outcome.status, std::move(code)));
}

// Works in two passes: the first makes all the folders in the own drive and lists the files with
// the folder each goes to, the second copies the files. The total is therefore known before the
// first copy, and a copy that fails leaves the folders already made, with or without files in
// them.
FamilyResult<TransferReport> copy_out(session::RidezSession& session, const Space& space,
                                      std::span<const Id> ids, const Progress& progress) {
    if (space.in_own_drive()) return std::unexpected(api::ApiError::http(409, "owner"));
    share::MemberTree& tree = *space.tree;
    if (auto waited = session.after_queue(); !waited)
        return std::unexpected(changed(as_family(std::move(waited.error()))));
    auto root = own_root(session, space.kind);
    if (!root) return std::unexpected(as_family(std::move(root.error())));

    // (item, the own folder it goes to)
    std::vector<std::pair<Id, Id>> files;
    std::vector<std::pair<LocalNode, Id>> folders;
    for (const Id& id : ids) {
        auto node = node_in(session, space, id, false);
        if (!node) return std::unexpected(as_family(std::move(node.error())));
        if (node->folder)
            folders.emplace_back(std::move(*node), *root);
        else
            files.emplace_back(id, *root);
    }

    // Last picked first; a folder's own subfolders before the folders
    // picked ahead of it.
    while (!folders.empty()) {
        // The entry is moved out by value before `pop_back` destroys it. The loop body then pushes
        // to the same vector, which may reallocate, so no reference into it may be held.
        auto [folder, into] = std::move(folders.back());
        folders.pop_back();
        auto names = own_names(session, into);
        if (!names) return std::unexpected(as_family(std::move(names.error())));
        auto name = core::changes::names::numbered_name(folder.metadata.name, *names, true);
        if (!name) return std::unexpected(core_failure(name.error()));
        auto made = session.create_folder(into, *name);
        if (!made) return std::unexpected(as_family(std::move(made.error())));
        // The children are read from the shared tree but queued with the id of the folder just
        // made, so each level lands below its own copy. An empty folder is still created and adds
        // nothing to `files`.
        auto children = shared_children(tree, folder.id);
        if (!children) return std::unexpected(as_family(std::move(children.error())));
        for (LocalNode& child : *children) {
            if (child.folder)
                folders.emplace_back(std::move(child), *made);
            else
                files.emplace_back(child.id, *made);
        }
    }

    TransferReport report;
    // Two picked files and a folder with three more give (0, 5) first and (5, 5) last. Folders
    // that hold no file give just (0, 0).
    const std::uint64_t total = files.size();
    progress(0, total);
    for (const auto& [file, into] : files) {
        auto copied = copy_one(session, space, file, into);
        // A file that fails ends the command with its error and no report is returned; copying
        // never fills `dropped`.
        if (!copied) return std::unexpected(std::move(copied.error()));
        progress(++report.done, total);
    }
    return report;
}

// An item of a space in the own drive is renamed and moved there, a folder in a shared tree is
// given up as dropped, and a file in a shared tree goes through `transfer`. A leaving member is
// refused; an old space is not, since its items already lie in the own drive.
FamilyResult<TransferReport> move_out(session::RidezSession& session, const Space& space,
                                      std::span<const Id> ids) {
    if (space.role == SpaceRole::Leaving) return std::unexpected(read_only());
    if (auto waited = session.after_queue(); !waited)
        return std::unexpected(changed(as_family(std::move(waited.error()))));
    auto root = own_root(session, space.kind);
    if (!root) return std::unexpected(as_family(std::move(root.error())));
    // Read once before the loop; the names given out are then added by hand at its end, so items
    // of one command do not clash with each other.
    auto names = own_names(session, *root);
    if (!names) return std::unexpected(as_family(std::move(names.error())));

    TransferReport report;
    for (const Id& id : ids) {
        auto node = node_in(session, space, id, false);
        if (!node) return std::unexpected(as_family(std::move(node.error())));
        auto free = core::changes::names::numbered_name(node->metadata.name, *names, node->folder);
        if (!free) return std::unexpected(core_failure(free.error()));

        if (space.in_own_drive()) {
            // Renamed first, while the item is still in the space, so that it does not arrive
            // under a taken name. If the move then fails, the new name stays.
            if (*free != node->metadata.name) {
                if (auto renamed = session.rename(id, *free); !renamed)
                    return std::unexpected(as_family(std::move(renamed.error())));
            }
            if (auto moved = session.move_to(id, *root); !moved)
                return std::unexpected(as_family(std::move(moved.error())));
            ++report.done;
        } else if (node->folder) {
            // Only files leave a space hosted by someone else.
            report.dropped.emplace_back(node->metadata.name, "not_a_file");
        } else {
            if (!space.verified) return std::unexpected(FamilyError::Unverified{});
            share::MemberTree& tree = *space.tree;
            LocalNode moving = std::move(*node);
            // The rename goes through the shared tree because the file still lives there. The node
            // is then read again, since the change below is built from it and must carry the new
            // name; it may be gone by then, which gives `not_found`.
            if (*free != moving.metadata.name) {
                if (auto renamed = share::rename(tree, share::tree_link(tree, session), id, *free);
                    !renamed)
                    return std::unexpected(as_family(std::move(renamed.error())));
                auto again = tree.local(id);
                if (!again) return std::unexpected(as_family(std::move(again.error())));
                if (!*again) return std::unexpected(not_found());
                moving = std::move(**again);
            }
            if (!moving.parent) return std::unexpected(not_found());
            // The source key is that of the folder the file lies in, taken from the shared tree,
            // and the target key is that of the own root.
            auto source = tree.node_key(*moving.parent);
            if (!source) return std::unexpected(as_family(std::move(source.error())));
            auto into = session.node_key(*root);
            if (!into) return std::unexpected(as_family(std::move(into.error())));
            auto change = Pending::move_out_of_share(*space.verified, *source, moving, *into);
            if (!change) return std::unexpected(core_failure(change.error()));
            // False, because the file lives in the shared tree until the move goes through, so a
            // refusal is resolved against that tree.
            auto moved = transfer(session, std::move(*change), tree, false);
            if (!moved) return std::unexpected(std::move(moved.error()));
            if (moved->dropped)
                report.dropped.emplace_back(moving.metadata.name, *moved->dropped);
            else
                ++report.done;
        }
        // Also reached for a dropped item: a second "a.txt" in the same command is numbered past
        // the first even when that one stayed behind.
        names->push_back(std::move(*free));
    }
    return report;
}

namespace {

// The folder of the space that receives items moved in.
FamilyResult<Id> move_in_target(session::RidezSession& session, const Space& space,
                                const std::optional<Id>& target) {
    // For a chosen album the target is ignored and not even looked up, so an unknown one is no
    // error.
    if (space.kind == SpaceKind::Album && space.chosen) return space.root;
    if (!target) return space.root;
    auto node = node_in(session, space, *target, true);
    if (!node) return std::unexpected(as_family(std::move(node.error())));
    if (!node->folder) return std::unexpected(not_found());
    // The family album keeps one level of albums: deeper targets mean its root.
    if (space.kind == SpaceKind::Album && node->parent != space.root) return space.root;
    // Reached for a folder space at any depth, and for a family album lying directly in the root.
    // With root R, album A in R and folder B in A, target A is kept, while target B has already
    // become R.
    return *target;
}

}  // namespace

// The two writing roles part ways inside the loop. An owner's item is renamed and moved within the
// own drive, a folder in one piece, while a member's is handed to `member_in`, which sends files
// one by one and takes folders apart.
FamilyResult<TransferReport> move_in(session::RidezSession& session, const Space& space,
                                     std::span<const Id> ids, const std::optional<Id>& target) {
    // An old space is refused with the same error as a leaving one: `move_out` can empty it, but
    // nothing can be moved in.
    if (space.role == SpaceRole::Leaving || space.role == SpaceRole::Old)
        return std::unexpected(read_only());
    if (auto waited = session.after_queue(); !waited)
        return std::unexpected(changed(as_family(std::move(waited.error()))));
    auto into = move_in_target(session, space, target);
    if (!into) return std::unexpected(std::move(into.error()));
    auto drive = session.ridez_root();
    if (!drive) return std::unexpected(as_family(std::move(drive.error())));
    auto names = names_in(session, space, *into);
    if (!names) return std::unexpected(as_family(std::move(names.error())));

    TransferReport report;
    for (const Id& id : ids) {
        auto node = session.local(id);
        if (!node) return std::unexpected(as_family(std::move(node.error())));
        // Only items of the drive tree: never its root, nothing of the photo
        // library or another root.
        auto under = lies_under(session, id, *drive);
        // Tested item by item, so the items ahead of a refused one have already been moved.
        if (!under) return std::unexpected(as_family(std::move(under.error())));
        if (!*under || id == *drive) return std::unexpected(not_found());

        if (!space.in_own_drive()) {
            if (!space.verified) return std::unexpected(FamilyError::Unverified{});
            // `member_in` keeps `names` and `report` up to date itself, for a folder with all its
            // contents, so the steps at the end of the loop must not run as well.
            auto moved = member_in(session, *node, *space.verified, *space.tree, *names, report,
                                   *into, space.kind);
            if (!moved) return std::unexpected(std::move(moved.error()));
            continue;
        }
        auto free = core::changes::names::numbered_name(node->metadata.name, *names, node->folder);
        if (!free) return std::unexpected(core_failure(free.error()));
        if (*free != node->metadata.name) {
            if (auto renamed = session.rename(id, *free); !renamed)
                return std::unexpected(as_family(std::move(renamed.error())));
        }
        if (auto moved = session.move_to(id, *into); !moved)
            return std::unexpected(as_family(std::move(moved.error())));
        names->push_back(std::move(*free));
        ++report.done;
    }
    return report;
}

// Brings both trees up to date, as a moved node leaves one and enters the other. Failures are
// ignored: the server has decided by then, and an error here would report a finished move as
// failed.
void settle(session::RidezSession& session, share::MemberTree& tree) {
    (void)session.sync();
    (void)share::sync(tree, share::tree_link(tree, session));
}

// Sends the change and, when the item is refused, lets `resolve` choose from the refusal code and
// the node's present state: send a rebuilt change, give the item up, or count it as done. What it
// does not settle becomes an error. A `Moved` with a reason means dropped, one without means
// moved. `in_own_drive` tells which tree the node lives in before the move.
FamilyResult<Moved> transfer(session::RidezSession& session, Pending change,
                             share::MemberTree& tree, bool in_own_drive) {
    for (int attempt = 0; attempt < transfer_attempts; ++attempt) {
        const auto request = change.request();
        auto answered = send_transfer(session.api(), request.method, request.path, request.body);
        if (!answered) return std::unexpected(std::move(answered.error()));
        const wire::TransferItem& item = *answered;
        if (item.status >= 200 && item.status <= 299) {
            settle(session, tree);
            return Moved{};
        }
        const std::string code = item_code(item);

        // The node as the server holds it now, in the tree where it lives.
        std::optional<LocalNode> admitted;
        // The server may send the node along with its refusal. It is opened by the tree it lives
        // in: the session for the own drive, else the shared tree. A node that yields no remote
        // form leaves `admitted` empty, and the index's copy is used.
        if (item.node) {
            if (in_own_drive) {
                if (auto remote = item.node->remote()) {
                    auto opened = session.open(*remote);
                    if (!opened) return std::unexpected(as_family(std::move(opened.error())));
                    admitted = std::move(*opened);
                }
            } else if (auto remote = share::wire::shared_remote(*item.node)) {
                auto opened = tree.open(*remote);
                if (!opened) return std::unexpected(as_family(std::move(opened.error())));
                admitted = std::move(*opened);
            }
        }
        // The change's node as that tree's index has it; the server's, when
        // it sent one, is the newer.
        api::ApiResult<std::optional<LocalNode>> local =
            in_own_drive
                ? session.with_index([&](index::Index& index) { return index.local(change.node); })
                : tree.local(change.node);
        if (!local) return std::unexpected(as_family(std::move(local.error())));
        std::optional<LocalNode> current = admitted ? std::move(admitted) : std::move(*local);

        // The key is looked up for the parent the node has now, not the one it had when the change
        // was built, so that a rebuilt change can fit a node moved in the meantime.
        const Id parent = current && current->parent ? *current->parent : Id{};
        auto key = in_own_drive ? session.node_key(parent) : tree.node_key(parent);
        if (!key) return std::unexpected(as_family(std::move(key.error())));

        auto resolution = change.resolve(code, current ? &*current : nullptr, *key);
        using Kind = core::changes::Resolution::Kind;
        // A `Retry` counts only when it brings a change; without one it falls through to the error
        // at the end.
        if (resolution && resolution->kind == Kind::Retry && resolution->retry) {
            change = std::move(*resolution->retry);
            continue;
        }
        if (resolution && resolution->kind == Kind::Dropped) {
            // Both trees are synced for a dropped item too, since the refusal can mean that the
            // local view is out of date.
            settle(session, tree);
            return Moved{code};
        }
        if (resolution && resolution->kind == Kind::Done) {
            // Refused, yet nothing is left to do: the item counts as moved.
            settle(session, tree);
            return Moved{};
        }
        std::string reported = code;
        // The scope is added for these two codes only, whereas `copy_one` adds it to any code.
        // "over_quota" with scope "member" gives "over_quota.member", while "not_found" with that
        // scope stays "not_found".
        if ((code == "read_only" || code == "over_quota") && known_scope(item.scope))
            reported += "." + *item.scope;
        return std::unexpected(api::ApiError::http(item.status, std::move(reported)));
    }
    // Reached when the fourth send was refused as well and `resolve` offered yet another retry;
    // that last change is not sent, and the item counts as dropped.
    return Moved{std::string("changed")};
}

// A file is one transfer. A folder is not sent as such: its children are moved by calling this
// method again, and the own folder is trashed once nothing is left in it. `names` holds the names
// taken in `target` and grows with each arrival. A dropped file is noted in `report` and the rest
// goes on; an error stops everything.
FamilyResult<void> member_in(session::RidezSession& session, const LocalNode& node,
                             const VerifiedSpace& space, share::MemberTree& tree,
                             std::vector<std::string>& names, TransferReport& report,
                             const Id& target, SpaceKind kind) {
    auto free = core::changes::names::numbered_name(node.metadata.name, names, node.folder);
    if (!free) return std::unexpected(core_failure(free.error()));

    if (!node.folder) {
        LocalNode moving = node;
        if (*free != node.metadata.name) {
            // The rename happens in the own drive before the move, and the node is read again
            // because the change is built from `moving`. A file that is then dropped keeps its new
            // name in the own drive.
            if (auto renamed = session.rename(node.id, *free); !renamed)
                return std::unexpected(as_family(std::move(renamed.error())));
            auto again = session.local(node.id);
            if (!again) return std::unexpected(as_family(std::move(again.error())));
            moving = std::move(*again);
        }
        if (!moving.parent) return std::unexpected(not_found());
        // The mirror of `move_out`: the source key comes from the own drive and the target key
        // from the shared tree.
        auto source = session.node_key(*moving.parent);
        if (!source) return std::unexpected(as_family(std::move(source.error())));
        auto into = tree.node_key(target);
        if (!into) return std::unexpected(as_family(std::move(into.error())));
        auto change = Pending::move_into_share(space, *source, moving, *into);
        if (!change) return std::unexpected(core_failure(change.error()));
        auto moved = transfer(session, std::move(*change), tree, true);
        if (!moved) return std::unexpected(std::move(moved.error()));
        if (moved->dropped) {
            report.dropped.emplace_back(moving.metadata.name, *moved->dropped);
        } else {
            // The name is taken only once the file has arrived; a dropped file leaves it free for
            // the next item.
            names.push_back(*free);
            ++report.done;
        }
        return {};
    }

    // An album space holds no folders: the contents arrive flat in the target.
    Id children_target = target;
    // A folder just made is empty, so its names start from an empty list. For an album
    // `children_names` keeps pointing at the caller's list, and files from different folders are
    // numbered against one another.
    std::vector<std::string> fresh;
    std::vector<std::string>* children_names = &names;
    if (kind != SpaceKind::Album) {
        // Folders do not count in `done`: a folder with three files adds 3 here, whereas an owner
        // moving the same folder adds 1.
        auto made = share::create_folder(tree, share::tree_link(tree, session), target, *free);
        if (!made) return std::unexpected(as_family(std::move(made.error())));
        names.push_back(*free);
        children_target = *made;
        children_names = &fresh;
    }

    auto children = own_children(session, node.id);
    if (!children) return std::unexpected(as_family(std::move(children.error())));
    for (const LocalNode& child : *children) {
        // `kind` is passed on, so in an album the files of a subfolder land in the same target as
        // those above it.
        auto moved =
            member_in(session, child, space, tree, *children_names, report, children_target, kind);
        if (!moved) return moved;
    }

    // Asked anew rather than worked out from `children`: dropped files still lie in the folder,
    // which must then stay. Subfolders emptied by the calls above are in the trash by now and do
    // not count. A folder that was empty from the start is trashed right away.
    auto left = any_child_left(session, node.id);
    if (!left) return std::unexpected(as_family(std::move(left.error())));
    if (!*left) {
        if (auto trashed = session.move_to_trash(node.id); !trashed)
            return std::unexpected(as_family(std::move(trashed.error())));
    }
    return {};
}

// Trashed children are left out, so their names can be given again.
api::ApiResult<std::vector<std::string>> own_names(session::RidezSession& session,
                                                   const Id& folder) {
    return session.with_index([&](index::Index& index) {
        std::vector<std::string> out;
        for (const LocalNode& child : index.children(folder))
            if (!child.trashed) out.push_back(child.metadata.name);
        return out;
    });
}

api::ApiResult<std::vector<LocalNode>> shared_children(share::MemberTree& tree, const Id& folder) {
    return tree.with_index([&](index::Index& index) {
        auto children = index.children(folder);
        // The removal works on this call's own list and leaves the index as it is.
        std::erase_if(children, [](const LocalNode& n) { return n.trashed; });
        return children;
    });
}

api::ApiResult<std::vector<LocalNode>> own_children(session::RidezSession& session,
                                                    const Id& folder) {
    return session.with_index([&](index::Index& index) {
        auto children = index.children(folder);
        std::erase_if(children, [](const LocalNode& n) { return n.trashed; });
        return children;
    });
}

// One live child is enough, so the search ends at the first; trashed ones do not count.
api::ApiResult<bool> any_child_left(session::RidezSession& session, const Id& folder) {
    return session.with_index([&](index::Index& index) {
        for (const LocalNode& child : index.children(folder))
            if (!child.trashed) return true;
        return false;
    });
}

// Compares the top of the node's path, so `root` must be a top-level node; a folder further down
// would give false. A node with no path, or an empty one, lies under nothing. `move_in` tests for
// the root itself separately.
api::ApiResult<bool> lies_under(session::RidezSession& session, const Id& node, const Id& root) {
    return session.with_index([&](index::Index& index) {
        const auto path = index.path(node);
        return path && !path->empty() && path->front().id == root;
    });
}

}  // namespace ridez_desktop::family::space
