/*
 * Walks the box tree of a QuickTime or MP4 file from "moov" down and gathers its facts from four
 * children: "mvhd", the "trak" boxes, "udta" and "meta". `facts` drives the helpers in turn, and
 * each leaves its own facts absent when its box is missing, too large or too short. Small boxes
 * are copied into memory first and then parsed by offset, nested ones through a `Slice` over that
 * copy. Order matters in one place: the "udta" location is read before "meta", because `metadata`
 * takes it as the place already known.
 */
#include "photometa/video.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "photometa/bmff.hpp"
#include "photometa/text.hpp"
#include "photometa/tiff.hpp"

namespace ridez_desktop::photometa::video {
namespace {

using bmff::be;

// The body of a box when it is at most `max` bytes.
std::optional<Bytes> body_of(Ranges& in, const bmff::Box& box, std::uint64_t max) {
    // The bound is tested before the read, so a box that claims a huge size costs no memory.
    if (box.end - box.body > max) return std::nullopt;
    return in.read(box.body, box.end - box.body);
}

struct Header {
    std::optional<std::uint64_t> duration_ms;
    std::optional<std::int64_t> captured_ms;
};

// Reads both layouts of "mvhd", told apart by the version byte. Each field has its own length
// check, so a body cut after the creation time still gives `captured_ms` while the duration stays
// absent.
Header movie_header(Ranges& in, const bmff::Box& mvhd) {
    Header h;
    auto b = body_of(in, mvhd, max_header_body);
    if (!b) return h;
    std::optional<std::uint64_t> created, scale, duration;
    if (!b->empty() && (*b)[0] == 1) {
        // Version 1 has 64-bit times: creation at 4, modification at 12, then the time scale at 20
        // and a 64-bit duration at 24.
        if (b->size() >= 12) created = be(*b, 4, 8);
        if (b->size() >= 32) {
            scale = be(*b, 20, 4);
            duration = be(*b, 24, 8);
        }
    } else {
        // Other versions are read with 32-bit times, which moves the scale to 12 and the duration
        // to 16.
        if (b->size() >= 8) created = be(*b, 4, 4);
        if (b->size() >= 20) {
            scale = be(*b, 12, 4);
            duration = be(*b, 16, 4);
        }
    }
    // All ones, in either width, means an unknown duration, and a zero scale cannot divide. The
    // last test keeps the product by 1000 from overflowing. Multiplying first keeps the fraction:
    // 1500 units at 600 per second give 2500 ms, where dividing first would give 2000.
    if (scale && *scale != 0 && duration &&
        *duration != std::numeric_limits<std::uint64_t>::max() && *duration != 0xffffffffu &&
        *duration <= std::numeric_limits<std::uint64_t>::max() / 1000)
        h.duration_ms = *duration * 1000 / *scale;
    // The file counts seconds from 1904. A time at or before 1970, which includes an unset 0, is
    // dropped, so the unsigned subtraction cannot wrap; the upper bound keeps the result in 64
    // signed bits after the step to milliseconds.
    if (created && *created > quicktime_epoch_offset &&
        *created - quicktime_epoch_offset <=
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1000))
        h.captured_ms = static_cast<std::int64_t>(*created - quicktime_epoch_offset) * 1000;
    return h;
}

// Gives the size of the first video track with a usable "tkhd", as shown after rotation. A track
// that fails a check is passed over, so a later one can still answer.
std::optional<std::pair<std::uint32_t, std::uint32_t>> display_size(
    Ranges& in, const std::vector<bmff::Box>& movie) {
    for (const auto& trak : movie) {
        if (!trak.is("trak")) continue;
        auto parts = bmff::boxes(in, trak.body, trak.end);
        auto mdia = bmff::first(parts, "mdia");
        if (!mdia) continue;
        auto hdlr = bmff::first(bmff::boxes(in, mdia->body, mdia->end), "hdlr");
        if (!hdlr) continue;
        auto hb = body_of(in, *hdlr, max_header_body);
        if (!hb || hb->size() < 12) continue;
        // The handler type follows four bytes of version and flags and four more, hence offset 8
        // and the 12-byte minimum above.
        if (std::string_view(reinterpret_cast<const char*>(hb->data() + 8), 4) != "vide") continue;
        auto tkhd = bmff::first(parts, "tkhd");
        if (!tkhd) continue;
        auto tb = body_of(in, *tkhd, max_header_body);
        if (!tb || tb->empty()) continue;
        // The matrix starts 12 bytes later in version 1, whose two times and duration are 8 bytes
        // each instead of 4. Its nine values take 36 bytes, then come width and height of 4 bytes
        // each: 44 in all.
        const std::size_t matrix = (*tb)[0] == 1 ? 52 : 40;
        if (tb->size() < matrix + 44) continue;
        // Width and height are 16.16 fixed-point; the upper two bytes are the whole pixels.
        auto w = static_cast<std::uint32_t>(be(*tb, matrix + 36, 2));
        auto h = static_cast<std::uint32_t>(be(*tb, matrix + 40, 2));
        if (w == 0 || h == 0) continue;
        std::uint64_t a = be(*tb, matrix, 4), b = be(*tb, matrix + 4, 4);
        // A zero first term with plus or minus 1.0 as the second is a quarter turn, so a stored
        // 1920×1080 is reported as 1080×1920.
        if (a == 0 && (b == 0x00010000 || b == 0xffff0000)) return std::pair{h, w};
        return std::pair{w, h};
    }
    return std::nullopt;
}

std::optional<Location> user_data_location(Ranges& in, const bmff::Box& udta) {
    auto body = body_of(in, udta, max_meta_body);
    if (!body) return std::nullopt;
    // Box offsets from here on are relative to the copied body, not to the file.
    Slice mem(*body);
    for (const auto& box : bmff::boxes(mem, 0, body->size())) {
        if (!box.is("\xa9xyz")) continue;
        if (box.end - box.body < 4) return std::nullopt;
        // The value is a 2-byte text length, a 2-byte language code, then the text. The first such
        // box decides, even when its length runs past the box.
        std::uint64_t n = be(*body, static_cast<std::size_t>(box.body), 2);
        if (box.body + 4 + n > box.end) return std::nullopt;
        auto t = text::utf8_lossy(ByteView(*body).subspan(static_cast<std::size_t>(box.body) + 4,
                                                          static_cast<std::size_t>(n)));
        return iso6709(t);
    }
    return std::nullopt;
}

struct Keyed {
    std::optional<std::string> make, model, content_id;
    std::optional<std::int64_t> created;
    std::optional<Location> location;
};

// Splits "2024-05-01T10:00:00+0200" after 19 bytes into the civil time and its offset. Shorter
// text has no offset and is read in the computer's time zone.
std::optional<std::int64_t> creation_date(std::string_view t) {
    t = text::trim(t);
    if (t.size() >= 20) {
        // Byte 19 is a UTF-8 continuation byte here, so the cut would fall inside a character.
        if ((static_cast<std::uint8_t>(t[19]) & 0xc0) == 0x80) return std::nullopt;
        return tiff::exif_time(t.substr(0, 19), t.substr(19));
    }
    return tiff::exif_time(t, std::nullopt);
}

Keyed metadata(Ranges& in, const bmff::Box& meta, std::optional<Location> known) {
    Keyed out;
    auto body = body_of(in, meta, max_meta_body);
    if (!body) return out;
    const Bytes& b = *body;
    Slice mem(b);
    // QuickTime starts the children at once, while the ISO form puts four bytes of version and
    // flags first. Finding "hdlr" as the type of a box at 0 tells the two apart.
    std::uint64_t start =
        b.size() >= 8 && std::string_view(reinterpret_cast<const char*>(b.data() + 4), 4) == "hdlr"
            ? 0
            : 4;
    auto children = bmff::boxes(mem, start, b.size());

    std::vector<std::string> keys;
    if (auto k = bmff::first(children, "keys"); k && k->body + 8 <= b.size()) {
        std::uint64_t count =
            std::min<std::uint64_t>(be(b, static_cast<std::size_t>(k->body) + 4, 4), max_keys);
        std::uint64_t pos = k->body + 8;
        for (std::uint64_t i = 0; i < count; ++i) {
            if (pos + 4 > b.size()) break;
            std::uint64_t s = be(b, static_cast<std::size_t>(pos), 4);
            // An entry's size includes its own 8-byte head. Refusing less also guarantees that
            // `pos` moves forward.
            if (s < 8) break;
            if (s > b.size() - pos) {
                // The cut-off entry keeps its slot with an empty name, which matches no key below.
                keys.emplace_back();
                break;
            }
            keys.push_back(text::utf8_lossy(ByteView(b).subspan(static_cast<std::size_t>(pos) + 8,
                                                                static_cast<std::size_t>(s - 8))));
            pos += s;
        }
    }

    // The views point into `keys`, which must not change from here on.
    std::vector<std::pair<std::string_view, std::string>> pairs;
    if (auto ilst = bmff::first(children, "ilst")) {
        for (const auto& item : bmff::boxes(mem, ilst->body, ilst->end)) {
            std::uint32_t index = 0;
            // An item's four type bytes are not letters but a big-endian number, the 1-based
            // position of its key: 0, 0, 0, 2 means `keys[1]`.
            for (char c : item.kind) index = (index << 8) | static_cast<std::uint8_t>(c);
            if (index == 0 || index > keys.size()) continue;
            auto data = bmff::first(bmff::boxes(mem, item.body, item.end), "data");
            if (!data || data->end - data->body < 8) continue;
            // Type 1 marks UTF-8 text; the four bytes after it are the locale, so the value starts
            // at 8.
            if (be(b, static_cast<std::size_t>(data->body), 4) != 1) continue;
            pairs.emplace_back(keys[index - 1],
                               text::utf8_lossy(ByteView(b).subspan(
                                   static_cast<std::size_t>(data->body) + 8,
                                   static_cast<std::size_t>(data->end - data->body - 8))));
        }
    }

    out.location = known;
    // For a repeated key the last value wins, except for the location, where the first that parses
    // stays and a known place is not replaced.
    for (const auto& [key, value] : pairs) {
        if (key == "com.apple.quicktime.make") {
            out.make = value;
        } else if (key == "com.apple.quicktime.model") {
            out.model = value;
        } else if (key == "com.apple.quicktime.creationdate") {
            out.created = creation_date(value);
        } else if (key == "com.apple.quicktime.location.ISO6709") {
            if (!out.location) out.location = iso6709(value);
        } else if (key == "com.apple.quicktime.content.identifier") {
            std::string_view id = text::trim(value);
            out.content_id.reset();
            if (!id.empty() && id.size() <= 128) out.content_id = std::string(id);
        }
    }
    return out;
}

}  // namespace

