/*
 * Turns edits to albums into pending changes: making an album, putting a file into or out of
 * albums, setting a cover and following an outside source. An edit of an existing node checks the
 * node and the arguments, changes a copy of its metadata and seals that copy with `reseal`; the
 * operation then carries the new version and the sealed bytes. An edit that leaves the metadata as
 * it was returns an empty optional before anything is sealed. `AlbumIndex::mirror` finds the
 * folder that belongs to a source, and `mirrored` decides what that folder takes over from it.
 */
#include "changes/albums.hpp"

#include <algorithm>

#include "changes/pending.hpp"

#include "roots.hpp"
#include "tree.hpp"

namespace kovra_ridez_core::changes::albums {

// The order matters beyond tidiness: `stale` and `change_albums` run binary searches on lists
// sorted here, and `change_albums` compares a sorted result with the stored list.
void sort_unique(std::vector<Id>& ids) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

meta::Metadata album_metadata(std::string_view name, bool hidden, std::int64_t time_ms) {
    meta::Metadata m;
    m.name = std::string(name);
    m.media_type = std::string(roots::folder_type);
    m.size = 0;
    m.modified_ms = time_ms;
    // Bit 0 is the hidden mark that `with_hidden` reads and writes; a new album starts with no
    // other flag.
    m.flags = hidden ? 1 : 0;
    return m;
}

Result<std::vector<Id>> id_set(std::span<const Id> ids) {
    std::vector<Id> out(ids.begin(), ids.end());
    sort_unique(out);
    // Counted after repeats are gone, so 65 ids of which two are equal make 64 and pass.
    if (out.size() > max_albums) return fail(Error::Format);
    // The all-zero id sorts before every other, so a look at the front finds it wherever it stood
    // in the input.
    if (!out.empty() && is_zero(out.front())) return fail(Error::Format);
    return out;
}

// `remove` filters both lists, so an id that is in `add` and in `remove` stays out. With current
// {1, 2}, add {2, 3} and remove {1} the result is {2, 3}. The search through `remove` is linear,
// so its order does not matter.
std::vector<Id> applied(std::span<const Id> current, std::span<const Id> add,
                        std::span<const Id> remove) {
    std::vector<Id> out;
    auto removed = [&](const Id& id) {
        return std::find(remove.begin(), remove.end(), id) != remove.end();
    };
    for (auto list : {current, add})
        for (const auto& id : list)
            if (!removed(id)) out.push_back(id);
    sort_unique(out);
    return out;
}

std::optional<meta::Metadata> with_hidden(const meta::Metadata& metadata, bool hidden) {
    if (((metadata.flags & 1) != 0) == hidden) return std::nullopt;
    meta::Metadata m = metadata;
    // Bit 0 is cleared before it is set and the other flags survive: 5 with `hidden` false becomes
    // 4, and 4 with `hidden` true becomes 5.
    m.flags = (m.flags & ~std::uint32_t{1}) | (hidden ? 1 : 0);
    return m;
}

// The version is drawn here and goes into the seal, so a caller has to keep the returned version
// together with the returned bytes.
Result<std::pair<Id, Bytes>> reseal(const feed::NodeKey& parent, const feed::LocalNode& node,
                                    const meta::Metadata& metadata) {
    auto node_key = parent.child(node);
    if (!node_key) return fail(node_key.error());
    auto version = tree::new_id();
    if (!version) return fail(version.error());
    auto sealed = meta::seal(*node_key, node.id, *version, metadata);
    if (!sealed) return fail(sealed.error());
    return std::pair{*version, std::move(*sealed)};
}

}  // namespace kovra_ridez_core::changes::albums

