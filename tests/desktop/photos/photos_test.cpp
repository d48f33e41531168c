// The photo and album records over an index filled by hand: a Photos root
// with stills, videos, a PDF and trashed parts, an Albums root with visible,
// hidden and trashed albums.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include "api/explain.hpp"
#include "b64/b64.hpp"
#include "desktop/support/session_world.hpp"
#include "index/index.hpp"
#include "json/strict.hpp"
#include "package/transfer_error.hpp"
#include "photos/albums.hpp"
#include "photos/media.hpp"
#include "photos/mod.hpp"
#include "photos/placeholder.hpp"
#include "render/picture.hpp"
#include "roots.hpp"
#include "session/session.hpp"
#include "thumbhash.hpp"

namespace ridez_desktop::photos::photos_test_unit {
namespace {

namespace core = kovra_ridez_core;
using core::Id;
using core::feed::LocalNode;

// The ids differ only in the last byte, so they sort in the order of n. The sums n + 100 and n +
// 200 in make_node give further ids, and files numbered up to 55 do not wrap around in the byte.
Id nid(std::uint8_t n) {
    Id id{};
    id[0] = 0x50;
    id[15] = n;
    return id;
}

// Views carry ids as base64 text, so expected values go through the same encoding.
std::string text_id(std::uint8_t n) { return b64::encode(nid(n)); }

// A real placeholder hash of a small picture, half red.
core::Bytes sample_hash() {
    // The pixels run row by row: the first eight, the upper two rows of the 4 × 4 picture, are red
    // and the rest blue. Using the real encoder gives a hash that the tone and picture tests can
    // decode again.
    core::Bytes rgba;
    for (int i = 0; i < 16; ++i) {
        const bool red = i < 8;
        rgba.insert(rgba.end(), {static_cast<std::uint8_t>(red ? 255 : 0), 40,
                                 static_cast<std::uint8_t>(red ? 0 : 200), 255});
    }
    return core::thumbhash::encode(4, 4, rgba).value();
}

// Membership is stored on the photo, as a list of album ids, and not on the album. Without a
// capture time the taken time falls back to the modified time, which some tests rely on.
core::meta::Metadata media(std::string name, std::string type, std::int64_t modified,
                           std::optional<std::int64_t> captured = std::nullopt,
                           std::vector<std::uint8_t> albums = {}) {
    core::meta::Metadata m;
    m.name = std::move(name);
    m.media_type = std::move(type);
    m.size = 1000;
    m.modified_ms = modified;
    m.captured_ms = captured;
    for (auto a : albums) m.albums.push_back(nid(a));
    return m;
}

// Builds an index row whose values all follow from n, so a test can work out what to expect: Still
// (10) was created at 5,010 and has version nid(210).
LocalNode make_node(std::uint8_t n, std::optional<std::uint8_t> parent, bool folder,
                    core::meta::Metadata m, bool trashed = false) {
    LocalNode node;
    node.id = nid(n);
    if (parent) node.parent = nid(*parent);
    node.folder = folder;
    node.wrapped_key.fill(n);
    node.meta_version = nid(n + 100);
    // Folders lose the type they were given. A test that wants a folder with an image type must
    // set it again afterwards.
    if (folder) m.media_type = "inode/directory";
    node.metadata = std::move(m);
    // Only files have a content version.
    if (!folder) node.current_version = nid(n + 200);
    node.trashed = trashed;
    node.change = n;
    node.created_ms = 5'000 + n;
    return node;
}

// Each value is the n given to nid and make_node, and the uint8_t base type lets it pass without a
// narrowing cast. 99 stays free, as the tests use it for an id with no row.
enum : std::uint8_t {
    Drive = 1,
    Photos = 2,
    Albums = 3,
    Still = 10,     // IMG_0001.JPG, in Trip, captured at 100
    Clip = 11,      // IMG_0001.MOV, same capture: the still's companion
    Hidden = 12,    // in Secret (hidden) and Trip
    Binned = 13,    // trashed, in Trip
    Pdf = 14,       // a PDF under Photos
    Plain = 15,     // no capture time, metadata time 300
    Upper = 16,     // "Image/jpeg"
    Trip = 40,      // album, cover chosen: Plain (not a member)
    Secret = 41,    // hidden album, cover chosen: Hidden
    Dropped = 42,   // trashed album
    Beach = 43,     // album holding only the companion clip
};

// Gives each test a new session over an in-memory index filled by fill. The expected values in the
// tests depend on the times, albums and flags set there, so a new row can change counts, covers
// and order in several tests.
class PhotoViews : public testing::SessionWorld {
  protected:
    void SetUp() override {
        SessionWorld::SetUp();
        // A failed ASSERT in the base SetUp only leaves that function. Without this check the code
        // below would go on with a world that is half set up.
        if (HasFatalFailure()) return;
        auto index = index::Index::memory(context.id, world.account_key);
        // The rows must go in before the index is moved into the session, after which this
        // variable may not be used.
        fill(index, true);
        s = session::RidezSession::create(
            connection, context, world.account_key, std::move(index),
            core::devices::DeviceList(core::chain::PublicKey{}));
    }