std::optional<Location> iso6709(std::string_view t) {
    t = text::trim(t);
    while (!t.empty() && t.back() == '/') t.remove_suffix(1);
    std::vector<std::size_t> signs;
    // The signs separate the parts. In "+37.3317-122.0302+010.000" they stand at 0, 8 and 17, so
    // latitude is bytes 0 to 7, longitude 8 to 16, and the altitude is ignored.
    for (std::size_t i = 0; i < t.size(); ++i)
        if (t[i] == '+' || t[i] == '-') signs.push_back(i);
    if (signs.size() < 2 || signs[0] != 0) return std::nullopt;
    // A signed decimal number, the whole of the part.
    auto number = [](std::string_view s) -> std::optional<double> {
        if (s.size() < 2) return std::nullopt;
        const bool negative = s[0] == '-';
        // `from_chars` takes no leading "+", so the sign is removed here and applied at the end.
        s.remove_prefix(1);
        if (s[0] == '+' || s[0] == '-') return std::nullopt;
        double v = 0;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
        return negative ? -v : v;
    };
    auto lat = number(t.substr(0, signs[1]));
    std::size_t lon_end = signs.size() > 2 ? signs[2] : t.size();
    auto lon = number(t.substr(signs[1], lon_end - signs[1]));
    // `from_chars` also accepts "inf" and "nan", which must not pass as degrees.
    if (!lat || !lon || !std::isfinite(*lat) || !std::isfinite(*lon)) return std::nullopt;
    // Exactly 0, 0 counts as no place.
    if (std::fabs(*lat) > 90 || std::fabs(*lon) > 180 || (*lat == 0 && *lon == 0))
        return std::nullopt;
    return Location{*lat, *lon};
}

