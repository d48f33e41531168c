// Folder changes made in the drive reach the local folder of a pair through
// the engine's own passes against the test server.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "desktop/support/folder_trash.hpp"
#include "fixture.hpp"
#include "sync_fixture.hpp"
#include "syncfolder/engine.hpp"
#include "syncfolder/store.hpp"

namespace integration::sync_apply_remote_test_unit {

namespace {

namespace fs = std::filesystem;
namespace sf = ridez_desktop::syncfolder;

using sync_fixture::made;
using sync_fixture::names_in;

class SyncRemoteStructure : public sync_fixture::SyncDrive {};

}  // namespace

// Two settles in one test, because the second can only follow a rename or a trashing of folders
// that the first has already brought here.
TEST_F(SyncRemoteStructure, DriveFoldersMadeRenamedAndTrashedThereFollowHere) {
    const core::Id pair_root = made(session->create_folder(root, "Pair"));
    const core::Id alpha = made(session->create_folder(pair_root, "Alpha"));
    made(session->create_folder(alpha, "inner"));
    const core::Id beta = made(session->create_folder(pair_root, "Beta"));

    const fs::path local = files.path / "kovra Ridez";
    fs::create_directories(local);
    auto trash = std::make_shared<ridez_desktop::testing::FolderTrash>(files.path / "bin");
    auto engine = pair_engine(local, pair_root, trash, sf::Options::defaults());

    const sf::Status first = engine->settle();
    EXPECT_EQ(first.message, std::nullopt);
    EXPECT_TRUE(first.issues.empty());
    EXPECT_EQ(names_in(local), (std::vector<std::string>{"Alpha", "Beta"}));
    EXPECT_TRUE(fs::is_directory(local / "Alpha" / "inner"));

    // Both changes are made before the next settle, so one call has to carry the rename and the
    // removal together.
    ASSERT_TRUE(session->rename(alpha, "Gamma"));
    ASSERT_TRUE(session->move_to_trash(beta));

    const sf::Status second = engine->settle();
    EXPECT_EQ(second.message, std::nullopt);
    EXPECT_TRUE(second.issues.empty());
    // The whole list is compared, so an "Alpha" left beside "Gamma" would fail as well as a "Beta"
    // that stayed.
    EXPECT_EQ(names_in(local), std::vector<std::string>{"Gamma"});
    EXPECT_TRUE(fs::is_directory(local / "Gamma" / "inner"));
    const auto trashed = trash->trashed();
    // Exactly one entry: Beta went through the trash handed to the engine, and the rename of Alpha
    // sent nothing there.
    ASSERT_EQ(trashed.size(), 1u);
    EXPECT_EQ(trashed[0].from, local / "Beta");
    // The rename kept the node's id, so the same `alpha` is still synced under its new name, while
    // Beta's id is dropped.
    EXPECT_TRUE(engine->syncs(alpha));
    EXPECT_FALSE(engine->syncs(beta));
}

}  // namespace integration::sync_apply_remote_test_unit