    // Static and separate from SetUp so that a test can fill a second index. Without the Photos
    // root the photo rows are still written and still name it as their parent, which is the state
    // the test of the empty library needs.
    static void fill(index::Index& index, bool with_photos) {
        const auto root_meta = [](core::roots::Root r) { return r.metadata(1'000); };
        auto put = [&](LocalNode node) { index.put(index::NodeRow::from_local(std::move(node))); };
        put(make_node(Drive, std::nullopt, true, root_meta(core::roots::Root::Ridez)));
        if (with_photos)
            put(make_node(Photos, std::nullopt, true, root_meta(core::roots::Root::Photos)));
        put(make_node(Albums, std::nullopt, true, root_meta(core::roots::Root::Albums)));
        // The time given becomes the album's creation time in the list and so sets its place
        // there. Flag 1 marks the album as hidden.
        auto album = [](std::string name, std::int64_t time, bool hidden,
                        std::optional<std::uint8_t> cover) {
            core::meta::Metadata m = media(std::move(name), "inode/directory", time);
            m.size = 0;
            m.flags = hidden ? 1 : 0;
            if (cover) m.cover = nid(*cover);
            return m;
        };
        // The chosen cover, Plain, has no album in its list, so Trip must fall back to another
        // cover.
        put(make_node(Trip, Albums, true, album("Trip", 900, false, Plain)));
        put(make_node(Secret, Albums, true, album("Secret", 800, true, Hidden)));
        // At 950 this would be the newest album, so it would come first in the list if the trash
        // were not left out.
        put(make_node(Dropped, Albums, true, album("Dropped", 950, false, std::nullopt), true));
        put(make_node(Beach, Albums, true, album("Beach", 700, false, std::nullopt)));
        // Sets most of the optional fields, so the JSON test sees real values; duration and motion
        // stay empty and must come out as null.
        auto still = media("IMG_0001.JPG", "image/jpeg", 50, 100, {Trip});
        still.thumbhash = sample_hash();
        still.width = 4032;
        still.height = 3024;
        still.camera = "Pixel";
        still.location = core::meta::Location{41.5, 29.25};
        put(make_node(Still, Photos, false, still));
        // Same base name and same capture time, 100, as the still: that makes it a companion. It
        // is also in Beach, where the still is not.
        auto clip = media("IMG_0001.MOV", "video/quicktime", 60, 100, {Trip, Beach});
        clip.duration_ms = 3'000;
        clip.motion = 1;
        put(make_node(Clip, Photos, false, clip));
        // In one hidden and one visible album at once: the hidden one must be enough to keep it
        // out of the library and out of Trip.
        put(make_node(Hidden, Photos, false,
                      media("hidden.jpg", "image/jpeg", 10, 400, {Secret, Trip})));
        put(make_node(Binned, Photos, false, media("old.jpg", "image/jpeg", 10, 500, {Trip}),
                      true));
        // With time 600 this is the newest live member of Trip, although it is no photo.
        put(make_node(Pdf, Photos, false, media("doc.pdf", "application/pdf", 10, 600, {Trip})));
        put(make_node(Plain, Photos, false, media("plain.png", "image/png", 300)));
        put(make_node(Upper, Photos, false, media("upper.jpg", "Image/jpeg", 10)));
    }

    // Keeps the order of the views, so a caller can check the order or sort it away.
    static std::vector<std::string> ids_of(const std::vector<PhotoView>& views) {
        std::vector<std::string> out;
        for (const auto& v : views) out.push_back(v.id);
        return out;
    }
};

// The hidden, trashed and PDF rows are out, and so is "Image/jpeg", because the type is compared
// with case. The clip stays although it is a companion: pairing matters for album counts, not
// here.
TEST_F(PhotoViews, OwnLibraryLeavesOutHiddenTrashedAndOtherFiles) {
    auto own = photos::own(*s);
    ASSERT_TRUE(own);
    auto got = ids_of(*own);
    // Both sides are sorted, so this test fixes which photos are listed but not their order.
    std::sort(got.begin(), got.end());
    std::vector<std::string> want{text_id(Still), text_id(Clip), text_id(Plain)};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    for (const auto& v : *own) {
        EXPECT_FALSE(v.family);
        EXPECT_TRUE(v.trashable);
    }
    const auto plain = std::find_if(own->begin(), own->end(),
                                    [](const PhotoView& v) { return v.id == text_id(Plain); });
    ASSERT_NE(plain, own->end());
    // Plain has only a modified time. That becomes the taken time, and captured tells the reader
    // that it is not a real capture time.
    EXPECT_EQ(plain->taken_ms, 300);
    EXPECT_FALSE(plain->captured);
}

TEST_F(PhotoViews, WithoutPhotosRootTheLibraryIsEmpty) {
    auto index = index::Index::memory(context.id, world.account_key);
    // Trip's members are in this index too; only the root above them is absent.
    fill(index, false);
    auto bare = session::RidezSession::create(connection, context, world.account_key,
                                              std::move(index),
                                              core::devices::DeviceList(core::chain::PublicKey{}));
    auto own = photos::own(*bare);
    ASSERT_TRUE(own);
    EXPECT_TRUE(own->empty());
    auto listed = albums::list(*bare);
    ASSERT_TRUE(listed);
    // Without this check an empty list would let the loop below pass with nothing compared. The
    // albums are still listed, but their counts are 0 because no photos are found without the
    // root.
    ASSERT_FALSE(listed->empty());
    for (const auto& a : *listed) EXPECT_EQ(a.count, 0u);
}

TEST_F(PhotoViews, OriginGivesTheRowOrNotFound) {
    auto row = photos::origin(*s, nid(Still));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->name, "IMG_0001.JPG");
    EXPECT_EQ(row->id, text_id(Still));
    // An id with no row gives the same 404 that a server would send, so callers need no separate
    // case for it.
    auto missing = photos::origin(*s, nid(99));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), api::ApiError::http(404, std::string("not_found")));
}

TEST_F(PhotoViews, PhotoViewWritesEighteenKeysInOrder) {
    auto node = s->local(nid(Still));
    ASSERT_TRUE(node);
    // The two flags are family and trashable. They are set opposite to an own photo, so a view
    // that ignored them would fail below.
    const auto json = PhotoView::of(*node, true, false).to_json();
    std::vector<std::string> keys;
    // The JSON type keeps the order of insertion, so this compares the order of the keys as well
    // as their names.
    for (const auto& item : json.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "id", "name", "mediaType", "size", "takenMs", "captured", "uploadedMs",
                        "motion", "width", "height", "durationMs", "camera", "location", "tone",
                        "blur", "version", "family", "trashable"}));
    EXPECT_EQ(json["id"], text_id(Still));
    EXPECT_EQ(json["takenMs"], 100);
    EXPECT_EQ(json["captured"], true);
    EXPECT_EQ(json["uploadedMs"], 5'000 + Still);
    EXPECT_TRUE(json["motion"].is_null());
    EXPECT_EQ(json["width"], 4032);
    // The place is a pair with the latitude first, not an object with names.
    EXPECT_EQ(json["location"], nlohmann::ordered_json::array({41.5, 29.25}));
    EXPECT_EQ(json["tone"], *placeholder::tone(sample_hash()));
    EXPECT_EQ(json["blur"], true);
    EXPECT_EQ(json["version"], b64::encode(nid(Still + 200)));
    EXPECT_EQ(json["family"], true);
    EXPECT_EQ(json["trashable"], false);

    // A folder-less bare node: every optional key is null, never absent.
    LocalNode bare = make_node(77, Photos, false, media("a.jpg", "image/jpeg", 9));
    bare.current_version.reset();
    bare.created_ms.reset();
    const auto plain = PhotoView::of(bare, false, true).to_json();
    // The size proves that no key was left out; the loop then proves that the empty ones are null.
    EXPECT_EQ(plain.size(), 18u);
    for (const char* key : {"uploadedMs", "motion", "width", "height", "durationMs", "camera",
                            "location", "tone", "version"})
        EXPECT_TRUE(plain[key].is_null()) << key;
}

