/*
 * Pulls the Exif and XMP payloads out of JPEG, PNG, WebP and HEIF files and hands them to
 * tiff::facts through finish. The JPEG, PNG and WebP readers step from header to header and load
 * only payloads that matter; heif copies the meta box into memory, collects items and their
 * locations from it, then reads the payloads from the file. The first three start just behind the
 * file signature without testing it, so the caller must pick the reader that fits the format. Step
 * and size limits bound the work on damaged files.
 */
#include "photometa/containers.hpp"

#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "photometa/bmff.hpp"
#include "photometa/text.hpp"
#include "photometa/tiff.hpp"

namespace ridez_desktop::photometa::containers {
namespace {

// The length is given because the text ends in zero bytes, where a view made from a plain literal
// would stop.
constexpr std::string_view exif_head{"Exif\0\0", 6};
// The namespace of basic XMP and a zero byte: how XMP is marked in JPEG.
constexpr std::string_view xmp_head{"http://ns.adobe.com/xap/1.0/\0", 29};

bool starts_with(const Bytes& b, std::string_view head) {
    return b.size() >= head.size() &&
           std::string_view(reinterpret_cast<const char*>(b.data()), head.size()) == head;
}

using bmff::be;

// Keeps "absent" apart from "present but empty". The views point into exif and xmp, so both must
// stay alive during the call to tiff::facts.
Facts finish(const std::optional<Bytes>& exif, const std::optional<std::string>& xmp,
             std::uint64_t size) {
    std::optional<ByteView> e;
    if (exif) e = ByteView(*exif);
    std::optional<std::string_view> x;
    if (xmp) x = std::string_view(*xmp);
    return tiff::facts(e, x, size);
}

}  // namespace

// Drops the "Exif" marker with its two zeros when it is there; other bytes come back unchanged.
// The readers can therefore pass payloads with or without it.
Bytes tiff_in(Bytes bytes) {
    if (starts_with(bytes, exif_head)) bytes.erase(bytes.begin(), bytes.begin() + 6);
    return bytes;
}

Facts jpeg(Ranges& in) {
    std::optional<Bytes> exif;
    std::optional<std::string> xmp;
    std::uint64_t pos = 2;
    for (std::size_t step = 0; step < max_markers; ++step) {
        auto head = in.read(pos, 4);
        if (!head || head->size() < 4 || (*head)[0] != 0xff) break;
        std::uint8_t m = (*head)[1];
        // These markers stand alone with no length field, so only their two bytes are skipped.
        if (m == 0x01 || (m >= 0xd0 && m <= 0xd8)) {
            pos += 2;
            continue;
        }
        // A fill byte: moving on by one lets the second 0xff serve as the start of the marker. FF
        // FF E1 is read as FF E1 on the next step.
        if (m == 0xff) {
            pos += 1;
            continue;
        }
        // End of image or start of scan. Compressed data follows the scan header, and it cannot be
        // walked by segment lengths.
        if (m == 0xd9 || m == 0xda) break;
        std::uint64_t len = be(*head, 2, 2);
        // The length counts its own two bytes, so less than 2 is impossible and would make len - 2
        // wrap below.
        if (len < 2) break;
        if (m == 0xe1 && (!exif || !xmp)) {
            if (auto seg = in.read(pos + 4, len - 2)) {
                // The first segment of each sort wins. Exif and XMP share the marker 0xe1, and
                // only the text at the start tells them apart.
                if (!exif && starts_with(*seg, exif_head)) {
                    exif = Bytes(seg->begin() + 6, seg->end());
                } else if (!xmp && starts_with(*seg, xmp_head)) {
                    xmp = text::utf8_lossy(ByteView(*seg).subspan(xmp_head.size()));
                }
            }
        }
        // Two marker bytes plus the length: a segment at 2 with length 16 has 14 payload bytes
        // from 6 on, and the next marker is at 20.
        pos += len + 2;
    }
    return finish(exif, xmp, in.size());
}

Facts png(Ranges& in) {
    std::uint64_t pos = 8;
    for (std::size_t step = 0; step < max_chunks; ++step) {
        auto head = in.read(pos, 8);
        if (!head || head->size() < 8) break;
        std::uint64_t n = be(*head, 0, 4);
        std::string_view type(reinterpret_cast<const char*>(head->data() + 4), 4);
        // The walk ends at the image data, so only chunks ahead of it are looked at.
        if (type == "IDAT" || type == "IEND") break;
        if (type == "eXIf") {
            std::optional<Bytes> exif;
            // The first eXIf chunk decides. If it is too large or cannot be read, finish still
            // runs, just without Exif.
            if (n <= max_payload)
                if (auto body = in.read(pos + 8, n)) exif = tiff_in(std::move(*body));
            return finish(exif, std::nullopt, in.size());
        }
        // Length, type and checksum take 4 bytes each around the data: a 13-byte IHDR at 8 puts
        // the next chunk at 33.
        pos += n + 12;
    }
    return {};
}

Facts webp(Ranges& in) {
    std::optional<Bytes> exif;
    std::optional<std::string> xmp;
    std::uint64_t pos = 12;
    for (std::size_t step = 0; step < max_chunks; ++step) {
        auto head = in.read(pos, 8);
        if (!head || head->size() < 8) break;
        std::string_view id(reinterpret_cast<const char*>(head->data()), 4);
        // RIFF sizes are little-endian, so be does not fit here. Each byte is widened before its
        // shift.
        std::uint64_t s = std::uint64_t{(*head)[4]} | (std::uint64_t{(*head)[5]} << 8) |
                          (std::uint64_t{(*head)[6]} << 16) | (std::uint64_t{(*head)[7]} << 24);
        // Unlike in jpeg, a later chunk of the same sort replaces an earlier one.
        if (s <= max_payload && (id == "EXIF" || id == "XMP ")) {
            if (auto body = in.read(pos + 8, s)) {
                if (id == "EXIF")
                    exif = tiff_in(std::move(*body));
                else
                    xmp = text::utf8_lossy(*body);
            }
        }
        // Chunks are padded to an even length that the size leaves out: a size of 5 moves on by
        // 14.
        pos += 8 + s + (s % 2);
    }
    return finish(exif, xmp, in.size());
}

namespace {

// type is a view into the copied meta box, so an Item must not outlive that copy.
struct Item {
    std::uint32_t id = 0;
    std::string_view type;
};

struct Located {
    std::uint32_t id = 0;
    Place place;
};

// Reads an n-byte big-endian field at `pos` when it lies before `limit`.
std::optional<std::uint64_t> field(ByteView b, std::uint64_t pos, std::uint64_t n,
                                   std::uint64_t limit) {
    // Written as a subtraction so that a huge n cannot wrap the sum. limit must not exceed the
    // size of b. A field of 0 bytes reads as 0, which read_locations relies on for sizes it finds
    // to be 0.
    if (pos > limit || n > limit - pos) return std::nullopt;
    return be(b, static_cast<std::size_t>(pos), static_cast<std::size_t>(n));
}

void read_items(ByteView meta, Ranges& copy, const bmff::Box& iinf, std::vector<Item>& items,
                std::vector<std::uint32_t>& xmp_items) {
    const std::uint64_t size = meta.size();
    if (iinf.body >= size) return;
    // The entry count is 2 bytes wide in version 0 and 4 otherwise. It is only skipped; the walk
    // over the child boxes finds the entries.
    const std::uint64_t width = meta[iinf.body] == 0 ? 2 : 4;
    for (const auto& infe : bmff::boxes(copy, iinf.body + 4 + width, iinf.end)) {
        if (!infe.is("infe") || infe.body >= size) continue;
        std::uint8_t v = meta[infe.body];
        // Entries before version 2 carry no four-letter item type.
        if (v < 2) continue;
        const std::uint64_t id_len = v == 2 ? 2 : 4;
        auto id = field(meta, infe.body + 4, id_len, size);
        // Behind version and flags (4), the id and a 2-byte protection index: in version 2 the
        // type is at body + 8.
        std::uint64_t type_at = infe.body + 4 + id_len + 2;
        if (!id || !field(meta, type_at, 4, size)) continue;
        std::string_view type(reinterpret_cast<const char*>(meta.data() + type_at), 4);
        items.push_back({static_cast<std::uint32_t>(*id), type});
        if (type != "mime") continue;
        const std::uint64_t limit = std::min(size, infe.end);
        std::uint64_t p = type_at + 4;
        while (p < limit && meta[p] != 0) ++p;
        // A name without its closing zero leaves no place for the content type. The content type
        // itself may run up to the limit without one.
        if (p >= limit) continue;
        std::uint64_t start = ++p;
        while (p < limit && meta[p] != 0) ++p;
        std::string_view content(reinterpret_cast<const char*>(meta.data() + start), p - start);
        if (content == "application/rdf+xml") xmp_items.push_back(static_cast<std::uint32_t>(*id));
    }
}

std::vector<Located> read_locations(ByteView meta, const bmff::Box& iloc) {
    std::vector<Located> out;
    const std::uint64_t limit = std::min<std::uint64_t>(meta.size(), iloc.end);
    if (iloc.body > meta.size() || meta.size() - iloc.body < 6) return out;
    const std::uint64_t body = iloc.body;
    const std::uint8_t v = meta[body];
    // Each half byte is a field width: 0x44 means 4-byte offsets and 4-byte lengths.
    const std::uint64_t offset_size = meta[body + 4] >> 4, length_size = meta[body + 4] & 15;
    const std::uint64_t base_size = meta[body + 5] >> 4;
    const std::uint64_t index_size = (v == 1 || v == 2) ? (meta[body + 5] & 15) : 0;
    auto count = field(meta, body + 6, v < 2 ? 2 : 4, meta.size());
    if (!count) return out;
    std::uint64_t items = std::min<std::uint64_t>(*count, max_iloc_items);
    std::uint64_t pos = body + 6 + (v < 2 ? 2 : 4);
    auto good = [](std::uint64_t n) { return n == 0 || n == 4 || n == 8; };
    for (std::uint64_t i = 0; i < items && pos < limit; ++i) {
        const std::uint64_t id_len = v < 2 ? 2 : 4;
        auto id = field(meta, pos, id_len, limit);
        bool usable = id.has_value();
        pos += id_len;
        if (v == 1 || v == 2) {
            auto method = field(meta, pos, 2, limit);
            // Only method 0 gives positions in the file. Items stored another way are marked
            // unusable but still stepped over, so that pos reaches the next item correctly.
            if (!method || (*method & 15) != 0) usable = false;
            pos += 2;
        }
        pos += 2;  // data reference index
        std::uint64_t base = 0;
        if (good(base_size)) {
            auto b = field(meta, pos, base_size, limit);
            if (b)
                base = *b;
            else
                usable = false;
        } else {
            usable = false;
        }
        pos += base_size;
        auto extents = field(meta, pos, 2, limit);
        if (!extents) break;
        pos += 2;
        std::size_t kept = 0;
        Place place;
        for (std::uint64_t e = 0; e < *extents; ++e) {
            if (pos > limit) break;  // nothing further fits: no more kept extents
            pos += index_size;
            std::optional<std::uint64_t> off, len;
            if (good(offset_size)) off = field(meta, pos, offset_size, limit);
            pos += offset_size;
            if (good(length_size)) len = field(meta, pos, length_size, limit);
            pos += length_size;
            // An extent that cannot be read, or has a field width other than 0, 4 or 8, does not
            // count as kept.
            if (!off || !len) continue;
            ++kept;
            // Stops at the largest number instead of wrapping, and the payload check in heif then
            // turns it down as beyond the file.
            place.offset = *off > std::numeric_limits<std::uint64_t>::max() - base
                               ? std::numeric_limits<std::uint64_t>::max()
                               : base + *off;
            place.length = *len;
            // With all widths 0 the extents take no bytes and pos would stand still for up to
            // 65535 rounds. Setting kept to the count, which is above 1 here, drops the item.
            if (index_size + offset_size + length_size == 0 && *extents > 1) {
                kept = static_cast<std::size_t>(*extents);  // all alike, none to read
                break;
            }
        }
        // Only items in one piece are kept, since one Place cannot describe several. usable also
        // implies that id holds a value.
        if (usable && kept == 1) out.push_back({static_cast<std::uint32_t>(*id), place});
    }
    return out;
}

}  // namespace

Facts heif(Ranges& in) {
    const std::uint64_t size = in.size();
    auto meta_box = bmff::first(bmff::boxes(in, 0, size), "meta");
    // The cap comes before the read, as the whole box is loaded into memory.
    if (!meta_box || meta_box->end - meta_box->start > max_meta_box) return {};
    auto copy_bytes = in.read(meta_box->start, meta_box->end - meta_box->start);
    if (!copy_bytes || copy_bytes->size() < 8) return {};
    const ByteView meta(*copy_bytes);
    Slice copy(meta);

    // The header is parsed again because positions now count from the start of the copy and not of
    // the file.
    std::uint64_t box_size = be(meta, 0, 4), header = 8;
    if (box_size == 0) {
        box_size = meta.size();
    } else if (box_size == 1) {
        if (meta.size() < 16) return {};
        box_size = be(meta, 8, 8);
        header = 16;
    }
    if (box_size < header || box_size > meta.size()) return {};
    // The 4 extra bytes are the version and flags of the meta box, ahead of its children.
    auto children = bmff::boxes(copy, header + 4, box_size);

    std::vector<Item> items;
    std::vector<std::uint32_t> xmp_items;
    if (auto iinf = bmff::first(children, "iinf")) read_items(meta, copy, *iinf, items, xmp_items);
    std::vector<Located> places;
    if (auto iloc = bmff::first(children, "iloc")) places = read_locations(meta, *iloc);

    auto payload = [&](std::uint32_t id) -> std::optional<Bytes> {
        for (const auto& l : places) {
            if (l.id != id) continue;
            // The first location of the item decides.
            const Place& p = l.place;
            // Locations count from the start of the file, hence the read from in and not from the
            // copy. The offset is tested first so that size - p.offset cannot wrap.
            if (p.length > max_payload || p.offset > size || p.length > size - p.offset)
                return std::nullopt;
            return in.read(p.offset, p.length);
        }
        return std::nullopt;
    };

    std::optional<Bytes> exif;
    std::optional<std::string> xmp;
    for (const auto& item : items) {
        if (item.type == "Exif") {
            if (exif) continue;
            auto bytes = payload(item.id);
            if (!bytes || bytes->size() <= 3) continue;
            // The payload opens with a 4-byte distance to the TIFF data. With 6 there, h is 10 and
            // skips an Exif marker; with 0, h is 4 and tiff_in removes the marker if present. An
            // item that fails here leaves the chance to a later one.
            std::uint64_t h = 4 + be(*bytes, 0, 4);
            if (h >= bytes->size()) continue;
            exif = tiff_in(Bytes(bytes->begin() + static_cast<std::ptrdiff_t>(h), bytes->end()));
        } else if (!xmp) {
            bool listed = false;
            for (auto x : xmp_items) listed = listed || x == item.id;
            if (!listed) continue;
            // A payload that cannot be read leaves xmp unset, so the next listed item is tried.
            if (auto bytes = payload(item.id)) xmp = text::utf8_lossy(*bytes);
        }
    }
    return finish(exif, xmp, size);
}

}  // namespace ridez_desktop::photometa::containers
