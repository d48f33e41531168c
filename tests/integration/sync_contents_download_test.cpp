// Drive files brought into a sync pair's folder by the pass's own download
// against the test server: new files land only where nothing is, a file
// made at the target after the look stays, a local edit wins over the
// download, folders and packages in the way go to the trash first, a full
// disk leaves nothing behind, and the snapshot's numbered names keep two
// drive files of one name apart. A save made between the test and the swap
// stays, and what the pair does not sync costs no download. Comparing
// contents needs no download.
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "desktop/support/folder_trash.hpp"
#include "fixture.hpp"
#include "i18n/i18n.hpp"
#include "index/index.hpp"
#include "package/package.hpp"
#include "sync/crash/points.hpp"
#include "sync_fixture.hpp"
#include "syncfolder/apply.hpp"
#include "syncfolder/remote.hpp"
#include "upload/engine.hpp"

namespace integration::sync_contents_download_test_unit {

namespace {

namespace fs = std::filesystem;
namespace sf = ridez_desktop::syncfolder;
using upload::TransferError;

using sync_fixture::names_in;
using sync_fixture::read_bytes;

bool exists_here(const fs::path& path) {
    // lstat looks at the name itself, so a link that points nowhere still counts as something
    // standing there.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The test that nothing stands at the destination, as new drive files get it.
bool nothing_there(const fs::path& path) {
    return !exists_here(path);
}

// The test that lets the download go ahead whatever stands at the target, which leaves the
// handling of a file, folder or package in the way to download_into alone.
bool always(const fs::path&) {
    return true;
}

// The test that the local file is still as `scanned`, as recorded files get it.
std::function<bool(const fs::path&)> as_scanned(const sf::scan::LocalItem& scanned) {
    // The item is captured by value, so the returned function stays valid after the caller's own
    // item is gone.
    return [scanned](const fs::path& at) {
        const auto now = sf::scan::stat(at, scanned.rel, true);
        // Inode and birth time tell whether it is the same file, size and time whether it was
        // written to. A save by rename brings another inode, even with equal size; appending "+"
        // to "old" keeps the inode but turns size 3 into 4. A file that can no longer be read here
        // gives false too.
        return now && now->inode == scanned.inode && now->born == scanned.born &&
               now->size == scanned.size && now->mtime_ms == scanned.mtime_ms;
    };
}

// An editor's save: a new file beside, renamed over the name.
void save_over(const fs::path& at, const std::string& text) {
    // The temporary file stands in the same folder, so the rename stays on one file system and
    // replaces the name in one step.
    const fs::path temp = at.parent_path() / (".~" + at.filename().string());
    // The unnamed stream closes at the end of this statement, so the text is written out before
    // the rename.
    std::ofstream(temp) << text;
    fs::rename(temp, at);
}

// The tests here never settle the engine. They put files in the drive, take one pass over the pair
// and call download_into or compare on it directly, so each can choose its own test of the target
// and change the disk at a known moment.
class PairDownloads : public sync_fixture::SyncDrive {
  protected:
    void SetUp() override {
        SyncDrive::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so without this check
        // the lines below would use a session that may not exist.
        if (HasFatalFailure()) return;
        ::umask(022);
        drive = session->create_folder(root, "Pair").value();
        local = files.path / "here";
        fs::create_directories(local);
        // The bin lies outside `local`, so what is trashed does not show up in the listings of the
        // pair's folder.
        trash = std::make_shared<ridez_desktop::testing::FolderTrash>(files.path / "bin");
        engine = pair_engine(local, drive, trash, sf::Options{}, {}, "pair");
    }

    sf::Pair pair() const {
        sf::Pair p;
        p.local = local;
        p.ridez = drive;
        return p;
    }

    // The pair's drive folder as a pass sees it now.
    sf::remote::Remote snapshot() {
        // The result has two layers: the index may not be reachable, and the snapshot taken inside
        // it may be missing.
        auto taken = session->with_index([&](index::Index& index) {
            return sf::remote::snapshot_for_folders(index, drive, {}, false, nullptr, {}, nullptr);
        });
        EXPECT_TRUE(taken && *taken);
        // After a recorded failure an empty snapshot is returned, so the test goes on without
        // reading a missing value.
        return taken && *taken ? std::move(**taken) : sf::remote::Remote{};
    }

    // Each call takes a new snapshot, so a drive file must be uploaded before the pass that is to
    // know it. The scan given to it is empty: what the tests want checked about a local file comes
    // in through the function they hand to download_into.
    std::unique_ptr<sf::apply::Pass> pass() {
        return std::make_unique<sf::apply::Pass>(sf::PassInput<sf::World>{
            engine, run, pair(), false, sf::scan::Scan{}, snapshot(), {}, {}, issues, {}, 0});
    }

    // `bytes` sent from the test's folder `source` into the pair's drive
    // folder; the new node.
    core::Id put(const fs::path& source, const core::Bytes& bytes) {
        upload::Options options;
        // The last part of `source` becomes the name in the drive, so "one/a.txt" and "two/a.txt"
        // make two files both called a.txt.
        auto node = upload::upload_new(session, file(source, bytes), drive, nullptr, options);
        EXPECT_TRUE(node) << (node ? "" : upload::explain(node.error()));
        // A failed upload is recorded above and gives an all-zero id, so callers that go on fail
        // later as well.
        return node.value_or(core::Id{});
    }

    core::Id current(const core::Id& node) {
        return session->local(node).value().current_version.value();
    }

    // No partial file in `folder` and no marker of one.
    void no_partial_left(const fs::path& folder) {
        // The walk goes into subfolders too, so one call on `local` also covers targets deeper
        // down.
        for (const auto& e : fs::recursive_directory_iterator(folder))
            EXPECT_FALSE(e.path().filename().string().ends_with(".qel-part")) << e.path();
        const fs::path parts = here.data->path / "parts";
        // The parts folder may never have been made, which is fine; is_empty would throw on a
        // missing path, so existence is asked first.
        EXPECT_TRUE(!fs::exists(parts) || fs::is_empty(parts));
    }

    core::Id drive{};
    fs::path local;
    std::shared_ptr<ridez_desktop::testing::FolderTrash> trash;
    std::shared_ptr<sf::SyncFolder> engine;
    // `run` and `issues` belong to the fixture and are handed to each pass a test makes.
    sf::SyncRun run;
    sf::Issues issues;
};

// A small tmpfs over `at` for as long as it lives; `mounted` is false where
// this process may not mount one.
struct SmallDisk {
    SmallDisk(const fs::path& at, std::uint64_t bytes) : path(at) {
        // The mount needs an existing folder to cover.
        fs::create_directories(at);
        const std::string size = "size=" + std::to_string(bytes);
        mounted = ::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size.c_str()) == 0;
    }
    ~SmallDisk() {
        // The lazy unmount works even while a file on the disk is still open. Nothing is undone
        // where the mount failed.
        if (mounted) ::umount2(path.c_str(), MNT_DETACH);
    }
    // A copy would unmount the same path a second time.
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    fs::path path;
    bool mounted = false;
};

}  // namespace

TEST_F(PairDownloads, TwoDriveFilesOfOneNameComeDownUnderTheSnapshotsNumberedNames) {
    // The lengths differ as well as the contents, so swapped downloads cannot pass for each other.
    const core::Bytes first = content(3000, 1);
    const core::Bytes second = content(5000, 2);
    const core::Id one = put("one/a.txt", first);
    const core::Id two = put("two/a.txt", second);

    auto p = pass();
    ASSERT_EQ(p->remote.paths.size(), 2u);
    // The snapshot decides which node is called "a.txt" and which "a (2).txt". The loop therefore
    // takes name and node from the map and picks the expected bytes by node.
    for (const auto& [path, node] : p->remote.paths) {
        SCOPED_TRACE(path);
        auto got = p->download_into(node, local / path, nothing_there, {});
        ASSERT_TRUE(got) << upload::explain(got.error());
        EXPECT_EQ(got->version, current(node));
        EXPECT_EQ(read_bytes(local / path), node == one ? first : second);
    }
    EXPECT_EQ(names_in(local), (std::vector<std::string>{"a (2).txt", "a.txt"}));
    EXPECT_NE(p->remote.paths.at("a.txt"), p->remote.paths.at("a (2).txt"));
    EXPECT_TRUE(p->remote.paths.at("a.txt") == one || p->remote.paths.at("a.txt") == two);
    no_partial_left(local);
}

TEST_F(PairDownloads, AFileMadeAtTheTargetAfterTheLookIsNeverOverwritten) {
    const core::Id node = put("late.txt", content(4000, 3));
    const fs::path target = local / "late.txt";
    // The user saves a file there right after the pass looked.
    auto got = pass()->download_into(node, target,
                                     [&](const fs::path& path) {
                                         // The answer is taken before the file is written, so the
                                         // download hears that the name is free when it no longer
                                         // is. Only the step that puts the file in place can then
                                         // notice.
                                         const bool free = nothing_there(path);
                                         std::ofstream(path) << "mine";
                                         return free;
                                     },
                                     {});
    ASSERT_FALSE(got);
    // A different error from changed(): the test passed, and the name turned out to be taken
    // afterwards.
    EXPECT_EQ(got.error(), TransferError::text("sync.target_taken"));
    EXPECT_EQ(read_bytes(target), bytes_of("mine"));
    EXPECT_EQ(names_in(local), std::vector<std::string>{"late.txt"});
    EXPECT_TRUE(trash->asked().empty());
    no_partial_left(local);
}

TEST_F(PairDownloads, ALocalEditAfterTheScanKeepsItsContent) {
    const core::Id node = put("e.txt", content(4000, 4));
    std::ofstream(local / "e.txt") << "edited here";
    // Always answering false stands for an edit found after the scan; the download must then give
    // up with changed() and keep the local bytes.
    auto got =
        pass()->download_into(node, local / "e.txt", [](const fs::path&) { return false; }, {});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), TransferError::changed());
    EXPECT_EQ(read_bytes(local / "e.txt"), bytes_of("edited here"));
    EXPECT_EQ(names_in(local), std::vector<std::string>{"e.txt"});
    no_partial_left(local);
}

