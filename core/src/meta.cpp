/*
 * Seals the metadata of a node into padded, encrypted bytes and opens them again. Sealing
 * validates, writes a CBOR map, puts a 4-byte length before it, fills up with zeros and encrypts
 * under a key derived from the node key; opening undoes these steps in reverse and validates at
 * the end. Reading has two tiers: a bad file field fails the whole read, while a bad node field is
 * dropped. The slot numbers in `Field` drive both tiers, so their order matters throughout.
 * `write_map` and `read_map` handle the same map inside a larger CBOR value, without padding,
 * encryption or validation.
 */
#include "meta.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "cbor.hpp"
#include "cbor_skip.hpp"
#include "changes/text.hpp"
#include "keys.hpp"
#include "prim/aead.hpp"
#include "random.hpp"

namespace kovra_ridez_core::meta {

namespace {

// Goes into both the key derivation and the associated data, so a change makes existing sealed
// metadata unreadable.
constexpr std::string_view metadata_label = "QEL meta v1";
static_assert(metadata_label.size() == 11);

constexpr std::size_t max_albums = 64;
constexpr std::size_t max_source_keys = 8;
constexpr std::size_t max_thumbhash = 64;
constexpr std::size_t max_text = 255;
constexpr std::size_t max_key_bytes = 4096;
constexpr std::size_t length_size = 4;
constexpr std::size_t max_byte_form = max_padded - length_size;  // 16,380

// Rounds length prefix plus form up to whole blocks. When the two already end on a block boundary,
// no further block is added.
std::size_t padded_size(std::size_t byte_form) {
    return (byte_form + length_size + pad_block - 1) / pad_block * pad_block;
}

// CBOR texts must be UTF-8, so a value that is not could be sealed but never
// opened again.
using changes::text::plain_text;

bool bounded_text(std::string_view s) {
    return s.size() <= max_text && plain_text(s);
}

template <class T>
bool strictly_ascending(const std::vector<T>& v) {
    // Looks for a neighbouring pair that does not rise, so one pass proves both sorted order and
    // the absence of repeats: 1, 2, 2 fails at the last pair. Empty and one-element lists pass.
    return std::adjacent_find(v.begin(), v.end(),
                              [](const T& a, const T& b) { return !(a < b); }) == v.end();
}

Key metadata_key(const Key& node_key) {
    return keys::derive(node_key, std::nullopt, view(metadata_label));
}

// Binds the sealed bytes to their node and metadata version: bytes copied to another node or
// version fail to open.
Bytes metadata_aad(const Id& node, const Id& meta_version) {
    return concat({view(metadata_label), node, meta_version});
}

// ---- byte form ----------------------------------------------------------------

void write_byte_form(const Metadata& m, cbor::SecretWriter& w) {
    // The map head carries the entry count before any entry is written, so each term here must
    // match the condition of one `if` below. With just a hash and one album set, the count is 4 +
    // 2 = 6. Empty lists and zero flags are left out and read back as their defaults.
    const std::size_t optional =
        m.hash.has_value() + m.captured_ms.has_value() + m.location.has_value() +
        m.camera.has_value() + m.width.has_value() + m.height.has_value() +
        m.duration_ms.has_value() + m.thumbhash.has_value() + m.motion.has_value() +
        !m.albums.empty() + m.cover.has_value() + (m.flags != 0) + !m.source_keys.empty() +
        m.source_name.has_value();
    w.map(4 + optional);
    w.text("n").text(m.name);
    w.text("t").text(m.media_type);
    w.text("s").uint(m.size);
    w.text("m").integer(m.modified_ms);
    if (m.hash) w.text("h").byte_array(*m.hash);
    if (m.captured_ms) w.text("c").integer(*m.captured_ms);
    if (m.location)
        w.text("l").array(2).floating(m.location->latitude).floating(m.location->longitude);
    if (m.camera) w.text("k").text(*m.camera);
    if (m.width) w.text("w").uint(*m.width);
    if (m.height) w.text("v").uint(*m.height);
    if (m.duration_ms) w.text("d").uint(*m.duration_ms);
    if (m.thumbhash) w.text("b").byte_array(*m.thumbhash);
    if (m.motion) w.text("x").uint(*m.motion);
    if (!m.albums.empty()) {
        w.text("a").array(m.albums.size());
        for (const auto& id : m.albums) w.bytes(id);
    }
    if (m.cover) w.text("p").bytes(*m.cover);
    if (m.flags != 0) w.text("f").uint(m.flags);
    if (!m.source_keys.empty()) {
        w.text("o").array(m.source_keys.size());
        for (const auto& k : m.source_keys) w.text(k);
    }
    if (m.source_name) w.text("r").text(*m.source_name);
}

// Field order of the byte form; the index is the slot `cbor::Fields` returns.
enum Field : std::size_t { N, T, S, M, H, C, L, K, W, V, D, B, X, A, P, F, O, R };

// Refuses values above 4,294,967,295 instead of cutting them down to their low 32 bits.
std::optional<std::uint32_t> u32(const cbor::Value& v) {
    auto u = v.as_uint();
    if (!u || *u > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*u);
}

// The lenient readers of the node fields.
namespace fields {

// A 16-byte byte string that is not all zero.
std::optional<Id> one(const cbor::Value& v) {
    const auto* b = v.as_bytes();
    if (!b || b->size() != 16 || is_zero(*b)) return std::nullopt;
    return take<16>(*b);
}

// Lenient: the good ids of a short enough array, sorted and without repeats.
std::vector<Id> ids_or_empty(const cbor::Value& v) {
    std::vector<Id> out;
    const auto* items = v.as_array();
    // An array that is too long loses all its ids, while a bad id in a short one loses only
    // itself: 65 items give an empty list, but three items of which one is zero give two ids.
    if (!items || items->size() > max_albums) return out;
    for (const auto& x : *items)
        if (auto id = one(x)) out.push_back(*id);
    // `unique` removes only neighbouring repeats, so the sort must come first. The result is also
    // in the strictly ascending order that `validate` demands.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<std::string> keys_or_empty(const cbor::Value& v) {
    std::vector<std::string> out;
    const auto* items = v.as_array();
    if (!items || items->size() > max_source_keys) return out;
    // Items that are not text or break the key rule are skipped one by one, as with the ids above.
    for (const auto& x : *items)
        if (const auto* t = x.as_text(); t && source_key_ok(*t)) out.emplace_back(*t);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::optional<std::string> name_or_none(const cbor::Value& v) {
    const auto* t = v.as_text();
    if (!t || !names::safe_name(*t)) return std::nullopt;
    return std::string(*t);
}

}  // namespace fields

// Reads one strict field; a wrong type or range is `Format`.
Result<void> read_strict(Field f, const cbor::Value& v, Metadata& m) {
    auto bad = [] { return fail(Error::Format); };
    // The four required fields are handled before the test for absent values, so null does not
    // count as a missing value for them but fails as a wrong type.
    switch (f) {
        case N:
        case T: {
            const auto* t = v.as_text();
            if (!t) return bad();
            (f == N ? m.name : m.media_type) = *t;
            return {};
        }
        case S: {
            auto u = v.as_uint();
            if (!u) return bad();
            m.size = *u;
            return {};
        }
        case M: {
            auto i = v.as_int();
            if (!i) return bad();
            m.modified_ms = *i;
            return {};
        }
        default:
            break;
    }
    if (v.is_absent()) return {};  // the optional fields may be given as null or undefined
    switch (f) {
        case H: {
            auto b = cbor::octets(v);
            if (!b || b->size() != 32) return bad();
            m.hash = take<32>(*b);
            return {};
        }
        case C: {
            auto i = v.as_int();
            if (!i) return bad();
            m.captured_ms = *i;
            return {};
        }
        case L: {
            const auto* a = v.as_array();
            if (!a || a->size() != 2) return bad();
            // Only the types are checked here; `validate` checks the range of the coordinates, and
            // likewise the length of the thumbhash.
            auto lat = (*a)[0].as_float(), lon = (*a)[1].as_float();
            if (!lat || !lon) return bad();
            m.location = Location{*lat, *lon};
            return {};
        }
        case K: {
            const auto* t = v.as_text();
            if (!t) return bad();
            m.camera.emplace(*t);
            return {};
        }
        case W:
        case V: {
            auto u = u32(v);
            if (!u) return bad();
            (f == W ? m.width : m.height) = *u;
            return {};
        }
        case D: {
            auto u = v.as_uint();
            if (!u) return bad();
            m.duration_ms = *u;
            return {};
        }
        case B: {
            auto b = cbor::octets(v);
            if (!b) return bad();
            m.thumbhash.emplace(b->begin(), b->end());
            return {};
        }
        default:
            return bad();
    }
}

// The node fields never fail the read: what does not fit is dropped.
void read_lenient(Field f, const cbor::Value& v, Metadata& m) {
    switch (f) {
        case X:
            // A value that does not fit clears the field and leaves the rest of the metadata
            // intact.
            m.motion = u32(v);
            break;
        case A:
            m.albums = fields::ids_or_empty(v);
            break;
        case P:
            m.cover = fields::one(v);
            break;
        case F:
            // Falls back to 0, which is also what a reader gets when the writer leaves the flags
            // out.
            m.flags = u32(v).value_or(0);
            break;
        case O:
            m.source_keys = fields::keys_or_empty(v);
            break;
        case R:
            m.source_name = fields::name_or_none(v);
            break;
        default:
            break;
    }
}

// The map's keys as the reader knows them.
cbor::Fields known_fields() {
    // The list must stay in the order of `Field`, because the position of a key becomes its slot.
    // A new key needs a place in both, on the right side of `X`.
    return cbor::Fields(
        {"n", "t", "s", "m", "h", "c", "l", "k", "w", "v", "d", "b", "x", "a", "p", "f", "o", "r"},
        cbor::Fields::Keys::TextOrBytes);
}

// The field `key` selects, or `Fields::unknown` for a key to skip.
Result<std::size_t> claim(cbor::Fields& fields, const cbor::Value& key) {
    const auto* text = key.as_text();
    const auto* raw = key.as_bytes();
    // A key that is neither text nor bytes gets the size 4097, so the limit test below refuses it.
    // An integer key thus fails the read and is not skipped as unknown.
    const std::size_t key_size = text ? text->size() : raw ? raw->size() : max_key_bytes + 1;
    if (key_size > max_key_bytes || key.indefinite()) return fail(Error::Format);
    return fields.claim(key);
}

Result<void> read_field(std::size_t slot, const cbor::Value& v, Metadata& m) {
    const auto f = static_cast<Field>(slot);
    // `X` is the first node field: slots from there on are lenient, those before it strict.
    if (f >= X) {
        read_lenient(f, v, m);
        return {};
    }
    return read_strict(f, v, m);
}

// A lenient field's value, its bytes already known to be well-formed. What
// the value model has no room for (an unassigned simple value, text that is
// not UTF-8) reads as undefined, so it fits no field; so does such an item of
// an array, in its place, so the array's length still counts.
cbor::Value lenient_value(ByteView item, cbor::Mode mode) {
    // The common case: the whole item decodes. The rest of the function runs only when it does
    // not, and rescues what it can from an array.
    if (auto v = cbor::decode(item, mode)) return std::move(*v);
    cbor::Reader r(item, mode);
    auto count = r.enter(cbor::Value::Type::Array);
    // Only arrays are taken apart; another kind of item that failed to decode becomes undefined as
    // a whole.
    if (!count) return cbor::Value::undefined();
    cbor::Value::Array items;
    std::size_t pos = r.offset();
    // Past the longest list a field takes, the array gives an empty one
    // whatever its items hold.
    for (std::uint64_t i = 0; i <= std::max(max_albums, max_source_keys); ++i) {
        // The inner count is empty for an array of indefinite length, which ends at the break byte
        // 0xff instead of after a known number of items.
        if (*count ? i == **count : pos < item.size() && item[pos] == 0xff) break;
        auto size = cbor::item_size(item.subspan(pos), mode);
        if (!size) return cbor::Value::undefined();
        auto x = cbor::decode(item.subspan(pos, *size), mode);
        // An array of a good id, an undecodable item and another good id becomes id, undefined,
        // id; the reader then drops only the middle one.
        items.push_back(x ? std::move(*x) : cbor::Value::undefined());
        pos += *size;
    }
    return cbor::Value::array(std::move(items));
}

// Read leniently: another writer may use longer heads, indefinite lengths or
// wider floats than ours, and one such node must not stop every reader. The
// map is walked entry by entry so that the value of a key we do not know is
// only checked for being well-formed: a newer writer may put there what our
// value model has no room for.
Result<Metadata> read_byte_form(ByteView bytes) {
    constexpr auto mode = cbor::Mode::Lenient;
    // Used just for the map head; from there on `pos` tracks the place in the input by hand.
    cbor::Reader head(bytes, mode);
    auto count = head.enter(cbor::Value::Type::Map);
    if (!count) return fail(count.error());
    std::size_t pos = head.offset();
    // The next item whole, as a value or only as its length.
    auto next_size = [&]() { return cbor::item_size(bytes.subspan(pos), mode); };
    auto next_value = [&]() -> Result<cbor::Value> {
        auto size = next_size();
        if (!size) return fail(size.error());
        auto v = cbor::decode(bytes.subspan(pos, *size), mode);
        // Moves past the item even when decoding failed. `next_size` does not move, so its callers
        // advance `pos` themselves.
        pos += *size;
        return v;
    };
    auto fields = known_fields();
    Metadata m;
    for (std::uint64_t i = 0;; ++i) {
        // A definite map ends after its counted entries, an indefinite one at the break byte,
        // which is left unread for the step after the loop.
        if (*count ? i == **count : pos < bytes.size() && bytes[pos] == 0xff) break;
        auto key = next_value();
        if (!key) return fail(key.error());
        auto slot = claim(fields, *key);
        if (!slot) return fail(slot.error());
        if (*slot == cbor::Fields::unknown) {
            // Only the length of the value is taken. Decoding it would fail the read on content
            // the value model cannot hold.
            auto size = next_size();
            if (!size) return fail(size.error());
            pos += *size;
            continue;
        }
        // Must be tested before `next_value`, whose decoding error would fail the whole read.
        if (*slot >= X) {
            // A node field never fails the read, whatever its well-formed value holds.
            auto size = next_size();
            if (!size) return fail(size.error());
            read_lenient(static_cast<Field>(*slot), lenient_value(bytes.subspan(pos, *size), mode),
                         m);
            pos += *size;
            continue;
        }
        auto v = next_value();
        if (!v) return fail(v.error());
        if (auto read = read_field(*slot, *v, m); !read) return fail(read.error());
    }
    if (!*count) ++pos;  // the break
    // Bytes left over after the map are an error, so the length prefix has to match the map
    // exactly.
    if (pos != bytes.size()) return fail(Error::Format);
    // The four required fields must be present; all others keep their defaults when missing.
    if (!fields.seen_all({N, T, S, M})) return fail(Error::Format);
    return m;
}

}  // namespace

// Writes without validating; `pad_into` is the path that validates first.
void write_map(const Metadata& metadata, cbor::SecretWriter& w) {
    write_byte_form(metadata, w);
}

// Works on a value that is already decoded, so a node field is judged only by what the decoder let
// through. The rules of `validate` are not applied here, unlike in `unpad`.
Result<Metadata> read_map(const cbor::Value& value) {
    const auto* map = value.as_map();
    if (!map) return fail(Error::Format);
    auto fields = known_fields();
    Metadata m;
    for (const auto& [key, v] : *map) {
        auto slot = claim(fields, key);
        if (!slot) return fail(slot.error());
        if (*slot == cbor::Fields::unknown) continue;
        if (auto read = read_field(*slot, v, m); !read) return fail(read.error());
    }
    if (!fields.seen_all({N, T, S, M})) return fail(Error::Format);
    return m;
}

// ---- rules --------------------------------------------------------------------

bool names::safe_name(std::string_view name) {
    return changes::text::safe_name(name);
}

bool source_key_ok(std::string_view key) {
    if (key.size() > 128 || !plain_text(key)) return false;
    // The first colon splits the key: 1 to 16 lowercase ASCII letters before it, at least one byte
    // after it. "ab:1" and "ab:1:2" pass; ":1", "ab:" and "Ab:1" fail.
    const auto colon = key.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon > 16 || colon + 1 == key.size())
        return false;
    return std::all_of(key.begin(), key.begin() + colon,
                       [](char c) { return c >= 'a' && c <= 'z'; });
}

Result<void> Metadata::validate() const {
    if (location) {
        const auto [lat, lon] = *location;
        // The finite test is needed for NaN, since every comparison with NaN is false and the
        // range tests alone would let it through. The poles and the 180th meridian are allowed.
        if (!std::isfinite(lat) || !std::isfinite(lon) || std::fabs(lat) > 90 ||
            std::fabs(lon) > 180)
            return fail(Error::Format);
    }
    if (thumbhash && thumbhash->size() > max_thumbhash) return fail(Error::Format);
    if (!names::safe_name(name)) return fail(Error::Format);
    if (!bounded_text(media_type)) return fail(Error::Format);
    if (camera && !bounded_text(*camera)) return fail(Error::Format);
    // In ascending order an all-zero id can only stand first, so testing the front covers the
    // whole list.
    if (albums.size() > max_albums || !strictly_ascending(albums) ||
        (!albums.empty() && is_zero(albums.front())))
        return fail(Error::Format);
    if (cover && is_zero(*cover)) return fail(Error::Format);
    if (source_keys.size() > max_source_keys || !strictly_ascending(source_keys) ||
        !std::all_of(source_keys.begin(), source_keys.end(),
                     [](const std::string& k) { return source_key_ok(k); }))
        return fail(Error::Format);
    if (source_name && !names::safe_name(*source_name)) return fail(Error::Format);
    return {};
}

Metadata Metadata::with_albums(std::span<const Id> ids) const {
    std::vector<Id> collected;
    collected.reserve(max_albums);
    auto add = [&](const Id& id) {
        // Stops at the cap without an error: with 63 albums stored and three new ones given, the
        // first new one is added and the other two are dropped.
        if (collected.size() == max_albums || is_zero(id)) return;
        if (std::find(collected.begin(), collected.end(), id) != collected.end()) return;
        collected.push_back(id);
    };
    // The stored albums go in first, so they keep their places when the list fills up. Sorting
    // waits until the selection is done, because sorted order would otherwise decide who gets in.
    for (const auto& id : albums) add(id);
    for (const auto& id : ids) add(id);
    std::sort(collected.begin(), collected.end());
    Metadata out = *this;
    out.albums = std::move(collected);
    return out;
}

// Replaces albums, cover, flags, source keys and source name with those of `other`, even where
// these are empty. `motion` is read leniently too but stays with this metadata.
Metadata Metadata::with_node_fields(const Metadata& other) const {
    Metadata out = *this;
    out.albums = other.albums;
    out.cover = other.cover;
    out.flags = other.flags;
    out.source_keys = other.source_keys;
    out.source_name = other.source_name;
    return out;
}

// Keeps what describes the content (size, hash, media type, dimensions and the like) from this
// older metadata, and takes the name and the node fields from the current one, so a restore does
// not undo a rename or a change of albums.
Metadata Metadata::restored(const Metadata& current, std::int64_t time) const {
    Metadata out = with_node_fields(current);
    out.name = current.name;
    out.modified_ms = time;
    return out;
}

// ---- padding and sealing ---------------------------------------------------------

Result<void> pad_into(const Metadata& metadata, SecretBytes& buffer) {
    if (auto ok = metadata.validate(); !ok) return ok;
    // The padded form is appended to what the buffer already holds, so the free room counts, not
    // the total. With this much reserved, the appends below never reallocate the buffer and move
    // the plain text.
    if (buffer.capacity() - buffer.size() < max_padded) return fail(Error::Format);

    SecretBytes form;
    form.reserve(max_padded);
    cbor::SecretWriter w(form, form.capacity());
    write_byte_form(metadata, w);
    // The form buffer has room for at least 16,384 bytes but the length prefix needs four of them,
    // so a form of 16,381 bytes can fit the writer and is still refused here.
    if (!w.ok() || form.size() > max_byte_form) return fail(Error::Format);

    const std::size_t length = form.size();
    // Big-endian, most significant byte first: a length of 300 is written as 00 00 01 2c.
    for (int s = 24; s >= 0; s -= 8) buffer.push_back(static_cast<std::uint8_t>(length >> s));
    buffer.insert(buffer.end(), form.begin(), form.end());
    // The prefix and the form are already in the buffer, so only the remainder up to the padded
    // size is added, as zeros.
    buffer.resize(buffer.size() + padded_size(length) - length_size - length, 0);
    return {};
}

Result<Metadata> unpad(ByteView plain) {
    if (plain.size() % pad_block != 0 || plain.size() < length_size || plain.size() > max_padded)
        return fail(Error::Format);
    const std::size_t length = get_u32(plain.data());
    // The size is known to be at least 4 by now, so the subtraction cannot wrap around.
    if (length > plain.size() - length_size) return fail(Error::Format);
    // Other writers may pad further than we do; only zeros may follow.
    if (!is_zero(plain.subspan(length_size + length))) return fail(Error::Format);
    auto m = read_byte_form(plain.subspan(length_size, length));
    if (!m) return m;
    // Opened metadata meets the same rules as sealed metadata, so a caller need not validate it
    // again.
    if (auto ok = m->validate(); !ok) return fail(ok.error());
    return m;
}

Result<Bytes> seal(const Key& node_key, const Id& node, const Id& meta_version,
                   const Metadata& metadata) {
    SecretBytes plain;
    // This is the free room `pad_into` insists on; without the reserve, every call would fail.
    plain.reserve(max_padded);
    if (auto ok = pad_into(metadata, plain); !ok) return fail(ok.error());
    // Drawn afresh for each call, so sealing the same metadata twice gives different bytes.
    prim::XNonce nonce;
    if (auto ok = random::fill(nonce); !ok) return fail(ok.error());
    const Key key = metadata_key(node_key);
    const auto tag =
        prim::xchacha_seal_in_place(key, nonce, metadata_aad(node, meta_version), plain);
    if (!tag) return fail(Error::Verify);
    Bytes out;
    out.reserve(nonce.size() + plain.size() + tag->size());
    append(out, nonce);
    // The seal worked in place, so `plain` holds the ciphertext by now. The layout is nonce,
    // ciphertext, tag, which `open` cuts apart in the same order.
    out.insert(out.end(), plain.begin(), plain.end());
    append(out, *tag);
    return out;
}

Result<Metadata> open(const Key& node_key, const Id& node, const Id& meta_version,
                      ByteView sealed) {
    if (sealed.size() < min_sealed || sealed.size() > max_sealed) return fail(Error::Format);
    const auto nonce = sealed.first(prim::xnonce_size);
    const auto tag = sealed.last(prim::tag_size);
    // Decryption works in place and the input is a read-only view, so it needs its own copy, kept
    // in a secret buffer because it becomes the plain text.
    SecretBytes plain = secret_copy(
        sealed.subspan(prim::xnonce_size, sealed.size() - prim::xnonce_size - prim::tag_size));
    const Key key = metadata_key(node_key);
    // A wrong key, node or version fails here just like a changed byte, and `unpad` never sees
    // unauthenticated data.
    if (!prim::xchacha_open_in_place(key, nonce, metadata_aad(node, meta_version), plain, tag))
        return fail(Error::Verify);
    return unpad(plain);
}

Result<Metadata> open_version(const Key& node_key, const Id& node, const Id& meta_version,
                              ByteView sealed, const manifest::Manifest& manifest,
                              const Key& content_key) {
    // Opens the metadata and ties it to a manifest by three links: node id, size and content MAC.
    // The signatures of the manifest are not checked here, so it should come from a verifying
    // call.
    if (manifest.node_id != node) return fail(Error::Verify);
    auto m = open(node_key, node, meta_version, sealed);
    if (!m) return m;
    // The hash is optional in metadata as such, but the MAC check below needs it, so a version
    // without one is refused.
    if (!m->hash) return fail(Error::Format);
    if (m->size != manifest.size) return fail(Error::Verify);
    if (auto ok = manifest.check_content(content_key, *m->hash); !ok) return fail(ok.error());
    return m;
}

}  // namespace kovra_ridez_core::meta
