/*
 * Tests the facts known about a photo: how they are merged into upload metadata and how they are
 * stored as CBOR. Applying them fills gaps, lets some facts replace what is there, and drops
 * details that would make the metadata invalid. For storage there are two writers, one that builds
 * a value and one that writes bytes directly, and they have to agree byte for byte. The reader is
 * tested with maps built by hand, since the writers would not produce such input.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "upload/photo.hpp"

namespace photo_facts_test_unit {

using namespace ridez_desktop::upload::photo;
using kovra_ridez_core::Bytes;
using kovra_ridez_core::Id;
namespace cbor = kovra_ridez_core::cbor;
namespace meta = kovra_ridez_core::meta;

namespace {

// Has a thumbhash but no width, height, camera or place, so a check can tell what apply added and
// whether it took the hash away.
meta::Metadata photo() {
    meta::Metadata m;
    m.name = "IMG_0001.HEIC";
    m.media_type = "image/heic";
    m.size = 1000;
    m.modified_ms = 5;
    m.thumbhash = Bytes{0x01, 0xff, 0x10, 0x18, 0x22};
    return m;
}

// Ids differ in their last byte alone, so they sort in the order of n.
Id album(std::uint8_t n) {
    Id id{};
    id[0] = 1;
    id[15] = n;
    return id;
}

TEST(PhotoFacts, ApplyFillsPresentFactsAndRepairsWhatBreaksTheLimits) {
    using Edit = std::function<void(PhotoFacts&, meta::Metadata&)>;
    using Check = std::function<void(const meta::Metadata&)>;
    // The setup may change both the facts and the metadata they are applied to; the check sees the
    // metadata afterwards.
    struct Case {
        const char* what;
        Edit setup;
        Check check;
    } cases[] = {
        {"width alone leaves the size", [](PhotoFacts& f, meta::Metadata&) { f.width = 10; },
         [](const meta::Metadata& m) { EXPECT_FALSE(m.width || m.height); }},
        {"both fill a missing size",
         [](PhotoFacts& f, meta::Metadata& m) { f.width = 10, f.height = 20, m.width = 1; },
         [](const meta::Metadata& m) {
             // The metadata had a width of 1 but no height. Half a size counts as none, so both
             // numbers are replaced together.
             EXPECT_EQ(m.width, 10u);
             EXPECT_EQ(m.height, 20u);
         }},
        {"an existing size stays without render_from",
         [](PhotoFacts& f, meta::Metadata& m) {
             f.width = 10, f.height = 20, m.width = 1, m.height = 2;
         },
         [](const meta::Metadata& m) {
             EXPECT_EQ(m.width, 1u);
             EXPECT_EQ(m.height, 2u);
         }},
        {"render_from replaces an existing size",
         [](PhotoFacts& f, meta::Metadata& m) {
             // With render_from set, the size in the facts wins over the one already there.
             f.width = 10, f.height = 20, f.render_from = "/tmp/x.render.jpg", m.width = 1,
             m.height = 2;
         },
         [](const meta::Metadata& m) {
             EXPECT_EQ(m.width, 10u);
             EXPECT_EQ(m.height, 20u);
         }},
        {"empty media type leaves it", [](PhotoFacts& f, meta::Metadata&) { f.media_type = ""; },
         [](const meta::Metadata& m) { EXPECT_EQ(m.media_type, "image/heic"); }},
        {"media type, times, motion, duration",
         [](PhotoFacts& f, meta::Metadata&) {
             f.media_type = "video/quicktime", f.modified_ms = 9, f.captured_ms = -3, f.motion = 2,
             f.duration_ms = 1500;
         },
         [](const meta::Metadata& m) {
             EXPECT_EQ(m.media_type, "video/quicktime");
             EXPECT_EQ(m.modified_ms, 9);
             // A negative capture time, before 1970, is carried over as it is.
             EXPECT_EQ(m.captured_ms, -3);
             EXPECT_EQ(m.motion, 2u);
             EXPECT_EQ(m.duration_ms, 1500u);
         }},
        {"place out of range drops camera, place and hash",
         [](PhotoFacts& f, meta::Metadata&) {
             // 91 is beyond the 90 degrees a latitude can have. The camera is valid and is dropped
             // all the same, along with the hash, while the capture time stays.
             f.location = meta::Location{91, 0}, f.camera = "Canon", f.captured_ms = 7;
         },
         [](const meta::Metadata& m) {
             EXPECT_FALSE(m.camera || m.location || m.thumbhash);
             EXPECT_EQ(m.captured_ms, 7);
         }},
        {"camera with a control character drops the camera only",
         [](PhotoFacts& f, meta::Metadata&) {
             // The hex escape ends at the o, which is no hex digit, so the text is Can, the byte
             // 0x01, then on. Dropping the camera is enough here, so place and hash survive.
             f.camera = "Can\x01on", f.location = meta::Location{1, 2};
         },
         [](const meta::Metadata& m) {
             EXPECT_FALSE(m.camera);
             EXPECT_TRUE(m.location && m.thumbhash);
         }},
        {"metadata bad on its own loses camera, place and hash",
         [](PhotoFacts& f, meta::Metadata& m) {
             // The bad name is in the metadata itself, so leaving out facts cannot repair it. The
             // optional details are lost even so.
             f.camera = "Canon", f.location = meta::Location{1, 2}, m.name = "a/b";
         },
         [](const meta::Metadata& m) { EXPECT_FALSE(m.camera || m.location || m.thumbhash); }},
        {"albums merged, sorted and cut at 64",
         [](PhotoFacts& f, meta::Metadata& m) {
             for (std::uint8_t i = 1; i <= 40; ++i) m.albums.push_back(album(i));
             // Ids 61 to 100, added in falling order. With 1 to 40 from the metadata there are 80
             // distinct ids, 16 over the limit, and joining the lists without sorting would leave
             // them out of order.
             for (std::uint8_t i = 100; i > 60; --i) f.albums.push_back(album(i));
         },
         [](const meta::Metadata& m) {
             EXPECT_EQ(m.albums.size(), 64u);
             EXPECT_TRUE(std::is_sorted(m.albums.begin(), m.albums.end()));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PhotoFacts f;
        meta::Metadata m = photo();
        c.setup(f, m);
        f.apply(m);
        c.check(m);
    }
}

// Sets each of the 11 facts the writer knows. The test of the written order counts 11 entries, so
// a new fact has to be added here as well.
PhotoFacts full() {
    PhotoFacts f;
    f.captured_ms = -1'000;
    f.location = meta::Location{37.5, -122.0302};
    f.camera = "Apple iPhone 12";
    f.width = 4032;
    f.height = 3024;
    f.duration_ms = 3000;
    f.motion = 1;
    f.media_type = "image/heic";
    f.modified_ms = 1'700'000'000'000;
    f.render_from = "/tmp/0123456789abcdef.render.jpg";
    f.albums = {album(1), album(2)};
    return f;
}

TEST(PhotoFacts, CborRoundTripsAndIsWrittenInOrder) {
    for (const auto& f : {full(), PhotoFacts{}}) {
        auto v = to_cbor(f);
        ASSERT_TRUE(v);
        // Goes through real bytes, so number widths and key types chosen by the encoder are tested
        // too.
        auto back = from_cbor(*cbor::decode(cbor::encode(*v)));
        ASSERT_TRUE(back);
        // The reader's result holds an optional, because null stands for no facts. Empty facts
        // must come back as empty facts and not as none.
        EXPECT_EQ(*back, std::optional(f));
    }
    auto v = to_cbor(full());
    const auto& map = *v->as_map();
    ASSERT_EQ(map.size(), 11u);
    EXPECT_EQ(*map[0].key.as_text(), "captured_ms");
    EXPECT_EQ(*map[10].key.as_text(), "albums");
    // 37.5 fits a half float; -122.0302 needs a double.
    Bytes loc = cbor::encode(map[1].value);
    // 0x82 opens an array of two and 0xf9 a half float. 37.5 is 1.171875 times 2^5: exponent 5 +
    // 15 = 20 and fraction 0.171875 * 1024 = 176 give 0x50b0.
    EXPECT_EQ(Bytes(loc.begin(), loc.begin() + 4), (Bytes{0x82, 0xf9, 0x50, 0xb0}));
    // 0xfb opens a double, the second number of the place.
    EXPECT_EQ(loc[4], 0xfb);
    // Album ids are arrays of integers, not byte strings.
    EXPECT_TRUE(map[10].value.as_array()->at(0).as_array());
    EXPECT_TRUE(to_cbor(std::nullopt)->is_null());
}

// The writer form gives the value form's bytes, for every kind of fact.
TEST(PhotoFacts, WrittenStraightTheBytesAreTheValuesBytes) {
    std::vector<std::pair<const char*, std::optional<PhotoFacts>>> cases{
        {"none", std::nullopt}, {"empty", PhotoFacts{}}, {"full", full()}};
    // Sets some facts and leaves others out, with values near changes in encoded length: 24 is the
    // first integer to need a second byte, while 3 fits in one.
    PhotoFacts some;
    some.captured_ms = 1'600'000'000'123;
    some.width = 24;
    some.motion = 3;
    // 1e300 is no possible coordinate. Writing does not check the range; apply is where a bad
    // place is dropped.
    some.location = meta::Location{0.0, 1e300};
    some.albums = {album(200)};
    cases.emplace_back("some", some);
    for (const auto& [what, f] : cases) {
        kovra_ridez_core::SecretBytes straight;
        kovra_ridez_core::cbor::SecretWriter w(straight);
        ASSERT_TRUE(write_cbor(w, f)) << what;
        // The writer keeps a state of its own, checked apart from the result of write_cbor before
        // the bytes are compared.
        ASSERT_TRUE(w.ok()) << what;
        const Bytes expected = cbor::encode(*to_cbor(f));
        EXPECT_EQ(Bytes(straight.begin(), straight.end()), expected) << what;
    }
    PhotoFacts bad;
    // The byte 0xff does not occur in UTF-8, while a path on Linux may contain it.
    bad.render_from = std::filesystem::path("/tmp/\xff.jpg");
    kovra_ridez_core::SecretBytes out;
    kovra_ridez_core::cbor::SecretWriter w(out);
    EXPECT_EQ(write_cbor(w, bad).error(), "path contains invalid UTF-8 characters");
}

TEST(PhotoFacts, ReadingIsLenientAboutKeysAndStrictAboutTypes) {
    auto with = [](std::initializer_list<cbor::Value::Entry> entries) {
        return cbor::Value::map(cbor::Value::Map(entries));
    };
    auto t = [](const char* s) { return cbor::Value::text(s); };
    // The unknown key thumbhash is skipped, and width is found although its key is a byte string
    // instead of text.
    auto r = from_cbor(
        with({{t("thumbhash"), cbor::Value::bytes(Bytes{1, 2})},
              {cbor::Value::bytes(Bytes{'w', 'i', 'd', 't', 'h'}), cbor::Value::uint(5)}}));
    // Two questions: whether reading succeeded, and whether there were facts at all.
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->width, 5u);
    EXPECT_TRUE((*r)->albums.empty());
    auto twice = from_cbor(with({{t("camera"), t("a")}, {t("camera"), t("b")}}));
    // The repetition is refused rather than settled by taking the first or last value, and the
    // message names the field.
    EXPECT_EQ(twice.error(), "duplicate field `camera`");
    EXPECT_FALSE(from_cbor(with({{t("width"), t("wide")}})));
    // 2^32 does not fit in 32 bits and is refused, not wrapped to 0.
    EXPECT_FALSE(from_cbor(with({{t("width"), cbor::Value::uint(1ull << 32)}})));
    EXPECT_FALSE(from_cbor(with({{t("albums"), cbor::Value::array({cbor::Value::uint(1)})}})));
    // Undefined reads like null: a success without facts.
    EXPECT_EQ(*from_cbor(cbor::Value::undefined()), std::nullopt);
}

TEST(PhotoFacts, APathThatIsNotUtf8IsNotWritten) {
    PhotoFacts f;
    f.render_from = std::filesystem::path("/tmp/\xff.jpg");
    // The whole value fails, so the facts are not stored with the path left out or altered.
    EXPECT_EQ(to_cbor(f).error(), "path contains invalid UTF-8 characters");
}

}  // namespace

}  // namespace photo_facts_test_unit
