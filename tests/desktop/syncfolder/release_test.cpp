/*
 * Runs the pass that uploads and then removes local files, over a real local folder and a
 * hand-made drive snapshot, and calls its file steps directly. The fixture builds an engine for a
 * pair that releases its files; each pass scans the folder as it is at that moment and writes to
 * the run state and issues the fixture holds. So files must be written before the pass is made,
 * and a second pass goes on from the resume point of the first.
 */
#include "syncfolder/release.hpp"

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "desktop/syncfolder/engine_support.hpp"
#include "desktop/syncfolder/pass_support.hpp"
#include "i18n/i18n.hpp"
#include "syncfolder/apply.hpp"
#include "syncfolder/scan.hpp"
#include "upload/records.hpp"

namespace release_test_unit {

namespace fs = std::filesystem;
using namespace ridez_desktop::syncfolder;
using namespace ridez_desktop::testing::pass_support;
using ridez_desktop::testing::TreeWorld;
using Id = kovra_ridez_core::Id;

namespace {

// Throws if the file cannot be read, which ends the test instead of comparing with an empty
// digest.
Digest sha_of(const fs::path& path) {
    return ridez_desktop::upload::sha256_of(path).value();
}

// A drive file with chosen gaps: without a version or a digest the drive's copy cannot be
// verified. The digest set here is present but computed from no file, so it suits only items
// refused before their content is compared.
remote::RemoteItem drive_file(std::string path, std::uint32_t node, std::uint32_t parent,
                              std::uint64_t size, bool with_version = true, bool with_sha = true) {
    remote::RemoteItem item;
    item.path = std::move(path);
    // Taken from item.path, since `path` has been moved away. For "Here/in.txt" the slash is at 4
    // and the name starts at 5; without a slash, npos + 1 wraps to 0 and the whole path is the
    // name.
    item.name = item.path.substr(item.path.rfind('/') + 1);
    item.node = TreeWorld::id(node);
    item.parent = TreeWorld::id(parent);
    item.size = size;
    if (with_version) item.version = TreeWorld::id(node + 100);
    if (with_sha) item.sha256 = Digest{};
    return item;
}

remote::RemoteItem drive_folder(std::string path, std::uint32_t node, std::uint32_t parent) {
    remote::RemoteItem item = drive_file(std::move(path), node, parent, 0, false, false);
    item.folder = true;
    return item;
}

class ReleasePass : public ridez_desktop::testing::EngineWorld {
  protected:
    void SetUp() override {
        EngineWorld::SetUp();
        // A fatal failure in the base set-up only returns from that function, so it has to be
        // checked before its world is used.
        if (HasFatalFailure()) return;
        Options options;
        options.quiet_ms = 0;
        engine = make_over(store_of(releasing()), options);
    }

    Pair releasing() const {
        Pair p = pair_here();
        p.release_local = true;
        return p;
    }

    // Scans the folder now, so later writes are not seen. The snapshot is taken by value, and a
    // test can pass the same one twice. Run and issues belong to the fixture and carry over from
    // pass to pass.
    std::unique_ptr<apply::Pass> pass_over(remote::Remote snapshot) {
        return std::make_unique<apply::Pass>(PassInput<World>{engine,
                                                              run,
                                                              releasing(),
                                                              false,
                                                              scan::scan(local, true).value(),
                                                              std::move(snapshot),
                                                              {},
                                                              {},
                                                              issues,
                                                              {},
                                                              0});
    }

    std::shared_ptr<SyncFolder> engine;
    SyncRun run;
    Issues issues;
};

}  // namespace

TEST_F(ReleasePass, ItemsThatDoNotMatchTheDriveAreKeptWithTheirReason) {
    // The pair's drive folder is node 1.
    remote::Remote snapshot;
    // From here each item differs from the drive in one respect: file against folder, folder
    // against file, another parent (9 instead of 1), no digest, no version, another size (4 bytes
    // against 40).
    write(local / "Doc.txt", "doc");
    add(snapshot, drive_folder("Doc.txt", 2, 1));
    write(local / "Pics/a.jpg", "jpg");
    add(snapshot, drive_file("Pics", 3, 1, 3));
    write(local / "Moved.txt", "moved");
    add(snapshot, drive_file("Moved.txt", 4, 9, 5));
    write(local / "NoSha.txt", "nosha");
    add(snapshot, drive_file("NoSha.txt", 5, 1, 5, true, false));
    write(local / "NoVersion.txt", "nover");
    add(snapshot, drive_file("NoVersion.txt", 6, 1, 5, false, true));
    write(local / "Size.txt", "size");
    add(snapshot, drive_file("Size.txt", 7, 1, 40));
    // The folder agrees with the drive and gets no issue; only the file in it is refused, for
    // having 6 bytes against 60.
    write(local / "Here/in.txt", "inside");
    add(snapshot, drive_folder("Here", 8, 1));
    add(snapshot, drive_file("Here/in.txt", 10, 8, 60));
    write(local / "Tool.app/Contents/Info.plist", "plist");
    add(snapshot, drive_file("Tool.app", 11, 1, 5));
    write(local / "Show.key", "key");
    snapshot.packages.push_back(drive_folder("Show.key", 12, 1));
    write(local / "Skip/x.txt", "skipped");
    // A skipped folder is passed over silently: it is missing from the expected issues, yet its
    // file must still be there.
    snapshot.skipped.push_back("Skip");

    auto pass = pass_over(std::move(snapshot));
    // If the scan did not see a package here, the expected "kept" reason would be tested on an
    // ordinary folder.
    ASSERT_TRUE(pass->scan.items.at("Tool.app").package);
    const auto outcome = pass->upload_and_release({});
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, Done{false});