TEST_F(PairDownloads, ASaveBetweenTheTestAndTheSwapStaysAndTheDownloadWaits) {
    namespace crash = kovra_ridez_core::crash;
    // One row is one kind of save that falls between a passed test and the swap, with the state
    // the folder must end in.
    struct Row {
        const char* name;
        // Made just before the swap; what the folder then holds, by name.
        std::function<void(const fs::path&)> meanwhile;
        std::string at_name;  // what the file's name holds in the end
        std::string copy;     // a conflicted copy beside it; "" for none
    };
    const Row rows[] = {
        {"an editor's save", [](const fs::path& at) { save_over(at, "saved"); }, "saved", ""},
        {"an edit in place", [](const fs::path& at) { std::ofstream(at, std::ios::app) << "+"; },
         "old+", ""},
        {"a second save once the first was found, before it went back",
         [](const fs::path& at) {
             // The first save is what the swap finds in place of the scanned file. Before it is
             // put back, the second save takes the name, so "second" keeps s.txt and "first" has
             // to go beside it as a copy.
             save_over(at, "first");
             // `at` is captured by value because this inner action runs after the outer one has
             // returned and its reference may be gone.
             crash::before_next("sync download put back", [at] { save_over(at, "second"); });
         },
         "second", "first"},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A folder per row, so a conflicted copy left by one row is not counted in the next.
        const fs::path dir = local / std::to_string(++n);
        fs::create_directories(dir);
        const core::Id node = put(std::to_string(n) + "/s.txt", content(5000, 10 + n));
        const fs::path target = dir / "s.txt";
        std::ofstream(target) << "old";
        // Scanned after "old" is written and before the action is armed, so as_scanned still
        // matches when the download asks and the change comes only afterwards.
        const auto scanned = sf::scan::stat(target, std::to_string(n) + "/s.txt", true).value();

        crash::before_next("sync download rename", [&] { row.meanwhile(target); });
        auto got = pass()->download_into(node, target, as_scanned(scanned), {});
        // Replaces the row's action with an empty one, since it refers to locals that end with
        // this turn of the loop.
        crash::before_next({}, {});
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), TransferError::changed());
        EXPECT_EQ(read_bytes(target), bytes_of(row.at_name));
        const auto names = names_in(dir);
        // Two names only where a copy is expected; the other rows must leave s.txt alone in its
        // folder.
        ASSERT_EQ(names.size(), row.copy.empty() ? 1u : 2u);
        if (!row.copy.empty()) {
            // Picks whichever of the two names is not s.txt, so the order of the listing does not
            // matter.
            const fs::path copy = dir / (names[0] == "s.txt" ? names[1] : names[0]);
            EXPECT_TRUE(copy.filename().string().starts_with("s (")) << copy;
            EXPECT_EQ(read_bytes(copy), bytes_of(row.copy));
        }
        EXPECT_TRUE(trash->asked().empty());
        no_partial_left(local);
    }
}

