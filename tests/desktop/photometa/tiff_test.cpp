/*
 * Checks how the TIFF reader turns Exif bytes into a capture time, place, camera name and content
 * identifier. The text helpers are tested alone with tables of strings, while the reader gets
 * whole files that the builders put together and facts_of passes in. Several tests compare with
 * one shared instant, july_4th. A date without an offset is read in the zone of the process-wide
 * TZ variable, so a test that checks times sets TZ first.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "desktop/photometa/builders.hpp"
#include "photometa/tiff.hpp"

namespace tiff_test_unit {

using namespace ridez_desktop::photometa;
using namespace photometa_test;

namespace {

// A null pointer becomes nullopt because a string_view must not be built from null. The tables can
// then write nullptr for a missing date or offset.
std::optional<std::int64_t> time_of(const char* date, const char* offset) {
    return tiff::exif_time(date ? std::optional<std::string_view>(date) : std::nullopt,
                           offset ? std::optional<std::string_view>(offset) : std::nullopt);
}

// The last two arguments are fixed, so two results differ only through the TIFF bytes or the zone
// in TZ.
Facts facts_of(const Bytes& t) {
    return tiff::facts(ByteView(t), std::nullopt, 1000);
}

// 10:15:30 less three hours is 07:15:30 UTC, 26,130 s after the midnight at 1,625,356,800 s.
const std::int64_t july_4th = 1'625'382'930'000;  // 2021-07-04 10:15:30 at +03:00

TEST(ExifTime, ReadsDatesWithAndWithoutOffsets) {
    // Berlin is two hours ahead of UTC in July, so 10:15:30 local is 08:15:30 UTC, one hour after
    // july_4th. The zone also has the clock changes that the last rows need: 02:30 does not exist
    // on 28 March and comes twice on 31 October, where the summer-time reading, 00:30 UTC, is
    // expected.
    setenv("TZ", "Europe/Berlin", 1);
    struct Case {
        const char* what;
        const char* date;
        const char* offset;
        // nullopt means no time at all. An offset that cannot be used does not lead there: the
        // date is then read as local time.
        std::optional<std::int64_t> ms;
    } cases[] = {
        {"offset with colon", "2021:07:04 10:15:30", "+03:00", july_4th},
        {"offset without colon", "2021:07:04 10:15:30", "+0300", july_4th},
        {"dashes and T", "2021-07-04T10:15:30", "+03:00", july_4th},
        {"trailing text ignored", " 2021:07:04 10:15:30.123 ", "+03:00", july_4th},
        {"Z is no offset: local time", "2021:07:04 10:15:30", "Z", 1'625'386'530'000},
        {"no offset: local time", "2021:07:04 10:15:30", nullptr, 1'625'386'530'000},
        {"offset of 18 hours", "2021:07:04 10:15:30", "+18:00", 1'625'328'930'000},
        {"offset above 18 hours is local", "2021:07:04 10:15:30", "+18:01", 1'625'386'530'000},
        {"75 minutes", "2021:07:04 10:15:30", "+0075", 1'625'389'230'000},
        {"second 60 reads as 59", "2021:07:04 10:15:60", "+03:00", july_4th + 29'000},
        {"too short", "2021:07:04 10:15", "+03:00", std::nullopt},
        {"before 1800", "1799:12:31 00:00:00", "+00:00", std::nullopt},
        {"day not in month", "2021:02:30 10:00:00", "+00:00", std::nullopt},
        {"bad separator", "2021/07/04 10:15:30", "+00:00", std::nullopt},
        {"no date", nullptr, "+00:00", std::nullopt},
        {"skipped by the clock change", "2021:03:28 02:30:00", nullptr, std::nullopt},
        {"repeated: the earlier instant", "2021:10:31 02:30:00", nullptr, 1'635'640'200'000},
    };
    for (const auto& c : cases) EXPECT_EQ(time_of(c.date, c.offset), c.ms) << c.what;
}

TEST(ExifTime, OffsetsAndDigits) {
    // The sign covers hours and minutes together: -(5 * 60 + 30) = -330.
    EXPECT_EQ(tiff::offset_minutes("-05:30"), -330);
    EXPECT_EQ(tiff::offset_minutes(" +0100 "), 60);
    EXPECT_EQ(tiff::offset_minutes("+1:00"), std::nullopt);
    EXPECT_EQ(tiff::offset_minutes("0100"), std::nullopt);
    EXPECT_EQ(tiff::offset_minutes("+01:0a"), std::nullopt);
    // Only the first four characters count, so the x after them does no harm, while the letter
    // among the four in the next check does.
    EXPECT_EQ(tiff::digits("2021x", 4), 2021u);
    EXPECT_EQ(tiff::digits("20a1", 4), std::nullopt);
    EXPECT_EQ(tiff::digits("\xc3\xa9", 1), std::nullopt);  // inside a character
}

TEST(Camera, JoinsMakeAndModelAndCutsAtCharacterBoundaries) {
    std::string ascii300(300, 'x');
    // A cut at 255 bytes would keep half of the last character and leave broken UTF-8, so the
    // expected name ends at 254.
    std::string two_byte_end = std::string(254, 'x') + "\xc3\xa9";  // 256 bytes
    struct Case {
        const char* what;
        std::optional<std::string_view> make, model;
        // A model that already begins with the make, ignoring case, stands alone and keeps its own
        // spelling.
        std::optional<std::string> camera;
    } cases[] = {
        {"make and model", "Apple", "iPhone 12", "Apple iPhone 12"},
        {"model begins with make", "Canon", "Canon EOS R5", "Canon EOS R5"},
        {"case ignored", "NIKON CORPORATION", "nikon corporation Z 6", "nikon corporation Z 6"},
        {"blank make", "  ", "X", "X"},
        {"make alone", "Leica", std::nullopt, "Leica"},
        {"neither", std::nullopt, std::nullopt, std::nullopt},
        {"controls dropped",
         "A\x01"
         "b",
         "\x7f"
         "C",
         "Ab C"},
        {"300 characters", std::nullopt, ascii300, std::string(255, 'x')},
        {"two-byte last character", std::nullopt, two_byte_end, std::string(254, 'x')},
    };
    for (const auto& c : cases) EXPECT_EQ(tiff::camera_of(c.make, c.model), c.camera) << c.what;
}

TEST(ExifReader, TakesTimePlaceCameraAndContentId) {
    setenv("TZ", "UTC", 1);
    // The length is passed because the text contains zero bytes, where a plain C string would end.
    Bytes apple = bytes(std::string_view("Apple iOS\0\0\x01MM", 14));
    Bytes note_dir;
    {
        // The maker note's directory starts at byte 14, offsets from the note.
        Bytes note = apple;
        directory(note, {ascii(17, "ABC-123")});
        note_dir = note;
    }
    // DateTime (306) holds another year, so the expected time proves that DateTimeOriginal (36867)
    // goes first. The latitude is 37 + 19/60 + 54.12/3600 = 37.3317, and the references S and W
    // make both numbers negative.
    Bytes t =
        make_tiff({ascii(271, "Apple"), ascii(272, "iPhone 12"), ascii(306, "2000:01:01 00:00:00")},
                  {ascii(36867, "2021:07:04 10:15:30"),
                   ascii(36881, "+03:00"),
                   {37500, 7, static_cast<std::uint32_t>(note_dir.size()), note_dir}},
                  {ascii(1, "S"), rationals(2, {37, 1, 19, 1, 5412, 100}), ascii(3, "W"),
                   rationals(4, {122, 1, 1, 1, 4872, 100})});
    Facts f = facts_of(t);
    EXPECT_EQ(f.captured_ms, july_4th);
    ASSERT_TRUE(f.location);
    EXPECT_NEAR(f.location->latitude, -37.3317, 1e-9);
    EXPECT_NEAR(f.location->longitude, -122.0302, 1e-9);
    EXPECT_EQ(f.camera, "Apple iPhone 12");
    EXPECT_EQ(f.content_id, "ABC-123");
    EXPECT_FALSE(f.duration_ms || f.width || f.height);
}

TEST(ExifReader, EdgeCasesOfDirectoriesAndValues) {
    setenv("TZ", "UTC", 1);
    auto lat = [](std::vector<Field> gps) {
        return facts_of(make_tiff({ascii(271, "X")}, {}, gps)).location;
    };
    EXPECT_FALSE(lat({rationals(2, {0, 1, 0, 1, 0, 1}), rationals(4, {0, 1, 0, 1, 0, 1})}))
        << "zero place";
    EXPECT_FALSE(lat({rationals(2, {10, 0, 0, 1, 0, 1}), rationals(4, {5, 1, 0, 1, 0, 1})}))
        << "zero denominator";
    auto south = lat(
        {ascii(1, "South"), rationals(2, {10, 1, 0, 1, 0, 1}), rationals(4, {5, 1, 0, 1, 0, 1})});
    ASSERT_TRUE(south);
    EXPECT_EQ(south->latitude, 10.0) << "a long reference is not used";

    // DateTime with OffsetTime when DateTimeOriginal does not parse.
    Facts fallback = facts_of(make_tiff({ascii(306, "2021:07:04 10:15:30")},
                                        {ascii(36867, "garbage"), ascii(36880, "+03:00")}));
    // In UTC without an offset this date would give 1,625,393,730,000, so the result shows that
    // OffsetTime (36880) was applied to DateTime.
    EXPECT_EQ(fallback.captured_ms, july_4th);

    // Little-endian needs 42 read little-endian; "IM" and 43 give nothing.
    Bytes le_ok = {'I', 'I', 42, 0, 8, 0,   0, 0, 1, 0, 0x0f, 0x01, 2,
                   0,   2,   0,  0, 0, 'Q', 0, 0, 0, 0, 0,    0,    0};
    // The directory at byte 8 has one entry: tag 0x010f, type 2, count 2. Two bytes fit in the
    // entry's value field, so 'Q' and its zero stand there directly.
    EXPECT_EQ(facts_of(le_ok).camera, "Q");
    Bytes im = le_ok;
    im[1] = 'M';
    EXPECT_FALSE(facts_of(im).camera);
    Bytes forty_three = le_ok;
    forty_three[2] = 43;
    EXPECT_FALSE(facts_of(forty_three).camera);

    // A count of 1,001 entries gives none; an entry of 70,000 bytes is skipped.
    Bytes many = bytes("MM");
    be(many, 42, 2);
    be(many, 8, 4);
    be(many, 1001, 2);
    many.resize(many.size() + 1001 * 12 + 4, 0);
    // The first entry is a valid make "Q", written big-endian by hand, so only the count of 1,001
    // can be the reason for the missing camera.
    many[10] = 0x01, many[11] = 0x0f, many[13] = 2, many[17] = 2, many[18] = 'Q';
    EXPECT_FALSE(facts_of(many).camera);
    // Skipping the oversized make must not stop the walk: the model in the same directory is still
    // read.
    Bytes big = make_tiff({ascii(272, "M"), {271, 1, 70'000, Bytes(4, 'x')}});
    EXPECT_EQ(facts_of(big).camera, "M");

    // A content identifier of 129 bytes is dropped.
    Bytes note = bytes(std::string_view("Apple iOS\0\0\x01MM", 14));
    // An identifier that is too long is dropped whole, unlike a camera name, which is cut to fit.
    directory(note, {ascii(17, std::string(129, 'c'))});
    EXPECT_FALSE(facts_of(make_tiff({}, {{37500, 7, static_cast<std::uint32_t>(note.size()), note},
                                         ascii(36867, "2021:07:04 10:15:30")}))
                     .content_id);
}

TEST(ExifReader, HostileOffsetsStayInside) {
    Bytes t = make_tiff({ascii(271, "Make"), ascii(272, "Model")});
    // The three masks flip the lowest bit, the highest bit and all bits of each byte in turn,
    // which reaches every count, type and offset. The facts are not compared, since some changes
    // leave a readable file.
    for (std::size_t i = 0; i < t.size(); ++i)
        for (std::uint8_t x : {0x01, 0x80, 0xff}) {
            Bytes c = t;
            c[i] ^= x;
            (void)facts_of(c);
        }
    // Pointers back to IFD0 itself are ignored.
    Bytes p;
    be(p, 8, 4);
    (void)facts_of(make_tiff({{34665, 4, 1, p}, {34853, 13, 1, p}}));
    // Nothing is compared here; the test passes when each call has returned.
    SUCCEED();
}

}  // namespace

}  // namespace tiff_test_unit