// blur says only that the hash has bytes, while tone needs a hash that decodes. The three bytes 1,
// 2, 3 therefore give blur without a tone.
TEST(PhotoViewTone, HashCases) {
    struct Case {
        const char* what;
        std::optional<core::Bytes> hash;
        bool tone;
        bool blur;
    };
    const Case cases[] = {
        {"no hash", std::nullopt, false, false},
        {"zero bytes", core::Bytes{}, false, false},
        {"unreadable", core::Bytes{1, 2, 3}, false, true},
        {"a real hash", sample_hash(), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LocalNode node = make_node(9, Photos, false, media("a.jpg", "image/jpeg", 9));
        node.metadata.thumbhash = c.hash;
        const auto v = PhotoView::of(node, false, true);
        EXPECT_EQ(v.tone.has_value(), c.tone);
        EXPECT_EQ(v.blur, c.blur);
        // Tone and picture must agree: a hash that gives one gives the other.
        if (c.hash) {
            EXPECT_EQ(placeholder::data_url(*c.hash).has_value(), c.tone);
        }
    }
}

// The test is a prefix with its slash: "image/" passes and "image" does not. Case matters, and a
// folder or a trashed file is refused whatever its type.
TEST(PhotoIsMedia, Cases) {
    struct Case {
        const char* type;
        bool folder;
        bool trashed;
        bool media;
    };
    const Case cases[] = {
        {"image/jpeg", false, false, true},   {"video/mp4", false, false, true},
        {"Image/jpeg", false, false, false},  {"image", false, false, false},
        {"video", false, false, false},       {"image/", false, false, true},
        {"application/pdf", false, false, false}, {"image/jpeg", true, false, false},
        {"image/jpeg", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        LocalNode node = make_node(9, Photos, c.folder, media("a", c.type, 9), c.trashed);
        // make_node has replaced the type of the folder row. Without this line that row would be
        // refused for its type and would not test the folder rule.
        node.metadata.media_type = c.type;
        EXPECT_EQ(is_media(node), c.media);
    }
}

TEST(Placeholder, ToneRoundsHalvesUpAndClamps) {
    EXPECT_EQ(placeholder::tone_of({0.5, 0.0, 1.0, 1.0}), "#8000ff");
    EXPECT_EQ(placeholder::tone_of({-0.2, 1.3, 0.25, 0.0}), "#00ff40");
    EXPECT_EQ(placeholder::tone(core::Bytes{}), std::nullopt);
    const auto average = core::thumbhash::average_rgba(sample_hash()).value();
    EXPECT_EQ(placeholder::tone(sample_hash()), placeholder::tone_of(average));
}

TEST(Placeholder, DataUrlIsAPngOfTheDecodedHash) {
    const auto hash = sample_hash();
    const auto url = placeholder::data_url(hash);
    ASSERT_TRUE(url);
    const std::string prefix = "data:image/png;base64,";
    ASSERT_TRUE(url->starts_with(prefix));
    const std::string text = url->substr(prefix.size());
    EXPECT_EQ(text.size() % 4, 0u);  // padded
    // Four characters of base64 give at most three bytes, so a buffer as long as the text is large
    // enough. The true length is cut to afterwards.
    core::Bytes png(text.size());
    std::size_t length = 0;
    // With no set of characters to ignore and no end pointer, sodium reports an error unless the
    // whole text is valid, so stray characters at the end would fail here.
    ASSERT_EQ(sodium_base642bin(png.data(), png.size(), text.data(), text.size(), nullptr,
                                &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    png.resize(length);
    const auto picture = render::decode(render::Format::Png, png, render::Limits{});
    ASSERT_TRUE(picture);
    const auto decoded = core::thumbhash::decode(hash).value();
    EXPECT_EQ(picture->picture.width, decoded.width);
    EXPECT_EQ(picture->picture.height, decoded.height);
    EXPECT_EQ(picture->picture.channels, 4);
    EXPECT_EQ(picture->picture.depth, 8);
    // PNG keeps pixels exactly, so the decoded picture must equal the decoded hash byte for byte.
    EXPECT_EQ(core::Bytes(picture->picture.data.begin(), picture->picture.data.end()),
              decoded.rgba);
    EXPECT_EQ(placeholder::data_url(core::Bytes{}), std::nullopt);
    EXPECT_EQ(placeholder::data_url(core::Bytes{1, 2, 3}), std::nullopt);
}

// The cache drops the entry put longest ago, not the one read longest ago.
TEST(Previews, KeepTheLast24InOrderOfPutting) {
    media::Previews cache;
    auto bytes = [](std::uint8_t n) {
        return std::make_shared<const core::Bytes>(core::Bytes{n});
    };
    // The 25th put goes past the limit of 24 and pushes out entry 1.
    for (std::uint8_t n = 1; n <= 25; ++n) cache.put(nid(n), bytes(n));
    EXPECT_EQ(cache.get(nid(1)), nullptr);
    ASSERT_NE(cache.get(nid(2)), nullptr);
    EXPECT_EQ(*cache.get(nid(25)), core::Bytes{25});

    // A held copy outlives its entry; getting does not protect an entry.
    auto held = cache.get(nid(2));
    // The cache holds 2 to 25 here. Entry 2 was read just now and still goes, since only putting
    // sets the order; the shared pointer keeps its bytes alive for the holder.
    cache.put(nid(26), bytes(26));
    EXPECT_EQ(cache.get(nid(2)), nullptr);
    EXPECT_EQ(*held, core::Bytes{2});

    // A re-put moves to the back with the new bytes: 23 others do not evict it.
    cache.put(nid(3), bytes(99));
    // Entry 3 now stands behind 4 to 26. These 23 puts push out exactly those, which leaves 3 as
    // the oldest of 24.
    for (std::uint8_t n = 30; n < 53; ++n) cache.put(nid(n), bytes(n));
    ASSERT_NE(cache.get(nid(3)), nullptr);
    EXPECT_EQ(*cache.get(nid(3)), core::Bytes{99});
    // One more put reaches entry 3, so the put above gave it a new place but no lasting
    // protection.
    cache.put(nid(60), bytes(60));
    EXPECT_EQ(cache.get(nid(3)), nullptr);

    cache.clear();
    EXPECT_EQ(cache.get(nid(60)), nullptr);
}

// Only urls and manifest are required. The addresses and keys may be absent or null, but a value
// of the wrong type fails the whole read, and an unknown key such as "extra" is passed over.
TEST(PreviewAnswer, Reads) {
    struct Case {
        const char* what;
        const char* body;
        bool ok;
    };
    const Case cases[] = {
        {"full",
         R"({"urls":{"preview":"https://p","thumb":"https://t"},"manifest":"bWFu",)"
         R"("previewKey":"cGs","thumbKey":"dGs","share":"c2g","extra":1})",
         true},
        {"small objects absent", R"({"urls":{},"manifest":"bWFu"})", true},
        {"null counts as absent", R"({"urls":{"preview":null},"manifest":"bWFu","previewKey":null})",
         true},
        {"no urls", R"({"manifest":"bWFu"})", false},
        {"no manifest", R"({"urls":{}})", false},
        {"a number for a key", R"({"urls":{},"manifest":"bWFu","previewKey":5})", false},
        {"urls not an object", R"({"urls":"x","manifest":"bWFu"})", false},
        {"not JSON", R"({"urls":)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The string is held in a variable because the reader is given only a view of it.
        const std::string text = c.body;
        auto read = json::read<media::VersionAnswer>(core::view(text));
        EXPECT_EQ(read.has_value(), c.ok);
    }
    // Depends on the full answer staying the first row of the table.
    const std::string full = cases[0].body;
    auto a = json::read<media::VersionAnswer>(core::view(full)).value();
    EXPECT_EQ(a.manifest, "bWFu");
    EXPECT_EQ(a.preview_url, "https://p");
    EXPECT_EQ(a.preview_key, "cGs");
    EXPECT_EQ(a.thumb_url, "https://t");
    EXPECT_EQ(a.thumb_key, "dGs");
    EXPECT_EQ(a.share, "c2g");
}

// An error that came from the server keeps its status and code, so the caller can tell a 403 from
// damage. The other two kinds shown both become the core Verify error, and the text of a message
// is lost on the way.
TEST(PreviewErrors, ServerErrorsPassOthersAreCore) {
    const auto refused = api::ApiError::http(403, std::string("forbidden"));
    EXPECT_EQ(media::api_error(upload::TransferError(refused)), refused);
    const auto integrity = media::api_error(upload::TransferError::Integrity{});
    EXPECT_EQ(integrity, api::ApiError::core(core::Error::Verify));
    EXPECT_EQ(media::api_error(upload::TransferError::Message{"x"}), integrity);
}

TEST_F(PhotoViews, LocalReadsTheOwnDriveWithoutATree) {
    // The null pointer stands for the absent tree, in which case the row comes from the session's
    // own index.
    auto node = media::local(*s, nullptr, nid(Still));
    ASSERT_TRUE(node);
    EXPECT_EQ(node->metadata.name, "IMG_0001.JPG");
    auto missing = media::local(*s, nullptr, nid(99));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), api::ApiError::http(404, std::string("not_found")));
}

// Trip is named by five files but counts two, Still and the PDF. Beach counts none: its clip is a
// companion although the still is not in Beach, so pairs are found across the library and not
// within one album.
TEST_F(PhotoViews, AlbumListCountsCompanionsOutAndLeavesHiddenOut) {
    auto listed = albums::list(*s);
    ASSERT_TRUE(listed);
    std::vector<std::string> names;
    for (const auto& a : *listed) names.push_back(a.name);
    // Newest first; Secret is hidden, Dropped trashed.
    EXPECT_EQ(names, (std::vector<std::string>{"Trip", "Beach"}));
    const auto& trip = (*listed)[0];
    // Still and Clip pair (Clip a companion); Hidden is in a hidden album;
    // Binned is trashed; the PDF is a member that is counted.
    EXPECT_EQ(trip.count, 2u);
    EXPECT_EQ(trip.created_ms, 900);
    // Plain, the chosen cover, is not a member: the newest member is.
    EXPECT_EQ(trip.cover, text_id(Pdf));
    // Tells a cover that was picked by the user from one that the list fell back to; here the
    // choice exists but could not be used.
    EXPECT_FALSE(trip.cover_chosen);
    ASSERT_TRUE(trip.cover_photo);
    EXPECT_EQ(trip.cover_photo->name, "doc.pdf");
    const auto& beach = (*listed)[1];
    EXPECT_EQ(beach.count, 0u);
    // A companion does not serve as a cover either, so an album holding nothing else has none.
    EXPECT_EQ(beach.cover, std::nullopt);
    EXPECT_EQ(beach.cover_photo, std::nullopt);

    std::vector<std::string> keys;
    const auto json = trip.to_json();
    for (const auto& item : json.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "count", "createdMs", "cover",
                                              "coverChosen", "coverPhoto"}));
}

// The members differ from what the count covers: Clip is listed though it is not counted, and the
// PDF is counted though it is not listed. For Trip both numbers happen to be 2; Beach shows the
// difference with a count of 0 and one member.
TEST_F(PhotoViews, AlbumMembersListMediaNewestFirst) {
    auto trip = albums::members(*s, nid(Trip));
    ASSERT_TRUE(trip);
    EXPECT_EQ(trip->first.name, "Trip");
    auto listed = albums::list(*s);
    ASSERT_TRUE(listed);
    // Both calls must describe the album in the same way, count and cover included.
    EXPECT_EQ(trip->first, (*listed)[0]);
    // The PDF is no media; the trashed and the hidden photo are not members.
    EXPECT_EQ(ids_of(trip->second), (std::vector<std::string>{text_id(Still), text_id(Clip)}));
    auto beach = albums::members(*s, nid(Beach));
    ASSERT_TRUE(beach);
    EXPECT_EQ(ids_of(beach->second), (std::vector<std::string>{text_id(Clip)}));

    // A hidden, a trashed and an unknown album give the same answer, so a caller cannot learn from
    // it that a hidden album exists. The braces give the three values one type, which the list in
    // the loop needs.
    for (std::uint8_t missing : {std::uint8_t{Secret}, std::uint8_t{Dropped}, std::uint8_t{99}}) {
        auto r = albums::members(*s, nid(missing));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), api::ApiError::http(404, std::string("not_found")));
    }
}

