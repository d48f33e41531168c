/*
 * Pins down how photo library assets turn into backup items: the key that names an item, the file
 * name it gets, the facts it carries, and how shared copies fold into the user's own assets. Small
 * builders make assets in memory, so no real photo library is read. The naming and item tests send
 * them through seen(), which yields items in asset order and, within an asset, in resource order;
 * the checks index by position and rely on that. The sharing tests run shared_owners() and
 * fold_shared() over the same list, so the copy-to-owner map and the folded result can be
 * compared.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backup/library.hpp"

namespace library_test_unit {

using namespace ridez_desktop::backup::library;
using photokit::Part;
using photokit::Resource;

// Sets the id and resources and nothing else; a test that needs dates, flags or albums assigns
// them afterwards.
Asset asset_of(std::string id, std::vector<Resource> resources) {
    Asset a;
    a.id = std::move(id);
    a.resources = std::move(resources);
    return a;
}

// Goes through seen() with a single asset, so a name is checked with its sibling resources
// present, which the naming of edits depends on.
std::vector<std::string> names_of(const Asset& a) {
    std::vector<std::string> out;
    for (const auto& s : seen({a})) out.push_back(s.name);
    return out;
}

// Identifiers may hold colons themselves, so the slot word is what follows the last one:
// "apple:A:B:editedPhoto" splits into "A:B" and editedPhoto. An empty identifier is accepted,
// while an unknown or differently cased slot word, or another prefix, gives nullopt.
TEST(LibraryKeys, AKeyIsReadAtItsLastColon) {
    using P = std::optional<std::pair<std::string, Slot>>;
    const std::vector<std::pair<std::string, P>> cases{
        {"apple:AB:photo", P{{"AB", Slot::Photo}}},
        {"apple:A:B:editedPhoto", P{{"A:B", Slot::EditedPhoto}}},
        {"apple:6F1D-22/L0/001:pairedVideo", P{{"6F1D-22/L0/001", Slot::PairedVideo}}},
        {"apple::video", P{{"", Slot::Video}}},
        {"apple:AB:thumb", std::nullopt},
        {"apple:AB", std::nullopt},
        {"folder:/x:photo", std::nullopt},
        {"apple:AB:Photo", std::nullopt},
        // Only the last colon is tried.
        {"apple:AB:photo:x", std::nullopt},
    };
    for (const auto& [key, want] : cases) EXPECT_EQ(parse_key(key), want) << key;
    EXPECT_EQ(key_of("A:B", Slot::EditedPairedVideo), "apple:A:B:editedPairedVideo");
    // The identifier is not escaped in the key; the round trip works because slot words contain no
    // colon. The extra parentheses keep the macro from splitting its argument at the commas inside
    // the braces.
    EXPECT_EQ(parse_key(key_of("A:B", Slot::AlternatePhoto)), (P{{"A:B", Slot::AlternatePhoto}}));
}

TEST(LibraryKeys, SlotWordsAreExact) {
    EXPECT_EQ(from_word("editedPairedVideo"), Slot::EditedPairedVideo);
    EXPECT_EQ(static_cast<int>(*from_word("editedPairedVideo")), 6);
    EXPECT_EQ(from_word("EditedPhoto"), std::nullopt);
    // Walks the slots by number, 0 to 6, so a slot added after editedPairedVideo is covered once
    // this bound is raised.
    for (int i = 0; i <= 6; ++i) EXPECT_EQ(from_word(word(static_cast<Slot>(i))), static_cast<Slot>(i));
    EXPECT_EQ(access_text(Access::NotDetermined), "notDetermined");
    EXPECT_EQ(access_text(Access::Full), "full");
}

// An edit drops its own stem and takes the main resource's stem with an E worked in, but keeps its
// own extension in the letter case of the main one. With IMG_1234.HEIC as main,
// FullSizeRender.jpeg becomes IMG_E1234.JPEG; with img_0001.jpg, FullSizeRender.heic becomes
// img_E0001.heic.
TEST(LibraryNames, EditedAndCompanionFilesTakeTheMainStem) {
    struct Case {
        std::vector<Resource> resources;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases{
        {{{1, "IMG_1234.HEIC", Part::Photo}, {1, "IMG_1234.MOV", Part::PairedVideo},
          {1, "FullSizeRender.jpeg", Part::EditedPhoto}, {1, "FullSizeRender.mov", Part::EditedPairedVideo}},
         {"IMG_1234.HEIC", "IMG_1234.MOV", "IMG_E1234.JPEG", "IMG_E1234.MOV"}},
        {{{1, "IMG_0001.JPG", Part::Photo}, {1, "FullSizeRender.heic", Part::EditedPhoto}},
         {"IMG_0001.JPG", "IMG_E0001.HEIC"}},
        {{{1, "img_0001.jpg", Part::Photo}, {1, "FullSizeRender.heic", Part::EditedPhoto}},
         {"img_0001.jpg", "img_E0001.heic"}},
        {{{1, "clip.mov", Part::Video}, {1, "FullSizeRender.mov", Part::EditedVideo}},
         {"clip.mov", "clip_E.mov"}},
        {{{1, "DSC01234.ARW", Part::AlternatePhoto}, {1, "DSC01234.JPG", Part::Photo}},
         {"DSC01234.ARW", "DSC01234.JPG"}},
        // Without an extension of its own a file takes the main one's.
        {{{1, "IMG_7.PNG", Part::Photo}, {1, "render", Part::EditedPhoto}}, {"IMG_7.PNG", "IMG_E7.PNG"}},
        // ".hidden" is all stem: no extension to take.
        {{{1, ".hidden", Part::Photo}, {1, "edit", Part::EditedPhoto}}, {".hidden", ".hidden_E"}},
        // Without a photo or video, the first resource is the main one.
        {{{1, "RAW_5.DNG", Part::AlternatePhoto}, {1, "x.jpg", Part::EditedPhoto}},
         {"RAW_5.DNG", "RAW_E5.JPG"}},
    };
    for (const auto& c : cases) EXPECT_EQ(names_of(asset_of("ID", c.resources)), c.want);
}

// The E goes in after the underscore when the stem is letters, one underscore, then digits.
// Anything else gets "_E" at the end: no underscore, a second underscore, or nothing on one side
// of it. Letters and digits beyond ASCII count too, as the last case shows.
TEST(LibraryNames, EditedStems) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"IMG_1234", "IMG_E1234"}, {"DSC01234", "DSC01234_E"}, {"IMG_1234_2", "IMG_1234_2_E"},
        {"_1234", "_1234_E"},      {"IMG_", "IMG__E"},         {"Ünï_١٢٣", "Ünï_E١٢٣"},
    };
    for (const auto& [stem, want] : cases) EXPECT_EQ(edited(stem), want) << stem;
}

// With an empty file name, the name is a prefix plus the identifier's letters and digits, cut to
// twelve. "ab-CD/12:34-5678-9xyz" gives abCD12345678 and loses "9xyz"; "--x--" leaves just "x",
// with no padding. No extension is added.
TEST(LibraryNames, ANameThatCannotBeFittedIsMadeFromTheIdentifier) {
    const Asset photo = asset_of("ab-CD/12:34-5678-9xyz", {{1, "", Part::Photo}});
    EXPECT_EQ(name(photo.resources[0], photo), "IMG_abCD12345678");
    const Asset video = asset_of("--x--", {{1, "", Part::Video}});
    EXPECT_EQ(name(video.resources[0], video), "VID_x");
}

TEST(LibrarySeen, ALivePhotoGivesTwoItemsPairedByMotion) {
    Asset a = asset_of("L", {{10, "IMG_1.HEIC", Part::Photo}, {20, "IMG_1.MOV", Part::PairedVideo},
                             {std::nullopt, "FullSizeRender.heic", Part::EditedPhoto},
                             {40, "FullSizeRender.mov", Part::EditedPairedVideo}});
    // The two times differ so that the checks below can tell which one a field was taken from.
    a.created_ms = 1'000;
    a.modified_ms = 5'000;
    a.location = photokit::Location{1.5, 2.5};
    a.width = 4032;
    a.albums = {"apple:T1"};
    const auto items = seen({a});
    // Has to be an ASSERT: the lines below index into items, and a shorter list would be read out
    // of range.
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].key, "apple:L:photo");
    EXPECT_EQ(items[1].key, "apple:L:pairedVideo");
    EXPECT_EQ(items[2].key, "apple:L:editedPhoto");
    std::vector<std::optional<std::uint32_t>> motion;
    for (const auto& s : items) motion.push_back(s.facts->motion);
    // Motion gives the role within a live photo, 1 for the still and 2 for its clip. It is not a
    // pair number, since the original pair and the edited pair both carry 1 and 2.
    EXPECT_EQ(motion, (std::vector<std::optional<std::uint32_t>>{1, 2, 1, 2}));
    EXPECT_FALSE(items[0].video);
    EXPECT_TRUE(items[1].video);
    EXPECT_EQ(items[1].facts->duration_ms, std::nullopt);
    // A resource of unknown size is reported as 0, not left out.
    EXPECT_EQ(items[2].size, 0u);
    // Unedited items are stamped with the creation, edited ones with the change.
    EXPECT_EQ(items[0].stamp, 1'000);
    EXPECT_EQ(items[2].stamp, 5'000);
    // The taken time stays at the creation even for an edit, unlike the stamp.
    EXPECT_EQ(items[2].taken_ms, 1'000);
    const auto& f = *items[0].facts;
    EXPECT_EQ(f.captured_ms, 1'000);
    EXPECT_EQ(f.modified_ms, 5'000);
    EXPECT_EQ(f.width, 4032u);
    EXPECT_EQ(f.height, std::nullopt);
    EXPECT_EQ(f.location, (kovra_ridez_core::meta::Location{1.5, 2.5}));
    EXPECT_EQ(f.camera, std::nullopt);
    // Albums travel on the item itself; the copy inside the facts stays empty.
    EXPECT_TRUE(f.albums.empty());
    EXPECT_EQ(items[0].albums, (std::vector<std::string>{"apple:T1"}));
    EXPECT_EQ(items[0].content_id, std::nullopt);
}

TEST(LibrarySeen, VideosCarryTheirDurationAndHiddenAssetsTheMarker) {
    Asset v = asset_of("V", {{9, "clip.mov", Part::Video}});
    v.video = true;
    v.duration_ms = 2'500;
    v.hidden = true;
    v.albums = {"apple:1", "apple:2"};
    Asset bare = asset_of("B", {{1, "b.jpg", Part::Photo}});
    // The asset without resources yields no item, so items[1] belongs to "B".
    const auto items = seen({v, asset_of("EMPTY", {}), bare});
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].facts->duration_ms, 2'500u);
    EXPECT_EQ(items[0].facts->motion, std::nullopt);
    // The hidden marker is added as one more album, after the asset's own.
    EXPECT_EQ(items[0].albums, (std::vector<std::string>{"apple:1", "apple:2", "apple:hidden"}));
    // Neither time: zero stamps, no dates in the facts.
    EXPECT_EQ(items[1].stamp, 0);
    EXPECT_EQ(items[1].taken_ms, 0);
    EXPECT_EQ(items[1].facts->captured_ms, std::nullopt);
    EXPECT_EQ(items[1].facts->modified_ms, std::nullopt);
}

// The resource part follows the video flag, so the two agree whichever one the matching looks at.
Asset dated(std::string id, std::int64_t ms, bool shared = false, bool video = false,
            std::vector<std::string> albums = {}) {
    Asset a = asset_of(std::move(id), {{1, "x.jpg", video ? Part::Video : Part::Photo}});
    a.created_ms = ms;
    a.shared = shared;
    a.video = video;
    a.albums = std::move(albums);
    return a;
}

std::vector<std::string> ids_of(const std::vector<Asset>& list) {
    std::vector<std::string> out;
    for (const auto& a : list) out.push_back(a.id);
    return out;
}

// A shared copy belongs to the first own asset in the list with the same whole second and the same
// kind. COPY at 10'999 and OWN1 at 10'100 both fall in second 10, so they match although almost a
// second apart; OWN2 also fits but comes later.
TEST(LibraryShared, CopiesOfTheSameSecondFoldIntoTheFirstOwnPhoto) {
    const std::vector<Asset> list{
        dated("OWN1", 10'100, false, false, {"apple:A"}),
        dated("OWN2", 10'900),
        dated("OWNV", 10'500, false, true),
        dated("COPY", 10'999, true, false, {"apple:S", "apple:A"}),
        dated("COPY2", 10'000, true, false, {"apple:S"}),
        dated("VCOPY", 10'200, true, true, {"apple:S"}),
        dated("PCOPY", 10'300, true, true, {"apple:S"}),  // video copy of the video
        dated("LONE", 99'000, true, false, {"apple:S"}),
        dated("NEG", -1, false),
        dated("NEGCOPY", -999, true),
    };
    const auto owners = shared_owners(list);
    // LONE has no own asset in its second and so is absent from the map. Times before 1970 match
    // as well: -1 and -999 share a second.
    EXPECT_EQ(owners, (std::map<std::string, std::string>{{"COPY", "OWN1"},
                                                           {"COPY2", "OWN1"},
                                                           {"VCOPY", "OWNV"},
                                                           {"PCOPY", "OWNV"},
                                                           {"NEGCOPY", "NEG"}}));

    const auto kept = fold_shared(list, true);
    EXPECT_EQ(ids_of(kept), (std::vector<std::string>{"OWN1", "OWN2", "OWNV", "LONE", "NEG"}));
    // The owner keeps its albums first and gains those of its copies without repeats: "apple:A"
    // plus {"apple:S", "apple:A"} and {"apple:S"} gives A, S.
    EXPECT_EQ(kept[0].albums, (std::vector<std::string>{"apple:A", "apple:S"}));
    EXPECT_EQ(kept[2].albums, (std::vector<std::string>{"apple:S"}));
    EXPECT_TRUE(kept[1].albums.empty());

    // With false, shared assets go altogether, LONE included, and their albums are not passed on
    // to the owner.
    const auto dropped = fold_shared(list, false);
    EXPECT_EQ(ids_of(dropped), (std::vector<std::string>{"OWN1", "OWN2", "OWNV", "NEG"}));
    EXPECT_EQ(dropped[0].albums, (std::vector<std::string>{"apple:A"}));
}

TEST(LibraryShared, APhotoAndAVideoOfOneSecondNeverMatchAndUndatedCopiesStay) {
    Asset undated = dated("U", 0, true);
    // dated() always sets a time, and 0 would count as a real one, so the date has to be cleared
    // by hand.
    undated.created_ms.reset();
    const std::vector<Asset> list{dated("P", 5'000), dated("VC", 5'000, true, true), undated};
    EXPECT_TRUE(shared_owners(list).empty());
    EXPECT_EQ(ids_of(fold_shared(list, true)), (std::vector<std::string>{"P", "VC", "U"}));
}

}  // namespace library_test_unit
