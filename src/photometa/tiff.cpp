/*
 * Turns an Exif block and optional XMP text into Facts. tiff::facts checks the byte order mark,
 * walks the first directory, then the Exif and GPS directories it points to, and collects raw
 * strings and numbers; only afterwards are these turned into a time, a place and a camera name.
 * Ifd::entries does the bounds checks that the later steps rely on, so its entries can be used
 * without testing them again. A malformed part costs only the facts that depend on it. Times
 * without an offset of their own are read in the computer's time zone.
 */
#include "photometa/tiff.hpp"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "photometa/text.hpp"
#include "photometa/xmp.hpp"

namespace ridez_desktop::photometa {

namespace {

// A directory that claims more entries is dropped whole, not read up to the limit.
constexpr std::size_t max_entries = 1'000;
// In bytes; a longer value loses only its own entry.
constexpr std::uint64_t max_value_len = 65'536;
constexpr std::size_t max_camera = 255;
// A longer identifier is dropped, not cut, since a shortened one would no longer match its pair.
constexpr std::size_t max_content_id = 128;

// Numbers have meaning only within their own directory: 1 to 4 are looked for in the GPS directory
// and 17 in the maker note, so each walk tests just its own tags.
enum Tag : std::uint16_t {
    make_tag = 271,
    model_tag = 272,
    date_time_tag = 306,
    exif_pointer = 34665,
    gps_pointer = 34853,
    date_time_original = 36867,
    offset_time = 36880,
    offset_time_original = 36881,
    maker_note = 37500,
    gps_latitude_ref = 1,
    gps_latitude = 2,
    gps_longitude_ref = 3,
    gps_longitude = 4,
    apple_content_id = 17,
};

enum Kind : std::uint16_t {
    ascii_kind = 2,
    long_kind = 4,
    rational_kind = 5,
    undefined_kind = 7,
    ifd_kind = 13
};

// Bytes per element of a TIFF field type. An unknown type gives 0, which makes the value's length
// 0 and so has Ifd::entries skip the entry.
std::uint32_t type_size(std::uint16_t kind) {
    switch (kind) {
        case 1:
        case 2:
        case 6:
        case 7:
            return 1;
        case 3:
        case 8:
            return 2;
        case 4:
        case 9:
        case 11:
        case 13:
            return 4;
        case 5:
        case 10:
        case 12:
            return 8;
        default:
            return 0;
    }
}

// Compares by subtraction, because at + len could wrap round. In 100 bytes, 8 at 96 fail since
// only 4 are left; an empty range at 100 passes.
bool inside(ByteView bytes, std::uint64_t at, std::uint64_t len) {
    return at <= bytes.size() && len <= bytes.size() - at;
}

// Latin-1 bytes as UTF-8.
std::string latin1(ByteView b) {
    std::string out;
    out.reserve(b.size());
    for (std::uint8_t c : b) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            // 0xe9 becomes 0xc3 0xa9. Any input therefore yields valid UTF-8, which text::trim
            // requires.
            out.push_back(static_cast<char>(0xc0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
        }
    }
    return out;
}

// Uses the root locale, so the result is the same whatever language the computer is set to.
std::string lower(std::string_view s) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

// Cut at most `max` bytes of UTF-8, never inside a character.
void cut(std::string& s, std::size_t max) {
    if (s.size() <= max) return;
    // s[end] is the first byte to go. If it continues a character, that whole character goes: with
    // max 255 and a two-byte character at 254 and 255, 254 bytes stay.
    std::size_t end = max;
    while (end > 0 && (static_cast<std::uint8_t>(s[end]) & 0xc0) == 0x80) --end;
    s.resize(end);
}

// Degrees, minutes and seconds as signed degrees: 40, 26, 46 with "S" gives about -40.446. A
// missing or other reference leaves the value positive. The NaN that Ifd::rationals stores for a
// zero denominator is rejected here.
std::optional<double> coordinate(const std::optional<std::array<double, 3>>& dms,
                                 const std::optional<std::string>& ref) {
    if (!dms) return std::nullopt;
    for (double v : *dms)
        if (!std::isfinite(v)) return std::nullopt;
    double v = (*dms)[0] + (*dms)[1] / 60 + (*dms)[2] / 3600;
    if (!std::isfinite(v)) return std::nullopt;
    if (ref && (*ref == "S" || *ref == "W")) v = -v;
    return v;
}

}  // namespace

std::optional<std::uint16_t> TiffView::u16(std::size_t at) const {
    if (!inside(bytes, at, 2)) return std::nullopt;
    return little ? static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8))
                  : static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

