// Packages of a sync pair against the test server: a drive folder that is a
// package on this computer becomes one packed file in the drive, following
// the folder to its new name first, and the packed file comes back down as
// the folder it was.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "desktop/support/folder_trash.hpp"
#include "download/place.hpp"
#include "fixture.hpp"
#include "index/index.hpp"
#include "sync_fixture.hpp"
#include "syncfolder/apply.hpp"
#include "syncfolder/engine.hpp"
#include "syncfolder/scan.hpp"
#include "syncfolder/store.hpp"
#include "upload/engine.hpp"
#include "upload/records.hpp"

namespace integration::sync_packages_test_unit {

namespace {

namespace fs = std::filesystem;
namespace sf = ridez_desktop::syncfolder;

// The package's files by path inside it, with their bytes.
const std::map<std::string, core::Bytes>& tool_files() {
    static const std::map<std::string, core::Bytes> files = {
        {"Contents/Info.plist", bytes_of("<plist>tool</plist>")},
        {"Contents/MacOS/tool", content(70'000, 3)},
    };
    return files;
}

std::map<std::string, core::Bytes> files_in(const fs::path& folder) {
    std::map<std::string, core::Bytes> out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        out.emplace(fs::relative(e.path(), folder).generic_string(),
                    core::Bytes(std::istreambuf_iterator<char>(in), {}));
    }
    return out;
}

// Sets the modification time of everything under `path` an hour back,
// folders last, so the package counts as settled.
void settle_times(const fs::path& path) {
    const auto ms = static_cast<std::uint64_t>(::time(nullptr) - 3600) * 1000;
    std::vector<fs::path> all;
    for (const auto& e : fs::recursive_directory_iterator(path)) all.push_back(e.path());
    std::sort(all.begin(), all.end(), [](const fs::path& a, const fs::path& b) {
        return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
    });
    all.push_back(path);
    for (const fs::path& p : all) sync_fixture::set_mtime(p, ms);
}

class SyncPackages : public sync_fixture::SyncDrive {
  protected:
    void SetUp() override {
        SyncDrive::SetUp();
        if (HasFatalFailure()) return;
        sync = session->create_folder(root, "Sync").value();
        here_dir = files.path / "here";
        fs::create_directories(here_dir);
        trash = std::make_shared<ridez_desktop::testing::FolderTrash>(files.path / "bin");
    }

    // The package as a folder tree in the drive folder `parent` through
    // `s`; the ids of the folder and of each file by path.
    std::map<std::string, core::Id> put_tree(const std::shared_ptr<session::RidezSession>& s,
                                             const core::Id& parent, const std::string& name) {
        std::map<std::string, core::Id> ids;
        ids[""] = s->create_folder(parent, name).value();
        ids["Contents"] = s->create_folder(ids[""], "Contents").value();
        ids["Contents/MacOS"] = s->create_folder(ids["Contents"], "MacOS").value();
        for (const auto& [rel, bytes] : tool_files()) {
            const fs::path source = file(fs::path("up") / rel, bytes);
            upload::Options options;
            auto node = upload::upload_new(s, source, ids[fs::path(rel).parent_path().string()],
                                           nullptr, options);
            EXPECT_TRUE(node) << (node ? "" : upload::explain(node.error()));
            if (node) ids[rel] = *node;
        }
        return ids;
    }

    // The package at `name` in the pair's local folder, settled.
    void package_here(const std::string& name) {
        for (const auto& [rel, bytes] : tool_files()) {
            const fs::path at = here_dir / name / rel;
            fs::create_directories(at.parent_path());
            write_file(at, bytes);
        }
        settle_times(here_dir / name);
    }

    std::shared_ptr<sf::SyncFolder> engine_over(std::vector<sf::Record> records) {
        return pair_engine(here_dir, sync, trash, sf::Options::defaults(), std::move(records));
    }

    // The live children of the pair's drive folder as this computer knows
    // them.
    std::vector<core::feed::LocalNode> in_sync() {
        return session
            ->with_index([&](index::Index& index) {
                std::vector<core::feed::LocalNode> out;
                for (auto& c : index.children(sync))
                    if (!c.trashed) out.push_back(std::move(c));
                return out;
            })
            .value();
    }

    bool trashed(const core::Id& node) {
        return session->with_index([&](index::Index& index) { return index.in_trash(node); })
            .value();
    }

    std::optional<sf::Record> record_at(const std::shared_ptr<sf::SyncFolder>& engine,
                                        std::string_view key) {
        return engine->with_store([&](sf::SyncStore& s) { return s.at(key); }).value();
    }

    core::Id sync{};
    fs::path here_dir;
    std::shared_ptr<ridez_desktop::testing::FolderTrash> trash;
};

}  // namespace

TEST_F(SyncPackages, AFolderFromAnotherComputerBecomesOnePackedFileThatComesBackAsTheFolder) {
    Computer there;
    auto other = open_session(second_computer(there));
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->sync());
    const auto ids = put_tree(other, sync, "Tool.app");
    ASSERT_EQ(ids.size(), 5u);
    package_here("Tool.app");
    auto engine = engine_over({});