    const Issues expected{
        {"Doc.txt", t("sync.release_collision")},
        {"Here/in.txt", t("sync.release_collision")},
        {"Moved.txt", t("sync.release_collision")},
        {"NoSha.txt", t("sync.release_unverified")},
        {"NoVersion.txt", t("sync.release_unverified")},
        {"Pics", t("sync.release_collision")},
        {"Show.key", t("sync.release_kept")},
        {"Size.txt", t("sync.release_collision")},
        {"Tool.app", t("sync.release_kept")},
    };
    EXPECT_EQ(issues, expected);
    // Nothing was asked of the drive and nothing local went.
    EXPECT_TRUE(taken().empty());
    for (const char* kept : {"Doc.txt", "Pics/a.jpg", "Moved.txt", "Size.txt", "Skip/x.txt"})
        EXPECT_TRUE(fs::exists(local / kept)) << kept;
}

TEST_F(ReleasePass, ACallStopsAfterTwentyFourFilesAndTheNextStartsAfterTheLast) {
    remote::Remote snapshot;
    // Thirty files against a limit of 24 per call: f00 to f23 in the first, f24 to f29 in the
    // second. Two digits keep name order equal to number order.
    for (int i = 0; i < 30; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "f%02d", i);
        write(local / name, name);
        // A drive folder of each name: every file is a refusal, no request.
        add(snapshot, drive_folder(name, 100 + i, 1));
    }
    auto first = pass_over(snapshot)->upload_and_release({});
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->again);
    // The resume point is the last file handled, not the next one, so the second call must start
    // strictly after f23.
    EXPECT_EQ(run.resume, std::optional<std::string>("f23"));
    EXPECT_EQ(issues.size(), 24u);
    EXPECT_TRUE(issues.contains("f23"));
    EXPECT_FALSE(issues.contains("f24"));

    // Cleared so that the next count is the second call's alone: 30 - 24 = 6.
    issues.clear();
    auto second = pass_over(snapshot)->upload_and_release({});
    ASSERT_TRUE(second);
    EXPECT_FALSE(run.resume);
    EXPECT_EQ(issues.size(), 6u);
    EXPECT_TRUE(issues.contains("f24"));
    EXPECT_TRUE(issues.contains("f29"));
}

TEST_F(ReleasePass, AFileGoesOnlyWithTheExpectedContent) {
    write(local / "a/same.txt", "same");
    write(local / "a/other.txt", "other");
    const Digest same = sha_of(local / "a/same.txt");

    auto gone = release::release_file(local, "a/same.txt", release::staging_name("main"), same);
    ASSERT_TRUE(gone);
    EXPECT_TRUE(*gone);
    EXPECT_FALSE(fs::exists(local / "a/same.txt"));

    // The digest passed is that of same.txt, so the content does not match. That is a plain false
    // and not an error, and the file must be back under its own name.
    auto kept = release::release_file(local, "a/other.txt", release::staging_name("main"), same);
    ASSERT_TRUE(kept);
    EXPECT_FALSE(*kept);
    EXPECT_EQ(read(local / "a/other.txt"), "other");
    // No staging folder is left behind either way.
    EXPECT_FALSE(fs::exists(local / "a" / release::staging_name("main")));
}

// A staged file is put back only for a releasing pair at the default folder. Each case breaks one
// of the two conditions and must leave the staged file where it is.
TEST_F(ReleasePass, NothingIsPutBackForAPairThatDoesNotReleaseOrIsNotTheDefaultFolder) {
    const fs::path other_root = data / "Elsewhere";
    struct Case {
        const char* name;
        Pair pair;
        fs::path root;
    };
    Pair plain = pair_here();
    Pair elsewhere = releasing();
    elsewhere.local = other_root;
    for (const Case& c : {Case{"release off", plain, local},
                          Case{"not the default folder", elsewhere, other_root}}) {
        SCOPED_TRACE(c.name);
        const fs::path staging = c.root / release::staging_name("main");
        fs::create_directories(staging);
        // Replaces the mode outright, so the folder is open to its owner only, whatever the umask
        // made of it.
        fs::permissions(staging, fs::perms::owner_all, fs::perm_options::replace);
        write(staging / "1.txt", "staged");
        const auto found = scan::scan(c.root, true).value();
        // Proves that the scan did find the staging folder, so the false below comes from the pair
        // and not from having nothing to recover.
        ASSERT_EQ(found.releases.size(), 1u);

        auto back = release::recover_staged(*engine, c.pair, found);
        ASSERT_TRUE(back);
        EXPECT_FALSE(*back);
        EXPECT_TRUE(fs::exists(staging / "1.txt"));
        EXPECT_FALSE(fs::exists(c.root / "1.txt"));
    }
}

}  // namespace release_test_unit