std::optional<std::uint32_t> TiffView::u32(std::size_t at) const {
    if (!inside(bytes, at, 4)) return std::nullopt;
    std::uint32_t v = 0;
    // Takes the most significant byte first in either order, so 08 00 00 00 in little-endian is
    // read from its end and gives 8.
    for (int i = 0; i < 4; ++i) {
        std::uint32_t b = bytes[at + (little ? 3 - i : i)];
        v = (v << 8) | b;
    }
    return v;
}

// Reads one directory: a 2-byte count, then 12 bytes for each entry. `lowest` keeps it from
// starting inside the header before it. Every entry returned has a nonzero length and lies wholly
// inside view.bytes; callers index with value_at and len on the strength of that.
std::vector<Ifd::Entry> Ifd::entries(const TiffView& view, std::uint64_t offset,
                                     std::uint64_t lowest) {
    std::vector<Entry> out;
    if (offset < lowest || offset > view.bytes.size()) return out;
    auto count = view.u16(static_cast<std::size_t>(offset));
    if (!count || *count < 1 || *count > max_entries) return out;
    // Once this holds, the u16 and u32 reads of the entries below cannot come back empty, so they
    // are dereferenced directly.
    if (!inside(view.bytes, offset + 2, std::uint64_t{12} * *count)) return out;
    out.reserve(*count);
    for (std::size_t i = 0; i < *count; ++i) {
        std::size_t at = static_cast<std::size_t>(offset) + 2 + 12 * i;
        Entry e;
        e.tag = *view.u16(at);
        e.kind = *view.u16(at + 2);
        // Multiplied in 64 bits, since a 32-bit count times 8 can exceed 32 bits.
        std::uint64_t len = std::uint64_t{*view.u32(at + 4)} * type_size(e.kind);
        if (len == 0 || len > max_value_len) continue;
        std::uint64_t value_at = at + 8;
        // A value of up to 4 bytes sits in the entry itself; a longer one, such as three rationals
        // of 24 bytes, is replaced there by its offset from the start of the view.
        if (len > 4) value_at = *view.u32(at + 8);
        if (!inside(view.bytes, value_at, len)) continue;
        e.len = static_cast<std::uint32_t>(len);
        e.value_at = static_cast<std::size_t>(value_at);
        out.push_back(e);
    }
    return out;
}

// Text up to the first zero byte, trimmed. Blank text gives an empty string, not none, so callers
// that care must test for it.
std::optional<std::string> Ifd::ascii(ByteView bytes, std::size_t at, std::size_t len) {
    if (!inside(bytes, at, len)) return std::nullopt;
    ByteView v = bytes.subspan(at, len);
    for (std::size_t i = 0; i < v.size(); ++i)
        if (v[i] == 0) {
            v = v.first(i);
            break;
        }
    return std::string(text::trim(latin1(v)));
}

// Three numerator and denominator pairs of 4 bytes each, 24 bytes in all.
std::optional<std::array<double, 3>> Ifd::rationals(const TiffView& view, std::size_t at) {
    if (!inside(view.bytes, at, 24)) return std::nullopt;
    std::array<double, 3> out{};
    for (std::size_t i = 0; i < 3; ++i) {
        double num = *view.u32(at + 8 * i), den = *view.u32(at + 8 * i + 4);
        // NaN marks the part as unusable, so that the whole coordinate is given up instead of
        // counting this part as 0.
        out[i] = den == 0 ? std::numeric_limits<double>::quiet_NaN() : num / den;
    }
    return out;
}

