/*
 * Decides whether an item's content is already on the drive by looking its digest up in a map from
 * digest to node. `KeptMap` builds that map from the index rows, can join a shared folder's files
 * to it, and rebuilds a part only when its source moved. One mutex guards all the kept parts,
 * while the maps handed out are const and shared, so a caller can go on reading an older one after
 * a newer one is made. `decide` itself holds no state.
 */
#include "backup/dedupe.hpp"

#include <cstring>

#include "b64/b64.hpp"
#include "index/index.hpp"
#include "roots.hpp"
#include "session/session.hpp"
#include "share/tree.hpp"
#include "wrap.hpp"

namespace ridez_desktop::backup::dedupe {

std::size_t DigestHash::operator()(const Digest& d) const noexcept {
    // The digest is uniform already.
    std::size_t h;
    // Copies the leading bytes, since reading the array through a `size_t` pointer could break
    // alignment and aliasing rules.
    std::memcpy(&h, d.data(), sizeof h);
    return h;
}

std::vector<LocalNode> library_nodes(session::RidezSession& session) {
    auto roots = session.roots();
    if (!roots) return {};
    using Root = kovra_ridez_core::roots::Root;
    std::vector<Id> folders;
    // A root that is not chosen is skipped, so one of the two is enough for a result.
    for (Root r : {Root(Root::Photos), Root(Root::FamilyPhotos)})
        if (const auto& chosen = (*roots)[r].chosen) folders.push_back(*chosen);
    if (folders.empty()) return {};
    auto nodes = session.with_index([&](auto& index) {
        std::vector<LocalNode> out;
        for (const auto& f : folders) {
            auto children = index.children(f);
            out.insert(out.end(), std::make_move_iterator(children.begin()),
                       std::make_move_iterator(children.end()));
        }
        return out;
    });
    if (!nodes) return {};
    return std::move(*nodes);
}

namespace {

// Of the nodes of one digest the map keeps the smallest id; ids compare as
// big-endian numbers: byte-wise.
void keep_smallest(LibraryMap& map, const Digest& digest, const Id& id) {
    // `emplace` leaves an existing entry alone and returns it, so the smaller id can replace it.
    // Ids 5 and then 3 for one digest leave 3, as do 3 and then 5: the order of the rows does not
    // matter.
    auto [it, added] = map.emplace(digest, id);
    if (!added && id < it->second) it->second = id;
}

}  // namespace

LibraryMap library_map(const std::vector<LocalNode>& nodes) {
    LibraryMap map;
    for (const auto& n : nodes)
        if (!n.folder && n.metadata.hash) keep_smallest(map, *n.metadata.hash, n.id);
    return map;
}

std::shared_ptr<const LibraryMap> KeptMap::of(session::RidezSession& session) {
    std::lock_guard g(m_);
    return library(session);
}

std::shared_ptr<const LibraryMap> KeptMap::of(session::RidezSession& session,
                                              const std::shared_ptr<share::MemberTree>& tree,
                                              const Id& folder) {
    // Held to the end, because `library` and the joined map below read and write the kept fields
    // without locking themselves.
    std::lock_guard g(m_);
    if (!tree) return library(session);
    // The tree's children are copied under its lock alone, never inside the
    // session's, and only when the tree, the folder or its rows moved.
    struct Read {
        std::uint64_t revision = 0;
        std::optional<std::vector<LocalNode>> children;
    };
    auto read = tree->with_index([&](index::Index& index) {
        // The revision alone would not do, as two trees can stand at the same number. The weak
        // pointer also tells a new tree from a freed one whose address it took over.
        const bool kept = folder_map_ && folder_ == folder && tree_revision_ == index.revision() &&
                          tree_.lock() == tree;
        Read r{index.revision(), std::nullopt};
        if (!kept) r.children = index.children(folder);
        return r;
    });
    auto lib = library(session);
    if (!read) return lib;
    // Children are present only when the kept map did not match. The revision was read together
    // with them, so the stored pair belongs together, and from here on `folder_map_` is never
    // null.
    if (read->children) {
        tree_ = tree;
        folder_ = folder;
        tree_revision_ = read->revision;
        folder_map_ = std::make_shared<const LibraryMap>(library_map(*read->children));
    }
    // Comparing pointers is enough: an unchanged part comes back as the same object, and holding
    // both parts here keeps their addresses from being used again.
    if (!joined_ || joined_library_ != lib || joined_folder_ != folder_map_) {
        // Joins into a copy, since the library map is const and may be in use by other callers. A
        // digest found in both maps gets the smaller id.
        LibraryMap joined = *lib;
        for (const auto& [digest, id] : *folder_map_) keep_smallest(joined, digest, id);
        joined_library_ = lib;
        joined_folder_ = folder_map_;
        joined_ = std::make_shared<const LibraryMap>(std::move(joined));
    }
    return joined_;
}

std::shared_ptr<const LibraryMap> KeptMap::library(session::RidezSession& session) {
    // One shared empty map for every failure, so the pointer comparison in the joined map holds
    // across repeated failures too.
    static const auto none = std::make_shared<const LibraryMap>();
    auto got = session.with_index([&](index::Index& index) -> std::shared_ptr<const LibraryMap> {
        // The roots are read from the rows as well: while the rows stand,
        // so do the roots and the map.
        if (map_ && revision_ == index.revision()) return map_;
        auto roots = kovra_ridez_core::roots::choose(index.roots());
        // Null is not stored as a result, so the next call tries again.
        if (!roots) return nullptr;
        using Root = kovra_ridez_core::roots::Root;
        std::vector<Id> folders;
        for (Root r : {Root(Root::Photos), Root(Root::FamilyPhotos)})
            if (const auto& chosen = (*roots)[r].chosen) folders.push_back(*chosen);
        if (folders.empty()) return nullptr;
        // What `library_map` makes of `library_nodes`, read from the rows in
        // place: those that convert to a node, files with a digest.
        LibraryMap map;
        for (const auto& f : folders) {
            const auto set = index.child_ids().find(f);
            if (set == index.child_ids().end()) continue;
            for (const auto& child : set->second) {
                const auto it = index.nodes().find(child);
                if (it == index.nodes().end()) continue;
                const auto& row = it->second;
                if (row.wrapped_key.size() != kovra_ridez_core::wrap::wrapped_size || row.folder ||
                    !row.metadata.hash)
                    continue;
                keep_smallest(map, *row.metadata.hash, row.id);
            }
        }
        // Stored inside the same index access that read the rows, so the revision is the one the
        // map was built from.
        revision_ = index.revision();
        map_ = std::make_shared<const LibraryMap>(std::move(map));
        return map_;
    });
    // The outer value is missing when the index could not be read, the inner one is null when no
    // root was found.
    if (!got || !*got) return none;
    return std::move(*got);
}

Decision decide(const Digest& digest, const std::optional<Earlier>& earlier, const LibraryMap& map) {
    // The item's own node comes before the library: with an earlier node 7 of this digest and the
    // map holding node 3 for it, the answer is `Same` with 7. An earlier node with another digest,
    // or none recorded, falls through to the map.
    if (earlier && earlier->digest && *earlier->digest == digest) return Same{earlier->node};
    if (auto it = map.find(digest); it != map.end()) return InLibrary{it->second};
    return New{};
}

std::vector<std::string> lookup_texts(const std::vector<Digest>& fingerprints) {
    std::vector<std::string> out;
    out.reserve(fingerprints.size());
    // Keeps the order and any duplicates, so text i belongs to fingerprint i.
    for (const auto& f : fingerprints) out.push_back(b64::encode(f));
    return out;
}

}  // namespace ridez_desktop::backup::dedupe
