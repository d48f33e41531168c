// Structure changes made in a pair's local folder, carried to the test
// server by the pair's engine: new folders, renames and moves, deletions
// and the hold on a batch of deletions that looks like a mistake.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "b64/b64.hpp"
#include "desktop/support/folder_trash.hpp"
#include "integration/fixture.hpp"
#include "integration/sync_fixture.hpp"
#include "session/session.hpp"
#include "syncfolder/engine.hpp"
#include "syncfolder/scan.hpp"
#include "upload/engine.hpp"

namespace integration::sync_local_test_unit {
namespace {

namespace fs = std::filesystem;
namespace sf = ridez_desktop::syncfolder;
using core::Id;

class SyncLocal : public sync_fixture::SyncDrive {
  protected:
    void SetUp() override {
        SyncDrive::SetUp();
        if (HasFatalFailure()) return;
        auto made = session->create_folder(root, "Sync");
        ASSERT_TRUE(made);
        pair_folder = *made;
        local = files.path / "kovra Ridez";
        fs::create_directories(local);
        engine =
            pair_engine(local, pair_folder,
                        std::make_shared<ridez_desktop::testing::FolderTrash>(files.path / "bin"),
                        sf::Options::defaults());
        read_log();
    }

    // One settle of the pair; it must end without an error.
    void settle() {
        const sf::Status status = engine->settle();
        EXPECT_FALSE(status.message) << *status.message;
    }

    // The live names in a drive folder, by name.
    std::map<std::string, Id> in_drive(const Id& folder) {
        std::map<std::string, Id> out;
        (void)session->with_index([&](ridez_desktop::index::Index& index) {
            for (const auto& child : index.children(folder))
                if (!child.trashed) out.emplace(child.metadata.name, child.id);
        });
        return out;
    }

    std::vector<std::string> names(const std::map<std::string, Id>& listed) {
        std::vector<std::string> out;
        for (const auto& [name, id] : listed) out.push_back(name);
        return out;
    }

    // The tree changes the server took since the last read, by kind:
    // "create", "rename", "move" or "trash".
    std::vector<std::string> tree_changes() {
        std::vector<std::string> out;
        for (const auto& seen : read_log()) {
            if (!seen.path.starts_with("/v1/nodes") || seen.status / 100 != 2) continue;
            if (seen.method == "POST" && seen.path == "/v1/nodes")
                out.push_back("create");
            else if (seen.method == "PATCH")
                out.push_back("rename");
            else if (seen.method == "POST" && seen.path.ends_with("/move"))
                out.push_back("move");
            else if (seen.method == "POST" && seen.path.ends_with("/trash"))
                out.push_back("trash");
        }
        return out;
    }

    Id pair_folder{};
    fs::path local;
    std::shared_ptr<sf::SyncFolder> engine;
};

}  // namespace

TEST_F(SyncLocal, NewFoldersMovesRenamesAndDeletionsHereReachTheDrive) {
    fs::create_directories(local / "a" / "b");
    fs::create_directories(local / "c");
    settle();
    auto top = in_drive(pair_folder);
    ASSERT_EQ(names(top), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(names(in_drive(top.at("a"))), std::vector<std::string>{"b"});
    EXPECT_EQ(tree_changes(), (std::vector<std::string>{"create", "create", "create"}));

    // A rename, then a move: one change each.
    fs::rename(local / "a" / "b", local / "a" / "renamed");
    settle();
    EXPECT_EQ(names(in_drive(top.at("a"))), std::vector<std::string>{"renamed"});
    EXPECT_EQ(tree_changes(), std::vector<std::string>{"rename"});

    fs::rename(local / "c", local / "a" / "c");
    settle();
    EXPECT_EQ(names(in_drive(pair_folder)), std::vector<std::string>{"a"});
    EXPECT_EQ(names(in_drive(top.at("a"))), (std::vector<std::string>{"c", "renamed"}));
    EXPECT_EQ(tree_changes(), std::vector<std::string>{"move"});

    // A new name in a new place: a rename and then a move.
    fs::rename(local / "a" / "renamed", local / "moved and renamed");
    settle();
    EXPECT_EQ(names(in_drive(pair_folder)), (std::vector<std::string>{"a", "moved and renamed"}));
    EXPECT_EQ(tree_changes(), (std::vector<std::string>{"rename", "move"}));

    // A deletion here puts the drive's folder into its trash.
    const Id c = in_drive(top.at("a")).at("c");
    fs::remove(local / "a" / "c");
    settle();
    EXPECT_TRUE(in_drive(top.at("a")).empty());
    EXPECT_TRUE(
        session->with_index([&](ridez_desktop::index::Index& i) { return i.in_trash(c); }).value());
    EXPECT_EQ(tree_changes(), std::vector<std::string>{"trash"});
    EXPECT_FALSE(engine->syncs(c));
}

TEST_F(SyncLocal, AMoveThatFailsAfterItsRenameLeavesTheRenameAndAnIssueUnderTheNewPath) {
    fs::create_directories(local / "a" / "b");
    fs::create_directories(local / "c");
    settle();
    const Id a = in_drive(pair_folder).at("a");
    const Id b = in_drive(a).at("b");
    read_log();

    test_switch("/test/faults", json{{"path", "/v1/nodes/" + b64::encode(b) + "/move"},
                                     {"status", 404},
                                     {"error", "not_found"},
                                     {"count", 1}});
    fs::rename(local / "a" / "b", local / "c" / "new name");
    settle();
    EXPECT_EQ(names(in_drive(a)), std::vector<std::string>{"new name"});
    EXPECT_TRUE(in_drive(in_drive(pair_folder).at("c")).empty());
    const auto issues = engine->status().issues;
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].path, "c/new name");
}