namespace kovra_ridez_core::changes {

namespace {

// Albums are folders of the account's own tree below its top.
bool album_parent(const feed::NodeKey& parent) {
    return parent.scope == feed::Scope::Account && !is_zero(parent.folder);
}

// The ids of `current` that are not being added and that `index` does not
// know, sorted.
std::vector<Id> stale(const std::vector<Id>& current, std::span<const Id> add,
                      const kovra_ridez_core::albums::AlbumIndex& index) {
    // `add` must be sorted, as `id_set` leaves it; otherwise the binary search can miss an id and
    // an album being added could be reported as stale.
    std::vector<Id> candidates;
    for (const auto& id : current)
        if (!std::binary_search(add.begin(), add.end(), id)) candidates.push_back(id);
    albums::sort_unique(candidates);
    // One pass over the index, which may be far larger than a file's albums.
    std::vector<bool> known(candidates.size(), false);
    // `known` runs parallel to the sorted candidates. With candidates {3, 7, 9} and index ids {9,
    // 4}, 9 marks the last slot, 4 lands on 7 and marks nothing, and 3 and 7 are returned.
    for (const auto& album : index.album_ids) {
        auto it = std::lower_bound(candidates.begin(), candidates.end(), album);
        if (it != candidates.end() && *it == album) known[it - candidates.begin()] = true;
    }
    std::vector<Id> out;
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (!known[i]) out.push_back(candidates[i]);
    return out;
}

}  // namespace

Result<Pending> Pending::create_album(const feed::NodeKey& parent, std::string_view name,
                                      bool hidden, std::int64_t time_ms) {
    const meta::Metadata m = albums::album_metadata(name, hidden, time_ms);
    // Stricter than `create`, which accepts the account's top as a parent and also folders inside
    // a share.
    if (!album_parent(parent)) return fail(Error::Format);
    return create(parent, m);
}

Result<Pending> Pending::create_mirror_album(const feed::NodeKey& parent, std::string_view name,
                                             std::string_view source_key, bool hidden,
                                             std::int64_t time_ms) {
    if (!meta::source_key_ok(source_key)) return fail(Error::Format);
    meta::Metadata m = albums::album_metadata(name, hidden, time_ms);
    m.source_keys = {std::string(source_key)};
    // Starting out equal to the name is what lets `mirrored` pass on a later rename at the source.
    m.source_name = std::string(name);
    if (!album_parent(parent)) return fail(Error::Format);
    return create(parent, m);
}

Result<std::optional<Pending>> Pending::change_albums(const feed::NodeKey& parent,
                                                      const feed::LocalNode& file,
                                                      std::span<const Id> add,
                                                      std::span<const Id> remove,
                                                      const kovra_ridez_core::albums::AlbumIndex& index) {
    // `create` gives a new node change 0; an edit needs the nonzero change number that it hands on
    // in the Pending.
    if (file.change == 0) return fail(Error::Refused);
    // If the index names a photos root, the file must lie directly in it; without one, the file's
    // folder is not compared.
    if (parent.scope != feed::Scope::Account || file.folder ||
        (index.photos_root && file.parent != index.photos_root))
        return fail(Error::Refused);
    auto adding = albums::id_set(add);
    if (!adding) return fail(adding.error());
    auto removing = albums::id_set(remove);
    if (!removing) return fail(removing.error());
    // Adding and removing the same album in one call is contradictory input, not a case where one
    // side wins.
    for (const auto& id : *adding)
        if (std::binary_search(removing->begin(), removing->end(), id)) return fail(Error::Format);

    const auto& current = file.metadata.albums;
    // Albums the index does not list leave the file's set with this edit and so take up no room
    // under the limit. `stale` skips the ids being added, so the two lists stay disjoint and a new
    // album need not be in the index yet.
    auto gone = stale(current, *adding, index);
    removing->insert(removing->end(), gone.begin(), gone.end());
    // Appending broke the order, and an id the caller removes may also be stale and so appear
    // twice.
    albums::sort_unique(*removing);

    auto ids = albums::applied(current, *adding, *removing);
    // The input was well formed but the file is full: 64 known albums plus a new one, with none
    // removed, make 65.
    if (ids.size() > albums::max_albums) return fail(Error::Refused);
    // Compared element by element, so a stored list that is unsorted or has repeats counts as
    // changed and is rewritten in order.
    if (ids == current) return std::nullopt;
    meta::Metadata next = file.metadata;
    next.albums = std::move(ids);
    auto sealed = albums::reseal(parent, file, next);
    if (!sealed) return fail(sealed.error());
    op::Albums o{std::move(*adding), std::move(*removing), sealed->first,
                 std::move(sealed->second)};
    return Pending{1, parent.owner, file.id, std::move(o), file.change, std::nullopt};
}

Result<std::optional<Pending>> Pending::change_cover(const feed::NodeKey& parent,
                                                     const feed::LocalNode& album,
                                                     std::optional<Id> cover) {
    if (album.change == 0 || !album.folder) return fail(Error::Refused);
    if (cover && is_zero(*cover)) return fail(Error::Format);
    // Two empty covers are equal as well, so clearing a cover that is not set changes nothing.
    if (cover == album.metadata.cover) return std::nullopt;
    meta::Metadata next = album.metadata;
    next.cover = cover;
    auto sealed = albums::reseal(parent, album, next);
    if (!sealed) return fail(sealed.error());
    // The operation holds the cover being replaced as well as the new one; an empty `cover` clears
    // it.
    op::Cover o{album.metadata.cover, cover, sealed->first, std::move(sealed->second)};
    // Covers can also be changed inside a share, hence `share_of`; the builders limited to the
    // account scope pass no share.
    return Pending{1, parent.owner, album.id, std::move(o), album.change, share_of(parent)};
}

Result<std::optional<Pending>> Pending::mirror_album(const feed::NodeKey& parent,
                                                     const feed::LocalNode& album,
                                                     std::string_view source_key,
                                                     std::string_view name) {
    if (album.change == 0 || !album.folder || parent.scope != feed::Scope::Account)
        return fail(Error::Refused);
    if (!meta::source_key_ok(source_key) || !meta::names::safe_name(name))
        return fail(Error::Format);
    auto next = kovra_ridez_core::albums::mirror::mirrored(album.metadata, source_key, name);
    // Equal when no key was added, because it is already held or the list is full, and the name
    // was not taken over either.
    if (next == album.metadata) return std::nullopt;
    auto sealed = albums::reseal(parent, album, next);
    if (!sealed) return fail(sealed.error());
    op::Mirror o{std::string(source_key), std::string(name), sealed->first,
                 std::move(sealed->second)};
    return Pending{1, parent.owner, album.id, std::move(o), album.change, std::nullopt};
}

}  // namespace kovra_ridez_core::changes