TEST_F(PairDownloads, WhatThePairDoesNotSyncAtTheNameCostsNoDownload) {
    const core::Id node = put("l.bin", content(8000, 20));
    struct Row {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    // Both kinds are made at the same target. The link points at nothing, so following it would
    // find no file at all.
    const Row rows[] = {
        {"a link", [](const fs::path& at) { fs::create_symlink("nowhere", at); }},
        {"a named pipe", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path target = local / "l.bin";
        row.make(target);
        // The log is emptied after the snapshot is taken, so whatever it holds later was sent by
        // the download.
        auto p = pass();
        (void)read_log();
        int asked = 0;
        auto got = p->download_into(node, target,
                                    [&](const fs::path&) {
                                        ++asked;
                                        return true;
                                    },
                                    {});
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), TransferError::text("sync.not_synced_kind"));
        // The kind is refused before the caller's test is asked, and the empty log below shows
        // that it also happens before any request.
        EXPECT_EQ(asked, 0);
        EXPECT_TRUE(read_log().empty());
        // lstat again, to see the link itself and not its missing target.
        struct stat st {};
        ASSERT_EQ(::lstat(target.c_str(), &st), 0);
        EXPECT_FALSE(S_ISREG(st.st_mode));
        no_partial_left(local);
        // Clears the name for the next row; for a link this removes the link itself.
        fs::remove(target);
    }
}

