// The account's albums as the screens see them: albums are folders under an
// Albums root, and a photo lies in an album when the album's id stands in the
// photo's own metadata. The index joins the two from local nodes; it does no
// I/O and keeps nothing of its inputs, so callers build one when they need it
// and drop it.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "bytes.hpp"
#include "error.hpp"
#include "feed/nodes.hpp"
#include "roots.hpp"

namespace kovra_ridez_core::albums {

// One folder under an Albums root.
struct AlbumFolder {
    std::string name;
    std::vector<std::string> sources;  // the outside sources it mirrors
    std::optional<std::string> mirror_name;
    Id id{};
    std::int64_t time_ms = 0;  // when the album was made
    std::uint32_t flags = 0;   // bit 0: hidden
    std::optional<Id> cover;
    bool trashed = false;

    static AlbumFolder of(const feed::LocalNode& node);
    bool hidden() const { return (flags & 1) != 0; }
    friend bool operator==(const AlbumFolder&, const AlbumFolder&) = default;
};

// One file directly under the Photos root.
struct AlbumPhoto {
    std::optional<std::int64_t> captured_ms;
    std::vector<Id> albums;
    Id id{};
    std::int64_t modified_ms = 0;
    bool trashed = false;
    // The secondary part of a pair: counted out of albums, never a cover.
    bool companion = false;

    static AlbumPhoto of(const feed::LocalNode& node);
    // The same, taking the node's album ids instead of copying them.
    static AlbumPhoto of(feed::LocalNode&& node);
    std::int64_t taken_ms() const { return captured_ms.value_or(modified_ms); }
    friend bool operator==(const AlbumPhoto&, const AlbumPhoto&) = default;
};

// One album that is not in the trash.
struct Album {
    std::string name;
    std::vector<Id> photos;  // newest taken first, companions included
    Id id{};
    std::int64_t time_ms = 0;
    std::uint64_t count = 0;  // members that are not companions
    bool hidden = false;
    std::optional<Id> cover;
    bool cover_chosen = false;  // the album's own choice, not one the index picked
    friend bool operator==(const Album&, const Album&) = default;
};

struct AlbumIndex {
    // Albums out of the trash, newest first; equal times in id order.
    std::vector<Album> albums;
    // Every folder given, trashed ones too, oldest first; equal times in id
    // order. The mirror lookup meets the oldest match first.
    std::vector<AlbumFolder> folders;
    std::unordered_set<Id, IdHash> trashed_photos;
    // A photo's albums out of the trash in `albums` order; no entry for none.
    std::unordered_map<Id, std::vector<Id>, IdHash> photo_albums;
    std::set<Id> album_ids;  // every folder, trashed ones too
    // Live photos in at least one live hidden album.
    std::set<Id> hidden_photos;
    // Files join albums only from directly inside this folder, when known.
    std::optional<Id> photos_root;

    // `Format` for a zero or repeated folder id, or a zero or repeated photo id.
    static Result<AlbumIndex> build(std::vector<AlbumFolder> folders,
                                    std::vector<AlbumPhoto> photos);
    // The folders under the Albums roots of `roots` (chosen or not) and the
    // files directly under its Photos root, trashed ones included.
    static Result<AlbumIndex> from_nodes(const roots::Choice& roots,
                                         std::span<const feed::LocalNode> nodes);

    // Hidden albums included.
    const Album* album(const Id& id) const;
    // An id the index never saw is visible.
    bool visible_in_library(const Id& photo) const;

    // The album that mirrors a source, and whether it is in the trash.
    struct Found {
        Id id{};
        bool trashed = false;
        friend bool operator==(const Found&, const Found&) = default;
    };
    // The album that mirrors `source_key`, searched oldest first: a live one
    // holding the key, else a trashed one holding it, else a live one of the
    // same name, hidden mark and source kind. `Format` for an invalid key or
    // name. Lives with the album changes.
    Result<std::optional<Found>> mirror(std::string_view source_key, std::string_view name,
                                        bool hidden) const;
};

}  // namespace kovra_ridez_core::albums
