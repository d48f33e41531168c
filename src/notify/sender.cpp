/*
 * Writes the batch records to CBOR and reads them back, each level handing its nested record on:
 * `Batches` to `Batch`, `Batch` to `Target`. A writer announces its entry count first and then
 * emits every key, with null for an absent value. A reader takes keys in whatever order they come,
 * claims a slot for each, converts the value with a helper from `batch_cbor` and checks at the end
 * that the required keys were there. The first refusal ends the whole read, so no partly filled
 * record is returned.
 */
#include "notify/sender.hpp"

#include <limits>

namespace ridez_desktop::notify::sender {

namespace core = kovra_ridez_core;
using core::Error;
using core::fail;
using core::Result;
using core::cbor::Value;

namespace {
namespace batch_cbor {

// Writes a value in both cases: the caller has already written the key and counted the pair in its
// map, so leaving the value out would shift everything after it.
void id_or_null(core::cbor::SecretWriter& w, const std::optional<Id>& id) {
    if (id)
        w.byte_array(*id);
    else
        w.null();
}

// An empty string is written as text and only an absent one as null, so `optional_text` can tell
// the two apart when reading.
void text_or_null(core::cbor::SecretWriter& w, const std::optional<std::string>& text) {
    if (text)
        w.text(*text);
    else
        w.null();
}

// An array of exactly 16 integers of 0 to 255; a byte string is not one.
Result<Id> id(const Value& v) {
    const auto* items = v.as_array();
    if (!items || items->size() != 16) return fail(Error::Format);
    Id out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        auto b = (*items)[i].as_uint();
        // The range is checked before the cast, which would otherwise turn 256 into 0 and yield a
        // different id.
        if (!b || *b > 255) return fail(Error::Format);
        out[i] = static_cast<std::uint8_t>(*b);
    }
    return out;
}

// Two kinds of nothing are kept apart here: null succeeds with an empty optional, while a
// malformed id fails. Callers can thus accept an absent id without accepting a broken one.
Result<std::optional<Id>> optional_id(const Value& v) {
    if (v.is_null()) return std::optional<Id>{};
    auto read = id(v);
    if (!read) return fail(read.error());
    return std::optional<Id>(*read);
}

Result<std::optional<std::string>> optional_text(const Value& v) {
    if (v.is_null()) return std::optional<std::string>{};
    const auto* text = v.as_text();
    if (!text) return fail(Error::Format);
    return std::optional<std::string>(std::string(*text));
}

// Refuses a number too large for `T` instead of cutting it down: for `std::uint8_t`, 255 is read
// and 256 is a format error.
template <class T>
Result<T> unsigned_of(const Value& v) {
    auto u = v.as_uint();
    if (!u || *u > std::numeric_limits<T>::max()) return fail(Error::Format);
    return static_cast<T>(*u);
}

// Takes null for none, or an array of exactly two items, id then name. Half a pair is refused, so
// a folder id never arrives without its name.
Result<std::optional<std::pair<Id, std::string>>> sub(const Value& v) {
    if (v.is_null()) return std::optional<std::pair<Id, std::string>>{};
    const auto* pair = v.as_array();
    if (!pair || pair->size() != 2) return fail(Error::Format);
    auto node = id((*pair)[0]);
    const auto* name = (*pair)[1].as_text();
    if (!node || !name) return fail(Error::Format);
    return std::optional<std::pair<Id, std::string>>(std::in_place, *node, std::string(*name));
}

// Reads one field of a record into `target`; a refusal leaves the reader.
#define BATCH_FIELD(target, expr)                             \
    do {                                                      \
        auto batch_field_ = (expr);                           \
        if (!batch_field_) return fail(batch_field_.error()); \
        target = std::move(*batch_field_);                    \
    } while (false)

}  // namespace batch_cbor
}  // namespace

// ---- Target -----------------------------------------------------------------------

void Target::write(core::cbor::SecretWriter& w) const {
    // The count must equal the number of keys written below. When a field is added, this number,
    // the reader's enum and its list of names have to change together.
    w.map(6);
    w.text("share").byte_array(share);
    w.text("family");
    batch_cbor::id_or_null(w, family);
    w.text("space_kind").uint(space_kind);
    w.text("space_name");
    batch_cbor::text_or_null(w, space_name);
    w.text("sub");
    if (sub)
        w.array(2).byte_array(sub->first).text(sub->second);
    else
        w.null();
    w.text("folder");
    batch_cbor::id_or_null(w, folder);
}

Result<Target> Target::read(const Value& value) {
    const auto* map = value.as_map();
    if (!map) return fail(Error::Format);
    // The enumerators stand in the same order as the names given to `fields`, because the claimed
    // slot is used as an index into both. Moving one without the other would read values into the
    // wrong members.
    enum : std::size_t { Share, Family, SpaceKind, SpaceName, Sub, Folder };
    core::cbor::Fields fields{"share", "family", "space_kind", "space_name", "sub", "folder"};
    Target t;
    for (const auto& [key, v] : *map) {
        auto slot = fields.claim(key);
        if (!slot) return fail(slot.error());
        switch (*slot) {
            case Share:
                BATCH_FIELD(t.share, batch_cbor::id(v));
                break;
            case Family:
                BATCH_FIELD(t.family, batch_cbor::optional_id(v));
                break;
            case SpaceKind:
                BATCH_FIELD(t.space_kind, batch_cbor::unsigned_of<std::uint8_t>(v));
                break;
            case SpaceName:
                BATCH_FIELD(t.space_name, batch_cbor::optional_text(v));
                break;
            case Sub:
                BATCH_FIELD(t.sub, batch_cbor::sub(v));
                break;
            case Folder:
                BATCH_FIELD(t.folder, batch_cbor::optional_id(v));
                break;
            default:
                break;  // unknown
        }
    }
    // Checked only after the loop, since keys may come in any order. Without it a missing
    // `space_kind` would pass as the default 0.
    if (!fields.seen_all({Share, SpaceKind})) return fail(Error::Format);
    return t;
}