TEST_F(PairDownloads, WhatStandsInTheWayIsReplacedOrTrashedByItsKind) {
    const core::Bytes bytes = content(6000, 5);
    const core::Id file_node = put("r.txt", bytes);
    const core::Id folder_node = put("f.txt", bytes);
    std::ofstream(local / "r.txt") << "old";
    fs::create_directories(local / "f.txt");
    std::ofstream(local / "f.txt" / "inside") << "kept in the bin";

    // One pass serves both downloads, as both drive files were uploaded before its snapshot.
    auto p = pass();
    // A plain file over a plain file: one rename, no trash.
    auto replaced = p->download_into(file_node, local / "r.txt", always, {});
    ASSERT_TRUE(replaced) << upload::explain(replaced.error());
    EXPECT_EQ(read_bytes(local / "r.txt"), bytes);
    EXPECT_TRUE(trash->asked().empty());

    // A plain file where a folder is: the folder goes to the trash first.
    auto over_folder = p->download_into(folder_node, local / "f.txt", always, {});
    ASSERT_TRUE(over_folder) << upload::explain(over_folder.error());
    EXPECT_EQ(read_bytes(local / "f.txt"), bytes);
    // One entry after both downloads: the folder was trashed, the replaced plain file was not.
    ASSERT_EQ(trash->trashed().size(), 1u);
    EXPECT_EQ(trash->trashed()[0].from, local / "f.txt");
    // `now` is where the bin keeps the folder, so its contents were moved along and not lost.
    EXPECT_EQ(read_bytes(trash->trashed()[0].now / "inside"), bytes_of("kept in the bin"));
    no_partial_left(local);
}

TEST_F(PairDownloads, AFolderTheTrashRefusesStaysAndNothingLands) {
    const core::Id node = put("f.txt", content(6000, 6));
    fs::create_directories(local / "f.txt");
    std::ofstream(local / "f.txt" / "inside") << "mine";
    // Set before the download, so the refusal meets the step that would clear the folder out of
    // the way.
    trash->refuse(std::string("no trash here"));

    auto got = pass()->download_into(node, local / "f.txt", always, {});
    ASSERT_FALSE(got);
    // The trash's own words are carried inside the translated message.
    EXPECT_EQ(got.error(), TransferError::message(ridez_desktop::i18n::tf(
                               "sync.trash_failed", {{"error", "no trash here"}})));
    EXPECT_EQ(read_bytes(local / "f.txt" / "inside"), bytes_of("mine"));
    EXPECT_EQ(names_in(local), std::vector<std::string>{"f.txt"});
    no_partial_left(local);
}