namespace kovra_ridez_core::albums::mirror {

inline constexpr std::size_t max_source_keys = 8;

// An album named "Trip" with source name "Trip" becomes "Trip 2" when the source does. Once the
// user has renamed it to "Holiday", the two names differ and the source's new name is ignored,
// though a new key is still added.
meta::Metadata mirrored(const meta::Metadata& album, std::string_view source_key,
                        std::string_view name) {
    meta::Metadata m = album;
    auto& keys = m.source_keys;
    // With eight keys already held, a further one is left out without an error.
    if (std::find(keys.begin(), keys.end(), source_key) == keys.end() &&
        keys.size() < max_source_keys) {
        keys.emplace_back(source_key);
        // Sorted so that the same keys give equal metadata in whatever order they arrived.
        std::sort(keys.begin(), keys.end());
    }
    if (m.source_name && *m.source_name == m.name && name != m.name) {
        m.name = std::string(name);
        // Has to move along with the name, or the next rename at the source would no longer be
        // followed.
        m.source_name = std::string(name);
    }
    return m;
}

}  // namespace kovra_ridez_core::albums::mirror

namespace kovra_ridez_core::albums {

// Tries three matches, strongest first: a folder outside the trash that holds the key, then a
// trashed one that holds it, reported with `true`, then one outside the trash that agrees in name,
// hidden mark and kind of source. Within a pass the first folder in index order wins.
Result<std::optional<AlbumIndex::Found>> AlbumIndex::mirror(std::string_view source_key,
                                                            std::string_view name,
                                                            bool hidden) const {
    if (!meta::source_key_ok(source_key) || !meta::names::safe_name(name))
        return fail(Error::Format);
    auto holds_key = [&](const AlbumFolder& a) {
        return std::find(a.sources.begin(), a.sources.end(), source_key) !=
               a.sources.end();
    };
    for (const auto& a : folders)
        if (!a.trashed && holds_key(a)) return Found{a.id, false};
    for (const auto& a : folders)
        if (holds_key(a)) return Found{a.id, true};
    // The source's kind with its ':'.
    const std::string_view kind = source_key.substr(0, source_key.find(':') + 1);
    // False for a folder without sources, so an album the user made by hand is not picked up just
    // because its name is the same.
    auto same_kind = [&](const AlbumFolder& a) {
        return std::any_of(a.sources.begin(), a.sources.end(),
                           [&](const std::string& k) { return k.starts_with(kind); });
    };
    for (const auto& a : folders)
        if (!a.trashed && a.name == name && a.hidden() == hidden && same_kind(a))
            return Found{a.id, false};
    return std::nullopt;
}

}  // namespace kovra_ridez_core::albums