namespace tiff {

Facts facts(std::optional<ByteView> exif, std::optional<std::string_view> xmp_text,
            std::uint64_t file_size) {
    Facts out;
    // Settled before any look at the Exif bytes, so a still with missing or broken Exif keeps its
    // motion flag.
    out.motion = xmp::is_motion_photo(xmp_text, file_size);
    if (!exif || exif->size() < 2) return out;
    ByteView b = *exif;
    if (!((b[0] == 'I' && b[1] == 'I') || (b[0] == 'M' && b[1] == 'M'))) return out;
    TiffView view{b, b[0] == 'I'};
    // Bytes too short for this read give none, which also differs from 42.
    if (view.u16(2) != 42) return out;
    // A missing offset becomes 0, which is below the lowest start of 8 and so yields no entries.
    std::uint64_t ifd0 = view.u32(4).value_or(0);

    std::optional<std::string> make, model, date_time, original, offset, offset_original;
    std::optional<std::string> lat_ref, lon_ref;
    std::optional<std::array<double, 3>> lat, lon;
    std::optional<std::uint32_t> exif_at, gps_at;
    // Ignores a value that is not ASCII; when a tag is repeated, the last ASCII one wins.
    auto text_of = [&](const Ifd::Entry& e, std::optional<std::string>& into) {
        if (e.kind == ascii_kind) into = Ifd::ascii(b, e.value_at, e.len);
    };

    for (const auto& e : Ifd::entries(view, ifd0, 8)) {
        switch (e.tag) {
            case make_tag:
                text_of(e, make);
                break;
            case model_tag:
                text_of(e, model);
                break;
            case date_time_tag:
                text_of(e, date_time);
                break;
            case exif_pointer:
                if (e.kind == long_kind || e.kind == ifd_kind) exif_at = view.u32(e.value_at);
                break;
            case gps_pointer:
                if (e.kind == long_kind || e.kind == ifd_kind) gps_at = view.u32(e.value_at);
                break;
            default:
                break;
        }
    }

    // A pointer back to the first directory is ignored. Directories are followed to a fixed depth,
    // so pointers that form a ring cannot keep the walk going.
    if (exif_at && *exif_at != ifd0) {
        for (const auto& e : Ifd::entries(view, *exif_at, 8)) {
            switch (e.tag) {
                case date_time_original:
                    text_of(e, original);
                    break;
                case offset_time:
                    text_of(e, offset);
                    break;
                case offset_time_original:
                    text_of(e, offset_original);
                    break;
                case maker_note: {
                    if (e.kind != undefined_kind) break;
                    // A later maker note replaces the finding of an earlier one, even when it has
                    // no identifier itself.
                    out.content_id.reset();
                    ByteView note = b.subspan(e.value_at, e.len);
                    // The length counts the closing zero byte as part of the mark.
                    constexpr std::string_view apple{"Apple iOS\0", 10};
                    // The header is 14 bytes: the 10-byte mark, two bytes that are not checked,
                    // then "MM". The size test comes first so that note[12] and note[13] exist.
                    if (note.size() <= 13 ||
                        std::string_view(reinterpret_cast<const char*>(note.data()), 10) != apple ||
                        note[12] != 'M' || note[13] != 'M')
                        break;
                    // The note is a view of its own, big-endian whatever the order of the outer
                    // file, and its value offsets count from the note's first byte. Its directory
                    // follows the header at 14.
                    TiffView inner{note, false};
                    for (const auto& n : Ifd::entries(inner, 14, 14)) {
                        if (n.tag != apple_content_id || n.kind != ascii_kind) continue;
                        auto id = Ifd::ascii(note, n.value_at, n.len);
                        if (id && !id->empty() && id->size() <= max_content_id) out.content_id = id;
                        // Ends the walk of the note at the first ASCII entry with this tag, even
                        // if its text was refused.
                        break;
                    }
                    break;
                }
                default:
                    break;
            }
        }
    }

    if (gps_at && *gps_at != ifd0) {
        for (const auto& e : Ifd::entries(view, *gps_at, 8)) {
            switch (e.tag) {
                case gps_latitude_ref:
                    text_of(e, lat_ref);
                    break;
                case gps_longitude_ref:
                    text_of(e, lon_ref);
                    break;
                case gps_latitude:
                    // Exactly three rationals; any other count leaves the latitude unset and so
                    // the file without a place.
                    if (e.kind == rational_kind && e.len == 24)
                        lat = Ifd::rationals(view, e.value_at);
                    break;
                case gps_longitude:
                    if (e.kind == rational_kind && e.len == 24)
                        lon = Ifd::rationals(view, e.value_at);
                    break;
                default:
                    break;
            }
        }
    }

    // The views point into the strings above, which live until the return.
    auto opt = [](const std::optional<std::string>& s) -> std::optional<std::string_view> {
        if (!s) return std::nullopt;
        return std::string_view(*s);
    };
    // Each time is paired only with its own offset. The general date is tried when the original
    // one is absent or cannot be read.
    out.captured_ms = exif_time(opt(original), opt(offset_original));
    if (!out.captured_ms) out.captured_ms = exif_time(opt(date_time), opt(offset));

    auto la = coordinate(lat, lat_ref), lo = coordinate(lon, lon_ref);
    // Both halves are needed and must be in range. Exactly 0, 0 counts as no place, while 0, 10 is
    // kept.
    if (la && lo && std::fabs(*la) <= 90 && std::fabs(*lo) <= 180 && !(*la == 0 && *lo == 0))
        out.location = Location{*la, *lo};

    out.camera = camera_of(opt(make), opt(model));
    return out;
}

// The number in the first n characters; what follows them is left to the caller. There is no
// overflow test, so n must stay at 9 or below.
std::optional<std::uint32_t> digits(std::string_view t, std::size_t n) {
    if (n > t.size()) return std::nullopt;
    if (n < t.size() && (static_cast<std::uint8_t>(t[n]) & 0xc0) == 0x80) return std::nullopt;
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (t[i] < '0' || t[i] > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint32_t>(t[i] - '0');
    }
    return v;
}

// Minutes east of UTC from "+05:30" or "+0530", at most 18 hours either way. "+5:30" also has 5
// characters but fails on its colon.
std::optional<std::int32_t> offset_minutes(std::string_view t) {
    t = text::trim(t);
    if (t.empty() || (t[0] != '+' && t[0] != '-')) return std::nullopt;
    std::string d;
    if (t.size() == 6 && t[3] == ':') {
        d = std::string(t.substr(1, 2)) + std::string(t.substr(4, 2));
    } else if (t.size() == 5) {
        d = std::string(t.substr(1));
    } else {
        return std::nullopt;
    }
    auto hh = digits(d, 2), all = digits(d, 4);
    if (!hh || !all) return std::nullopt;
    // "0530" gives hh 5 and all 530, so 5 * 60 + 30 = 330.
    std::int32_t minutes = static_cast<std::int32_t>(*hh * 60 + *all % 100);
    if (minutes > 1'080) return std::nullopt;
    return t[0] == '-' ? -minutes : minutes;
}

// Civil time in a zone as UTC milliseconds. If clocks go back from one hour ahead of UTC to UTC
// and 01:30 comes twice, the first is taken, which is 00:30 UTC.
std::optional<std::int64_t> local_ms(const date::time_zone& zone, date::local_seconds civil) {
    date::local_info info;
    try {
        info = zone.get_info(civil);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // A time skipped when clocks go forward matches no instant, so none is given.
    if (info.result == date::local_info::nonexistent) return std::nullopt;
    // Unique, or the first of two: the offset in force before the change.
    auto instant = civil.time_since_epoch() - info.first.offset;
    return std::chrono::duration_cast<std::chrono::milliseconds>(instant).count();
}

// Reads "2023:07:14 09:05:30", also with dashes in the date or a T in the middle; text after the
// 19th character is ignored. The offset text decides the instant if it can be read, then the
// computer's zone, and with neither the time counts as UTC.
std::optional<std::int64_t> exif_time(std::optional<std::string_view> date_text,
                                      std::optional<std::string_view> offset_text) {
    if (!date_text) return std::nullopt;
    std::string_view t = text::trim(*date_text);
    // The fixed positions tested and cut below all lie within 19 bytes.
    if (t.size() < 19) return std::nullopt;
    if ((t[4] != ':' && t[4] != '-') || (t[7] != ':' && t[7] != '-')) return std::nullopt;
    if ((t[10] != 'T' && t[10] != ' ') || t[13] != ':' || t[16] != ':') return std::nullopt;
    auto year = digits(t, 4), month = digits(t.substr(5), 2), day = digits(t.substr(8), 2);
    auto hour = digits(t.substr(11), 2), minute = digits(t.substr(14), 2),
         second = digits(t.substr(17), 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    // An unset date of all zeros fails on its year. Second 60, a leap second, passes here and is
    // held at 59 below.
    if (*year < 1'800 || *year > 32'767 || *month < 1 || *month > 12 || *day < 1 || *day > 31 ||
        *hour > 23 || *minute > 59 || *second > 60)
        return std::nullopt;
    date::year_month_day ymd{date::year(static_cast<int>(*year)), date::month(*month),
                             date::day(*day)};
    // Catches days that the month lacks, such as 30 February.
    if (!ymd.ok()) return std::nullopt;
    std::uint32_t sec = *second == 60 ? 59 : *second;
    auto civil = date::local_days(ymd) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
                 std::chrono::seconds(sec);
    if (offset_text)
        if (auto off = offset_minutes(*offset_text)) {
            // Local time is ahead by the offset, so it is subtracted: 09:05:30 at +330 minutes is
            // 03:35:30 UTC.
            auto instant = civil.time_since_epoch() - std::chrono::minutes(*off);
            return std::chrono::duration_cast<std::chrono::milliseconds>(instant).count();
        }
    // Once a zone is found its answer is final: a skipped local time gives none and does not fall
    // through to UTC.
    if (const date::time_zone* zone = computer_zone()) return local_ms(*zone, civil);
    return std::chrono::duration_cast<std::chrono::milliseconds>(civil.time_since_epoch()).count();
}

// Drops control characters, 0 to 31 and 127 to 159, then trims. Text with nothing left gives none,
// so camera_of treats a blank make or model as absent.
std::optional<std::string> clean(std::optional<std::string_view> t) {
    if (!t) return std::nullopt;
    std::string kept;
    kept.reserve(t->size());
    for (std::size_t i = 0; i < t->size();) {
        auto c = static_cast<std::uint8_t>((*t)[i]);
        std::size_t len = c < 0x80 ? 1 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
        len = std::min(len, t->size() - i);
        std::uint32_t cp = c;
        // Only two-byte characters need decoding: c2 85 is 133 and is dropped. For longer ones cp
        // stays the lead byte, at least 224, which passes the test below.
        if (len == 2) cp = ((c & 0x1fu) << 6) | (static_cast<std::uint8_t>((*t)[i + 1]) & 0x3fu);
        bool keep = cp >= 32 && (cp < 127 || cp >= 160);
        if (keep) kept.append(t->substr(i, len));
        i += len;
    }
    // Trimmed after the removal, which can leave a blank at the end, as with a space before a
    // control character.
    std::string out(text::trim(kept));
    if (out.empty()) return std::nullopt;
    return out;
}

// Puts the make before the model unless the model already starts with it in any letter case: "Foo"
// and "12" give "Foo 12", while "Foo" and "FOO 12" give "FOO 12".
std::optional<std::string> camera_of(std::optional<std::string_view> make,
                                     std::optional<std::string_view> model) {
    auto mk = clean(make), md = clean(model);
    std::optional<std::string> out;
    if (mk && md) {
        std::string lm = lower(*md), lk = lower(*mk);
        out = lm.starts_with(lk) ? *md : *mk + " " + *md;
    } else if (mk) {
        out = mk;
    } else if (md) {
        out = md;
    }
    if (out) cut(*out, max_camera);
    return out;
}

// Tries TZ, then the system's zone, then UTC. The library throws for a zone it cannot find, so
// each step has its own try and a failure moves on to the next. The pointer belongs to the
// library's zone database and must not be freed; null means that even UTC was not found.
const date::time_zone* computer_zone() {
    try {
        if (const char* tz = std::getenv("TZ"); tz && *tz) {
            std::string_view name = tz;
            // TZ may carry a leading colon, which is not part of the zone's name.
            if (name.starts_with(':')) name.remove_prefix(1);
            return date::locate_zone(name);
        }
    } catch (const std::exception&) {
    }
    try {
        return date::current_zone();
    } catch (const std::exception&) {
    }
    try {
        return date::locate_zone("UTC");
    } catch (const std::exception&) {
    }
    return nullptr;
}

}  // namespace tiff
}  // namespace ridez_desktop::photometa
