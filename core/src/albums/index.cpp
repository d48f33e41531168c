#include "albums/index.hpp"

#include <algorithm>
#include <unordered_map>

namespace kovra_ridez_core::albums {

namespace {

// Every id non-zero and none twice.
template <class T>
bool ids_unique(const std::vector<T>& items) {
    std::unordered_set<Id, IdHash> seen;
    seen.reserve(items.size());
    for (const auto& item : items)
        if (is_zero(item.id) || !seen.insert(item.id).second) return false;
    return true;
}

bool is_album_root(const roots::Choice& roots, const std::optional<Id>& parent) {
    if (!parent) return false;
    const auto& slot = roots[roots::Root::Albums];
    return parent == slot.chosen ||
           std::find(slot.others.begin(), slot.others.end(), *parent) != slot.others.end();
}

}  // namespace

AlbumFolder AlbumFolder::of(const feed::LocalNode& node) {
    const auto& m = node.metadata;
    return AlbumFolder{m.name,    m.source_keys, m.source_name, node.id, m.modified_ms,
                       m.flags,   m.cover,       node.trashed};
}

AlbumPhoto AlbumPhoto::of(const feed::LocalNode& node) {
    const auto& m = node.metadata;
    return AlbumPhoto{m.captured_ms, m.albums,      node.id, m.modified_ms,
                      node.trashed,  m.motion == 2u};
}

Result<AlbumIndex> AlbumIndex::build(std::vector<AlbumFolder> folders,
                                     std::vector<AlbumPhoto> photos) {
    if (!ids_unique(folders) || !ids_unique(photos)) return fail(Error::Format);

    AlbumIndex out;
    for (const auto& f : folders) out.album_ids.insert(f.id);

    out.folders = folders;
    std::stable_sort(out.folders.begin(), out.folders.end(), [](const auto& a, const auto& b) {
        return a.time_ms != b.time_ms ? a.time_ms < b.time_ms : a.id < b.id;
    });

    std::vector<AlbumFolder> live;
    for (auto& f : folders)
        if (!f.trashed) live.push_back(std::move(f));
    std::stable_sort(live.begin(), live.end(), [](const auto& a, const auto& b) {
        return a.time_ms != b.time_ms ? a.time_ms > b.time_ms : a.id < b.id;
    });
    std::unordered_set<Id, IdHash> hidden_albums;
    std::unordered_map<Id, std::size_t, IdHash> position;
    position.reserve(live.size());
    for (std::size_t i = 0; i < live.size(); ++i) {
        if (live[i].hidden()) hidden_albums.insert(live[i].id);
        position.emplace(live[i].id, i);
    }

    for (auto& p : photos) {
        std::sort(p.albums.begin(), p.albums.end());
        p.albums.erase(std::unique(p.albums.begin(), p.albums.end()), p.albums.end());
    }
    std::stable_sort(photos.begin(), photos.end(), [](const auto& a, const auto& b) {
        const auto ta = a.taken_ms(), tb = b.taken_ms();
        return ta != tb ? ta > tb : a.id < b.id;
    });

    for (const auto& p : photos) {
        if (p.trashed) {
            out.trashed_photos.insert(p.id);
            continue;
        }
        if (std::any_of(p.albums.begin(), p.albums.end(),
                        [&](const Id& a) { return hidden_albums.contains(a); }))
            out.hidden_photos.insert(p.id);
    }

    // Members in photo order; a photo in any hidden album shows only there.
    std::vector<std::vector<const AlbumPhoto*>> members(live.size());
    for (const auto& p : photos) {
        if (p.trashed) continue;
        const bool hidden_photo = out.hidden_photos.contains(p.id);
        std::vector<std::size_t> in;
        for (const auto& a : p.albums) {
            auto it = position.find(a);
            if (it == position.end()) continue;
            in.push_back(it->second);
            if (hidden_albums.contains(a) || !hidden_photo) members[it->second].push_back(&p);
        }
        if (in.empty()) continue;
        std::sort(in.begin(), in.end());
        std::vector<Id> ids;
        ids.reserve(in.size());
        for (auto i : in) ids.push_back(live[i].id);
        out.photo_albums.emplace(p.id, std::move(ids));
    }

    out.albums.reserve(live.size());
    for (std::size_t i = 0; i < live.size(); ++i) {
        auto& f = live[i];
        Album a;
        a.name = std::move(f.name);
        a.id = f.id;
        a.time_ms = f.time_ms;
        a.hidden = f.hidden();
        a.photos.reserve(members[i].size());
        const AlbumPhoto* first = nullptr;
        const AlbumPhoto* chosen = nullptr;
        for (const auto* p : members[i]) {
            a.photos.push_back(p->id);
            if (p->companion) continue;
            ++a.count;
            if (!first) first = p;
            if (f.cover && p->id == *f.cover) chosen = p;
        }
        if (!a.hidden) {
            if (chosen) {
                a.cover = chosen->id;
                a.cover_chosen = true;
            } else if (first) {
                a.cover = first->id;
            }
        }
        out.albums.push_back(std::move(a));
    }
    return out;
}

Result<AlbumIndex> AlbumIndex::from_nodes(const roots::Choice& roots,
                                          std::span<const feed::LocalNode> nodes) {
    const auto& photos_root = roots[roots::Root::Photos].chosen;
    std::vector<AlbumFolder> folders;
    std::vector<AlbumPhoto> photos;
    for (const auto& node : nodes) {
        if (node.folder) {
            if (is_album_root(roots, node.parent)) folders.push_back(AlbumFolder::of(node));
        } else if (photos_root && node.parent == photos_root) {
            photos.push_back(AlbumPhoto::of(node));
        }
    }
    auto index = build(std::move(folders), std::move(photos));
    if (!index) return fail(index.error());
    index->photos_root = photos_root;
    return index;
}

const Album* AlbumIndex::album(const Id& id) const {
    for (const auto& a : albums)
        if (a.id == id) return &a;
    return nullptr;
}

bool AlbumIndex::visible_in_library(const Id& photo) const {
    return !hidden_photos.contains(photo) && !trashed_photos.contains(photo);
}

}  // namespace kovra_ridez_core::albums