// ---- Batch ------------------------------------------------------------------------

void Batch::write(core::cbor::SecretWriter& w) const {
    // Thirteen counts the keys of this map alone; the target is a single value here, with its own
    // count of six inside.
    w.map(13);
    w.text("id").byte_array(id);
    w.text("kind").uint(kind);
    w.text("target");
    target.write(w);
    w.text("seq").uint(seq);
    w.text("first_ms").uint(first_ms);
    w.text("last_ms").uint(last_ms);
    // Presence is what makes a batch open, so none is written as null and not as 0, which would
    // read back as an open batch.
    w.text("open_since");
    if (open_since)
        w.uint(*open_since);
    else
        w.null();
    w.text("photos").uint(photos);
    w.text("videos").uint(videos);
    w.text("files").uint(files);
    w.text("folders").uint(folders);
    w.text("item");
    batch_cbor::text_or_null(w, item);
    w.text("mixed").boolean(mixed);
}

Result<Batch> Batch::read(const Value& value) {
    const auto* map = value.as_map();
    if (!map) return fail(Error::Format);
    enum : std::size_t {
        IdKey,
        Kind,
        TargetKey,
        Seq,
        First,
        Last,
        OpenSince,
        Photos,
        Videos,
        Files,
        Folders,
        Item,
        Mixed
    };
    core::cbor::Fields fields{"id",      "kind",       "target", "seq",    "first_ms",
                              "last_ms", "open_since", "photos", "videos", "files",
                              "folders", "item",       "mixed"};
    Batch b;
    for (const auto& [key, v] : *map) {
        auto slot = fields.claim(key);
        if (!slot) return fail(slot.error());
        switch (*slot) {
            case IdKey:
                BATCH_FIELD(b.id, batch_cbor::id(v));
                break;
            case Kind:
                BATCH_FIELD(b.kind, batch_cbor::unsigned_of<std::uint32_t>(v));
                break;
            case TargetKey:
                // The nested reader checks the target's own keys with its own `Fields`; its error
                // becomes the error of the batch.
                BATCH_FIELD(b.target, Target::read(v));
                break;
            case Seq:
                BATCH_FIELD(b.seq, batch_cbor::unsigned_of<std::uint32_t>(v));
                break;
            case First:
                BATCH_FIELD(b.first_ms, batch_cbor::unsigned_of<std::uint64_t>(v));
                break;
            case Last:
                BATCH_FIELD(b.last_ms, batch_cbor::unsigned_of<std::uint64_t>(v));
                break;
            case OpenSince:
                // Null leaves the batch with nothing waiting. The macro expands to one
                // `do`-`while` statement, which is why it can stand as the `else` branch without
                // braces.
                if (v.is_null())
                    b.open_since.reset();
                else
                    BATCH_FIELD(b.open_since, batch_cbor::unsigned_of<std::uint64_t>(v));
                break;
            case Photos:
                BATCH_FIELD(b.photos, batch_cbor::unsigned_of<std::uint32_t>(v));
                break;
            case Videos:
                BATCH_FIELD(b.videos, batch_cbor::unsigned_of<std::uint32_t>(v));
                break;
            case Files:
                BATCH_FIELD(b.files, batch_cbor::unsigned_of<std::uint32_t>(v));
                break;
            case Folders:
                BATCH_FIELD(b.folders, batch_cbor::unsigned_of<std::uint32_t>(v));
                break;
            case Item:
                BATCH_FIELD(b.item, batch_cbor::optional_text(v));
                break;
            case Mixed: {
                auto flag = v.as_bool();
                if (!flag) return fail(Error::Format);
                b.mixed = *flag;
                break;
            }
            default:
                break;  // unknown
        }
    }
    // `OpenSince` and `Item` are left out because their defaults already mean absent. For the
    // others a default such as `seq` 0 or `kind` 1 looks like a real value, so a missing key must
    // be refused here.
    if (!fields.seen_all(
            {IdKey, Kind, TargetKey, Seq, First, Last, Photos, Videos, Files, Folders, Mixed}))
        return fail(Error::Format);
    return b;
}

#undef BATCH_FIELD

// ---- Batches ----------------------------------------------------------------------

void Batches::write(core::cbor::SecretWriter& w) const {
    w.array(list.size());
    for (const auto& b : list) b.write(w);
}

// One unreadable batch fails the whole list, and those read before it are dropped with `out`. An
// empty array gives an empty list. Order is kept as stored.
Result<Batches> Batches::read(const Value& value) {
    const auto* items = value.as_array();
    if (!items) return fail(Error::Format);
    Batches out;
    out.list.reserve(items->size());
    for (const auto& item : *items) {
        auto b = Batch::read(item);
        if (!b) return fail(b.error());
        out.list.push_back(std::move(*b));
    }
    return out;
}

}  // namespace ridez_desktop::notify::sender
