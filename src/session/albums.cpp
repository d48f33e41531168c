// Albums are the folders directly under the account's Albums roots; their
// changes go through the change permit like every tree change.
#include <algorithm>
#include <limits>

#include "albums/index.hpp"
#include "changes/names.hpp"
#include "changes/text.hpp"
#include "roots.hpp"
#include "session/session.hpp"

namespace ridez_desktop::session {

namespace core = kovra_ridez_core;

namespace {

// The chosen Albums root first, then the further ones.
std::vector<Id> album_roots(const core::roots::Choice& choice) {
    // The order matters to callers that walk the result: with chosen A and others B and C it is A,
    // B, C. Without a chosen root only the others remain, and with none at all the list is empty,
    // so album_names() finds nothing and album_folder() answers not found.
    const auto& slot = choice[core::roots::Root::Albums];
    std::vector<Id> out;
    if (slot.chosen) out.push_back(*slot.chosen);
    out.insert(out.end(), slot.others.begin(), slot.others.end());
    return out;
}

using changes::ChangeError;
using changes::ChangeResult;
using changes::Submitted;

// A builder's refusal as the session words it.
ChangeError album_error(core::Error e) {
    // Only these two refusals get wording of their own; any other builder error keeps its core
    // code. album_members() does not come through here, since there the same two errors count
    // against a single photo instead of ending the call.
    if (e == core::Error::Refused) return ChangeError::root();
    if (e == core::Error::Format) return ChangeError::bad_name();
    return ChangeError(api::ApiError::core(e));
}

// Trims first, then fits. Callers must go on with the returned text, not with what was typed, and
// they turn an empty result into the bad-name error before any lock or request.
std::optional<std::string> album_name(std::string_view text) {
    return core::changes::names::fit_name(core::changes::text::trim(text), true);
}

}  // namespace

ApiResult<std::vector<std::string>> RidezSession::album_names() {
    auto choice = roots();
    if (!choice) return std::unexpected(std::move(choice.error()));
    const auto tops = album_roots(*choice);
    return with_index([&](index::Index& index) {
        std::vector<std::string> names;
        // Only direct children count, so a folder inside an album is not listed. Two roots holding
        // albums of the same name give that name twice.
        for (const auto& top : tops)
            for (auto& child : index.children(top))
                if (child.folder && !child.trashed) names.push_back(std::move(child.metadata.name));
        return names;
    });
}

// The gate for changes to an existing album: the id must be a folder whose parent is one of the
// Albums roots. A photo's id, an unknown id or a folder nested inside an album all give not found.
// Success also promises that `parent` is set, which is why callers dereference it without a test.
changes::ChangeResult<LocalNode> RidezSession::album_folder(const Id& id) {
    auto choice = roots();
    if (!choice) return std::unexpected(std::move(choice.error()));
    const auto tops = album_roots(*choice);
    auto node = with_index([&](index::Index& index) { return index.local(id); });
    if (!node) return std::unexpected(std::move(node.error()));
    const auto& found = *node;
    if (!found || !found->folder || !found->parent ||
        std::find(tops.begin(), tops.end(), *found->parent) == tops.end())
        return std::unexpected(changes::ChangeError::not_found());
    return std::move(**node);
}

ApiResult<Id> RidezSession::albums_root() {
    auto choice = roots();
    if (!choice) return std::unexpected(std::move(choice.error()));
    if (const auto& chosen = (*choice)[core::roots::Root::Albums].chosen) return *chosen;

    // The key wipes itself however this ends.
    const auto top = NodeKey::for_account(context_.id, account_key_);
    // Capped before the cast to a signed value: a clock reading of 2^63 would otherwise turn
    // negative, and here becomes 2^63 - 1.
    const auto now = std::min<std::uint64_t>(connection().env().clock->now_ms(),
                                             std::numeric_limits<std::int64_t>::max());
    auto change = Pending::create_root(top, core::roots::Root::Albums, static_cast<std::int64_t>(now));
    if (!change) return std::unexpected(api::ApiError::core(change.error()));
    const auto request = change->request();
    auto reply = api().exchange(request.method, request.path,
                                core::Bytes(request.body.begin(), request.body.end()),
                                api::RidezApi::kOrdinary);
    if (!reply) return std::unexpected(std::move(reply.error()));
    // A 409 with "exists" means the server already has such a root, so it counts as success and
    // the sync below fetches it. Any other refusal ends the call.
    if (!reply->ok() && !(reply->status == 409 && reply->api_error() == "exists"))
        return std::unexpected(std::move(*reply).into_error());
    // The id is not taken from the change just sent. The index has to catch up first, then roots()
    // chooses again, so the caller gets the chosen root even when it is not the one built here.
    if (auto synced = sync(); !synced) return std::unexpected(std::move(synced.error()));
    auto again = roots();
    if (!again) return std::unexpected(std::move(again.error()));
    if (const auto& chosen = (*again)[core::roots::Root::Albums].chosen) return *chosen;
    return std::unexpected(api::ApiError::unexpected());
}

// Takes the permit itself, so create_album() and create_mirror_album() arrive without one. A
// failed send goes back to the caller as an error; this path does not hand the change to
// enqueue().
ApiResult<void> RidezSession::send_one(Pending change) {
    auto permit = begin();
    if (!permit) return std::unexpected(std::move(permit.error()));
    return send_change(std::move(change));
}

ChangeResult<RidezSession::NewAlbum> RidezSession::create_album(std::string_view name) {
    // Checked ahead of albums_root(), which may create a root on the server: a refused name leaves
    // nothing behind.
    const auto fitted = album_name(name);
    if (!fitted) return std::unexpected(ChangeError::bad_name());
    auto names = album_names();
    if (!names) return std::unexpected(ChangeError(std::move(names.error())));
    NewAlbum made;
    // A name already in use does not stop the creation; it is only reported in the result.
    made.same_name = std::any_of(names->begin(), names->end(), [&](const std::string& other) {
        return core::changes::names::same_name(other, *fitted);
    });
    auto root = albums_root();
    if (!root) return std::unexpected(ChangeError(std::move(root.error())));
    auto key = node_key(*root);
    if (!key) return std::unexpected(ChangeError(std::move(key.error())));
    const auto now = std::min<std::uint64_t>(connection().env().clock->now_ms(),
                                             std::numeric_limits<std::int64_t>::max());
    auto change = Pending::create_album(*key, *fitted, false, static_cast<std::int64_t>(now));
    if (!change) return std::unexpected(album_error(change.error()));
    // The id is already in the change, before the server has answered. It must be read here,
    // because the next step moves the change away.
    made.id = change->node;
    if (auto sent = send_one(std::move(*change)); !sent)
        return std::unexpected(ChangeError(std::move(sent.error())));
    return made;
}

ChangeResult<Submitted> RidezSession::rename_album(const Id& album, std::string_view name) {
    const auto fitted = album_name(name);
    if (!fitted) return std::unexpected(ChangeError::bad_name());
    // The permit comes before the look-up because begin() may first send held changes. It stays
    // held until the return, which submit_held() relies on, as it takes no permit itself.
    auto permit = begin();
    if (!permit) return std::unexpected(ChangeError(std::move(permit.error())));
    auto folder = album_folder(album);
    if (!folder) return std::unexpected(std::move(folder.error()));
    // An exact comparison with the fitted name: an equal one needs no change, while "trip" to
    // "Trip" is still sent.
    if (folder->metadata.name == *fitted) return Submitted::done();
    // The builder is given the key of the parent root, not the album's own.
    auto key = node_key(*folder->parent);
    if (!key) return std::unexpected(ChangeError(std::move(key.error())));
    auto change = Pending::rename(*key, *folder, *fitted);
    if (!change) return std::unexpected(album_error(change.error()));
    return submit_held(*fitted, std::move(*change));
}

ChangeResult<Submitted> RidezSession::delete_album(const Id& album) {
    auto permit = begin();
    if (!permit) return std::unexpected(ChangeError(std::move(permit.error())));
    auto folder = album_folder(album);
    if (!folder) return std::unexpected(std::move(folder.error()));
    // Refused before a change is built, so `if_change` below is never 0.
    if (folder->change == 0) return std::unexpected(ChangeError::root());
    Pending change;
    change.account = context_.id;
    change.node = folder->id;
    // The version and change number are those the index holds now, read under the permit.
    change.op = core::changes::op::Trash{folder->current_version};
    change.if_change = folder->change;
    return submit_held(std::nullopt, std::move(change));
}

ChangeResult<Submitted> RidezSession::album_cover(const Id& album, std::optional<Id> photo) {
    auto permit = begin();
    if (!permit) return std::unexpected(ChangeError(std::move(permit.error())));
    auto folder = album_folder(album);
    if (!folder) return std::unexpected(std::move(folder.error()));
    auto key = node_key(*folder->parent);
    if (!key) return std::unexpected(ChangeError(std::move(key.error())));
    auto change = Pending::change_cover(*key, *folder, photo);
    if (!change) return std::unexpected(album_error(change.error()));
    // The builder returns an empty optional when the cover needs no change, and nothing is sent or
    // queued.
    if (!*change) return Submitted::done();
    return submit_held(std::nullopt, std::move(**change));
}

ChangeResult<changes::albums::AlbumChange> RidezSession::album_members(
    const Id& album, std::span<const Id> photos, bool add) {
    auto permit = begin();
    if (!permit) return std::unexpected(ChangeError(std::move(permit.error())));
    if (auto folder = album_folder(album); !folder) return std::unexpected(std::move(folder.error()));
    auto choice = roots();
    if (!choice) return std::unexpected(ChangeError(std::move(choice.error())));
    const auto& photos_root = (*choice)[core::roots::Root::Photos].chosen;
    if (!photos_root) return std::unexpected(ChangeError::not_found());
    // One key serves every photo, since the loop refuses those that are not directly in this root.
    auto key = node_key(*photos_root);
    if (!key) return std::unexpected(ChangeError(std::move(key.error())));

    // Every album of the account, so that the builder keeps the photo's other
    // albums; pairing does not matter to a change of one file.
    const auto tops = album_roots(*choice);
    // Built once for the whole call, while each photo's own node is read again inside the loop.
    auto read = with_index([&](const index::Index& index) {
        std::vector<core::albums::AlbumFolder> folders;
        for (const auto& top : tops)
            for (const auto& child : index.children(top))
                if (child.folder) folders.push_back(core::albums::AlbumFolder::of(child));
        std::vector<core::albums::AlbumPhoto> files;
        for (auto& child : index.children(*photos_root))
            if (!child.folder) files.push_back(core::albums::AlbumPhoto::of(std::move(child)));
        return core::albums::AlbumIndex::build(std::move(folders), std::move(files));
    });
    if (!read) return std::unexpected(ChangeError(std::move(read.error())));
    if (!*read) return std::unexpected(ChangeError(api::ApiError::core(read->error())));
    const auto& albums = **read;

    const Id one[] = {album};
    const std::span<const Id> in_album(one);
    changes::albums::AlbumChange tally;
    for (const auto& photo : photos) {
        auto node = with_index([&](index::Index& index) { return index.local(photo); });
        if (!node) return std::unexpected(ChangeError(std::move(node.error())));
        // An unset parent also compares unequal. Such a photo is counted and the rest go on.
        if (!*node || (*node)->parent != *photos_root) {
            ++tally.refused;
            continue;
        }
        // The album goes into either the add list or the remove list, and the other stays empty.
        auto change = Pending::change_albums(*key, **node, add ? in_album : std::span<const Id>(),
                                             add ? std::span<const Id>() : in_album, albums);
        if (!change) {
            if (change.error() == core::Error::Format || change.error() == core::Error::Refused) {
                ++tally.refused;
                continue;
            }
            return std::unexpected(ChangeError(api::ApiError::core(change.error())));
        }
        // Nothing to change for this photo. Of three photos, one unknown, one already in the album
        // and one new, an add counts one refused and one done here, and the third by its outcome.
        if (!*change) {
            ++tally.done;
            continue;
        }
        // All photos go out under the one permit. If the network fails at the second of three,
        // that change is queued and the third queues behind it, keeping their order.
        auto outcome = submit_held(std::nullopt, std::move(**change));
        if (!outcome) return std::unexpected(std::move(outcome.error()));
        tally.add(*outcome);
    }
    return tally;
}

ChangeResult<Id> RidezSession::create_mirror_album(std::string_view name, std::string_view source,
                                                   bool hidden) {
    const auto fitted = album_name(name);
    if (!fitted) return std::unexpected(ChangeError::bad_name());
    auto root = albums_root();
    if (!root) return std::unexpected(ChangeError(std::move(root.error())));
    auto key = node_key(*root);
    if (!key) return std::unexpected(ChangeError(std::move(key.error())));
    const auto now = std::min<std::uint64_t>(connection().env().clock->now_ms(),
                                             std::numeric_limits<std::int64_t>::max());
    auto change = Pending::create_mirror_album(*key, *fitted, source, hidden,
                                               static_cast<std::int64_t>(now));
    if (!change) return std::unexpected(album_error(change.error()));
    // Copied out before the move below, as in create_album(); here no check for an equal name is
    // made.
    const Id made = change->node;
    if (auto sent = send_one(std::move(*change)); !sent)
        return std::unexpected(ChangeError(std::move(sent.error())));
    return made;
}

ChangeResult<void> RidezSession::update_mirror(const Id& album, std::string_view source,
                                               std::string_view name) {
    auto permit = begin();
    if (!permit) return std::unexpected(ChangeError(std::move(permit.error())));
    auto folder = album_folder(album);
    // An album that is gone, or no longer under an Albums root, ends the call as a success with
    // nothing sent.
    if (!folder) return {};
    auto key = node_key(*folder->parent);
    if (!key) return std::unexpected(ChangeError(std::move(key.error())));
    auto change = Pending::mirror_album(*key, *folder, source, name);
    if (!change) return std::unexpected(album_error(change.error()));
    if (!*change) return {};
    // Queued only when older changes already wait, so it cannot overtake them. With an empty queue
    // it is sent directly, and a network failure is returned, not held as submit_held() would do.
    if (pending_count() > 0) return enqueue(std::move(**change), std::nullopt);
    if (auto sent = send_change(std::move(**change)); !sent)
        return std::unexpected(ChangeError(std::move(sent.error())));
    return {};
}

}  // namespace ridez_desktop::session
