/*
 * Seals a picture's preview and thumb for one upload attempt, and turns those objects and the
 * picture's facts to and from CBOR. An attempt starts with `Extras::create`, which draws a key per
 * object and yields both objects or none. While the upload runs, `Extras::saved` reduces each
 * object to the record the journal keeps, without its sealed bytes. The readers claim map keys
 * through `Fields`, take them in any order and answer a wrong value with `Format`, so a damaged
 * record never comes back half read.
 */
#include "upload/extras.hpp"

#include <nlohmann/json.hpp>

#include "keys.hpp"
#include "small.hpp"
#include "upload/record_cbor.hpp"

namespace ridez_desktop::upload {

namespace core = kovra_ridez_core;
using core::Error;
using core::fail;
using core::cbor::Value;

// ---- SmallObject ------------------------------------------------------------------

Value SmallObject::to_cbor() const {
    Value::Map m;
    m.push_back({Value::text("role"), Value::text(role)});
    m.push_back({Value::text("key"), Value::byte_array(key.view())});
    m.push_back({Value::text("size"), Value::uint(size)});
    m.push_back({Value::text("sent"), Value::boolean(sent)});
    return Value::map(std::move(m));
}

core::Result<SmallObject> SmallObject::from_cbor(const Value& v) {
    const auto* map = v.as_map();
    if (!map) return fail(Error::Format);
    // The position in this list is the slot number the switch below uses: "role" is 0 and "sent"
    // is 3. A new key goes at the end with its own case, or the cases would read the wrong values.
    core::cbor::Fields fields({"role", "key", "size", "sent"},
                              core::cbor::Fields::Keys::TextOrBytes);
    SmallObject out;
    for (const auto& [key, value] : *map) {
        auto slot = fields.claim(key);
        if (!slot) return fail(Error::Format);
        bool ok = true;
        switch (*slot) {
            case 0:
                if (auto t = record::text(value))
                    out.role = std::move(*t);
                else
                    ok = false;
                break;
            case 1:
                if (auto k = record::fixed<Key>(value))
                    out.key = *k;
                else
                    ok = false;
                break;
            case 2:
                if (auto n = value.as_uint())
                    out.size = *n;
                else
                    ok = false;
                break;
            case 3:
                if (auto b = value.as_bool())
                    out.sent = *b;
                else
                    ok = false;
                break;
            default:
                break;
        }
        if (!ok) return fail(Error::Format);
    }
    // A key that is absent leaves its default in `out`, such as size 0 or sent false, which would
    // pass for a real value without this check.
    if (!fields.seen_all({0, 1, 2, 3})) return fail(Error::Format);
    return out;
}

// ---- MediaFacts --------------------------------------------------------------------

Value MediaFacts::to_cbor() const {
    Value::Map m;
    m.push_back({Value::text("width"), Value::uint(width)});
    m.push_back({Value::text("height"), Value::uint(height)});
    m.push_back(
        {Value::text("thumbhash"), thumbhash ? Value::byte_array(*thumbhash) : Value::null()});
    // Absent for a still, whose stored form stays as it was.
    if (duration_ms) m.push_back({Value::text("duration"), Value::uint(*duration_ms)});
    return Value::map(std::move(m));
}

core::Result<MediaFacts> MediaFacts::from_cbor(const Value& v) {
    const auto* map = v.as_map();
    if (!map) return fail(Error::Format);
    core::cbor::Fields fields({"width", "height", "thumbhash", "duration"},
                              core::cbor::Fields::Keys::TextOrBytes);
    MediaFacts out;
    for (const auto& [key, value] : *map) {
        auto slot = fields.claim(key);
        if (!slot) return fail(Error::Format);
        bool ok = true;
        switch (*slot) {
            // Both dimensions share one check: 4294967295 is the largest accepted, and 4294967296
            // is refused where the cast would have made it 0. The value is stored only after the
            // check.
            case 0:
            case 1: {
                auto n = value.as_uint();
                ok = n && *n <= UINT32_MAX;
                if (ok) (*slot == 0 ? out.width : out.height) = static_cast<std::uint32_t>(*n);
                break;
            }
            case 2:
                // Leaves `ok` true and the hash unset, so the null that `to_cbor` writes for no
                // hash reads back as none. A present value that is not bytes is still refused.
                if (value.is_absent()) break;
                out.thumbhash = record::bytes(value);
                ok = out.thumbhash.has_value();
                break;
            case 3:
                if (value.is_absent()) break;
                out.duration_ms = value.as_uint();
                ok = out.duration_ms.has_value();
                break;
            default:
                break;
        }
        if (!ok) return fail(Error::Format);
    }
    // Slots 2 and 3 are not demanded here, since `to_cbor` leaves the duration out for a still.
    if (!fields.seen_all({0, 1})) return fail(Error::Format);
    return out;
}

// ---- lists ---------------------------------------------------------------------------

Value to_cbor(const std::vector<SmallObject>& small) {
    Value::Array items;
    items.reserve(small.size());
    for (const auto& s : small) items.push_back(s.to_cbor());
    return Value::array(std::move(items));
}

core::Result<std::vector<SmallObject>> small_from_cbor(const Value& v) {
    const auto* items = v.as_array();
    if (!items) return fail(Error::Format);
    std::vector<SmallObject> out;
    out.reserve(items->size());
    for (const auto& item : *items) {
        auto s = SmallObject::from_cbor(item);
        // One bad entry refuses the whole list; skipping it would lose an object without notice.
        if (!s) return fail(s.error());
        out.push_back(std::move(*s));
    }
    return out;
}

// ---- Small and Extras ------------------------------------------------------------------

SmallObject Small::saved() const {
    // The size comes from its own field and not from `sealed`, because `sealed` is already empty
    // when `go` saves an object it has sent.
    return SmallObject{std::string(core::upload::name(role)), key, size, sent};
}

TransferResult<Extras> Extras::create(const std::optional<render::Renders>& renders,
                                      const Id& version) {
    // An upload without renders takes the same path with no small objects and no `media`; `go`
    // then sends the content only.
    if (!renders) return Extras{};
    auto preview_key = core::keys::random_key();
    if (!preview_key) return std::unexpected(TransferError::core(preview_key.error()));
    auto preview = core::small::seal_small_object(*preview_key, version, renders->preview);
    auto thumb_key = core::keys::random_key();
    if (!thumb_key) return std::unexpected(TransferError::core(thumb_key.error()));
    auto thumb = core::small::seal_small_object(*thumb_key, version, renders->thumb);
    // An object that cannot be sealed costs the upload its extras, nothing more.
    if (!preview || !thumb) return Extras{};

    Extras out;
    // Taken before the moves below: the braces fill `sealed` first, so asking `*preview` for its
    // size there would measure a buffer already moved from.
    const std::uint64_t preview_size = preview->size();
    const std::uint64_t thumb_size = thumb->size();
    out.small.push_back(
        Small{std::move(*preview), *preview_key, preview_size, false, Representation::Preview});
    out.small.push_back(
        Small{std::move(*thumb), *thumb_key, thumb_size, false, Representation::Thumb});
    out.thumb = renders->thumb;
    out.media =
        MediaFacts{renders->thumbhash, renders->width, renders->height, renders->duration_ms};
    return out;
}

std::vector<SmallObject> Extras::saved() const {
    std::vector<SmallObject> out;
    out.reserve(small.size());
    for (const auto& s : small) out.push_back(s.saved());
    return out;
}

}  // namespace ridez_desktop::upload