// Files with one base name and one taken time form a capture. One of them leads and the others are
// companions, whatever their order in the input.
TEST(AlbumCompanions, PairsOneCapture) {
    struct Part {
        std::uint8_t n;
        const char* name;
        const char* type;
        // Goes in as the modified time with no capture time set, so the pairing here works on the
        // fallback taken time.
        std::int64_t taken;
        bool trashed = false;
    };
    struct Case {
        const char* what;
        std::vector<Part> parts;
        // Lists only the parts that give way to a leader. An empty list means that nothing was
        // paired.
        std::vector<std::uint8_t> companions;
    };
    // The rows fix who leads: a still before a video, an edited still (IMG_E1) before the unedited
    // IMG_1, and an ordinary still before a raw one even if the raw has the smaller id. Between
    // two equal stills the smaller id leads, and names match without regard to case.
    const std::vector<Case> cases{
        {"still and video", {{1, "IMG_1.JPG", "image/jpeg", 5}, {2, "IMG_1.MOV", "video/quicktime", 5}}, {2}},
        {"other taken times", {{1, "IMG_1.JPG", "image/jpeg", 5}, {2, "IMG_1.MOV", "video/quicktime", 6}}, {}},
        {"a trashed still keeps its video a companion",
         {{1, "IMG_1.JPG", "image/jpeg", 5, true}, {2, "IMG_1.MOV", "video/quicktime", 5}},
         {2}},
        {"edited before unedited",
         {{1, "IMG_1.JPG", "image/jpeg", 5}, {2, "IMG_E1.JPG", "image/jpeg", 5}},
         {1}},
        {"two stills: the smaller id leads",
         {{2, "img_1.jpg", "image/jpeg", 5}, {1, "IMG_1.HEIC", "image/heic", 5}},
         {2}},
        {"a raw after its still",
         {{1, "IMG_1.DNG", "image/x-adobe-dng", 5}, {2, "IMG_1.JPG", "image/jpeg", 5}},
         {1}},
        {"a live PDF takes no part",
         {{1, "IMG_1.pdf", "application/pdf", 5}, {2, "IMG_1.JPG", "image/jpeg", 5}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<LocalNode> nodes;
        for (const auto& p : c.parts)
            nodes.push_back(make_node(p.n, Photos, false, media(p.name, p.type, p.taken), p.trashed));
        // The result is a set, so the comparison does not depend on the order in which the pairs
        // are found.
        albums::Companions want;
        for (auto n : c.companions) want.insert(nid(n));
        EXPECT_EQ(albums::companions(nodes), want);
    }
}

}  // namespace
}  // namespace ridez_desktop::photos::photos_test_unit
