/*
 * Writes the kept notification state as one CBOR map and reads it back. Decoding first sorts the
 * map's values into slots by key, then checks each slot, and fills the result only after every
 * part has passed, so a caller gets a whole record or nullopt. The slots point into the decoded
 * value, which decode_kept keeps alive until reading is done. A key added to the record has to
 * appear in the key list, the enum, the reader and the writer alike.
 */
#include "notify/kept.hpp"

#include <array>
#include <limits>
#include <string_view>

#include "cbor.hpp"

namespace ridez_desktop::notify {

namespace core = kovra_ridez_core;
using core::cbor::Value;

namespace {
namespace notify_kept {

// The order must match the enum below, since a key's position here is its slot index.
constexpr std::array<std::string_view, 7> keys = {
    "format", "prefs", "revision", "previous", "cards_seen", "batches", "settings"};
// Unscoped, so the names serve directly as indices. `settings` is also a namespace, but lookup of
// a name before :: ignores enumerators, so settings::Prefs still finds the namespace.
enum Key : std::size_t { format, prefs, revision, previous, cards_seen, batches, settings };

// The values of the record's known keys by their place in `keys`; none for
// a value that is no map or a known key given twice.
std::optional<std::vector<const Value*>> fields(const Value& v) {
    const auto* map = v.as_map();
    if (!map) return std::nullopt;
    std::vector<const Value*> at(keys.size(), nullptr);
    for (const auto& [k, value] : *map) {
        const auto* text = k.as_text();
        // Keys that are not text, and text keys not in the list, are passed over, so a record with
        // extra entries still reads.
        if (!text) continue;
        const std::string_view name(text->data(), text->size());
        std::size_t i = 0;
        for (const auto key : keys) {
            if (key == name) {
                // A filled slot means the key came before; the record is refused instead of
                // letting one of the two values win.
                if (at[i]) return std::nullopt;
                at[i] = &value;
                break;
            }
            ++i;
        }
    }
    return at;
}

// Reads an unsigned integer that must fit T. As uint8_t, 255 passes and 256 gives nullopt, where a
// bare cast would turn it into 0.
template <class T>
std::optional<T> bounded(const Value* v) {
    if (!v) return std::nullopt;
    const auto n = v->as_uint();
    if (!n || *n > std::numeric_limits<T>::max()) return std::nullopt;
    return static_cast<T>(*n);
}

// An id is read from an array of exactly 16 integers, each 0 to 255; any other length or a larger
// element refuses it.
std::optional<core::Id> read_id(const Value& v) {
    const auto* items = v.as_array();
    if (!items || items->size() != 16) return std::nullopt;
    core::Id id{};
    for (std::size_t i = 0; i < id.size(); ++i) {
        const auto n = (*items)[i].as_uint();
        if (!n || *n > 255) return std::nullopt;
        id[i] = static_cast<std::uint8_t>(*n);
    }
    return id;
}

// Null or absent gives an empty optional inside a present one.
std::optional<std::optional<Previous>> read_previous(const Value* v) {
    // The outer optional tells whether the value was readable, the inner one whether there is a
    // previous entry. Returning nullopt here would make read_kept refuse records that have none.
    if (!v || v->is_absent()) return std::optional<Previous>();
    const auto* pair = v->as_array();
    if (!pair || pair->size() != 2) return std::nullopt;
    const auto generation = bounded<std::uint32_t>(&(*pair)[0]);
    const auto until = bounded<std::uint64_t>(&(*pair)[1]);
    if (!generation || !until) return std::nullopt;
    return std::optional<Previous>(Previous{*generation, *until});
}

std::optional<std::vector<std::pair<core::Id, std::uint32_t>>> read_seen(const Value* v) {
    // Unlike the previous entry, this list is required: a missing key fails, while an empty array
    // is fine. One bad pair refuses the whole list.
    const auto* items = v ? v->as_array() : nullptr;
    if (!items) return std::nullopt;
    std::vector<std::pair<core::Id, std::uint32_t>> out;
    out.reserve(items->size());
    for (const auto& item : *items) {
        const auto* pair = item.as_array();
        if (!pair || pair->size() != 2) return std::nullopt;
        const auto id = read_id((*pair)[0]);
        const auto generation = bounded<std::uint32_t>(&(*pair)[1]);
        if (!id || !generation) return std::nullopt;
        out.emplace_back(*id, *generation);
    }
    return out;
}

std::optional<Kept> read_kept(const Value& v) {
    const auto at = fields(v);
    if (!at) return std::nullopt;
    Kept out;
    const auto fmt = bounded<std::uint8_t>((*at)[format]);
    const auto rev = bounded<std::uint32_t>((*at)[revision]);
    if (!fmt || !rev || !(*at)[prefs]) return std::nullopt;
    auto p = settings::Prefs::read(*(*at)[prefs]);
    auto prev = read_previous((*at)[previous]);
    auto seen = read_seen((*at)[cards_seen]);
    if (!p || !prev || !seen || !(*at)[batches]) return std::nullopt;
    auto list = sender::Batches::read(*(*at)[batches]);
    if (!list) return std::nullopt;
    std::optional<settings::Settings> mirror;
    // The one key besides `previous` that may be missing; the mirror then stays empty. If it is
    // present but unreadable, the whole record is refused.
    if ((*at)[settings]) {
        auto read = settings::read_mirror(*(*at)[settings]);
        if (!read) return std::nullopt;
        mirror = std::move(*read);
    }
    out.format = *fmt;
    out.prefs = *p;
    out.revision = *rev;
    out.previous = *prev;
    out.cards_seen = std::move(*seen);
    out.batches = std::move(*list);
    out.settings = std::move(mirror);
    return out;
}

}  // namespace notify_kept
}  // namespace

std::optional<core::SecretBytes> encode_kept(const Kept& kept) {
    core::SecretBytes out;
    core::cbor::SecretWriter w(out);
    // The map header announces its number of pairs up front, so exactly one value must follow for
    // each listed key, with null standing in for a missing previous entry.
    w.map(notify_kept::keys.size());
    w.text("format").uint(kept.format);
    w.text("prefs");
    kept.prefs.write(w);
    w.text("revision").uint(kept.revision);
    w.text("previous");
    if (kept.previous)
        w.array(2).uint(kept.previous->generation).uint(kept.previous->until_ms);
    else
        w.null();
    w.text("cards_seen").array(kept.cards_seen.size());
    for (const auto& [id, generation] : kept.cards_seen) w.array(2).byte_array(id).uint(generation);
    w.text("batches");
    kept.batches.write(w);
    w.text("settings");
    settings::write_mirror(w, kept.settings);
    // Write errors are not looked at along the way; this single check keeps a failed encoding from
    // being returned.
    if (!w.ok()) return std::nullopt;
    return out;
}

std::optional<Kept> decode_kept(core::ByteView bytes) {
    auto v = core::cbor::decode(bytes, core::cbor::Mode::Lenient);
    if (!v) return std::nullopt;
    return notify_kept::read_kept(*v);
}

}  // namespace ridez_desktop::notify