Facts facts(Ranges& in) {
    Facts out;
    auto moov = bmff::first(bmff::boxes(in, 0, in.size()), "moov");
    if (!moov) return out;
    auto movie = bmff::boxes(in, moov->body, moov->end);

    Header header;
    if (auto mvhd = bmff::first(movie, "mvhd")) header = movie_header(in, *mvhd);
    if (auto size = display_size(in, movie)) {
        out.width = size->first;
        out.height = size->second;
    }
    std::optional<Location> place;
    if (auto udta = bmff::first(movie, "udta")) place = user_data_location(in, *udta);
    Keyed keyed;
    keyed.location = place;
    if (auto meta = bmff::first(movie, "meta")) keyed = metadata(in, *meta, place);

    // The keyed date takes precedence over the header's creation time.
    out.captured_ms = keyed.created ? keyed.created : header.captured_ms;
    out.duration_ms = header.duration_ms;
    out.location = keyed.location;
    auto opt = [](const std::optional<std::string>& s) -> std::optional<std::string_view> {
        if (!s) return std::nullopt;
        return std::string_view(*s);
    };
    out.camera = tiff::camera_of(opt(keyed.make), opt(keyed.model));
    out.content_id = keyed.content_id;
    return out;
}

}  // namespace ridez_desktop::photometa::video