TEST_F(PairDownloads, APackageReplacesALocalPackageThroughTheTrash) {
    // The drive holds the packed form of a newer package.
    file("new/Tool.app/Contents/Info.plist", bytes_of("new"));
    auto packed = package::pack(files.path / "new" / "Tool.app", files.path / "scratch");
    ASSERT_TRUE(packed);
    fs::create_directories(files.path / "up");
    // The upload takes its name from the file, so the packed form is copied to a plain file called
    // Tool.app first.
    fs::copy_file(packed->path(), files.path / "up" / "Tool.app");
    upload::Options options;
    auto node =
        upload::upload_new(session, files.path / "up" / "Tool.app", drive, nullptr, options);
    ASSERT_TRUE(node) << upload::explain(node.error());

    fs::create_directories(local / "Tool.app" / "Contents");
    std::ofstream(local / "Tool.app" / "Contents" / "Info.plist") << "old";

    auto got = pass()->download_into(*node, local / "Tool.app", always, {});
    ASSERT_TRUE(got) << upload::explain(got.error());
    // A folder and not the packed file must stand here: the download unpacks the package before it
    // takes the name.
    EXPECT_TRUE(fs::is_directory(local / "Tool.app"));
    EXPECT_EQ(read_bytes(local / "Tool.app" / "Contents" / "Info.plist"), bytes_of("new"));
    ASSERT_EQ(trash->trashed().size(), 1u);
    EXPECT_EQ(read_bytes(trash->trashed()[0].now / "Contents" / "Info.plist"), bytes_of("old"));
    EXPECT_EQ(names_in(local), std::vector<std::string>{"Tool.app"});
    no_partial_left(local);
}

TEST_F(PairDownloads, ADiskThatFillsMidDownloadLeavesTheFileAndNoPartialFile) {
    const core::Id node = put("big.bin", content(2 * 1024 * 1024, 7));
    // 2 MiB are to go onto a disk of 256 KiB, an eighth of the size, so the space runs out part
    // way through the contents.
    SmallDisk disk(local / "small", 256 * 1024);
    if (!disk.mounted) GTEST_SKIP() << "no tmpfs can be mounted here";
    // Written after the mount; a file made before it would be hidden beneath the new disk.
    std::ofstream(local / "small" / "big.bin") << "mine";

    auto got = pass()->download_into(node, local / "small" / "big.bin", always, {});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(),
              TransferError::message(ridez_desktop::i18n::tf(
                  "download.write",
                  {{"error", std::make_error_code(std::errc::no_space_on_device).message()}})));
    EXPECT_EQ(read_bytes(local / "small" / "big.bin"), bytes_of("mine"));
    EXPECT_EQ(names_in(local / "small"), std::vector<std::string>{"big.bin"});
    // `disk` is still mounted at this point, so the walk looks for partial files on the full disk
    // as well.
    no_partial_left(local);
}

TEST_F(PairDownloads, ComparingContentsNeedsNoDownload) {
    const core::Bytes bytes = content(7000, 8);
    put("same.bin", bytes);
    core::Bytes other = bytes;
    // One flipped bit keeps the length at 7000, so the size cannot tell the two files apart and
    // the contents must.
    other[100] ^= 1;
    put("other.bin", bytes);
    write_file(local / "same.bin", bytes);
    write_file(local / "other.bin", other);

    auto p = pass();
    (void)read_log();
    const auto same = sf::scan::stat(local / "same.bin", "same.bin", true).value();
    // The answer for equal contents carries the local item that was compared, which must be the
    // one scanned above.
    const auto got = p->compare(same, *p->remote.at("same.bin"), {});
    ASSERT_TRUE(std::holds_alternative<sf::fetch::Equal>(got));
    EXPECT_EQ(std::get<sf::fetch::Equal>(got).item, same);

    const auto changed = sf::scan::stat(local / "other.bin", "other.bin", true).value();
    EXPECT_EQ(p->compare(changed, *p->remote.at("other.bin"), {}),
              sf::fetch::Compared(sf::fetch::Differs{}));
    // Covers both comparisons: neither the equal nor the differing file led to a request.
    EXPECT_TRUE(read_log().empty());
    EXPECT_TRUE(issues.empty());
}

}  // namespace integration::sync_contents_download_test_unit