TEST_F(SyncLocal, ANewFolderWhoseNameTheDriveHoldsIsNumberedHereFirst) {
    ASSERT_TRUE(session->create_folder(pair_folder, "Trip"));
    fs::create_directories(local / "TRIP");
    settle();
    EXPECT_TRUE(fs::is_directory(local / "TRIP (2)"));
    EXPECT_FALSE(fs::exists(local / "TRIP"));
    EXPECT_EQ(names(in_drive(pair_folder)), (std::vector<std::string>{"TRIP (2)", "Trip"}));
}

TEST_F(SyncLocal, DeletingMoreThanATenthOfTheSyncedFilesHereTrashesNothing) {
    // 200 synced files, each one recorded as it stands here and in the drive.
    constexpr int synced = 200;
    std::vector<std::string> keys;
    for (int i = 0; i < synced; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        std::ofstream(local / name) << "file " << i;
        upload::Options options;
        auto node = upload::upload_new(session, local / name, pair_folder, nullptr, options);
        ASSERT_TRUE(node) << upload::explain(node.error());
        const auto r = synced_record(local / name, name, *node);
        ASSERT_TRUE(r);
        ASSERT_TRUE(engine->with_store([&](sf::SyncStore& s) { s.put(*r); }));
        keys.push_back(name);
    }
    settle();
    ASSERT_EQ(in_drive(pair_folder).size(), static_cast<std::size_t>(synced));
    read_log();

    // 21 of 200 gone from here: held, nothing sent.
    const fs::path aside = files.path / "aside";
    fs::create_directories(aside);
    for (int i = 0; i < 21; ++i) fs::rename(local / keys[i], aside / keys[i]);
    settle();
    EXPECT_TRUE(tree_changes().empty());
    EXPECT_EQ(in_drive(pair_folder).size(), static_cast<std::size_t>(synced));
    EXPECT_EQ(engine->status().held.size(), 1u);

    // One of them back as it was: the question stays until it is answered,
    // though 20 of 200 would not have asked, and the answer sends those 20 to
    // the drive's trash.
    fs::rename(aside / keys[0], local / keys[0]);
    settle();
    EXPECT_TRUE(tree_changes().empty());
    const auto held = engine->status().held;
    ASSERT_EQ(held.size(), 1u);
    ASSERT_TRUE(engine->decide(held[0].side, held[0].id, sf::guard::Answer::Delete));
    settle();
    EXPECT_EQ(tree_changes(), std::vector<std::string>(20, "trash"));
    const auto left = in_drive(pair_folder);
    EXPECT_EQ(left.size(), static_cast<std::size_t>(synced - 20));
    EXPECT_TRUE(left.contains(keys[0]));
    EXPECT_TRUE(engine->status().held.empty());
}

TEST_F(SyncLocal, AFolderGoneHereLeavesInTheDriveWhatThePairNeverSaw) {
    struct Row {
        const char* name;
        bool link;  // swapped for a link to a folder outside the pair
    };
    const Row rows[] = {{"deleted", false}, {"swapped for a link", true}};
    // Not the only item here: an emptied folder is asked about first.
    std::ofstream(local / "kept.txt") << "kept";
    sync_fixture::set_mtime(local / "kept.txt", clock->now_ms() - 60'000);
    int round = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string name = "photos" + std::to_string(++round);
        const fs::path here = local / name;
        fs::create_directories(here);
        std::ofstream(here / "a.jpg") << "a as synced";
        std::ofstream(here / "b.jpg") << "b as synced";
        sync_fixture::set_mtime(here / "a.jpg", clock->now_ms() - 60'000);
        sync_fixture::set_mtime(here / "b.jpg", clock->now_ms() - 60'000);
        settle();
        const Id folder = in_drive(pair_folder).at(name);
        const auto synced = in_drive(folder);
        ASSERT_EQ(names(synced), (std::vector<std::string>{"a.jpg", "b.jpg"}));

        // Meanwhile the drive gets a new version of a.jpg and a new c.jpg.
        const fs::path there = files.path / ("there" + std::to_string(round));
        fs::create_directories(there);
        std::ofstream(there / "a.jpg") << "a from there";
        std::ofstream(there / "c.jpg") << "c from there";
        upload::Options options;
        auto a_node = session->local(synced.at("a.jpg"));
        ASSERT_TRUE(a_node);
        ASSERT_TRUE(upload::upload_version(session, there / "a.jpg", *a_node, nullptr, options));
        const auto c = upload::upload_new(session, there / "c.jpg", folder, nullptr, options);
        ASSERT_TRUE(c);

        fs::remove_all(here);
        if (row.link) fs::create_directory_symlink(there, here);
        (void)engine->settle();

        const auto trashed = [&](const Id& node) {
            const auto in = session->with_index(
                [&](ridez_desktop::index::Index& i) { return i.in_trash(node); });
            return in && *in;
        };
        // Only b.jpg, synced and unchanged, goes to the drive's trash.
        EXPECT_FALSE(trashed(folder));
        EXPECT_TRUE(trashed(synced.at("b.jpg")));
        EXPECT_EQ(names(in_drive(folder)), (std::vector<std::string>{"a.jpg", "c.jpg"}));
        if (row.link) {
            // Nothing under the link's target is touched.
            EXPECT_TRUE(fs::is_symlink(here));
            EXPECT_EQ(sync_fixture::names_in(there),
                      (std::vector<std::string>{"a.jpg", "c.jpg"}));
        } else {
            // The folder comes back with what the pair had not seen.
            EXPECT_EQ(sync_fixture::names_in(here),
                      (std::vector<std::string>{"a.jpg", "c.jpg"}));
            EXPECT_EQ(sync_fixture::read_bytes(here / "a.jpg"), bytes_of("a from there"));
        }
    }
}

}  // namespace integration::sync_local_test_unit
