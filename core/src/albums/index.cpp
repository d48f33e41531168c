/*
 * Turns a flat list of nodes into albums with their members, count and cover, plus the sets of
 * hidden and trashed photos. from_nodes picks nodes by their parent and passes them to build,
 * which depends on its order of steps: live folders get their positions, photos are sorted and the
 * hidden ones found, and only then are members handed out. A position in the sorted live list
 * stands for the same album in the member lists and in the finished albums.
 */
#include "albums/index.hpp"

#include <algorithm>
#include <cstring>

namespace kovra_ridez_core::albums {

namespace {

// Byte order of two ids, read as two big-endian words each.
bool id_before(const Id& a, const Id& b) {
    std::uint64_t a0, a1, b0, b1;
    std::memcpy(&a0, a.data(), 8);
    std::memcpy(&a1, a.data() + 8, 8);
    std::memcpy(&b0, b.data(), 8);
    std::memcpy(&b1, b.data() + 8, 8);
    // The swap gives byte order on a little-endian machine. Ids starting 01 00 and 00 02, zeros
    // after, load as 1 and 512, so unswapped the first would wrongly sort before the second.
    a0 = __builtin_bswap64(a0), b0 = __builtin_bswap64(b0);
    if (a0 != b0) return a0 < b0;
    return __builtin_bswap64(a1) < __builtin_bswap64(b1);
}

// Every id non-zero and none twice.
template <class T>
bool ids_unique(const std::vector<T>& items) {
    std::vector<Id> ids;
    ids.reserve(items.size());
    for (const auto& item : items) {
        if (is_zero(item.id)) return false;
        ids.push_back(item.id);
    }
    std::sort(ids.begin(), ids.end(), id_before);
    return std::adjacent_find(ids.begin(), ids.end()) == ids.end();
}

bool is_album_root(const roots::Choice& roots, const std::optional<Id>& parent) {
    // Without this, a node with no parent would match an unset chosen root, as two empty optionals
    // compare equal.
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

// Moves the album list out, so the node's own list must not be relied on afterwards.
AlbumPhoto AlbumPhoto::of(feed::LocalNode&& node) {
    auto& m = node.metadata;
    return AlbumPhoto{m.captured_ms, std::move(m.albums), node.id, m.modified_ms,
                      node.trashed,  m.motion == 2u};
}

Result<AlbumIndex> AlbumIndex::build(std::vector<AlbumFolder> folders,
                                     std::vector<AlbumPhoto> photos) {
    if (!ids_unique(folders) || !ids_unique(photos)) return fail(Error::Format);

    AlbumIndex out;
    // Trashed folders are included here and in out.folders, but not in out.albums.
    for (const auto& f : folders) out.album_ids.insert(f.id);

    // A copy, because the live folders are moved out of the list below.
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
        // Only live folders reach this, so a trashed hidden album hides no photo.
        if (live[i].hidden()) hidden_albums.insert(live[i].id);
        position.emplace(live[i].id, i);
    }

    for (auto& p : photos) {
        // A repeated album id would put the photo into that album twice and count it twice.
        std::sort(p.albums.begin(), p.albums.end());
        p.albums.erase(std::unique(p.albums.begin(), p.albums.end()), p.albums.end());
    }
    // The photo order, kept as pointers: the records stay where they are.
    std::vector<const AlbumPhoto*> order;
    order.reserve(photos.size());
    for (const auto& p : photos) order.push_back(&p);
    // Newest first, and the member lists inherit this order. The pointers need the photos vector
    // to keep its size from here on.
    std::stable_sort(order.begin(), order.end(), [](const AlbumPhoto* a, const AlbumPhoto* b) {
        const auto ta = a->taken_ms(), tb = b->taken_ms();
        return ta != tb ? ta > tb : id_before(a->id, b->id);
    });

    for (const auto* p : order) {
        if (p->trashed) {
            out.trashed_photos.insert(p->id);
            continue;
        }
        if (std::any_of(p->albums.begin(), p->albums.end(),
                        [&](const Id& a) { return hidden_albums.contains(a); }))
            out.hidden_photos.insert(p->id);
    }

    out.photo_albums.reserve(photos.size());
    // Members in photo order; a photo in any hidden album shows only there.
    std::vector<std::vector<const AlbumPhoto*>> members(live.size());
    std::vector<std::size_t> in;
    for (const auto* p : order) {
        if (p->trashed) continue;
        const bool hidden_photo = !out.hidden_photos.empty() && out.hidden_photos.contains(p->id);
        in.clear();
        for (const auto& a : p->albums) {
            auto it = position.find(a);
            // No live album has this id, for example because the folder is trashed.
            if (it == position.end()) continue;
            in.push_back(it->second);
            // A photo in open album O and hidden album H becomes a member of H only, yet
            // photo_albums lists both, as the position is recorded before this test.
            if (hidden_albums.contains(a) || !hidden_photo) members[it->second].push_back(p);
        }
        if (in.empty()) continue;
        // Sorted positions list the photo's albums in the same order as out.albums.
        std::sort(in.begin(), in.end());
        std::vector<Id> ids;
        ids.reserve(in.size());
        for (auto i : in) ids.push_back(live[i].id);
        out.photo_albums.emplace(p->id, std::move(ids));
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
            // A companion is listed but neither counted nor used as a cover: two photos and one
            // companion give three ids and a count of 2.
            if (p->companion) continue;
            ++a.count;
            if (!first) first = p;
            // The chosen cover holds only while it is among the members. Once it is trashed or
            // leaves the album, the newest member that is no companion stands in.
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
    // The pointer returned leads into albums and lasts only until that vector changes.
    for (const auto& a : albums)
        if (a.id == id) return &a;
    return nullptr;
}

bool AlbumIndex::visible_in_library(const Id& photo) const {
    // An id the index has never seen counts as visible.
    return !hidden_photos.contains(photo) && !trashed_photos.contains(photo);
}

}  // namespace kovra_ridez_core::albums
