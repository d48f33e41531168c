/*
 * Builds small JPEG, PNG, WebP, HEIF and TIFF files byte by byte and checks which facts the
 * metadata reader takes from them, where its walk stops and how much it reads. A camera make
 * serves as a marker: the name that comes out tells which Exif block was used, and the motion flag
 * tells whether the XMP was seen. Cases in memory go through of(), while the others use real files
 * through pm::read or FileRanges. The closing tests compare fixture pictures with exiftool's
 * output, under a time zone set to UTC.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include <date/date.h>
#include <nlohmann/json.hpp>

#include "desktop/photometa/builders.hpp"
#include "photometa/photometa.hpp"

namespace containers_test_unit {

using namespace ridez_desktop::photometa;
using namespace photometa_test;
namespace pm = ridez_desktop::photometa;

namespace {

// With no model in the directory, the camera fact is the make alone, so tests can compare it
// directly.
Bytes exif_with_make(std::string_view make) {
    return exif_payload(make_tiff({ascii(271, make)}));
}

Bytes xmp_segment(std::string_view text) {
    // The length is given because the header ends in a zero byte, where a plain C string would
    // stop: 28 characters and the zero make 29. XMP and Exif share the marker 0xe1, so this header
    // is what tells them apart.
    Bytes body = bytes(std::string_view("http://ns.adobe.com/xap/1.0/\0", 29));
    put(body, text);
    return jpeg_segment(0xe1, body);
}

const std::string motion_xmp =
    R"(<x xmlns:C="http://ns.google.com/photos/1.0/camera/" C:MotionPhoto="1"/>)";

// Segments are copied in as they are, so a case can also pass fill bytes or a broken segment
// between the start and end markers.
Bytes jpeg(std::initializer_list<Bytes> segments) {
    Bytes out{0xff, 0xd8};
    for (const auto& s : segments) out.insert(out.end(), s.begin(), s.end());
    Bytes tail{0xff, 0xd9};
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

TEST(Containers, JpegWalk) {
    // Each case that stops early puts a good Exif block after the stopping point, so reading too
    // far would show as a camera. What was found before the stop is kept, as the motion flag after
    // start of scan shows. A segment length counts its own two bytes, so 1 is impossible and gives
    // no way to find the next segment.
    struct Case {
        const char* what;
        Bytes file;
        std::optional<std::string> camera;
        bool motion;
    } cases[] = {
        {"first Exif wins",
         jpeg({jpeg_segment(0xe1, exif_with_make("One")),
               jpeg_segment(0xe1, exif_with_make("Two"))}),
         "One", false},
        {"XMP then Exif: both",
         jpeg({xmp_segment(motion_xmp), jpeg_segment(0xe1, exif_with_make("One"))}), "One", true},
        {"fill bytes walked past",
         jpeg({Bytes{0xff, 0xff, 0xff}, jpeg_segment(0xe1, exif_with_make("One"))}), "One", false},
        {"nothing after start of scan",
         jpeg({xmp_segment(motion_xmp), jpeg_segment(0xda, Bytes(4, 0)),
               jpeg_segment(0xe1, exif_with_make("One"))}),
         std::nullopt, true},
        {"segment length below 2 stops",
         jpeg({Bytes{0xff, 0xe0, 0, 1}, jpeg_segment(0xe1, exif_with_make("One"))}), std::nullopt,
         false},
    };
    for (const auto& c : cases) {
        Facts f = of(c.file);
        EXPECT_EQ(f.camera, c.camera) << c.what;
        EXPECT_EQ(f.motion, c.motion) << c.what;
    }
}

Bytes png(std::initializer_list<Bytes> chunks) {
    Bytes out = bytes("\x89PNG\r\n\x1a\n");
    for (const auto& c : chunks) out.insert(out.end(), c.begin(), c.end());
    return out;
}

TEST(Containers, PngAndWebpWalks) {
    // The same TIFF bytes are used bare and behind an Exif header, as the reader takes both forms
    // in PNG and in WebP.
    Bytes tiff_bytes = make_tiff({ascii(271, "P")});
    EXPECT_EQ(of(png({png_chunk("IHDR", Bytes(13, 0)), png_chunk("eXIf", tiff_bytes),
                      png_chunk("IDAT", Bytes(4, 0))}))
                  .camera,
              "P");
    EXPECT_EQ(
        of(png({png_chunk("IHDR", Bytes(13, 0)), png_chunk("eXIf", exif_payload(tiff_bytes))}))
            .camera,
        "P")
        << "Exif header dropped";
    EXPECT_EQ(of(png({png_chunk("IDAT", Bytes(4, 0)), png_chunk("eXIf", tiff_bytes)})), Facts{})
        << "after the image data";
    // The directory at the front stays as it was and zeros follow it, so the chunk is turned down
    // for its size of 2,097,152 bytes, not for its content.
    Bytes huge = tiff_bytes;
    huge.resize(2 * 1'048'576, 0);
    EXPECT_EQ(of(png({png_chunk("eXIf", huge)})), Facts{}) << "2 MiB";

    auto webp = [](std::initializer_list<Bytes> chunks) {
        Bytes body = bytes("WEBP");
        for (const auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
        Bytes out = bytes("RIFF");
        // The RIFF size counts from "WEBP" on, and it is little-endian, unlike the lengths in the
        // other containers here.
        le(out, body.size(), 4);
        out.insert(out.end(), body.begin(), body.end());
        return out;
    };
    // Nine bytes is an odd size, so riff_chunk() adds a pad byte that the size field does not
    // count. A walk that forgot it would look for the EXIF chunk one byte too early.
    Facts w =
        of(webp({riff_chunk("VP8X", Bytes(9, 0)), riff_chunk("EXIF", exif_payload(tiff_bytes)),
                 riff_chunk("XMP ", bytes(motion_xmp))}));
    EXPECT_EQ(w.camera, "P") << "odd chunk padded";
    EXPECT_TRUE(w.motion);
    // The opposite of the JPEG rule above, where the first Exif block wins.
    Facts later = of(
        webp({riff_chunk("EXIF", tiff_bytes), riff_chunk("EXIF", make_tiff({ascii(271, "Q")}))}));
    EXPECT_EQ(later.camera, "Q") << "a later chunk replaces an earlier one";
}

// A HEIF file: ftyp, then meta with iinf and iloc, then the items' bytes.
struct HeifItem {
    std::uint32_t id;
    std::string type;
    // Offsets count from the start of the file. In the HeifItems test 0 means "fill in when the
    // file is laid out", and an empty list makes an item without a location.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;  // offset, length
    // Written to the file in iloc version 1 alone; version 0 has no such field.
    std::uint16_t method = 0;
    std::string content_type{};
};

Bytes heif(const std::vector<HeifItem>& items, int iloc_version, std::uint64_t meta_pad = 0) {
    Bytes infes;
    for (const auto& it : items) {
        Bytes b;
        be(b, it.id, 2);
        be(b, 0, 2);
        put(b, it.type);
        if (it.type == "mime") {
            b.push_back(0);  // empty name
            put(b, it.content_type);
            b.push_back(0);
        }
        infes = cat({infes, full_box("infe", 2, b)});
    }
    Bytes iinf_body;
    be(iinf_body, items.size(), 2);
    iinf_body = cat({iinf_body, infes});
    // The two halves of 0x44 say that offsets and lengths take four bytes each, which must agree
    // with the be() calls below. The zero byte after it means that no base offset and no extent
    // index are written.
    Bytes iloc_body{0x44, static_cast<std::uint8_t>(iloc_version ? 0x00 : 0x00)};
    be(iloc_body, items.size(), 2);
    for (const auto& it : items) {
        be(iloc_body, it.id, 2);
        if (iloc_version == 1) be(iloc_body, it.method, 2);
        be(iloc_body, 0, 2);
        be(iloc_body, it.extents.size(), 2);
        for (auto [o, l] : it.extents) {
            be(iloc_body, o, 4);
            be(iloc_body, l, 4);
        }
    }
    // meta is a full box, so four bytes of version and flags come before its children.
    Bytes meta_body = cat({Bytes{0, 0, 0, 0}, full_box("iinf", 0, iinf_body),
                           full_box("iloc", static_cast<std::uint8_t>(iloc_version), iloc_body)});
    if (meta_pad) meta_body = cat({meta_body, box("free", Bytes(meta_pad, 0))});
    Bytes ftyp = box("ftyp", bytes("mif1\0\0\0\0mif1"));
    return cat({ftyp, box("meta", meta_body)});
}

// An Exif item payload: the 4-byte offset to the TIFF header, then TIFF.
Bytes exif_item(std::string_view make) {
    Bytes out;
    // Zero means the TIFF header follows this field at once.
    be(out, 0, 4);
    Bytes t = make_tiff({ascii(271, make)});
    return cat({out, t});
}

TEST(Containers, HeifItems) {
    auto build = [](std::vector<HeifItem> items, int version, std::vector<Bytes> payloads) {
        // Lay the payloads after the header; extents give their offsets.
        Bytes head = heif(items, version);
        // The header is built twice. Offsets have a fixed width, so the first pass, with zeros in
        // them, already has the final size, and the payloads start right there.
        std::uint64_t at = head.size();
        for (auto& it : items)
            for (auto& e : it.extents)
                if (e.first == 0) e.first = at, at += e.second;
        Bytes file = heif(items, version);
        for (const auto& p : payloads) file = cat({file, p});
        return file;
    };
    Bytes one = exif_item("One"), two = exif_item("Two");
    auto len = [](const Bytes& b) { return static_cast<std::uint64_t>(b.size()); };
    EXPECT_EQ(of(build({{1, "Exif", {{0, len(one)}}}}, 0, {one})).camera, "One");
    // The extent does point at good Exif data, but method 1 does not count offsets from the start
    // of the file, so the item must not be read that way.
    EXPECT_EQ(of(build({{1, "Exif", {{0, len(one)}}, 1}}, 1, {one})).camera, std::nullopt)
        << "construction method 1";
    // The two extents adjoin and together hold the whole item; even so, an item in more than one
    // piece is not read.
    EXPECT_EQ(of(build({{1, "Exif", {{0, 4}, {0, len(one) - 4}}}}, 0, {one})).camera, std::nullopt)
        << "two extents";
    // The first Exif item has no location: the second is used.
    Bytes file = build({{1, "Exif", {}}, {2, "Exif", {{0, len(two)}}}}, 0, {two});
    EXPECT_EQ(of(file).camera, "Two");
    Bytes xmp = bytes(motion_xmp);
    EXPECT_TRUE(
        of(build({{3, "mime", {{0, len(xmp)}}, 0, "application/rdf+xml"}}, 0, {xmp})).motion);
    EXPECT_EQ(of(heif({}, 0, 5 * 1'048'576)), Facts{}) << "meta box of 5 MiB";
}

TEST(Containers, RecognitionAndBounds) {
    // One byte short of the 12 that the reader looks at to recognise a file.
    EXPECT_EQ(of(Bytes(11, 0xff)), Facts{}) << "11 bytes";
    EXPECT_EQ(pm::read(fixtures), Facts{}) << "a directory";
    EXPECT_EQ(pm::read(fixtures / "missing"), Facts{});

    // A bare TIFF of 10 MiB is read only in its first megabyte.
    Bytes t = make_tiff({ascii(271, "T")});
    t.resize(10 * 1'048'576, 0);
    auto path = std::filesystem::temp_directory_path() / "photometa_bare.tif";
    // The stream is a temporary that closes at the end of the statement, so the bytes are on disk
    // before fopen() below.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(t.data()), static_cast<std::streamsize>(t.size()));
    std::FILE* f = std::fopen(path.c_str(), "rb");
    FileRanges ranges(f, t.size());
    EXPECT_EQ(facts(ranges).camera, "T");
    // 12 bytes to recognise the file and then one megabyte: 12 + 1,048,576 = 1,048,588 of the 10
    // MiB.
    EXPECT_EQ(ranges.bytes_read(), 12u + 1'048'576u);
    std::fclose(f);
    std::filesystem::remove(path);
}

TEST(Containers, FileRangesGiveTheFilesBytesWhereverAReadFalls) {
    Bytes bytes(200'000);
    // The pattern repeats every 251 bytes, which does not divide 65,536, so data taken from a
    // wrong 64 KiB block would not match.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 % 251);
    auto path = std::filesystem::temp_directory_path() / "photometa_ranges.bin";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // A size larger than the file's: the file became shorter after it was measured.
    FileRanges ranges(f, bytes.size() + 100);
    struct Case {
        std::uint64_t offset, length;
        std::optional<std::size_t> expect;  // bytes given; none for a failed read
    };
    // The claimed size is 200,100 and the real one 200,000. A read of 100 at 199,990 ends at
    // 200,090, inside the claim but past the data, and fails; one of 10 ends exactly at the real
    // end. An offset of 300,000 is past the claim and gives empty bytes, not a failure. The order
    // matters too: reads go backwards, cross 65,536 and go on after a failure.
    const Case cases[] = {
        {0, 4, 4},           {65'530, 10, 10},    {10, 4, 4},  {1'000, 100'000, 100'000},
        {199'990, 100, std::nullopt}, {199'990, 10, 10}, {300'000, 5, 0}, {65'536, 65'536, 65'536},
    };
    for (const auto& c : cases) {
        auto got = ranges.read(c.offset, c.length);
        ASSERT_EQ(got.has_value(), c.expect.has_value()) << c.offset << "+" << c.length;
        if (!got) continue;
        ASSERT_EQ(got->size(), *c.expect) << c.offset << "+" << c.length;
        // An empty read may lie past the end of the vector, where even forming the iterator below
        // would be invalid.
        if (got->empty()) continue;
        EXPECT_TRUE(std::equal(got->begin(), got->end(), bytes.begin() + static_cast<std::ptrdiff_t>(c.offset)))
            << c.offset << "+" << c.length;
    }
    std::fclose(f);
    std::filesystem::remove(path);
}

// exiftool's reading of the fixtures, where it and the reader agree by design.
std::int64_t utc_ms(const std::string& date, const std::string& offset) {
    int y, mo, d, h, mi, s, oh = 0, om = 0;
    EXPECT_EQ(std::sscanf(date.c_str(), "%d:%d:%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s), 6);
    int sign = 1;
    if (!offset.empty()) {
        // The sign is skipped here and taken from the first character instead, because "-00:30"
        // would read as zero hours and lose it.
        EXPECT_EQ(std::sscanf(offset.c_str() + 1, "%d:%d", &oh, &om), 2);
        sign = offset[0] == '-' ? -1 : 1;
    }
    auto days = date::sys_days(date::year(y) / mo / d).time_since_epoch();
    // The offset is subtracted to get from local time to UTC: 12:00 at +02:00 gives 43,200 - 7,200
    // = 36,000 s, which is 10:00. Without an offset both parts stay 0 and the time counts as UTC.
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(days).count() + h * 3600 +
                mi * 60 + s - sign * (oh * 3600 + om * 60);
    return secs * 1000;
}

TEST(Containers, StillsAgreeWithExiftool) {
    // A picture without an offset is read in the local zone, while utc_ms() takes it as UTC;
    // setting the zone makes the two agree.
    setenv("TZ", "UTC", 1);
    std::ifstream in(fixtures / "facts.json");
    auto all = nlohmann::json::parse(in);
    int compared = 0;
    for (const auto& e : all) {
        std::string name = e["SourceFile"];
        if (!e.contains("IFD0:Make")) continue;
        Facts f = pm::read(fixtures / name);
        std::string make = e["IFD0:Make"], model = e["IFD0:Model"];
        // A model that already begins with the make stands alone: "Acme" and "Acme X" give "Acme
        // X", and so do "Acme" and "X".
        std::string joined = model.starts_with(make) ? model : make + " " + model;
        EXPECT_EQ(f.camera, joined) << name;
        EXPECT_EQ(f.captured_ms, utc_ms(e["ExifIFD:DateTimeOriginal"],
                                        e.value("ExifIFD:OffsetTimeOriginal", std::string())))
            << name;
        if (e.contains("Composite:GPSLatitude")) {
            ASSERT_TRUE(f.location) << name;
            EXPECT_NEAR(f.location->latitude, e["Composite:GPSLatitude"].get<double>(), 1e-6)
                << name;
            EXPECT_NEAR(f.location->longitude, e["Composite:GPSLongitude"].get<double>(), 1e-6)
                << name;
        } else {
            EXPECT_FALSE(f.location) << name;
        }
        ++compared;
    }
    // Entries without a make are skipped above, so the count makes sure that the loop did not pass
    // by comparing nothing.
    EXPECT_EQ(compared, 7);
}

TEST(Containers, FixturesWhereTheReaderDecidesOnPurpose) {
    setenv("TZ", "UTC", 1);
    // One picture with motion and one without, so a reader that gave the same answer for both
    // would fail.
    EXPECT_TRUE(pm::read(fixtures / "motion.jpg").motion);
    EXPECT_FALSE(pm::read(fixtures / "photo.jpg").motion);
}

}  // namespace

}  // namespace containers_test_unit
