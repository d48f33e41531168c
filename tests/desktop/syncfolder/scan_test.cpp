// The local scan of a sync pair over real folders: what becomes an item and
// with which facts, the names it leaves out and why, partial downloads and
// staged releases, links, depth, packages and folders only in the cloud.
#include "syncfolder/scan.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <set>

#include "desktop/support/language.hpp"
#include "desktop/support/permissions.hpp"
#include "i18n/i18n.hpp"
#include "lanes/worker.hpp"
#include "package/dataless.hpp"
#include "package/package.hpp"
#include "syncfolder/plan.hpp"

namespace scan_test_unit {

namespace {

namespace fs = std::filesystem;
namespace scan = ridez_desktop::syncfolder::scan;
namespace i18n = ridez_desktop::i18n;
using ridez_desktop::testing::ScopedLanguage;

class Scan : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/ridez-scan-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
    }
    void TearDown() override { fs::remove_all(root); }

    fs::path file(const std::string& rel, std::string_view bytes = "") {
        const fs::path p = root / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    fs::path folder(const std::string& rel) {
        fs::create_directories(root / rel);
        return root / rel;
    }
    scan::Scan run(bool packages = true) {
        auto got = scan::scan(root, packages);
        EXPECT_TRUE(got) << (got ? "" : got.error().text);
        return got ? std::move(*got) : scan::Scan{};
    }
    static std::vector<std::string> keys(const scan::Scan& s) {
        std::vector<std::string> out;
        for (const auto& [rel, item] : s.items) out.push_back(rel);
        return out;
    }

    ScopedLanguage english{i18n::Lang::English};
    fs::path root;
};

// A cloud-file service whose answers the test sets.
struct FakeCloud : scan::CloudCheck {
    bool on = true;
    std::function<bool(const fs::path&)> placeholder = [](const fs::path&) { return false; };
    std::function<bool(const fs::path&)> holds = [](const fs::path&) { return false; };
    bool active() const override { return on; }
    bool cloud_only(const fs::path& path, const struct stat&) const override {
        return placeholder(path);
    }
    bool any_cloud(const fs::path& path) const override { return holds(path); }
};

TEST_F(Scan, ItemsCarryTheFactsOfFilesAndFolders) {
    const fs::path f = file("docs/a.txt", "hello");
    folder("docs/empty");
    const timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 123'456'789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
    struct stat st {};
    ASSERT_EQ(::lstat(f.c_str(), &st), 0);

    const auto s = run();
    EXPECT_EQ(keys(s), (std::vector<std::string>{"docs", "docs/a.txt", "docs/empty"}));
    const auto& a = s.items.at("docs/a.txt");
    EXPECT_EQ(a.rel, "docs/a.txt");
    EXPECT_EQ(a.path, f);
    EXPECT_EQ(a.size, 5u);
    EXPECT_EQ(a.mtime_ms, 1'700'000'000'123);
    EXPECT_EQ(a.inode, st.st_ino);
    EXPECT_FALSE(a.folder);
    EXPECT_FALSE(a.package);
    EXPECT_FALSE(a.cloud_only);
    EXPECT_TRUE(s.items.at("docs").folder);
    EXPECT_EQ(s.items.at("docs").size, 0u);
    EXPECT_TRUE(s.problems.empty());
}

TEST_F(Scan, IgnoredNamesAreLeftOutWithoutANote) {
    for (const char* name : {"a.tmp", "Report.PART", "movie.crdownload", "~$b.docx", "._c", ".#d",
                             ".~lock.e#", "f~", "~", ".DS_Store", ".qel-move-1"})
        file(name);
    folder("g.tmp");
    file("g.tmp/inside.txt");
    file(".tmp");
    file("notes.tmp.txt");
    const auto s = run();
    EXPECT_EQ(keys(s), (std::vector<std::string>{".tmp", "notes.tmp.txt"}));
    EXPECT_TRUE(s.problems.empty());
}

TEST_F(Scan, LinksAreNeitherItemsNorProblems) {
    file("real.txt");
    folder("dir");
    fs::create_symlink(root / "real.txt", root / "to-file");
    fs::create_directory_symlink(root / "dir", root / "to-dir");
    fs::create_symlink(root / "nowhere", root / "dangling");
    ::mkfifo((root / "pipe").c_str(), 0600);
    const auto s = run();
    EXPECT_EQ(keys(s), (std::vector<std::string>{"dir", "real.txt"}));
    EXPECT_TRUE(s.problems.empty());
}

TEST_F(Scan, PartsAndReleasesAreListedNeverItems) {
    const fs::path part = file(".0123456789abcdef0123456789abcdef.qel-part");
    const fs::path users = folder("x.qel-part");
    file("x.qel-part/kept.txt");
    const fs::path release = folder("sub/.qel-release-42");
    const auto s = run();
    EXPECT_EQ(keys(s), (std::vector<std::string>{"sub"}));
    EXPECT_EQ(std::set<fs::path>(s.parts.begin(), s.parts.end()),
              (std::set<fs::path>{part, users}));
    EXPECT_EQ(s.releases, std::vector<fs::path>{release});
}

TEST_F(Scan, NamesThatCannotBeCarriedAreProblems) {
    file("bad\x01name");
    file(std::string("in\xFF") + "valid");
    file("fine");
    const auto s = run();
    EXPECT_EQ(keys(s), (std::vector<std::string>{"fine"}));
    // Names that are not UTF-8 are noted as the folder is listed, the others
    // as its sorted entries are taken.
    EXPECT_EQ(s.problems, (std::vector<scan::Problem>{
                              {"in\xEF\xBF\xBDvalid", std::string(i18n::t("sync.bad_utf8"))},
                              {"bad\x01name", std::string(i18n::t("sync.bad_name"))},
                          }));
}

TEST_F(Scan, NamesAreComposedButPathsKeepTheBytesOnDisk) {
    const fs::path nfd = file("Cafe\xCC\x81/menu.txt");
    const auto s = run();
    EXPECT_EQ(keys(s), (std::vector<std::string>{"Caf\xC3\xA9", "Caf\xC3\xA9/menu.txt"}));
    EXPECT_EQ(s.items.at("Caf\xC3\xA9/menu.txt").path, nfd);
}

TEST_F(Scan, ANameInTwoUnicodeFormsIsNeitherItemAndIsListed) {
    file("Cafe\xCC\x81", "decomposed");
    folder("Caf\xC3\xA9");
    file("Caf\xC3\xA9/inside.txt");
    file("Cafe", "another name");
    file("\xE2\x84\xAA");  // KELVIN SIGN: composes to a plain K
    file("K");
    const auto s = run();
    EXPECT_EQ(keys(s), (std::vector<std::string>{"Cafe"}));
    const std::string two_forms(i18n::t("sync.two_forms"));
    // Names sort by their bytes: Cafe, Cafe+U+0301, Caf+U+00E9, K, U+212A.
    EXPECT_EQ(s.problems, (std::vector<scan::Problem>{
                              {"Caf\xC3\xA9", two_forms},
                              {"Caf\xC3\xA9", two_forms},
                              {"K", two_forms},
                              {"K", two_forms},
                          }));
    EXPECT_EQ(s.two_forms, (std::vector<std::string>{"Caf\xC3\xA9", "K"}));
}

TEST_F(Scan, AFolderAtLevel255IsAnItemButIsNotWalked) {
    std::string rel = "d";
    for (int level = 2; level <= 255; ++level) rel += "/d";
    folder(rel);
    file(rel + "/below.txt");
    file("d/d/shallow.txt");
    const auto s = run();
    EXPECT_TRUE(s.items.contains(rel));
    EXPECT_TRUE(s.items.at(rel).folder);
    EXPECT_FALSE(s.items.contains(rel + "/below.txt"));
    EXPECT_TRUE(s.items.contains("d/d/shallow.txt"));
    EXPECT_EQ(s.items.size(), 256u);
    EXPECT_EQ(s.problems,
              (std::vector<scan::Problem>{{rel, std::string(i18n::t("sync.too_deep"))}}));
    // Listed apart too: what the records hold below it stays as it is.
    EXPECT_EQ(s.too_deep, std::vector<std::string>{rel});
}

TEST_F(Scan, APackageIsOneItemWithItsStamp) {
    file("Tool.app/Contents/Info.plist", "plist");
    file("Tool.app/Contents/MacOS/tool", "binary!");
    const auto stamp = ridez_desktop::package::stamp(root / "Tool.app");
    ASSERT_TRUE(stamp);

    const auto s = run();
    EXPECT_EQ(keys(s), (std::vector<std::string>{"Tool.app"}));
    const auto& item = s.items.at("Tool.app");
    EXPECT_TRUE(item.package);
    EXPECT_FALSE(item.folder);
    EXPECT_EQ(item.size, stamp->size);
    EXPECT_EQ(item.mtime_ms, stamp->modified_ms);

    // Without packages it is a folder like any other.
    const auto plain = run(false);
    EXPECT_TRUE(plain.items.at("Tool.app").folder);
    EXPECT_TRUE(plain.items.contains("Tool.app/Contents/MacOS/tool"));
}

// A folder with no package name is a package only when it holds a folder
// "Contents" with a file "Info.plist".
TEST_F(Scan, AFolderIsABundleOnlyByItsContents) {
    file("Bundle/Contents/Info.plist", "plist");
    file("FileContents/Contents", "a file");
    file("NoPlist/Contents/other.txt", "x");
    folder("Elsewhere/Contents");
    file("LinkedContents/real/Info.plist", "plist");
    fs::create_directory_symlink("real", root / "LinkedContents/Contents");
    file("PlistFolder/Contents/Info.plist/inner", "x");

    const auto s = run();
    const struct {
        const char* rel;
        bool package;
    } cases[] = {
        {"Bundle", true},     {"FileContents", false},   {"NoPlist", false},
        {"Elsewhere", false}, {"LinkedContents", false}, {"PlistFolder", false},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(s.items.contains(c.rel)) << c.rel;
        EXPECT_EQ(s.items.at(c.rel).package, c.package) << c.rel;
        EXPECT_EQ(s.items.at(c.rel).folder, !c.package) << c.rel;
    }
    EXPECT_FALSE(s.items.contains("Bundle/Contents"));
    EXPECT_TRUE(s.items.contains("FileContents/Contents"));
}

// A folder that cannot be opened is an item that is not walked; one that
// can be listed but not searched lists its entries as unknown. Either is
// listed apart, so that the pass leaves it out instead of taking what it
// holds for gone.
TEST_F(Scan, UnreadableFoldersAreProblemsAndTheRestGoesOn) {
    ScopedLanguage english(i18n::Lang::English);
    const std::string denied = "Could not read the folder: Permission denied";
    struct Case {
        const char* name;
        ::mode_t mode;
        std::vector<std::string> keys;
        std::vector<std::string> unreadable;
    };
    const Case cases[] = {
        {"not readable", 0, {"closed", "open.txt"}, {"closed"}},
        {"listed, not searchable",
         0444,
         {"closed", "open.txt"},
         {"closed/inner", "closed/secret.txt"}},
    };
    folder("closed/inner");
    file("closed/secret.txt");
    file("open.txt");
    for (const Case& c : cases) {
        ::chmod((root / "closed").c_str(), c.mode);
        std::optional<scan::Scan> s;
        {
            // The scan runs on this thread alone.
            ridez_desktop::testing::WithoutPermissionOverride plain;
            ASSERT_TRUE(plain.dropped());
            s = run();
        }
        ::chmod((root / "closed").c_str(), 0700);
        EXPECT_EQ(keys(*s), c.keys) << c.name;
        EXPECT_EQ(s->unreadable, c.unreadable) << c.name;
        ASSERT_EQ(s->problems.size(), c.unreadable.size()) << c.name;
        for (std::size_t i = 0; i < c.unreadable.size(); ++i)
            EXPECT_EQ(s->problems[i], (scan::Problem{c.unreadable[i], denied})) << c.name;
    }
    // Readable again: nothing is left out.
    const auto s = run();
    EXPECT_TRUE(s.unreadable.empty());
    EXPECT_TRUE(s.problems.empty());
    EXPECT_TRUE(s.items.contains("closed/secret.txt"));
}

// A disk mounted inside the pair's folder, at its top or deeper, is left
// out as an unreadable folder is: not an item (what the mount shows is not
// the folder that was synced), not walked, with a line that says why. So is
// a folder of the same disk mounted there (a bind mount), which keeps the
// disk's device.
TEST_F(Scan, AFolderWithAnotherFileSystemMountedIsLeftOut) {
    file("a/inner/synced.txt");
    file("a/kept.txt");
    file("sub/s1.txt");
    file("top.txt");
    const fs::path elsewhere = root.string() + "-bound";
    fs::create_directories(elsewhere / "lost+found");
    std::ofstream(elsewhere / "lost+found" / "x.txt") << "found";
    std::vector<fs::path> mounted;
    struct Unmount {
        std::vector<fs::path>& at;
        fs::path bound;
        ~Unmount() {
            for (const fs::path& p : at) ::umount2(p.c_str(), MNT_DETACH);
            fs::remove_all(bound);
        }
    } unmount{mounted, elsewhere};
    if (::mount("tmpfs", (root / "a/inner").c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    mounted.push_back(root / "a/inner");
    file("a/inner/lost+found/x.txt", "found");
    if (::mount(elsewhere.c_str(), (root / "sub").c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "cannot bind a folder here: " << std::strerror(errno);
    mounted.push_back(root / "sub");
    const std::string why(i18n::t("sync.other_disk"));
    ridez_desktop::lanes::Worker helper;
    FakeCloud none;
    none.on = false;
    for (const bool helped : {false, true}) {
        SCOPED_TRACE(helped ? "with a helper" : "alone");
        const auto s = scan::scan_with(root, true, none, 0, helped ? &helper : nullptr);
        ASSERT_TRUE(s);
        EXPECT_EQ(keys(*s), (std::vector<std::string>{"a", "a/kept.txt", "top.txt"}));
        EXPECT_EQ(s->unreadable, (std::vector<std::string>{"a/inner", "sub"}));
        EXPECT_EQ(s->problems, (std::vector<scan::Problem>{{"a/inner", why}, {"sub", why}}));
    }
    // Unmounted: the folders that were synced are there again.
    for (const fs::path& p : mounted) ASSERT_EQ(::umount2(p.c_str(), 0), 0);
    mounted.clear();
    const auto s = run();
    EXPECT_TRUE(s.unreadable.empty());
    EXPECT_TRUE(s.problems.empty());
    EXPECT_TRUE(s.items.contains("a/inner/synced.txt"));
    EXPECT_TRUE(s.items.contains("sub/s1.txt"));
}

// A file system hands a deleted file's inode to the next file it makes: the
// scan's birth time tells the new file from the deleted one, though it has
// the same size and time.
TEST_F(Scan, ANewFileOnADeletedFilesInodeIsNotTakenForIt) {
    namespace sf = ridez_desktop::syncfolder;
    const auto no_hash = [](const scan::LocalItem&) { return std::optional<sf::Digest>{}; };
    // Which inode a new file gets is the file system's choice: tried a few
    // times, else skipped.
    for (int attempt = 0; attempt < 64; ++attempt) {
        const fs::path a = file("a.txt", "first");
        const scan::LocalItem was = run().items.at("a.txt");
        sf::Record r;
        r.node[0] = 1;
        r.key = "a.txt";
        r.inode = was.inode;
        r.born = was.born;
        r.size = was.size;
        r.mtime_ms = was.mtime_ms;
        struct stat st {};
        ASSERT_EQ(::stat(a.c_str(), &st), 0);
        fs::remove(a);
        const fs::path b = file("b.txt", "other");
        const timespec times[2] = {st.st_atim, st.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, b.c_str(), times, 0), 0);
        const auto now = run();
        const scan::LocalItem& made = now.items.at("b.txt");
        if (made.inode != was.inode) {
            fs::remove(b);
            continue;
        }
        if (!made.born) GTEST_SKIP() << "this file system keeps no birth times";
        ASSERT_EQ(made.size, was.size);
        ASSERT_EQ(made.mtime_ms, was.mtime_ms);
        const auto changes = sf::plan::local_changes({{r.node, r}}, now, no_hash);
        EXPECT_TRUE(std::holds_alternative<sf::plan::Gone>(changes.nodes.at(r.node)));
        EXPECT_EQ(changes.added, (std::set<std::string>{"b.txt"}));
        return;
    }
    GTEST_SKIP() << "the file system gave the freed inode to no new file";
}

TEST_F(Scan, AMissingTopFolderFailsTheScan) {
    EXPECT_FALSE(scan::scan(root / "gone", true));
    file("not-a-folder");
    EXPECT_FALSE(scan::scan(root / "not-a-folder", true));
}

TEST_F(Scan, FoldersOnlyInTheCloudAreNotWalked) {
    file("cloud/inside.txt");
    file("here/inside.txt");
    // No service (or an inactive one): the folder's dataless flag decides.
    ridez_desktop::package::ScopedDataless flag(
        [&](const fs::path& p) { return p == root / "cloud"; });
    for (const bool with_service : {false, true}) {
        FakeCloud inactive;
        inactive.on = false;
        const auto s = with_service ? *scan::scan_with(root, true, inactive) : run();
        EXPECT_EQ(keys(s), (std::vector<std::string>{"cloud", "here", "here/inside.txt"}));
        EXPECT_TRUE(s.items.at("cloud").cloud_only);
        EXPECT_EQ(s.cloud_folders, std::vector<std::string>{"cloud"});
    }

    // An active service answers instead of the flag.
    FakeCloud cloud;
    cloud.placeholder = [&](const fs::path& p) { return p == root / "here/inside.txt"; };
    const auto s = *scan::scan_with(root, true, cloud);
    EXPECT_TRUE(s.cloud_folders.empty());
    EXPECT_FALSE(s.items.at("cloud").cloud_only);
    EXPECT_TRUE(s.items.at("here/inside.txt").cloud_only);
    EXPECT_FALSE(s.items.at("cloud/inside.txt").cloud_only);
}

// With a helper, the top folder's folders are walked on two threads and
// their findings put back in the walk's order: the scan must not differ in
// anything from one made on one thread.
TEST_F(Scan, AHelperThreadChangesNothingInTheScan) {
    file("a.txt");
    file("bad\x01top");
    file(".0123456789abcdef0123456789abcdef.qel-part");
    for (const std::string top : {"b", "c d", "e", "f", "g.app", "h", "Z"}) {
        file(top + "/one.txt", "1");
        file(top + "/deeper/two.txt", "22");
        file(top + "/bad\x01name");
        file(top + "/" + std::string("in\xFF") + "valid");
        folder(top + "/.qel-release-7");
        file(top + "/.qel-move-0123abcd");
        file(top + "/x.qel-part");
    }
    file("c d/Cafe\xCC\x81/x.txt");
    file("c d/Caf\xC3\xA9/y.txt");
    file("g.app/Contents/Info.plist", "plist");
    file("h/cloud/inside.txt");
    file("m.txt");
    FakeCloud cloud;
    cloud.placeholder = [&](const fs::path& p) { return p == root / "h/cloud"; };

    const auto alone = scan::scan_with(root, true, cloud);
    ASSERT_TRUE(alone);
    ASSERT_FALSE(alone->problems.empty());
    ASSERT_FALSE(alone->two_forms.empty());
    ASSERT_FALSE(alone->cloud_folders.empty());
    ridez_desktop::lanes::Worker helper;
    // Which thread takes which folder changes from run to run.
    for (const std::size_t expected : {0u, 3u, 1000u, 0u, 3u}) {
        const auto both = scan::scan_with(root, true, cloud, expected, &helper);
        ASSERT_TRUE(both);
        EXPECT_EQ(both->items, alone->items);
        EXPECT_EQ(both->problems, alone->problems);
        EXPECT_EQ(both->parts, alone->parts);
        EXPECT_EQ(both->releases, alone->releases);
        EXPECT_EQ(both->moves, alone->moves);
        EXPECT_EQ(both->cloud_folders, alone->cloud_folders);
        EXPECT_EQ(both->two_forms, alone->two_forms);
    }
}

TEST_F(Scan, PackagesInTheCloud) {
    file("Held.app/Contents/Info.plist", "plist");
    folder("Gone.app");
    file("Gone.app/whatever", "x");
    FakeCloud cloud;
    cloud.placeholder = [&](const fs::path& p) { return p == root / "Gone.app"; };
    cloud.holds = [&](const fs::path& p) { return p == root / "Held.app"; };
    const auto s = *scan::scan_with(root, true, cloud);
    EXPECT_EQ(keys(s), (std::vector<std::string>{"Gone.app", "Held.app"}));
    // A package whose folder is a placeholder: no stamp taken, nothing walked.
    const auto& gone = s.items.at("Gone.app");
    EXPECT_TRUE(gone.package && gone.cloud_only);
    EXPECT_EQ(gone.size, 0u);
    EXPECT_FALSE(gone.note);
    // A package holding a placeholder somewhere.
    EXPECT_TRUE(s.items.at("Held.app").package);
    EXPECT_TRUE(s.items.at("Held.app").cloud_only);
    EXPECT_TRUE(s.cloud_folders.empty());
}

TEST_F(Scan, AFailedStampIsNotedAndTheItemKept) {
    file("Doc.pages/bad\xFF", "x");  // a package cannot carry this name
    struct stat st {};
    ASSERT_EQ(::lstat((root / "Doc.pages").c_str(), &st), 0);
    const auto s = run();
    const auto& item = s.items.at("Doc.pages");
    EXPECT_TRUE(item.package);
    EXPECT_EQ(item.size, 0u);
    EXPECT_EQ(item.mtime_ms, scan::mtime_ms(st));
    ASSERT_TRUE(item.note);
    EXPECT_EQ(s.problems,
              (std::vector<scan::Problem>{
                  {"Doc.pages", i18n::tf("sync.read_failed", {{"error", *item.note}})}}));
    EXPECT_FALSE(scan::stat(root / "Doc.pages", "Doc.pages", true)->note);
}

TEST_F(Scan, ADatalessFolderWithAPackageNameIsAPackageOnlyInTheCloud) {
    file("Doc.pages/index.xml", "x");
    ridez_desktop::package::ScopedDataless flag(
        [&](const fs::path& p) { return p == root / "Doc.pages"; });
    const auto s = run();
    const auto& item = s.items.at("Doc.pages");
    EXPECT_TRUE(item.package && item.cloud_only);
    EXPECT_FALSE(item.folder);
    EXPECT_TRUE(s.cloud_folders.empty());
}

TEST_F(Scan, StatLooksAtOnePathWithoutFollowingLinks) {
    file("a.txt", "abc");
    fs::create_symlink(root / "a.txt", root / "link");
    const auto item = scan::stat(root / "a.txt", "a.txt", true);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->rel, "a.txt");
    EXPECT_EQ(item->size, 3u);
    EXPECT_FALSE(scan::stat(root / "link", "link", true));
    EXPECT_FALSE(scan::stat(root / "missing", "missing", true));
}

TEST(ScanTimes, MtimeMs) {
    struct Case {
        std::int64_t sec;
        long nsec;
        std::int64_t ms;
    };
    constexpr auto most = std::numeric_limits<std::int64_t>::max();
    const Case cases[] = {
        {0, 0, 0},
        {1, 999'999'999, 1999},
        {-2, 500'000'000, -1500},  // half a second before 1969-12-31T23:59:59
        {most / 1000 + 1, 0, most},
        {-most / 1000 - 2, 0, std::numeric_limits<std::int64_t>::min()},
    };
    for (const auto& c : cases) {
        struct stat st {};
        st.st_mtim.tv_sec = c.sec;
        st.st_mtim.tv_nsec = c.nsec;
        EXPECT_EQ(scan::mtime_ms(st), c.ms) << c.sec << " s " << c.nsec << " ns";
    }
}

TEST_F(Scan, CaseInsensitiveProbe) {
    EXPECT_FALSE(scan::case_insensitive(root));
    EXPECT_TRUE(fs::is_empty(root));  // the probe is gone
    EXPECT_TRUE(scan::case_insensitive(root / "missing"));
}

// A process stopped between the probe's create and its unlink leaves the
// probe in the folder; the next probe takes it away, and only such probes.
TEST_F(Scan, CaseProbeTakesAwayAProbeAStoppedProcessLeft) {
    file(".qel-case-0123456789abcdef");
    file(".qel-case-0123456789abcdee", "words");  // not empty: someone's file
    file(".qel-case-notes");
    file("sub/.qel-case-0123456789abcdef");
    EXPECT_FALSE(scan::case_insensitive(root));
    EXPECT_FALSE(fs::exists(root / ".qel-case-0123456789abcdef"));
    EXPECT_TRUE(fs::exists(root / ".qel-case-0123456789abcdee"));
    EXPECT_TRUE(fs::exists(root / ".qel-case-notes"));
    EXPECT_TRUE(fs::exists(root / "sub/.qel-case-0123456789abcdef"));
}

}  // namespace

}  // namespace scan_test_unit
