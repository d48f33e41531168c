/*
 * Builds the records the photo page receives and the lists they travel in. `PhotoView::of` makes a
 * record from an index node; `own` gathers those of the own library, filtered through the album
 * index, and `family` those of the family album, each with whether it may be trashed. A record
 * leaves by one of two routes, `to_json` with `body` or the direct `write_json`. Both have to give
 * the same text, so a field added or moved in one must be added or moved in the other.
 */
#include "photos/mod.hpp"

#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>

#include "albums/index.hpp"
#include "b64/b64.hpp"
#include "family/families.hpp"
#include "family/records.hpp"
#include "index/index.hpp"
#include "json/strict.hpp"
#include "photos/placeholder.hpp"
#include "session/session.hpp"
#include "share/tree.hpp"
#include "spaces/folder.hpp"
#include "spaces/open.hpp"

namespace ridez_desktop::photos {

namespace core = kovra_ridez_core;
using nlohmann::ordered_json;

namespace {

// An absent value keeps its key and becomes null. Presence decides, not the value: a zero or an
// empty string is written as itself.
template <class T>
ordered_json photo_or_null(const std::optional<T>& value) {
    return value ? ordered_json(*value) : ordered_json(nullptr);
}

std::optional<core::Bytes> photo_bytes(const ordered_json& record) {
    auto text = json::write(record);
    if (!text) return std::nullopt;
    return core::Bytes(text->begin(), text->end());
}

// The pieces of nlohmann's compact dump, written straight into the text;
// real numbers are left to the library, so their digits stay its own.
template <class N>
void photo_number(std::string& out, N n) {
    // Room for any 64-bit integer: the longest, such as -9223372036854775808, has 20 characters.
    // `to_chars` therefore cannot run out of space, and its error code is not read.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, end);
}

// The library's form differs from a plain print: 52.0 comes out as "52.0", not "52", and a value
// that is not finite as null.
void photo_real(std::string& out, double d) { out += ordered_json(d).dump(); }

void photo_flag(std::string& out, bool flag) { out += flag ? "true" : "false"; }

template <class N>
void photo_number_or_null(std::string& out, const std::optional<N>& n) {
    if (n)
        photo_number(out, *n);
    else
        out += "null";
}

// Compares bytes, so case counts: "Image/png" does not begin with "image/".
bool starts_with(const std::string& text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

PhotoView PhotoView::of(const core::feed::LocalNode& node, bool family, bool trashable) {
    const auto& m = node.metadata;
    PhotoView v;
    v.id = b64::encode(node.id);
    v.name = m.name;
    v.media_type = m.media_type;
    v.size = m.size;
    // A capture time of 0 is still a capture time and is kept, with `captured` true. Only when
    // there is none does the modification time stand in, and `captured` is then false so the two
    // can be told apart.
    v.taken_ms = m.captured_ms.value_or(m.modified_ms);
    v.captured = m.captured_ms.has_value();
    v.uploaded_ms = node.created_ms;
    v.motion = m.motion;
    v.width = m.width;
    v.height = m.height;
    v.duration_ms = m.duration_ms;
    v.camera = m.camera;
    if (m.location) v.location = std::pair{m.location->latitude, m.location->longitude};
    // An empty hash still goes to `tone` but leaves `blur` false, as it holds nothing to draw.
    // Without a hash both fields keep their defaults.
    if (m.thumbhash) {
        v.tone = placeholder::tone(*m.thumbhash);
        v.blur = !m.thumbhash->empty();
    }
    if (node.current_version) v.version = b64::encode(*node.current_version);
    v.family = family;
    v.trashable = trashable;
    return v;
}

// `ordered_json` writes keys in the order they were inserted, so the order of these statements is
// the order of the text.
ordered_json PhotoView::to_json() const {
    ordered_json o = ordered_json::object();
    o["id"] = id;
    o["name"] = name;
    o["mediaType"] = media_type;
    o["size"] = size;
    o["takenMs"] = taken_ms;
    o["captured"] = captured;
    o["uploadedMs"] = photo_or_null(uploaded_ms);
    o["motion"] = photo_or_null(motion);
    o["width"] = photo_or_null(width);
    o["height"] = photo_or_null(height);
    o["durationMs"] = photo_or_null(duration_ms);
    o["camera"] = photo_or_null(camera);
    o["location"] = location ? ordered_json::array({location->first, location->second})
                             : ordered_json(nullptr);
    o["tone"] = photo_or_null(tone);
    o["blur"] = blur;
    o["version"] = photo_or_null(version);
    o["family"] = family;
    o["trashable"] = trashable;
    return o;
}

// Appends to `out` and does not clear it, so that the list writers can chain many records in one
// buffer. The commas are part of the key literals: the first key has none before it, and each
// later key brings its own.
void PhotoView::write_json(std::string& out) const {
    out += "{\"id\":";
    view::write_text(out, id);
    out += ",\"name\":";
    view::write_text(out, name);
    out += ",\"mediaType\":";
    view::write_text(out, media_type);
    out += ",\"size\":";
    photo_number(out, size);
    out += ",\"takenMs\":";
    photo_number(out, taken_ms);
    out += ",\"captured\":";
    photo_flag(out, captured);
    out += ",\"uploadedMs\":";
    photo_number_or_null(out, uploaded_ms);
    out += ",\"motion\":";
    photo_number_or_null(out, motion);
    out += ",\"width\":";
    photo_number_or_null(out, width);
    out += ",\"height\":";
    photo_number_or_null(out, height);
    out += ",\"durationMs\":";
    photo_number_or_null(out, duration_ms);
    out += ",\"camera\":";
    view::write_text_or_null(out, camera);
    out += ",\"location\":";
    if (location) {
        out += '[';
        photo_real(out, location->first);
        out += ',';
        photo_real(out, location->second);
        out += ']';
    } else {
        out += "null";
    }
    out += ",\"tone\":";
    view::write_text_or_null(out, tone);
    out += ",\"blur\":";
    photo_flag(out, blur);
    out += ",\"version\":";
    view::write_text_or_null(out, version);
    out += ",\"family\":";
    photo_flag(out, family);
    out += ",\"trashable\":";
    photo_flag(out, trashable);
    out += '}';
}

// `reserve` takes the total capacity, so the text already in `out` is counted in. Called from
// `FamilyPhotos::write_json`, `out` holds at least the 9 characters of its opening; with nothing
// before those, two photos reserve 9 + 2 + 896 = 907. Longer records just make the string grow.
void write_json(std::string& out, const std::vector<PhotoView>& photos) {
    // Some 400 bytes a photo; one allocation for a whole library.
    out.reserve(out.size() + 2 + photos.size() * 448);
    out += '[';
    for (std::size_t i = 0; i < photos.size(); ++i) {
        if (i) out += ',';
        photos[i].write_json(out);
    }
    out += ']';
}

std::optional<core::Bytes> PhotoView::body() const { return photo_bytes(to_json()); }

ordered_json FamilyPhotos::to_json() const {
    ordered_json o = ordered_json::object();
    ordered_json list = ordered_json::array();
    for (const auto& item : items) list.push_back(item.to_json());
    o["items"] = std::move(list);
    o["people"] = people;
    o["writes"] = writes;
    o["share"] = photo_or_null(share);
    return o;
}

void FamilyPhotos::write_json(std::string& out) const {
    out += "{\"items\":";
    // Qualified because inside the class the member `write_json` hides the namespace's function of
    // that name.
    photos::write_json(out, items);
    out += ",\"people\":";
    photo_number(out, people);
    out += ",\"writes\":";
    photo_flag(out, writes);
    out += ",\"share\":";
    view::write_text_or_null(out, share);
    out += '}';
}

std::optional<core::Bytes> FamilyPhotos::body() const { return photo_bytes(to_json()); }

bool is_media(const core::feed::LocalNode& node) {
    if (node.folder || node.trashed) return false;
    const auto& type = node.metadata.media_type;
    return starts_with(type, "image/") || starts_with(type, "video/");
}

// Without a chosen root the others are still returned. With neither the list is empty, and `own`
// then builds its album index without folders.
std::vector<core::Id> album_roots(const core::roots::Choice& choice) {
    const auto& slot = choice[core::roots::Root::Albums];
    std::vector<core::Id> out;
    if (slot.chosen) out.push_back(*slot.chosen);
    out.insert(out.end(), slot.others.begin(), slot.others.end());
    return out;
}

api::ApiResult<std::vector<PhotoView>> own(session::RidezSession& session) {
    auto choice = session.roots();
    if (!choice) return std::unexpected(std::move(choice.error()));
    // A reference into `choice`, which has to stay alive until the callback below has run.
    const auto& photos_root = (*choice)[core::roots::Root::Photos].chosen;
    if (!photos_root) return std::vector<PhotoView>{};
    const auto tops = album_roots(*choice);
    // The whole answer under one hold of the lock, so the library and the
    // album index see the same moment.
    return session.with_index([&](const index::Index& index) {
        std::vector<PhotoView> out;
        auto children = index.children(*photos_root);
        // The album index of these children and the album folders, built
        // from its records without copying the nodes again; the views do
        // not read a photo's album ids, so the records take them.
        std::vector<core::albums::AlbumPhoto> photos;
        // Trashed children and files of other types go into the album index too. Just folders are
        // left out here; `is_media` drops the rest when the views are made.
        photos.reserve(children.size());
        for (auto& child : children)
            if (!child.folder) photos.push_back(core::albums::AlbumPhoto::of(std::move(child)));
        std::vector<core::albums::AlbumFolder> folders;
        // Folders under the other Albums roots are taken along with those of the chosen one, so an
        // album there also bears on which photos are visible.
        for (const auto& top : tops)
            for (const auto& child : index.children(top))
                if (child.folder) folders.push_back(core::albums::AlbumFolder::of(child));
        auto albums = core::albums::AlbumIndex::build(std::move(folders), std::move(photos));
        // Without the index nothing tells which photos belong to hidden albums, so the still empty
        // list is returned and not an unfiltered one.
        if (!albums) return out;
        out.reserve(children.size());
        for (const auto& child : children)
            if (is_media(child) && albums->visible_in_library(child.id))
                out.push_back(PhotoView::of(child, false, true));
        return out;
    });
}

// The node is looked up first, so an unknown id ends with that lookup's error before a row is
// built.
api::ApiResult<view::Entry> origin(session::RidezSession& session, const core::Id& photo) {
    auto node = session.local(photo);
    if (!node) return std::unexpected(std::move(node.error()));
    return session.with_index(
        [&](const index::Index& index) { return session.entry(*node, index); });
}

family::FamilyResult<std::optional<FamilyPhotos>> family(session::RidezSession& session) {
    using family::FamilyError;
    // The lack of a family can show here or as the NoFamily error of `open` below; both give the
    // same empty answer, while other errors reach the caller.
    if (!session.families().current()) return std::nullopt;
    // A name before `::` is looked up without regard to functions, so `family::` means the
    // namespace although this function shares its name.
    auto space = family::space::open(session, core::family::SpaceKind::Album);
    if (!space) {
        if (space.error().is<FamilyError::NoFamily>()) return std::nullopt;
        return std::unexpected(std::move(space.error()));
    }
    // Two sources are joined: the listing tells the number of people, whether writing is allowed
    // and which items are one's own, and the index's children supply the metadata the views need.
    auto listing = family::space::folder(session, "album", *space, std::nullopt);
    if (!listing) return std::unexpected(FamilyError(std::move(listing.error())));

    auto read = [&](const index::Index& index) { return index.children(space->root); };
    // The same read runs on the share's index when a tree holds the space, else on the own
    // drive's.
    auto children = space->tree ? space->tree->with_index(read) : session.with_index(read);
    if (!children) return std::unexpected(FamilyError(std::move(children.error())));

    FamilyPhotos out;
    out.people = listing->people;
    out.writes = listing->writes;
    if (space->tree) out.share = b64::encode(space->tree->share_id());
    const bool owner = space->role == family::space::SpaceRole::Owner;
    // These ids are compared as base64url text, which is why each child's id is encoded before the
    // search. An item missing from this list counts as another person's, unless the account owns
    // the space.
    const auto& mine = listing->mine;
    for (const auto& child : *children) {
        if (!is_media(child)) continue;
        const auto id = b64::encode(child.id);
        // The owner may trash any item and others just their own, in both cases only while the
        // space allows writing. With `writes` false, even the owner's photos are marked as not
        // trashable.
        const bool own_item = owner || std::find(mine.begin(), mine.end(), id) != mine.end();
        out.items.push_back(PhotoView::of(child, true, out.writes && own_item));
    }
    return out;
}

}  // namespace ridez_desktop::photos
