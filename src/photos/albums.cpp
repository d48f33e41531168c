/*
 * Builds the album index from the session's local index and turns it into the records and photo
 * lists that are handed out. `index` reads folders and photos in one hold of the lock, marks the
 * companion parts of paired shots and lets `AlbumIndex::build` group them. `list` and `members`
 * each build it afresh, so nothing is cached here, and then go back to the session for the photo
 * views. Because those are later holds, a node may have gone in between, and each lookup allows
 * for that.
 */
#include "photos/albums.hpp"

#include <algorithm>
#include <cctype>
#include <map>

#include <nlohmann/json.hpp>

#include "b64/b64.hpp"
#include "backup/pair.hpp"
#include "index/index.hpp"
#include "json/strict.hpp"
#include "session/session.hpp"

namespace ridez_desktop::photos::albums {

namespace core = kovra_ridez_core;
using core::albums::AlbumIndex;
using core::feed::LocalNode;
using nlohmann::ordered_json;

namespace {

api::ApiError album_not_found() { return api::ApiError::http(404, std::string("not_found")); }

std::string lowercase(std::string text) {
    // The cast is needed: `tolower` is undefined for a negative `char`, which bytes of non-ASCII
    // names can be.
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool is_video(const LocalNode& node) {
    return node.metadata.media_type.starts_with("video/");
}

// The album's record with its cover's view, looked up in one short hold of
// the lock; a cover the index no longer holds, or a broken lock, gives none.
AlbumView view_of(session::RidezSession& session, const core::albums::Album& album) {
    AlbumView v;
    v.id = b64::encode(album.id);
    v.name = album.name;
    v.count = album.count;
    v.created_ms = album.time_ms;
    if (album.cover) v.cover = b64::encode(*album.cover);
    v.cover_chosen = album.cover_chosen;
    if (album.cover) {
        // The outer result fails when the index cannot be used, the inner one when the node is not
        // there. Either way the album keeps its cover id and just lacks the photo view.
        auto node =
            session.with_index([&](const index::Index& index) { return index.local(*album.cover); });
        if (node && *node) v.cover_photo = PhotoView::of(**node, false, true);
    }
    return v;
}

}  // namespace

// Every key is written each time, with null for a missing cover or cover photo, and in this fixed
// order, since `ordered_json` keeps insertion order.
ordered_json AlbumView::to_json() const {
    ordered_json o = ordered_json::object();
    o["id"] = id;
    o["name"] = name;
    o["count"] = count;
    o["createdMs"] = created_ms;
    o["cover"] = cover ? ordered_json(*cover) : ordered_json(nullptr);
    o["coverChosen"] = cover_chosen;
    o["coverPhoto"] = cover_photo ? cover_photo->to_json() : ordered_json(nullptr);
    return o;
}

// None when the record cannot be written as JSON.
std::optional<core::Bytes> AlbumView::body() const {
    auto text = json::write(to_json());
    if (!text) return std::nullopt;
    return core::Bytes(text->begin(), text->end());
}

// Finds the ids of the secondary parts among files that belong to one shot: same taken time and
// same base name, letter case ignored. Each group keeps one primary, so a group of three yields
// two companions. The pointers used inside refer to `nodes`, which must stay unchanged during the
// call.
Companions companions(std::span<const LocalNode> nodes) {
    // By taken time first: only parts that share one need their names read.
    std::vector<std::pair<std::int64_t, const LocalNode*>> by_time;
    by_time.reserve(nodes.size());
    for (const auto& node : nodes) {
        // A trashed file takes part whatever `is_media` says of it; other files must be media.
        if (node.folder || (!node.trashed && !is_media(node))) continue;
        const auto& m = node.metadata;
        // Without a capture time the modification time stands in, so such files pair only when
        // those times are equal to the millisecond.
        by_time.emplace_back(m.captured_ms.value_or(m.modified_ms), &node);
    }
    std::sort(by_time.begin(), by_time.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    // The lower rank wins and the smaller id breaks a tie, so the choice does not depend on the
    // order in which the nodes arrive.
    auto better = [](const LocalNode* a, const LocalNode* b) {
        const unsigned ra = backup::pair::rank(a->metadata.name, is_video(*a));
        const unsigned rb = backup::pair::rank(b->metadata.name, is_video(*b));
        return ra != rb ? ra < rb : a->id < b->id;
    };
    Companions out;
    // Each turn takes one run of equal times. With times 5, 5, 9 the runs are 0 to 2 and 2 to 3,
    // and the second is skipped as a single file.
    for (std::size_t start = 0, end = 0; start < by_time.size(); start = end) {
        end = start + 1;
        while (end < by_time.size() && by_time[end].first == by_time[start].first) ++end;
        if (end - start < 2) continue;
        std::map<std::string, std::vector<const LocalNode*>> groups;
        for (std::size_t i = start; i < end; ++i)
            groups[lowercase(backup::pair::base(by_time[i].second->metadata.name))].push_back(
                by_time[i].second);
        for (const auto& [base, group] : groups) {
            if (group.size() < 2) continue;
            const LocalNode* primary = *std::min_element(group.begin(), group.end(), better);
            for (const auto* node : group)
                if (node != primary) out.insert(node->id);
        }
    }
    return out;
}

api::ApiResult<AlbumIndex> index(session::RidezSession& session) {
    auto choice = session.roots();
    if (!choice) return std::unexpected(std::move(choice.error()));
    const auto& photos_root = (*choice)[core::roots::Root::Photos].chosen;
    const auto tops = album_roots(*choice);
    using Read = std::pair<std::vector<LocalNode>, std::vector<LocalNode>>;
    // Both lists are copied out under one hold, so they show the same state of the index, and the
    // slower pairing and building run after it ends.
    auto read = session.with_index([&](const index::Index& index) {
        Read nodes;
        for (const auto& top : tops)
            for (auto& child : index.children(top))
                if (child.folder) nodes.first.push_back(std::move(child));
        // Without a chosen photos root the photo list stays empty and the albums are still built.
        if (photos_root) {
            nodes.second = index.children(*photos_root);
            std::erase_if(nodes.second, [](const LocalNode& node) { return node.folder; });
        }
        return nodes;
    });
    if (!read) return std::unexpected(std::move(read.error()));
    auto& [album_nodes, photo_nodes] = *read;

    // This must come before the loop below, which moves the nodes away.
    const auto paired = companions(photo_nodes);
    std::vector<core::albums::AlbumPhoto> photos;
    photos.reserve(photo_nodes.size());
    for (auto& node : photo_nodes) {
        auto photo = core::albums::AlbumPhoto::of(std::move(node));
        if (paired.contains(photo.id)) photo.companion = true;
        photos.push_back(std::move(photo));
    }
    std::vector<core::albums::AlbumFolder> folders;
    folders.reserve(album_nodes.size());
    for (const auto& node : album_nodes) folders.push_back(core::albums::AlbumFolder::of(node));
    auto built = AlbumIndex::build(std::move(folders), std::move(photos));
    // A failed build is passed on as a core error rather than as an empty index.
    if (!built) return std::unexpected(api::ApiError::core(built.error()));
    return std::move(*built);
}

api::ApiResult<std::vector<AlbumView>> list(session::RidezSession& session) {
    auto built = index(session);
    if (!built) return std::unexpected(std::move(built.error()));
    std::vector<AlbumView> out;
    for (const auto& album : built->albums) {
        // Hidden albums are left out here and refused by `members`, so the two agree. Each
        // `view_of` takes the lock anew for its cover.
        if (!album.hidden) out.push_back(view_of(session, album));
    }
    return out;
}

api::ApiResult<std::pair<AlbumView, std::vector<PhotoView>>> members(
    session::RidezSession& session, const core::Id& album) {
    auto built = index(session);
    if (!built) return std::unexpected(std::move(built.error()));
    // `found` points into `built`, which therefore has to live until the return.
    const auto* found = built->album(album);
    // A hidden album gets the same answer as an unknown one.
    if (!found || found->hidden) return std::unexpected(album_not_found());
    auto photos = session.with_index([&](const index::Index& index) {
        std::vector<PhotoView> out;
        out.reserve(found->photos.size());
        for (const auto& id : found->photos) {
            auto node = index.local(id);
            // A photo that has left the index since the build, or is not media, is dropped, so the
            // list can be shorter than the album's `count`.
            if (node && is_media(*node)) out.push_back(PhotoView::of(*node, false, true));
        }
        return out;
    });
    if (!photos) return std::unexpected(std::move(photos.error()));
    // The record `list` gives for the album, from the index built above
    // rather than a second build.
    return std::pair{view_of(session, *found), std::move(*photos)};
}

}  // namespace ridez_desktop::photos::albums
