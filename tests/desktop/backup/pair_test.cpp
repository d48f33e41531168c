/*
 * Pins the rules by which files of one shot are recognised from their names, times and content
 * ids. without_edit and base reduce a name to what its variants share, lower folds case, and rank
 * says which variant leads. pair() works in place on a vector of parts, rewriting taken_ms and
 * setting motion, so the group tests build a vector, call pair once and read the same vector back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backup/pair.hpp"

namespace pair_test_unit {

using namespace ridez_desktop::backup::pair;

// Markers come off only in exact forms. "~12" goes, but "~1", "~02" and "~1234" stay, as does a
// "~2" or "-edited" with nothing before it, while a lone "_E" leaves an empty string. An E before
// the number goes only if digits run to the end: "IMG_E1234" becomes "IMG_1234" but "IMG_E12a"
// stays. Digits of other scripts count too.
TEST(PairNames, EditMarkersComeOff) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"IMG_1234-Edited", "IMG_1234"}, {"IMG_1234_edited", "IMG_1234"}, {"a-edited", "a"},
        {"-edited", "-edited"},          {"IMG_1234~12", "IMG_1234"},     {"IMG_1234~1234", "IMG_1234~1234"},
        {"IMG_1234~1", "IMG_1234~1"},    {"IMG_1234~02", "IMG_1234~02"},  {"~2", "~2"},
        {"IMG_1234_e", "IMG_1234_e"},    {"IMG_1234_E", "IMG_1234"},      {"_E", ""},
        {"IMG_E", "IMG"},                {"IMG_E1234", "IMG_1234"},       {"IMG_E12a", "IMG_E12a"},
        {"IMG_Edit", "IMG_Edit"},        {"IMG_E١٢", "IMG_١٢"},           {"A_B_E12", "A_B_E12"},
        {"holiday", "holiday"},
    };
    for (const auto& [stem, want] : cases) EXPECT_EQ(without_edit(stem), want) << stem;
}

TEST(PairNames, BasesKeepCaseAndShortenOnlyTheCamerasOwnWords) {
    // The camera words are dropped only after a nine-digit time: with eight digits ".MP" stays.
    // Unknown words such as NIGHT, or RAW-1 with a single digit, stay as well. A leading dot does
    // not start an extension, so ".hidden" is kept whole.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Holiday-edited.JPG", "Holiday"},
        {"ABCDEFGHIJKLMNOPQRSTUV.jpg", "ABCDEFGHIJKLMNOPQRSTUV"},
        {"PXL_20240101_123456789.MP.jpg", "PXL_20240101_123456789"},
        {"PXL_20240101_123456789.RAW-01.COVER.jpg", "PXL_20240101_123456789"},
        {"PXL_20240101_123456789.ORIGINAL.dng", "PXL_20240101_123456789"},
        {"PXL_20240101_123456789.NIGHT.jpg", "PXL_20240101_123456789.NIGHT"},
        {"PXL_20240101_123456789.RAW-1.jpg", "PXL_20240101_123456789.RAW-1"},
        {"PXL_20240101_123456789.MP.COVER.mp4", "PXL_20240101_123456789"},
        {"PXL_20240101_12345678.MP.jpg", "PXL_20240101_12345678.MP"},
        {".hidden", ".hidden"},
        {"noext", "noext"},
        {"IMG_E7.HEIC", "IMG_7"},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(base(name), want) << name;
}

TEST(PairNames, Ranks) {
    // The lowest rank leads. An edited still gets 0, a plain still 1, a raw file 2, an edited
    // video 3 and a plain video 4. The edit mark wins over the raw extension, so "IMG_E1.DNG" is 0
    // and not 2.
    const std::vector<std::tuple<std::string, bool, unsigned>> cases{
        {"IMG_1.JPG", false, 1}, {"IMG_1.DNG", false, 2}, {"IMG_E1.JPG", false, 0},
        {"clip.MOV", true, 4},   {"clip_E.MOV", true, 3}, {"noext", false, 1},
        {"IMG_E1.DNG", false, 0}, {"x.Cr3", false, 2},
    };
    for (const auto& [name, video, want] : cases) EXPECT_EQ(rank(name, video), want) << name;
}

Part part(std::string name, std::optional<std::int64_t> taken, std::string folder = "/f", bool video = false,
          std::optional<std::string> content = std::nullopt, bool motion_photo = false) {
    // The values are positional, so a change in the order of Part's fields has to be followed
    // here.
    return {taken, std::move(folder), std::move(name), std::move(content), std::nullopt, video, motion_photo};
}

std::vector<std::optional<std::int64_t>> times(const std::vector<Part>& parts) {
    std::vector<std::optional<std::int64_t>> out;
    for (const auto& p : parts) out.push_back(p.taken_ms);
    return out;
}

TEST(PairGroups, TheEditedCopyLeadsItsGroupWithinTwoSeconds) {
    // The edited copy at 12'000 leads. "IMG_1.JPG" is exactly 2'000 away and still joins;
    // "img_1.heic" is 3'000 away and keeps its time. A part without a time gets none, and the one
    // in "/other" stays apart although its name and time would fit.
    std::vector<Part> parts{part("IMG_1.JPG", 10'000), part("IMG_1.DNG", 11'500), part("IMG_E1.JPG", 12'000),
                            part("img_1.heic", 15'000), part("IMG_1.PNG", std::nullopt),
                            part("IMG_1.JPG", 11'000, "/other")};
    pair(parts);
    EXPECT_EQ(times(parts), (std::vector<std::optional<std::int64_t>>{12'000, 12'000, 12'000, 15'000,
                                                                       std::nullopt, 11'000}));
}

TEST(PairGroups, EqualRanksLeadByNameThenByOrder) {
    // The window is measured from the leader, not from the nearest neighbour. "B.JPG" at 2'500
    // leads and takes "b.png", 500 away. "b.jpg" at 100 is within 1'900 of "b.png" but 2'400 from
    // the leader, so it keeps its own time. Names that differ only in case share a group.
    std::vector<Part> parts{part("b.jpg", 100), part("B.JPG", 2'500), part("b.png", 2'000)};
    pair(parts);
    // "B.JPG" sorts before "b.jpg" and "b.png" byte by byte.
    EXPECT_EQ(times(parts), (std::vector<std::optional<std::int64_t>>{100, 2'500, 2'500}));
    // A part alone in its group keeps its time, and a group in which no part has a time is given
    // none.
    std::vector<Part> alone{part("solo.jpg", 5)}, none{part("a.jpg", std::nullopt), part("a.dng", std::nullopt)};
    pair(alone);
    pair(none);
    EXPECT_EQ(times(alone), (std::vector<std::optional<std::int64_t>>{5}));
    EXPECT_EQ(times(none), (std::vector<std::optional<std::int64_t>>{std::nullopt, std::nullopt}));
}

TEST(PairLive, AStillAndItsVideoInOneFolderArePaired) {
    std::vector<Part> parts{
        part("IMG_1.HEIC", 5'000, "/a", false, "CID"),
        part("IMG_1.MOV", 9'000, "/a", true, "CID"),
        part("IMG_1.MOV", 9'000, "/b", true, "CID"),  // another folder: no pair
        part("moving.jpg", 1, "/a", false, std::nullopt, true),
        part("other.jpg", 7'000, "/a", false, "CID"),  // the first still keeps the pair
        part("late.mov", std::nullopt, "/a", true, "CID2"),
        part("motion.jpg", 3, "/a", false, "CID2", true),
    };
    pair(parts);
    std::vector<std::optional<std::uint32_t>> motion;
    for (const auto& p : parts) motion.push_back(p.motion);
    // These numbers are roles, not positions: 1 is a still with a video, 2 is the video of a
    // still, 3 is a motion photo standing alone. "motion.jpg" is flagged as a motion photo too,
    // but having a video makes it 1.
    EXPECT_EQ(motion, (std::vector<std::optional<std::uint32_t>>{1, 2, std::nullopt, 3, std::nullopt, 2, 1}));
    // The video was 4'000 later than its still, beyond the two-second window, so its new time
    // comes from the live pair and not from the name group.
    EXPECT_EQ(parts[1].taken_ms, 5'000);
    EXPECT_EQ(parts[2].taken_ms, 9'000);
    // The video had no time of its own and takes the still's.
    EXPECT_EQ(parts[5].taken_ms, 3);
}

TEST(PairLive, AStillWithoutTimeLeavesItsVideosTime) {
    // The three names differ, so only the folder and the content id tie them together. Both videos
    // are marked as belonging to the one still, and having no time to pass on, it must not erase
    // their 4 and 8.
    std::vector<Part> parts{part("a.heic", std::nullopt, "/a", false, "C"), part("b.mov", 4, "/a", true, "C"),
                            part("c.mov", 8, "/a", true, "C")};
    pair(parts);
    EXPECT_EQ(parts[0].motion, 1u);
    EXPECT_EQ(parts[1].motion, 2u);
    EXPECT_EQ(parts[2].motion, 2u);
    EXPECT_EQ(times(parts), (std::vector<std::optional<std::int64_t>>{std::nullopt, 4, 8}));
}

// The album views pair by these too: whole names with their extensions.
TEST(PairNames, BasesOfWholeNames) {
    // Only the last extension comes off, so "IMG_1234.tar.gz" keeps ".tar". The edit word is
    // matched in capitals too, and a run of camera words such as ".RAW-01.MP.COVER" goes as a
    // whole.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"IMG_1234.JPG", "IMG_1234"},         {"IMG_1234.MOV", "IMG_1234"},
        {"IMG_1234.tar.gz", "IMG_1234.tar"},  {"IMG_1234-edited.jpg", "IMG_1234"},
        {"IMG_1234_EDITED.jpg", "IMG_1234"},  {"IMG_1234~2.jpg", "IMG_1234"},
        {"IMG_1234~1234.jpg", "IMG_1234~1234"}, {"IMG_1234_E.jpg", "IMG_1234"},
        {"IMG_E1234.jpg", "IMG_1234"},        {"IMG_E.jpg", "IMG"},
        {"PXL_20240102_123456789.dng", "PXL_20240102_123456789"},
        {"PXL_20240102_123456789.RAW-01.MP.COVER.jpg", "PXL_20240102_123456789"},
        {"PXL_20240102_123456789.OTHER.jpg", "PXL_20240102_123456789.OTHER"},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(base(name), want) << name;
}

// Plain ASCII takes a shorter way than other text; both lower the same way.
TEST(PairNames, LowerCaseOfAsciiAndOtherText) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"IMG_1234.JPG", "img_1234.jpg"},
        {"A-Z [@`{] 0~9", "a-z [@`{] 0~9"},
        {"\x7f\x01X", "\x7f\x01x"},
        {"\xc3\x84" "BC", "\xc3\xa4" "bc"},  // "ÄBC"
        {"\xc4\xb0STANBUL", "i\xcc\x87stanbul"},  // a dotted capital I keeps its dot
        {"", ""},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(lower(text), want) << text;
}

}  // namespace pair_test_unit
