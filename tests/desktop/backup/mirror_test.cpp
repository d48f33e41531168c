/*
 * Checks how the mirror turns the album keys of backed-up entries into target albums, which ledger
 * entries it considers, and how it remembers the albums that keys resolved to. Folder keys are
 * derived from a device id, so the tests share one fixed id and build most expected keys with
 * folder_key itself; one digest is written out, which pins the format. The rules are laid out as
 * tables whose text is printed when a case fails.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "backup/mirror.hpp"
#include "backup/walk.hpp"
#include "cloud/cloud.hpp"
#include "i18n/i18n.hpp"

namespace mirror_test_unit {

using namespace ridez_desktop::backup;
namespace fs = std::filesystem;

// The written-out digest below depends on these exact bytes, and `trips` is computed from them
// during static initialisation, so this constant has to stay above `trips`.
const kovra_ridez_core::Bytes device{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

TEST(MirrorFolderKeys, ASubfolderFoundByTheWalkKeysItsAlbumByThisDevice) {
    // The process id keeps runs at the same time apart, and the remove_all that follows clears
    // what an earlier run with the same id may have left.
    const auto root = fs::temp_directory_path() / ("mirror_test_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "Trips" / "2023");
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // walk starts.
    std::ofstream(root / "Trips" / "2023" / "x.jpg") << "x";
    ridez_desktop::cloud::SystemCloud cloud;
    const auto found = walk::walk(root, true, cloud);
    // The tree goes before the first assertion, so a failed ASSERT, which returns at once, leaves
    // nothing behind.
    fs::remove_all(root);
    ASSERT_EQ(found.size(), 1u);
    ASSERT_EQ(found[0].album, "Trips/2023");
    // SHA-256 of the device id's bytes followed by the text, worked out apart.
    EXPECT_EQ(mirror::folder_key(device, *found[0].album),
              "folder:3669ca2e79542d6c16d5e2da7f85f8b537254c467676d707225acf354dce2737");
    kovra_ridez_core::Bytes other = device;
    // The first byte goes from 1 to 0 and the rest stays, so one differing byte is enough for
    // "Trips/2023" on two devices to get two keys.
    other[0] = 0;
    EXPECT_NE(mirror::folder_key(other, "Trips/2023"), mirror::folder_key(device, "Trips/2023"));
}


Settings with(bool subfolders, bool library_albums) {
    Settings s;
    s.subfolder_albums = subfolders;
    s.library_albums = library_albums;
    return s;
}

// The key is the same for each case, because the tests using this helper vary only the albums.
ledger::Entry in_albums(std::vector<std::string> albums) {
    ledger::Entry e;
    e.key = "apple:X:photo";
    e.albums = std::move(albums);
    return e;
}

// Answers the title lookup that wanted() is given. It takes the whole key with its "apple:"
// prefix, and a key it does not know, such as "apple:A2", has no title.
std::optional<std::string> titles(std::string_view key) {
    if (key == "apple:A1") return "Summer";
    if (key == "apple:A:B") return "Colons";
    return std::nullopt;
}

const std::string trips = mirror::folder_key(device, "Trips/2023");

TEST(MirrorWanted, EachSourceKindBySettings) {
    using T = std::vector<mirror::Target>;
    // The third value marks the target as hidden. This target is expected even when both settings
    // are off.
    const mirror::Target gizli{"apple:hidden", "Gizli", true};
    struct Case {
        const char* what;
        std::vector<std::string> albums;
        Settings settings;
        T want;
    } cases[] = {
        {"the hidden album whatever the settings", {"apple:hidden"}, with(false, false), {gizli}},
        {"library albums off: nothing", {"apple:A1"}, with(true, false), {}},
        {"a library album without a title: nothing", {"apple:A2"}, with(false, true), {}},
        {"a library album with its title", {"apple:A1"}, with(false, true),
         {{"apple:A1", "Summer", false}}},
        {"an album id holding ':' stays whole", {"apple:A:B"}, with(false, true),
         {{"apple:A:B", "Colons", false}}},
        {"subfolder albums off: nothing", {"folder:Trips/2023"}, with(false, true), {}},
        {"a subfolder is named by its last part, keyed by this device",
         {"folder:Trips/2023"}, with(true, false), {{trips, "2023", false}}},
        {"a subfolder without '/' is its own name", {"folder:Trips"}, with(true, false),
         {{mirror::folder_key(device, "Trips"), "Trips", false}}},
        {"a key of no known kind: nothing", {"elsewhere:1"}, with(true, true), {}},
        {"the entry's order, skipped ones left out",
         {"folder:Trips/2023", "apple:A2", "apple:hidden", "apple:A1"}, with(true, true),
         {{trips, "2023", false}, gizli, {"apple:A1", "Summer", false}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mirror::wanted(in_albums(c.albums), c.settings, device, titles), c.want) << c.what;
}

TEST(MirrorWanted, TheHiddenAlbumIsGizliInBothLanguages) {
    // The language is shared by the whole process, so it is read first and set back at the end for
    // the tests that run later.
    const auto before = ridez_desktop::i18n::current();
    for (auto lang : {ridez_desktop::i18n::Lang::Turkish, ridez_desktop::i18n::Lang::English}) {
        ridez_desktop::i18n::set(lang);
        const auto got = mirror::wanted(in_albums({"apple:hidden"}), Settings{}, device, titles);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].name, "Gizli");
        EXPECT_TRUE(got[0].hidden);
    }
    ridez_desktop::i18n::set(before);
}

TEST(MirrorTakingPart, SettledEntriesWithNodeAndAlbumsOfAChosenSource) {
    const kovra_ridez_core::Id node{1};
    // With with_node false the node stays unset, which is how an entry without an uploaded node is
    // built.
    auto entry = [&](std::string key, ledger::State state, bool with_node,
                     std::vector<std::string> albums) {
        ledger::Entry e;
        e.key = std::move(key);
        e.state = state;
        if (with_node) e.node = node;
        e.albums = std::move(albums);
        return e;
    };
    // Sources act as key prefixes: "folder:/home/a/Pictures/x.jpg" begins with the first one,
    // while "folder:/home/a/Old/x.jpg" begins with neither and is left out although it is settled.
    const std::vector<std::string> sources{"folder:/home/a/Pictures/", "apple:"};
    struct Case {
        const char* what;
        ledger::Entry entry;
        bool takes_part;
    } cases[] = {
        {"done with node and albums", entry("apple:1:photo", ledger::State::Done, true, {"apple:A"}), true},
        {"a duplicate of a chosen folder",
         entry("folder:/home/a/Pictures/x.jpg", ledger::State::Duplicate, true, {"folder:x"}), true},
        {"done without albums", entry("apple:2:photo", ledger::State::Done, true, {}), false},
        {"queued", entry("apple:3:photo", ledger::State::Queued, true, {"apple:A"}), false},
        {"failed", entry("apple:4:photo", ledger::State::Failed, true, {"apple:A"}), false},
        {"done without a node", entry("apple:5:photo", ledger::State::Done, false, {"apple:A"}), false},
        {"a duplicate of a folder no longer chosen",
         entry("folder:/home/a/Old/x.jpg", ledger::State::Duplicate, true, {"folder:x"}), false},
    };
    ledger::Ledger ledger;
    std::vector<std::string> want;
    // Each case is judged alone by takes_part and also put in the ledger, so the filter over the
    // whole ledger is held to the same answers.
    for (const auto& c : cases) {
        EXPECT_EQ(mirror::takes_part(c.entry, sources), c.takes_part) << c.what;
        ledger.put(c.entry);
        if (c.takes_part) want.push_back(c.entry.key);
    }
    // Only the expected keys are sorted, so taking_part itself has to return entries in ascending
    // key order.
    std::sort(want.begin(), want.end());
    std::vector<std::string> got;
    for (const auto& e : mirror::taking_part(ledger, sources)) got.push_back(e.key);
    EXPECT_EQ(got, want);
}

// find() has two levels of optional. An empty outer one means the key was never remembered; a
// filled outer one with an empty inner one means it was remembered as trashed.
TEST(MirrorResolved, RemembersAlbumsAndTrashedOnesUntilCleared) {
    mirror::Resolved resolved;
    const kovra_ridez_core::Id album{7};
    EXPECT_EQ(resolved.find("apple:A"), std::nullopt);
    resolved.remember("apple:A", album);
    resolved.remember("apple:hidden", std::nullopt);
    EXPECT_EQ(resolved.find("apple:A"), std::optional<std::optional<kovra_ridez_core::Id>>(album));
    const auto trashed = resolved.find("apple:hidden");
    // The outer level is asserted before it is dereferenced, and the next line then checks that
    // the inner one is empty.
    ASSERT_TRUE(trashed);
    EXPECT_EQ(*trashed, std::nullopt);
    resolved.clear();
    EXPECT_EQ(resolved.find("apple:A"), std::nullopt);
    EXPECT_EQ(resolved.find("apple:hidden"), std::nullopt);
}

}  // namespace mirror_test_unit
