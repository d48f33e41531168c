/*
 * Carries the facts of a photo between the reader's result, a node's metadata and the CBOR form,
 * and makes the renders of a file. The two CBOR writers put out one map, one as a value and the
 * other straight into a writer, so a change to either belongs in both. The reader of that map
 * finds a field by its position in the shared key table, which ties all three together. Facts with
 * nothing in them and no facts at all stay distinct: the first is a map of nulls, the second a
 * plain null.
 */
#include "upload/photo.hpp"

#include <array>
#include <future>
#include <string_view>

#include "media/media_type.hpp"
#include "photometa/text.hpp"
#include "render/frames.hpp"

namespace ridez_desktop::upload::photo {

using kovra_ridez_core::Id;
using kovra_ridez_core::cbor::Value;
namespace meta = kovra_ridez_core::meta;

namespace {

// The position of a name is its meaning: the writers pick names by index and `from_cbor` switches
// on the same index. A name put in the middle would shift every later case, and a new one needs a
// case there and a line in both writers.
constexpr std::array<std::string_view, 11> keys{
    "captured_ms", "location",   "camera",      "width",       "height", "duration_ms",
    "motion",      "media_type", "modified_ms", "render_from", "albums"};

bool valid_utf8(std::string_view s) {
    return photometa::text::valid_utf8(kovra_ridez_core::view(s));
}

using Fail = std::unexpected<std::string>;

Fail wrong(std::string_view key) {
    return Fail("invalid type for field `" + std::string(key) + "`");
}

}  // namespace

// Motion, media type, modification time, `render_from` and albums stay absent here.
PhotoFacts PhotoFacts::from(const photometa::Facts& f) {
    PhotoFacts out;
    out.captured_ms = f.captured_ms;
    if (f.location) out.location = meta::Location{f.location->latitude, f.location->longitude};
    out.camera = f.camera;
    out.width = f.width;
    out.height = f.height;
    out.duration_ms = f.duration_ms;
    return out;
}

void PhotoFacts::apply(meta::Metadata& m) const {
    // An empty media type counts as absent, so it cannot blank the one already there.
    if (media_type && !media_type->empty()) m.media_type = *media_type;
    if (modified_ms) m.modified_ms = *modified_ms;
    if (captured_ms) m.captured_ms = captured_ms;
    if (location) m.location = location;
    if (camera) m.camera = camera;
    if (duration_ms) m.duration_ms = duration_ms;
    if (motion) m.motion = motion;
    // Width and height move only as a pair, so sizes of two pictures never mix. Metadata with 4000
    // and no height takes 4032 x 3024 whole; with 4000 x 3000 it keeps its own, unless
    // `render_from` is set, when the facts' size wins.
    if ((render_from || !m.width || !m.height) && width && height) {
        m.width = width;
        m.height = height;
    }
    // An empty list is no statement about albums, so those already in the metadata stay.
    if (!albums.empty()) m = m.with_albums(albums);
    // Checked after each step, so that a fact is given up only while the limits are still broken.
    if (m.validate()) return;
    m.camera.reset();
    if (m.validate()) return;
    m.location.reset();
    m.thumbhash.reset();
}

std::expected<Value, std::string> to_cbor(const std::optional<PhotoFacts>& facts) {
    if (!facts) return Value::null();
    const PhotoFacts& f = *facts;
    std::optional<std::string> render_from;
    if (f.render_from) {
        // A path may hold any bytes, but a CBOR text must be UTF-8, so this is settled before
        // anything is built.
        if (!valid_utf8(f.render_from->native()))
            return std::unexpected<std::string>("path contains invalid UTF-8 characters");
        render_from = f.render_from->native();
    }
    auto text = [](const std::optional<std::string>& s) {
        return s ? Value::text(*s) : Value::null();
    };
    auto uint = [](std::optional<std::uint64_t> v) { return v ? Value::uint(*v) : Value::null(); };
    // Times are signed: one second before 1970 is -1000 and must survive the trip.
    auto sint = [](std::optional<std::int64_t> v) {
        return v ? Value::integer(*v) : Value::null();
    };
    // Latitude comes first; `from_cbor` reads the pair by position.
    Value location = Value::null();
    if (f.location)
        location = Value::array(
            {Value::floating(f.location->latitude), Value::floating(f.location->longitude)});
    Value::Array albums;
    for (const Id& id : f.albums) albums.push_back(Value::byte_array(id));
    Value::Map map;
    auto add = [&](std::string_view key, Value v) {
        map.push_back({Value::text(std::string(key)), std::move(v)});
    };
    add(keys[0], sint(f.captured_ms));
    add(keys[1], std::move(location));
    add(keys[2], text(f.camera));
    add(keys[3], uint(f.width));
    add(keys[4], uint(f.height));
    add(keys[5], uint(f.duration_ms));
    add(keys[6], uint(f.motion));
    add(keys[7], text(f.media_type));
    add(keys[8], sint(f.modified_ms));
    add(keys[9], text(render_from));
    // No albums is an empty array here, not null; `from_cbor` reads either as an empty list.
    add(keys[10], Value::array(std::move(albums)));
    return Value::map(std::move(map));
}

std::expected<void, std::string> write_cbor(kovra_ridez_core::cbor::SecretWriter& w,
                                            const std::optional<PhotoFacts>& facts) {
    if (!facts) {
        w.null();
        return {};
    }
    const PhotoFacts& f = *facts;
    // Tested before the first write: an error found later would leave half a map in `w`.
    if (f.render_from && !valid_utf8(f.render_from->native()))
        return std::unexpected<std::string>("path contains invalid UTF-8 characters");
    auto text = [&](const std::optional<std::string>& s) {
        if (s)
            w.text(*s);
        else
            w.null();
    };
    auto uint = [&](std::optional<std::uint64_t> v) {
        if (v)
            w.uint(*v);
        else
            w.null();
    };
    auto sint = [&](std::optional<std::int64_t> v) {
        if (v)
            w.integer(*v);
        else
            w.null();
    };
    // The head promises 11 pairs, so each key below must be followed by exactly one value, null
    // where the fact is absent. A skipped value would make the next key be read in its place.
    w.map(keys.size());
    w.text(keys[0]);
    sint(f.captured_ms);
    w.text(keys[1]);
    if (f.location)
        w.array(2).floating(f.location->latitude).floating(f.location->longitude);
    else
        w.null();
    w.text(keys[2]);
    text(f.camera);
    w.text(keys[3]);
    uint(f.width);
    w.text(keys[4]);
    uint(f.height);
    w.text(keys[5]);
    uint(f.duration_ms);
    w.text(keys[6]);
    uint(f.motion);
    w.text(keys[7]);
    text(f.media_type);
    w.text(keys[8]);
    sint(f.modified_ms);
    w.text(keys[9]);
    if (f.render_from)
        w.text(f.render_from->native());
    else
        w.null();
    // The array head gives the count ahead of the ids, so the loop must write exactly that many.
    w.text(keys[10]).array(f.albums.size());
    for (const Id& id : f.albums) w.byte_array(id);
    return {};
}

// Errors end the reading at once and give no partial facts. An empty map yields facts with every
// field absent, while null yields no facts.
std::expected<std::optional<PhotoFacts>, std::string> from_cbor(const Value& value) {
    if (value.is_absent()) return std::optional<PhotoFacts>{};
    const Value::Map* map = value.as_map();
    if (!map) return Fail("invalid type: expected a map of photo facts");
    PhotoFacts f;
    std::array<bool, keys.size()> seen{};
    for (const auto& entry : *map) {
        std::string key;
        if (const auto* t = entry.key.as_text()) {
            key.assign(t->begin(), t->end());
        } else if (const auto* b = entry.key.as_bytes()) {
            key.assign(b->begin(), b->end());
        } else {
            return Fail("invalid type: expected a field name");
        }
        std::size_t k = 0;
        while (k < keys.size() && keys[k] != key) ++k;
        // Unknown keys leave before the duplicate test, so one given twice is no error.
        if (k == keys.size()) continue;
        if (seen[k]) return Fail("duplicate field `" + key + "`");
        // Marked before the null test, so a key given first as null and then with a value is still
        // a duplicate.
        seen[k] = true;
        const Value& v = entry.value;
        if (v.is_absent()) continue;
        auto u32 = [&](std::optional<std::uint32_t>& into) -> bool {
            auto n = v.as_uint();
            // Refused rather than cut: 4294967296 would otherwise become 0.
            if (!n || *n > UINT32_MAX) return false;
            into = static_cast<std::uint32_t>(*n);
            return true;
        };
        auto str = [&](std::optional<std::string>& into) -> bool {
            if (!v.as_text()) return false;
            into = std::string(v.as_text()->begin(), v.as_text()->end());
            return true;
        };
        bool ok = true;
        switch (k) {
            case 0:
                // Assigns and tests in one: a value of the wrong type leaves the field empty and
                // `ok` false.
                ok = (f.captured_ms = v.as_int()).has_value();
                break;
            case 1: {
                const Value::Array* a = v.as_array();
                // The order of the tests matters: the size is known to be 2 before either element
                // is touched, and both are floats before they are read out.
                ok = a && a->size() == 2 && (*a)[0].as_float() && (*a)[1].as_float();
                if (ok) f.location = meta::Location{*(*a)[0].as_float(), *(*a)[1].as_float()};
                break;
            }
            case 2:
                ok = str(f.camera);
                break;
            case 3:
                ok = u32(f.width);
                break;
            case 4:
                ok = u32(f.height);
                break;
            case 5:
                ok = (f.duration_ms = v.as_uint()).has_value();
                break;
            case 6:
                ok = u32(f.motion);
                break;
            case 7:
                ok = str(f.media_type);
                break;
            case 8:
                ok = (f.modified_ms = v.as_int()).has_value();
                break;
            case 9: {
                std::optional<std::string> p;
                ok = str(p);
                if (ok) f.render_from = std::filesystem::path(*p);
                break;
            }
            case 10: {
                const Value::Array* a = v.as_array();
                ok = a != nullptr;
                // `ok` in both loop conditions stops at the first bad element, and an id joins the
                // list only once all its bytes were read.
                for (std::size_t i = 0; ok && i < a->size(); ++i) {
                    const Value::Array* bytes = (*a)[i].as_array();
                    Id id{};
                    ok = bytes && bytes->size() == id.size();
                    for (std::size_t j = 0; ok && j < id.size(); ++j) {
                        auto b = (*bytes)[j].as_uint();
                        // Each element stands for one byte, so 256 is an error and does not wrap
                        // to 0.
                        ok = b && *b <= 255;
                        if (ok) id[j] = static_cast<std::uint8_t>(*b);
                    }
                    if (ok) f.albums.push_back(id);
                }
                break;
            }
        }
        // One exit for all cases; `key` is a name from the table here, since unknown ones were
        // skipped.
        if (!ok) return wrong(key);
    }
    return std::optional<PhotoFacts>(std::move(f));
}

std::optional<render::Renders> renders_for(const std::filesystem::path& path, std::string_view name,
                                           const std::optional<PhotoFacts>& facts,
                                           std::stop_token stop) {
    std::filesystem::path picture = path;
    std::string_view type;
    if (facts && facts->render_from) {
        picture = *facts->render_from;
        const std::string file = picture.filename().native();
        // A name that is not UTF-8 counts as the empty name.
        type = media::media_type(valid_utf8(file) ? std::string_view(file) : std::string_view());
    } else {
        type = media::media_type(name);
    }
    // The type comes from the file name alone, so other files leave here before a thread is
    // started or the file opened.
    if (!render::renders(type) && !render::is_video(type)) return std::nullopt;
    try {
        std::string media_type(type);
        // `async` forces a new thread, and `get` waits for it and rethrows what it threw. The
        // handler below thus covers both a failed render and a thread that could not start.
        return std::async(std::launch::async,
                          [picture, media_type, stop] {
                              return render::media_renders(picture, media_type, stop);
                          })
            .get();
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace ridez_desktop::upload::photo
