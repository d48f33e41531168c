/*
 * Checks what the video reader takes from MP4 and QuickTime files: capture time, duration, size,
 * place, camera and content identifier. Small functions build single boxes as bytes, movie joins
 * them into a file, and each test compares the facts read from it. Other tests call the place
 * parser directly, read through a sparse source that stands for a file of 10 GB, or open fixture
 * files. When two boxes carry the same fact, the expected values fix which one wins.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "desktop/photometa/builders.hpp"
#include "photometa/photometa.hpp"
#include "photometa/video.hpp"

namespace video_test_unit {

using namespace ridez_desktop::photometa;
using namespace photometa_test;
namespace pm = ridez_desktop::photometa;

namespace {

// Version 0 has 32-bit times, counted in seconds from 1904, and a duration in units of scale: 3000
// / 600 is 5 s. The zero padding brings the body to the 96 bytes that follow version and flags.
Bytes mvhd(std::uint32_t created, std::uint32_t scale, std::uint32_t duration) {
    Bytes b;
    be(b, created, 4);
    be(b, created, 4);
    be(b, scale, 4);
    be(b, duration, 4);
    b.resize(96, 0);
    return full_box("mvhd", 0, b);
}

Bytes trak(std::string_view handler, std::uint16_t w, std::uint16_t h, bool quarter) {
    Bytes tk(76, 0);  // version 0 body after version and flags: matrix at 40 - 4
    Bytes m;
    // Values are 16.16 fixed point, so 0x00010000 is 1.0. Only the first two of the nine matrix
    // numbers are written: (1, 0) is upright and (0, 1) is a quarter turn. The rest stay zero.
    be(m, quarter ? 0 : 0x00010000, 4);
    be(m, quarter ? 0x00010000 : 0, 4);
    Bytes body(36, 0);
    body = cat({body, m});
    body.resize(36 + 36, 0);
    // Width and height are 16.16 too: the pixels go in the upper two bytes and the fraction below
    // is zero.
    be(body, w, 2);
    be(body, 0, 2);
    be(body, h, 2);
    be(body, 0, 2);
    Bytes hd(4, 0);
    put(hd, "    ");
    hd.resize(4, 0);
    Bytes hdlr_body(4, 0);
    put(hdlr_body, handler);
    hdlr_body.resize(20, 0);
    return box("trak",
               cat({full_box("tkhd", 0, body), box("mdia", full_box("hdlr", 0, hdlr_body))}));
}

Bytes ilst_meta(std::vector<std::pair<std::string, std::string>> kv) {
    Bytes keys_body;
    be(keys_body, kv.size(), 4);
    Bytes ilst_body;
    // An item names its key by position in the keys box, and those positions start at 1.
    std::uint32_t i = 1;
    for (const auto& [k, v] : kv) {
        // An entry's size counts its own four bytes and the four of "mdta", hence the 8.
        be(keys_body, k.size() + 8, 4);
        put(keys_body, "mdta");
        put(keys_body, k);
        Bytes data;
        // Type 1 marks the value as UTF-8 text; the second number is the locale.
        be(data, 1, 4);
        be(data, 0, 4);
        put(data, v);
        // The key's position takes the place of the box type as four raw bytes. These include
        // zeros, so the string_view below needs its explicit length.
        Bytes item_kind;
        be(item_kind, i++, 4);
        ilst_body =
            cat({ilst_body, box(std::string_view(reinterpret_cast<char*>(item_kind.data()), 4),
                                box("data", data))});
    }
    Bytes hdlr_body(4, 0);
    put(hdlr_body, "mdta");
    hdlr_body.resize(20, 0);
    return box("meta", cat({box("hdlr", cat({Bytes(4, 0), hdlr_body})),
                            full_box("keys", 0, keys_body), box("ilst", ilst_body)}));
}

Bytes xyz(std::string_view text) {
    Bytes b;
    // User-data text begins with a two-byte length and a two-byte language field; the length
    // counts the text alone.
    be(b, text.size(), 2);
    be(b, 0x15c7, 2);
    put(b, text);
    return box("udta", box("\xa9xyz", b));
}

Bytes movie(std::initializer_list<Bytes> children) {
    return cat({box("ftyp", bytes("qt  \0\0\0\0")), box("moov", cat(children))});
}

TEST(Video, MovieHeaderTracksAndPlaces) {
    setenv("TZ", "UTC", 1);
    // The sound track comes first with size 0 × 0, so the size must come from the "vide" track.
    // Its quarter turn swaps 1920 × 1080 to 1080 × 1920. The creation time loses the 2,082,844,800
    // s between 1904 and 1970, which leaves 1,625,155,200 s.
    Facts f = of(movie({mvhd(3'708'000'000u, 600, 3000), trak("soun", 0, 0, false),
                        trak("vide", 1920, 1080, true), xyz("+37.3317-122.0302+010.000/")}));
    EXPECT_EQ(f.captured_ms, 1'625'155'200'000);
    EXPECT_EQ(f.duration_ms, 5000u);
    EXPECT_EQ(f.width, 1080u);
    EXPECT_EQ(f.height, 1920u);
    ASSERT_TRUE(f.location);
    EXPECT_DOUBLE_EQ(f.location->latitude, 37.3317);
    EXPECT_DOUBLE_EQ(f.location->longitude, -122.0302);
    EXPECT_FALSE(f.motion);

    // A creation time of 0 and a duration with all bits set mean unknown, so neither may turn into
    // a fact.
    Facts none = of(movie({mvhd(0, 600, 0xffffffffu)}));
    EXPECT_FALSE(none.captured_ms);
    EXPECT_FALSE(none.duration_ms);
    EXPECT_EQ(of(box("ftyp", bytes("isom\0\0\0\0"))), Facts{}) << "no moov";
}

TEST(Video, QuickTimeKeys) {
    setenv("TZ", "UTC", 1);
    // The movie header gives a time as well, but the creationdate key wins over it. The identifier
    // loses its outer spaces.
    Facts f = of(movie({mvhd(3'708'000'000u, 600, 3000), xyz("+10.0+20.0/"),
                        ilst_meta({{"com.apple.quicktime.make", "Apple"},
                                   {"com.apple.quicktime.model", "iPhone 12"},
                                   {"com.apple.quicktime.creationdate", "2021-07-04T10:15:30+0300"},
                                   {"com.apple.quicktime.location.ISO6709", "+30.0+40.0/"},
                                   {"com.apple.quicktime.content.identifier", "  ID-1  "}})}));
    EXPECT_EQ(f.captured_ms, 1'625'382'930'000);
    EXPECT_EQ(f.camera, "Apple iPhone 12");
    EXPECT_EQ(f.content_id, "ID-1");
    ASSERT_TRUE(f.location);
    EXPECT_EQ(f.location->latitude, 10.0) << "the user-data place wins";
    Facts long_id =
        of(movie({ilst_meta({{"com.apple.quicktime.content.identifier", std::string(129, 'a')}})}));
    EXPECT_FALSE(long_id.content_id);
}

TEST(Video, Iso6709) {
    struct Case {
        const char* text;
        // nullopt covers bad syntax, such as a missing or doubled sign, as well as numbers out of
        // range and the point 0, 0. Latitude ends at 90 and longitude at 180; exponents are
        // accepted, so -2.5E1 is -25.
        std::optional<Location> place;
    } cases[] = {
        {"+37.3317-122.0302+010.000/", Location{37.3317, -122.0302}},
        {"+00.0000+000.0000/", std::nullopt},
        {"37.3317-122.0302/", std::nullopt},
        {"+91.0+10.0/", std::nullopt},
        {"+10.0+181.0", std::nullopt},
        {"+1230-00530/", std::nullopt},
        {" -12.5+130.25// ", Location{-12.5, 130.25}},
        {"+", std::nullopt},
        {"+1e1-2.5E1/", Location{10, -25}},
        {"+inf+10/", std::nullopt},
        {"+-5+10/", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(video::iso6709(c.text), c.place) << c.text;
}

// A sparse file: a moov after a 10 GB mdat, found through its 64-bit size.
class Sparse final : public Ranges {
  public:
    // Maps the start offset of each stored piece to its bytes; places between the pieces read as
    // zero. Pieces must not overlap, since a lookup only tries the last one that starts at or
    // before the offset.
    std::map<std::uint64_t, Bytes> regions;
    std::uint64_t total = 0;
    std::uint64_t size() const override { return total; }
    // Gives fewer bytes than asked at the end of the file, and nothing at all for more than
    // 1,000,000 bytes. A reader that tried to load the mdat would therefore fail.
    std::optional<Bytes> read(std::uint64_t offset, std::uint64_t length) override {
        Bytes out;
        for (std::uint64_t i = offset; i < offset + length && i < total; ++i) {
            std::uint8_t v = 0;
            // upper_bound finds the first piece that starts after i, so the one before it is the
            // only candidate.
            auto it = regions.upper_bound(i);
            if (it != regions.begin()) {
                --it;
                if (i - it->first < it->second.size()) v = it->second[i - it->first];
            }
            out.push_back(v);
            if (out.size() > 1'000'000) return std::nullopt;
        }
        return out;
    }
};

TEST(Video, MoovAfterAHugeMdat) {
    // This is above 4,294,967,295, the largest 32-bit size, so the box needs the 64-bit form.
    const std::uint64_t mdat_size = 10'000'000'000ull;
    Sparse s;
    Bytes ftyp = box("ftyp", bytes("isom\0\0\0\0"));
    Bytes mdat_head;
    // A 32-bit size of 1 says that the true size follows the type as 64 bits.
    be(mdat_head, 1, 4);
    put(mdat_head, "mdat");
    be(mdat_head, mdat_size, 8);
    Bytes moov = box("moov", mvhd(3'708'000'000u, 600, 3000));
    s.regions[0] = cat({ftyp, mdat_head});
    // The mdat size includes its own header, so the moov starts exactly this far after the ftyp.
    s.regions[ftyp.size() + mdat_size] = moov;
    s.total = ftyp.size() + mdat_size + moov.size();
    EXPECT_EQ(facts(s).duration_ms, 5000u);
}

TEST(Video, FixturesAgreeWithExiftool) {
    setenv("TZ", "UTC", 1);
    Facts mp4 = pm::read(fixtures / "video.mp4");
    EXPECT_EQ(mp4.captured_ms, 1'625'393'730'000);  // exiftool: CreateDate 2021:07:04 10:15:30 UTC
    EXPECT_EQ(mp4.duration_ms, 2000u);
    EXPECT_EQ(mp4.width, 48u) << "64 × 48 turned a quarter";
    EXPECT_EQ(mp4.height, 64u);
    ASSERT_TRUE(mp4.location);
    EXPECT_NEAR(mp4.location->latitude, 37.3317, 1e-9);
    EXPECT_NEAR(mp4.location->longitude, -122.0302, 1e-9);

    Facts mov = pm::read(fixtures / "video.mov");
    // Three hours less than the MP4's time: the same clock reading, but with an offset of +03:00.
    EXPECT_EQ(mov.captured_ms, 1'625'382'930'000);  // Keys:CreationDate 2021:07:04 10:15:30+03:00
    EXPECT_EQ(mov.camera, "Apple iPhone 12");
    EXPECT_EQ(mov.width, 64u);
    EXPECT_EQ(mov.height, 48u);
}

}  // namespace

}  // namespace video_test_unit