    const sf::Status status = engine->settle();
    EXPECT_EQ(status.state, sf::PairState::Idle) << status.to_json().dump();
    EXPECT_TRUE(status.issues.empty()) << status.to_json().dump();

    // One packed file stands in the drive folder's place, which went to the
    // trash; the package here is as it was.
    const auto live = in_sync();
    ASSERT_EQ(live.size(), 1u);
    const core::feed::LocalNode& packed = live.front();
    EXPECT_FALSE(packed.folder);
    EXPECT_EQ(packed.metadata.name, "Tool.app");
    EXPECT_TRUE(trashed(ids.at("")));
    EXPECT_EQ(files_in(here_dir / "Tool.app"), tool_files());

    const auto recorded = record_at(engine, "Tool.app");
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->node, packed.id);
    EXPECT_FALSE(recorded->folder);
    EXPECT_EQ(recorded->version, packed.current_version);
    EXPECT_EQ(recorded->sha256, packed.metadata.hash);
    EXPECT_FALSE(record_at(engine, "Tool.app/Contents/MacOS/tool"));

    // A later settle finds nothing more to do with it.
    (void)read_log();
    EXPECT_TRUE(engine->settle().issues.empty());
    for (const Seen& s : read_log()) EXPECT_NE(s.method, "POST") << s.path;
    EXPECT_EQ(in_sync().size(), 1u);

    // The other computer brings the one file down as the package folder.
    ASSERT_TRUE(other->sync());
    const fs::path down = files.path / "down";
    auto placed =
        download::download_version(*other, packed.id, *packed.current_version, down, nullptr);
    ASSERT_TRUE(placed) << upload::explain(placed.error());
    EXPECT_EQ(*placed, down / "Tool.app");
    ASSERT_TRUE(fs::is_directory(*placed));
    EXPECT_EQ(files_in(*placed), tool_files());
}

TEST_F(SyncPackages, APackageFollowsItsRenamedDriveFolderAndThenReplacesIt) {
    const auto ids = put_tree(session, sync, "Tool.app");
    ASSERT_EQ(ids.size(), 5u);
    package_here("Tool.app");
    // As an earlier settle left it: every item of the folder recorded.
    std::vector<sf::Record> records;
    for (const auto& [rel, node] : ids) {
        sf::Record r;
        r.node = node;
        r.key = rel.empty() ? "Tool.app" : "Tool.app/" + rel;
        r.folder = !tool_files().contains(rel);
        r.version = session->local(node).value().current_version;
        records.push_back(std::move(r));
    }
    auto engine = engine_over(records);
    ASSERT_TRUE(session->rename(ids.at(""), "Renamed.app"));

    const sf::Status status = engine->settle();
    EXPECT_EQ(status.state, sf::PairState::Idle) << status.to_json().dump();
    EXPECT_TRUE(status.issues.empty()) << status.to_json().dump();

    EXPECT_FALSE(fs::exists(here_dir / "Tool.app"));
    EXPECT_EQ(files_in(here_dir / "Renamed.app"), tool_files());
    const auto live = in_sync();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_FALSE(live.front().folder);
    EXPECT_EQ(live.front().metadata.name, "Renamed.app");
    EXPECT_TRUE(trashed(ids.at("")));
    const auto recorded = record_at(engine, "Renamed.app");
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->node, live.front().id);
    EXPECT_FALSE(record_at(engine, "Tool.app"));
    EXPECT_FALSE(record_at(engine, "Renamed.app/Contents/Info.plist"));
}

}  // namespace integration::sync_packages_test_unit
