// Byte builders for the metadata reader tests: TIFF structures, JPEG, PNG,
// WebP and ISO base media boxes, each made field by field; and the fixtures.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.hpp"
#include "photometa/photometa.hpp"

namespace photometa_test {

using kovra_ridez_core::Bytes;

// The media fixtures made by tests/fixtures/media/make.sh.
inline const std::filesystem::path fixtures = KOVRA_FIXTURES_DIR "/media";

// The facts of bytes in memory.
inline ridez_desktop::photometa::Facts of(const Bytes& b) {
    ridez_desktop::photometa::Slice s(b);
    return ridez_desktop::photometa::facts(s);
}

inline void be(Bytes& out, std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void le(Bytes& out, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put(Bytes& out, std::string_view s) {
    out.insert(out.end(), s.begin(), s.end());
}
inline Bytes bytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

struct Field {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    Bytes value;  // big-endian
};

inline Field ascii(std::uint16_t tag, std::string_view s) {
    Bytes v = bytes(s);
    v.push_back(0);
    return {tag, 2, static_cast<std::uint32_t>(v.size()), v};
}

inline Field rationals(std::uint16_t tag, std::initializer_list<std::uint32_t> parts) {
    Bytes v;
    for (auto p : parts) be(v, p, 4);
    return {tag, 5, static_cast<std::uint32_t>(parts.size() / 2), v};
}

// A directory at the end of `out` (offsets from the start of `out`): the
// entry table, then the values that do not fit in four bytes.
inline std::uint32_t directory(Bytes& out, const std::vector<Field>& fields) {
    auto at = static_cast<std::uint32_t>(out.size());
    std::uint32_t data = at + 2 + 12 * static_cast<std::uint32_t>(fields.size()) + 4;
    Bytes table, values;
    be(table, fields.size(), 2);
    for (const auto& f : fields) {
        be(table, f.tag, 2);
        be(table, f.type, 2);
        be(table, f.count, 4);
        if (f.value.size() <= 4) {
            Bytes v = f.value;
            v.resize(4, 0);
            table.insert(table.end(), v.begin(), v.end());
        } else {
            be(table, data + values.size(), 4);
            values.insert(values.end(), f.value.begin(), f.value.end());
        }
    }
    be(table, 0, 4);
    out.insert(out.end(), table.begin(), table.end());
    out.insert(out.end(), values.begin(), values.end());
    return at;
}

// Big-endian TIFF bytes: the Exif and GPS directories first, IFD0 last with
// pointers to them.
inline Bytes make_tiff(std::vector<Field> ifd0, const std::vector<Field>& exif = {},
                       const std::vector<Field>& gps = {}) {
    Bytes out = bytes("MM");
    be(out, 42, 2);
    be(out, 0, 4);  // IFD0 offset, set below
    if (!exif.empty()) {
        Bytes p;
        be(p, directory(out, exif), 4);
        ifd0.push_back({34665, 4, 1, p});
    }
    if (!gps.empty()) {
        Bytes p;
        be(p, directory(out, gps), 4);
        ifd0.push_back({34853, 4, 1, p});
    }
    std::uint32_t at = directory(out, ifd0);
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(at >> (8 * (3 - i)));
    return out;
}

inline Bytes exif_payload(const Bytes& tiff_bytes) {
    Bytes out = bytes(std::string_view("Exif\0\0", 6));
    out.insert(out.end(), tiff_bytes.begin(), tiff_bytes.end());
    return out;
}

inline Bytes jpeg_segment(std::uint8_t marker, const Bytes& body) {
    Bytes out{0xff, marker};
    be(out, body.size() + 2, 2);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline Bytes png_chunk(std::string_view type, const Bytes& body) {
    Bytes out;
    be(out, body.size(), 4);
    put(out, type);
    out.insert(out.end(), body.begin(), body.end());
    be(out, 0, 4);  // CRC, not checked
    return out;
}

inline Bytes riff_chunk(std::string_view id, const Bytes& body) {
    Bytes out;
    put(out, id);
    le(out, body.size(), 4);
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() % 2) out.push_back(0);
    return out;
}

inline Bytes box(std::string_view kind, const Bytes& body) {
    Bytes out;
    be(out, body.size() + 8, 4);
    put(out, kind);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline Bytes full_box(std::string_view kind, std::uint8_t version, const Bytes& body) {
    Bytes b{version, 0, 0, 0};
    b.insert(b.end(), body.begin(), body.end());
    return box(kind, b);
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace photometa_test
