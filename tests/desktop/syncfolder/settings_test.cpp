/*
 * Table-driven checks of the rules that decide whether a local folder or a drive folder may become
 * a sync pair. Local rows pass through run_local_rows, which compares the refusal text of
 * check_local with the text a Refusal builds, while drive rows do the same with check_ridez. The
 * Linux and macOS rule tables use invented places and plain paths, whereas the tests on links,
 * bundles, bind mounts and releasing build real folders in a TempFolder. The last tests fill an
 * in-memory index and check the order and the limit of the folder listing.
 */
#include "syncfolder/settings.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "desktop/support/cloud_folder.hpp"
#include "desktop/support/language.hpp"
#include "desktop/support/tree_world.hpp"
#include "i18n/i18n.hpp"
#include "index/index.hpp"
#include "lanes/clock.hpp"

namespace settings_test_unit {

namespace fs = std::filesystem;
namespace settings = ridez_desktop::syncfolder::settings;
namespace i18n = ridez_desktop::i18n;
using kovra_ridez_core::Id;
using ridez_desktop::cloud::Provider;
using settings::LocalPair;
using settings::Places;
using settings::RidezPair;

namespace {

// The refusal a row expects: a key, with the folder shown for the pair texts.
struct Refusal {
    // An empty key means the folder is accepted, so a row written with {} expects no refusal at
    // all.
    std::string key = {};
    std::string folder = {};

    // Builds what the checked functions return: nullopt for an accepted folder, otherwise the
    // translated text. A row with key "sync.inside_pair" and folder "~/Sync" takes the tf branch,
    // which fills the "folder" placeholder; a row with a key alone takes the plain t branch.
    std::optional<std::string> text() const {
        if (key.empty()) return std::nullopt;
        if (folder.empty()) return std::string(i18n::t(key));
        return i18n::tf(key, {{"folder", folder}});
    }
};

// One case for check_local. The name is printed when the row fails, since every row shares a
// single EXPECT_EQ.
struct LocalRow {
    const char* name;
    fs::path local;
    Refusal refusal;
};

// Runs each row against the same places and pairs. EXPECT_EQ does not stop the loop, so one run
// reports every row that fails.
void run_local_rows(const Places& places, const std::vector<LocalPair>& pairs,
                    const std::vector<LocalRow>& rows) {
    // Expected and actual texts are both made inside this scope, so they are compared in one
    // language, whatever was set before.
    ridez_desktop::testing::ScopedLanguage english(i18n::Lang::English);
    for (const LocalRow& row : rows)
        EXPECT_EQ(settings::check_local(row.local, places, pairs), row.refusal.text()) << row.name;
}

// Here the app data lies under ~/.local, which is also a library folder, so these places alone can
// never yield "sync.app_data"; LinuxAppDataOutsideTheLibrary moves it for that reason.
Places linux_places() {
    return Places::this_computer(fs::path("/home/ana"),
                                 "/home/ana/.local/share/com.dalvem.kovra.ridez");
}

// The places of the original macOS computer, so its rule table runs here too.
Places mac_places() {
    Places p;
    p.app_data = "/Users/ana/Library/Application Support/com.dalvem.kovra.ridez";
    p.system = {"/System", "/Library", "/Applications", "/usr", "/bin",   "/sbin", "/private",
                "/etc",    "/var",     "/tmp",          "/opt", "/cores", "/dev",  "/Network"};
    // The depth is how many levels below the root still count as a whole disk. With 1,
    // /Volumes/Backup is refused and /Volumes/Backup/Photos is allowed.
    p.volumes = {{"/Volumes", 1}};
    p.library = {"/Users/ana/Library"};
    // This cloud folder lies inside the library folder above. MacRules expects it to be allowed
    // all the same, so the cloud entry has to win over the library rule.
    p.clouds = {{"/Users/ana/Library/Mobile Documents/com~apple~CloudDocs", Provider::Icloud}};
    p.home = "/Users/ana";
    p.packages = true;
    p.case_insensitive = true;
    return p;
}

// A real folder for one test, emptied at the start and removed at the end. It must be made inside
// a running test, because its name uses current_test_info(), which is null outside one. The
// process id keeps parallel test processes apart.
class TempFolder {
  public:
    TempFolder() {
        root_ = fs::temp_directory_path() /
                ("settings-test-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A killed earlier run with the same process id could have left files here, and leftovers
        // would change what the rules see.
        fs::remove_all(root_);
        fs::create_directories(root_);
        // Expected paths are built from root and compared with resolved ones, so root must hold no
        // link itself, as when the temporary directory is reached through one. canonical needs an
        // existing path, hence the creation first.
        root_ = fs::canonical(root_);
    }
    ~TempFolder() { fs::remove_all(root_); }
    const fs::path& root() const { return root_; }

  private:
    fs::path root_;
};

// Places whose home and app data lie in a test folder; the test folder itself
// sits in a system folder (/tmp), so the system folders are left out.
Places places_in(const fs::path& root) {
    // Home and app data are siblings, so a path in the app data is not under home and meets the
    // app data rule rather than a library rule.
    Places p = Places::this_computer(root / "home", root / "app");
    p.system.clear();
    return p;
}

// `from` shown again at `at` for as long as it lives; `refused` says why not
// where this process may not mount.
struct BindMount {
    BindMount(const fs::path& from, fs::path at_) : at(std::move(at_)) {
        // The target of a bind mount has to exist before mount is called.
        fs::create_directories(at);
        if (::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0)
            mounted = true;
        else
            refused = std::strerror(errno);
    }
    // Only a mount that succeeded is undone. MNT_DETACH takes it out of the tree at once, even if
    // something still holds a file open below it.
    ~BindMount() {
        if (mounted) (void)::umount2(at.c_str(), MNT_DETACH);
    }
    // A copy would detach the same mount when it dies, while the original still counts on it.
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;

    fs::path at;
    bool mounted = false;
    // Holds the system's error text, copied right after the failed call, before another call can
    // change errno; empty when the mount worked.
    std::string refused;
};

// Makes missing parents too. The stream is a temporary, so the file is written and closed by the
// end of the statement.
void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

}  // namespace

TEST(SyncFolderPlaces, ThisLinuxComputer) {
    const Places p = linux_places();
    EXPECT_EQ(p.system,
              (std::vector<fs::path>{"/bin", "/boot", "/dev", "/etc", "/lib", "/lib64", "/opt",
                                     "/proc", "/sbin", "/srv", "/sys", "/tmp", "/usr", "/var"}));
    ASSERT_EQ(p.volumes.size(), 3u);
    EXPECT_EQ(p.volumes[0].root, "/media");
    // Depth 2 fits the layout /media/user/disk: both /media/ana and /media/ana/USB are refused as
    // whole disks, and /media/ana/USB/Photos is the first level allowed. Disks under /mnt have no
    // user level, hence depth 1 there.
    EXPECT_EQ(p.volumes[0].depth, 2u);
    EXPECT_EQ(p.volumes[1].root, "/run/media");
    EXPECT_EQ(p.volumes[1].depth, 2u);
    EXPECT_EQ(p.volumes[2].root, "/mnt");
    EXPECT_EQ(p.volumes[2].depth, 1u);
    EXPECT_EQ(p.library,
              (std::vector<fs::path>{"/home/ana/.config", "/home/ana/.local", "/home/ana/.cache"}));
    EXPECT_TRUE(p.clouds.empty());
    EXPECT_EQ(p.home, fs::path("/home/ana"));
    EXPECT_FALSE(p.case_insensitive);
    EXPECT_TRUE(p.packages);

    // The library folders are all derived from the home folder, so without a home the list is
    // empty rather than filled with paths built on nothing.
    const Places homeless = Places::this_computer(std::nullopt, "/srv/app");
    EXPECT_TRUE(homeless.library.empty());
    EXPECT_FALSE(homeless.home.has_value());
}

TEST(SyncFolderPlaces, LinuxRules) {
    // The second member is the pair's shown form. It appears in the refusal when a folder lies
    // inside a pair or holds one, while an exact match gives "sync.already" without a folder.
    const std::vector<LocalPair> pairs = {{"/home/ana/Sync", "~/Sync"},
                                          {"/home/ana/Work/Inner", "~/Work/Inner"}};
    // None of these paths is needed on disk; the rules work on the path alone. Rows that could
    // meet two rules also fix their order: the app data inside ~/.local answers as library. A
    // relative path is refused as a whole disk, and a parent of home counts as the whole home.
    run_local_rows(linux_places(), pairs,
                   {
                       {"the root is a whole disk", "/", {"sync.whole_disk"}},
                       {"a relative path is refused", "Documents", {"sync.whole_disk"}},
                       {"/media itself", "/media", {"sync.whole_disk"}},
                       {"a user's media folder", "/media/ana", {"sync.whole_disk"}},
                       {"a disk under /media", "/media/ana/USB", {"sync.whole_disk"}},
                       {"a folder on that disk", "/media/ana/USB/Photos", {}},
                       {"a disk under /run/media", "/run/media/ana/USB", {"sync.whole_disk"}},
                       {"a folder on a /run/media disk", "/run/media/ana/USB/Photos", {}},
                       {"/mnt itself", "/mnt", {"sync.whole_disk"}},
                       {"a disk under /mnt", "/mnt/usb", {"sync.whole_disk"}},
                       {"a folder on a /mnt disk", "/mnt/usb/Photos", {}},
                       {"the home folder", "/home/ana", {"sync.whole_home"}},
                       {"the home folder with a slash", "/home/ana/", {"sync.whole_home"}},
                       {"the home folder's parent", "/home", {"sync.whole_home"}},
                       {"/etc", "/etc/kovra", {"sync.system"}},
                       {"/usr", "/usr/local/share", {"sync.system"}},
                       {"/tmp", "/tmp/x", {"sync.system"}},
                       {"/var", "/var/lib/x", {"sync.system"}},
                       {"/opt", "/opt/app", {"sync.system"}},
                       {"/srv", "/srv/data", {"sync.system"}},
                       {"/boot", "/boot/efi", {"sync.system"}},
                       {"/proc", "/proc/self", {"sync.system"}},
                       {"/lib64", "/lib64/x", {"sync.system"}},
                       {"case counts on Linux", "/ETC/kovra", {}},
                       {"~/.config", "/home/ana/.config/app", {"sync.library"}},
                       {"~/.local", "/home/ana/.local/share/x", {"sync.library"}},
                       {"~/.cache itself", "/home/ana/.cache", {"sync.library"}},
                       {"the app data inside ~/.local",
                        "/home/ana/.local/share/com.dalvem.kovra.ridez/x",
                        {"sync.library"}},
                       {"a name that only begins like ~/.config", "/home/ana/.configs", {}},
                       {"an own folder", "/home/ana/Documents", {}},
                       {"a bundle by its name", "/home/ana/Docs/Report.app", {"sync.package_pick"}},
                       {"a folder inside a bundle",
                        "/home/ana/Docs/Report.app/Contents",
                        {"sync.package_pick"}},
                       {"an iWork document", "/home/ana/Docs/Talk.key", {"sync.package_pick"}},
                       {"an existing pair", "/home/ana/Sync", {"sync.already"}},
                       {"an existing pair with a slash", "/home/ana/Sync/", {"sync.already"}},
                       {"inside a pair", "/home/ana/Sync/Sub", {"sync.inside_pair", "~/Sync"}},
                       {"holding a pair", "/home/ana/Work", {"sync.holds_pair", "~/Work/Inner"}},
                       {"a pair's name in other case is another folder here", "/home/ana/sync", {}},
                   });
}

TEST(SyncFolderPlaces, LinuxAppDataOutsideTheLibrary) {
    Places p = linux_places();
    // Outside home and outside every system folder, so no other rule answers first. The refusal
    // works in both directions: /data/kovra/x lies inside the app data and /data holds it, while
    // /data/other does neither.
    p.app_data = "/data/kovra";
    run_local_rows(p, {},
                   {
                       {"inside the app data", "/data/kovra/x", {"sync.app_data"}},
                       {"the app data itself", "/data/kovra", {"sync.app_data"}},
                       {"holding the app data", "/data", {"sync.app_data"}},
                       {"beside the app data", "/data/other", {}},
                   });
}

TEST(SyncFolderPlaces, MacRules) {
    const std::vector<LocalPair> pairs = {{"/Users/ana/Sync", "~/Sync"}};
    // These places fold case, so /users/ana/SYNC is the existing pair ~/Sync, where the Linux
    // table treats /home/ana/sync as a different folder. The system folder /Library and the user's
    // own Library also give different refusals.
    run_local_rows(
        mac_places(), pairs,
        {
            {"the root", "/", {"sync.whole_disk"}},
            {"the volumes folder", "/Volumes", {"sync.whole_disk"}},
            {"a mounted volume", "/Volumes/Backup", {"sync.whole_disk"}},
            {"a folder on a volume", "/Volumes/Backup/Photos", {}},
            {"the home folder", "/Users/ana", {"sync.whole_home"}},
            {"the home folder's parent", "/Users", {"sync.whole_home"}},
            {"the home folder in other case", "/users/ANA", {"sync.whole_home"}},
            {"inside iCloud Ridez",
             "/Users/ana/Library/Mobile Documents/com~apple~CloudDocs/Work",
             {}},
            {"iCloud Ridez itself", "/Users/ana/Library/Mobile Documents/com~apple~CloudDocs", {}},
            {"the library", "/Users/ana/Library/Preferences", {"sync.library"}},
            {"the app data is in the library",
             "/Users/ana/Library/Application Support/com.dalvem.kovra.ridez",
             {"sync.library"}},
            {"the system library is a system folder", "/Library/Caches", {"sync.system"}},
            {"applications", "/Applications/Tool", {"sync.system"}},
            {"system folders fold case", "/LIBRARY/Caches", {"sync.system"}},
            {"a photo library",
             "/Users/ana/Pictures/Photos Library.photoslibrary",
             {"sync.package_pick"}},
            {"inside a photo library",
             "/Users/ana/Pictures/Photos Library.photoslibrary/originals",
             {"sync.package_pick"}},
            {"a pair in other case", "/users/ana/SYNC", {"sync.already"}},
            {"inside a pair", "/Users/ana/Sync/a", {"sync.inside_pair", "~/Sync"}},
            {"holding nothing", "/Users/ana/Documents", {}},
        });
}

TEST(SyncFolderPlaces, RealFoldersAreJudgedResolved) {
    TempFolder tmp;
    const fs::path home = tmp.root() / "home";
    fs::create_directories(home / "Sync");
    fs::create_directories(tmp.root() / "app");
    fs::create_directory_symlink(home / "Sync", home / "Link");
    fs::create_directories(home / "Thing" / "Contents" / "Resources");
    // Thing has no bundle extension in its name, so it can only be recognised by the
    // Contents/Info.plist inside it.
    touch(home / "Thing" / "Contents" / "Info.plist");
    const Places places = places_in(tmp.root());
    const std::vector<LocalPair> pairs = {{home / "Sync", "~/Sync"}};
    // Links are resolved before any rule is applied. For Link/Later/On the existing part resolves
    // to home/Sync and the missing rest is kept, giving home/Sync/Later/On, which lies inside the
    // pair.
    run_local_rows(places, pairs,
                   {
                       {"a link to a pair", home / "Link", {"sync.already"}},
                       {"a missing folder under a link to a pair",
                        home / "Link" / "Later" / "On",
                        {"sync.inside_pair", "~/Sync"}},
                       {"a missing folder elsewhere", home / "New" / "Folder", {}},
                       {"a bundle found by its contents", home / "Thing", {"sync.package_pick"}},
                       {"inside a bundle found by its contents",
                        home / "Thing/Contents/Resources",
                        {"sync.package_pick"}},
                       {"inside the app data", tmp.root() / "app" / "x", {"sync.app_data"}},
                   });
    // A pair given through a link counts where the link leads.
    const std::vector<LocalPair> linked = {{home / "Link", "~/Link"}};
    // The refusal still names the pair as it was given, ~/Link, although the match is made on the
    // folder the link leads to.
    run_local_rows(
        places, linked,
        {{"inside a pair given by a link", home / "Sync" / "Sub", {"sync.inside_pair", "~/Link"}}});
    // Without packages a bundle is a folder like any other.
    Places no_packages = places;
    // Only this copy is changed. The same folder that was refused above as a package is now
    // accepted.
    no_packages.packages = false;
    run_local_rows(no_packages, {}, {{"a bundle without packages", home / "Thing", {}}});
}

// A bind mount shows a pair's folder, or a folder above it, under a path
// that neither lies in the pair nor holds it: the same files all the same.
TEST(SyncFolderPlaces, BindMountedFoldersAreJudgedByIdentity) {
    // Must stay the first local here, so that it is destroyed after all the bind mounts below it.
    TempFolder tmp;
    const fs::path home = tmp.root() / "home";
    fs::create_directories(home / "Work" / "Sync" / "Sub");
    fs::create_directories(home / "Else");
    fs::create_directories(tmp.root() / "app");
    // A bind mount is not a link, so resolving the path leaves views/pair as it is. Comparing
    // paths would find no relation to home/Work/Sync; only the identity of the folders shows it.
    const BindMount pair_view(home / "Work" / "Sync", tmp.root() / "views" / "pair");
    // The first mount doubles as the test for the needed rights: if it is refused, the whole test
    // is skipped. Once it has worked, a later refusal is a real failure, so the other mounts use
    // ASSERT_TRUE.
    if (!pair_view.mounted)
        GTEST_SKIP() << "a bind mount needs root and mount rights: " << pair_view.refused;
    const BindMount parent_view(home / "Work", tmp.root() / "views" / "parent");
    ASSERT_TRUE(parent_view.mounted) << parent_view.refused;
    // The counterexample: a mounted view of a folder unrelated to the pair has to be accepted, so
    // being a mount is no reason to refuse by itself.
    const BindMount other_view(home / "Else", tmp.root() / "views" / "else");
    ASSERT_TRUE(other_view.mounted) << other_view.refused;
    const fs::path views = tmp.root() / "views";

    const Places places = places_in(tmp.root());
    const std::vector<LocalPair> pairs = {{home / "Work" / "Sync", "~/Work/Sync"}};
    run_local_rows(
        places, pairs,
        {
            {"the pair's folder mounted elsewhere", views / "pair", {"sync.already"}},
            {"inside the pair's mounted folder",
             views / "pair" / "Sub",
             {"sync.inside_pair", "~/Work/Sync"}},
            {"a missing folder inside the pair's mounted folder",
             views / "pair" / "Later",
             {"sync.inside_pair", "~/Work/Sync"}},
            {"the pair through its parent's mount", views / "parent" / "Sync", {"sync.already"}},
            {"inside the pair through its parent's mount",
             views / "parent" / "Sync" / "Sub",
             {"sync.inside_pair", "~/Work/Sync"}},
            {"the parent's mount holds the pair",
             views / "parent",
             {"sync.holds_pair", "~/Work/Sync"}},
            {"another folder's mount", views / "else", {}},
        });
    // A pair whose folder was given through the mount: its real folder
    // counts as the same.
    const std::vector<LocalPair> mounted_pair = {{views / "pair", "/views/pair"}};
    // The reverse direction: the pair is known by its mounted path and the real folder is the one
    // being chosen. The refusal shows the pair's own label, /views/pair.
    run_local_rows(places, mounted_pair,
                   {
                       {"the mounted pair's own folder", home / "Work" / "Sync", {"sync.already"}},
                       {"inside the mounted pair's own folder",
                        home / "Work" / "Sync" / "Sub",
                        {"sync.inside_pair", "/views/pair"}},
                       {"beside it", home / "Else", {}},
                   });
}

TEST(SyncFolderPlaces, Real) {
    TempFolder tmp;
    const fs::path r = tmp.root();
    fs::create_directories(r / "a" / "b");
    fs::create_directory_symlink(r / "a", r / "link");
    // fs::path compares component by component without normalising, so these checks also fix the
    // exact form of the result.
    EXPECT_EQ(settings::real(r / "link" / "b"), r / "a" / "b");
    EXPECT_EQ(settings::real(r / "a" / "." / "b" / ".." / "b"), r / "a" / "b");
    // Only the existing front part can be resolved: link becomes a, and the missing new/deeper is
    // appended unchanged. The next check adds a trailing slash, which has to vanish from the
    // result.
    EXPECT_EQ(settings::real(r / "link" / "new" / "deeper"), r / "a" / "new" / "deeper");
    EXPECT_EQ(settings::real(r / "link" / "new" / "deeper" / ""), r / "a" / "new" / "deeper");
    // Nothing resolves: the path as given.
    EXPECT_EQ(settings::real("no-such-folder-here/x"), fs::path("no-such-folder-here/x"));
    // Here ".." follows a folder that does not exist, so the path comes back as given, with even
    // the link unresolved.
    EXPECT_EQ(settings::real(r / "link" / "new" / ".."), r / "link" / "new" / "..");
}

TEST(SyncFolderPlaces, Within) {
    // The same name in two Unicode forms: one composed character here, a plain e with a combining
    // accent below. They differ as bytes but must count as the same folder, even when case is not
    // folded.
    const std::string nfc = "/a/caf\xC3\xA9";
    const std::string nfd = "/a/cafe\xCC\x81";
    struct Row {
        const char* name;
        fs::path a, b;
        bool fold;
        bool within;
    } rows[] = {
        {"equal paths", "/a/b", "/a/b", false, true},
        {"inside", "/a/b/c", "/a/b", false, true},
        {"outside", "/a/b", "/a/b/c", false, false},
        {"a longer sibling name", "/a/bc", "/a/b", false, false},
        {"trailing slash", "/a/b/", "/a/b", false, true},
        {"case kept", "/A/B/c", "/a/b", false, false},
        {"case folded", "/A/B/c", "/a/b", true, true},
        {"NFD against NFC", nfd, nfc, false, true},
        {"relative against absolute", "a/b", "/a", false, false},
        {"everything is within the root", "/a", "/", false, true},
    };
    // The comparison goes by whole components, not by string prefix: /a/bc begins with the
    // characters of /a/b but is not within it.
    for (const Row& row : rows)
        EXPECT_EQ(settings::within(row.a, row.b, row.fold), row.within) << row.name;
}

TEST(SyncFolderPlaces, Shown) {
    const std::optional<fs::path> home = fs::path("/home/ana");
    EXPECT_EQ(settings::shown("/home/ana", home), "~");
    EXPECT_EQ(settings::shown("/home/ana/", home), "~");
    EXPECT_EQ(settings::shown("/home/ana/Docs/x", home), "~/Docs/x");
    // Home is replaced only at a component boundary, so /home/anabel does not turn into a name
    // after "~".
    EXPECT_EQ(settings::shown("/home/anabel/x", home), "/home/anabel/x");
    EXPECT_EQ(settings::shown("/srv/x", home), "/srv/x");
    EXPECT_EQ(settings::shown("/home/ana/Docs", std::nullopt), "/home/ana/Docs");
    // A file name on Linux may hold bytes that are not valid UTF-8. Such a byte is shown as the
    // replacement character U+FFFD, both below home and elsewhere.
    EXPECT_EQ(settings::shown("/home/ana/bad\xFF", home), "~/bad\xEF\xBF\xBD");
    EXPECT_EQ(settings::shown("/srv/bad\xFF", home), "/srv/bad\xEF\xBF\xBD");
}

TEST(SyncFolderPlaces, CanRelease) {
    TempFolder tmp;
    const fs::path home = tmp.root() / "home";
    fs::create_directories(home / "kovra Ridez");
    fs::create_directories(tmp.root() / "other" / "kovra Ridez");
    const Places places = places_in(tmp.root());
    EXPECT_EQ(settings::default_folder(home), home / "kovra Ridez");
    // Only the default folder directly under home can be released. A trailing slash makes no
    // difference, but a folder inside it, or one of the same name elsewhere, is not enough.
    EXPECT_TRUE(settings::can_release(home / "kovra Ridez", places));
    EXPECT_TRUE(settings::can_release(home / "kovra Ridez" / "", places));
    EXPECT_FALSE(settings::can_release(home / "kovra Ridez" / "Inner", places));
    EXPECT_FALSE(settings::can_release(tmp.root() / "other" / "kovra Ridez", places));
    Places homeless = places;
    // Without a home there is no default folder to compare with, so nothing can be released.
    homeless.home.reset();
    EXPECT_FALSE(settings::can_release(home / "kovra Ridez", homeless));

    // The default folder's name leading elsewhere through a link is not it.
    fs::remove(home / "kovra Ridez");
    fs::create_directory_symlink(tmp.root() / "other" / "kovra Ridez", home / "kovra Ridez");
    EXPECT_FALSE(settings::can_release(home / "kovra Ridez", places));
}

TEST(SyncFolderPlaces, CloudOf) {
    TempFolder tmp;
    auto clock = std::make_shared<ridez_desktop::lanes::FakeClock>();
    ridez_desktop::testing::CloudFolder cloud(tmp.root() / "aside", clock);
    // This folder is not in the places' own cloud list, so the answer for OneRidez/Work below can
    // only come from the cloud object passed to cloud_of.
    cloud.keep("/Users/ana/OneRidez");
    const Places mac = mac_places();
    EXPECT_EQ(mac.cloud_of("/Users/ana/Library/Mobile Documents/com~apple~CloudDocs/Work", cloud),
              Provider::Icloud);
    // The lookup folds case as these places do, and the cloud folder itself counts as well as the
    // folders inside it.
    EXPECT_EQ(mac.cloud_of("/users/ana/library/mobile documents/COM~APPLE~CLOUDDOCS", cloud),
              Provider::Icloud);
    EXPECT_EQ(mac.cloud_of("/Users/ana/OneRidez/Work", cloud), Provider::Icloud);
    EXPECT_EQ(mac.cloud_of("/Users/ana/Documents", cloud), std::nullopt);

    ridez_desktop::cloud::SystemCloud system;
    EXPECT_EQ(linux_places().cloud_of("/home/ana/Documents", system), std::nullopt);
}

TEST(SyncFolderPlaces, RidezRules) {
    auto id = [](std::uint32_t n) { return ridez_desktop::testing::TreeWorld::id(n); };
    // R serves as the drive root in every row, M as the computer folder and S as the shared
    // folder. Other stands in the root's position to form a chain that is not under this drive.
    const Id R = id(1), M = id(2), A = id(3), B = id(4), X = id(5), S = id(6), Other = id(7);
    struct Row {
        const char* name;
        // The ids from the drive root down to the chosen folder, which comes last: {R, A, B} is B
        // inside A. Empty means the folder is gone.
        std::vector<Id> chain;
        // The chain of the computer folder in the same form, or empty when none is known.
        std::vector<Id> computer;
        std::vector<Id> shared;
        std::vector<RidezPair> pairs;
        Refusal refusal;
    };
    const RidezPair on_a{A, {R, A}, "~/A"};
    const RidezPair on_whole{R, {R}, "~/Whole"};
    const RidezPair in_computer{X, {R, M, X}, "~/X"};
    // The pair's own chain is empty, so nothing can be said about what lies inside or above it.
    // Its id alone must still mark the folder as taken.
    const RidezPair unknown_chain{B, {}, "~/B"};
    // A pair on the whole drive leaves the computer folder free: with {R, M} as computer folder,
    // {R, M, X} is accepted but {R, B} is refused. In the same way a pair at {R, M, X} does not
    // block the root, though it does block M, which holds it. Without a known computer folder both
    // exceptions fall away. If several pairs match, the first in the list supplies the refusal.
    const std::vector<Row> rows = {
        {"no chain: the folder is gone", {}, {}, {}, {}, {"sync.ridez_gone"}},
        {"not under the drive root", {Other, A}, {}, {}, {}, {"sync.not_mine"}},
        {"a shared folder itself", {R, S}, {}, {S}, {}, {"sync.shared_folder"}},
        {"inside a shared folder", {R, S, A}, {}, {S}, {}, {"sync.shared_folder"}},
        {"sharing counts before pairs", {R, S, A}, {}, {S}, {on_a}, {"sync.shared_folder"}},
        {"a free folder", {R, B}, {}, {}, {on_a}, {}},
        {"the pair's own folder", {R, A}, {}, {}, {on_a}, {"sync.ridez_taken", "~/A"}},
        {"inside a pair's folder", {R, A, B}, {}, {}, {on_a}, {"sync.ridez_inside", "~/A"}},
        {"holding a pair's folder", {R}, {}, {}, {on_a}, {"sync.ridez_holds", "~/A"}},
        {"a pair with no chain is still taken",
         {R, B},
         {},
         {},
         {unknown_chain},
         {"sync.ridez_taken", "~/B"}},
        {"the first pair decides",
         {R, A, B},
         {},
         {},
         {on_whole, on_a},
         {"sync.ridez_inside", "~/Whole"}},
        {"whole drive, inside the computer folder", {R, M, X}, {R, M}, {}, {on_whole}, {}},
        {"whole drive, the computer folder itself", {R, M}, {R, M}, {}, {on_whole}, {}},
        {"whole drive, elsewhere",
         {R, B},
         {R, M},
         {},
         {on_whole},
         {"sync.ridez_inside", "~/Whole"}},
        {"whole drive without a computer folder",
         {R, M, X},
         {},
         {},
         {on_whole},
         {"sync.ridez_inside", "~/Whole"}},
        {"a pair in the computer folder, the drive root", {R}, {R, M}, {}, {in_computer}, {}},
        {"a pair in the computer folder, the computer folder",
         {R, M},
         {R, M},
         {},
         {in_computer},
         {"sync.ridez_holds", "~/X"}},
        {"a pair in the computer folder, no computer folder known",
         {R},
         {},
         {},
         {in_computer},
         {"sync.ridez_holds", "~/X"}},
    };
    ridez_desktop::testing::ScopedLanguage english(i18n::Lang::English);
    for (const Row& row : rows) {
        // R is handed over separately from the chain, which is how a chain starting with Other can
        // be recognised as not belonging to this drive.
        const settings::RidezChoice choice{row.chain, row.computer, R, row.shared, row.pairs};
        EXPECT_EQ(settings::check_ridez(choice), row.refusal.text()) << row.name;
    }
}

namespace {

using ridez_desktop::index::Index;
using ridez_desktop::index::NodeRow;

struct Node {
    std::uint32_t n;
    // Zero means no parent and is used for the root, so no node may have the number 0 if others
    // are to hang below it.
    std::uint32_t parent;
    std::string name;
    bool folder = true;
    bool trashed = false;
};

void put(Index& ix, const Node& node) {
    NodeRow row;
    row.id = ridez_desktop::testing::TreeWorld::id(node.n);
    if (node.parent != 0) row.parent = ridez_desktop::testing::TreeWorld::id(node.parent);
    row.folder = node.folder;
    row.trashed = node.trashed;
    row.change = 1;
    // Filler that differs from node to node only in the low byte of n: nodes 100 and 356 get the
    // same bytes, since 356 - 256 = 100. Nothing here may count on the keys being distinct.
    row.wrapped_key = kovra_ridez_core::Bytes(72, static_cast<std::uint8_t>(node.n));
    row.metadata.name = node.name;
    ix.put(std::move(row));
}

// Drops the ids and keeps the order, so that a listing can be compared with a plain list of paths.
std::vector<std::string> paths_of(const std::vector<std::pair<Id, std::string>>& folders) {
    std::vector<std::string> out;
    for (const auto& [id, path] : folders) out.push_back(path);
    return out;
}

}  // namespace

TEST(SyncFolderPlaces, RidezFoldersDepthFirstInNameOrder) {
    Index ix =
        Index::memory(ridez_desktop::testing::TreeWorld::id(0xffff), kovra_ridez_core::Key{});
    // The nodes are put in without regard to name order, so the order found below has to come from
    // ridez_folders. The last literal of the accented name is split because a hex escape takes in
    // every hex digit that follows, and the letter a is one.
    for (const Node& node : std::vector<Node>{
             {1, 0, "root"},
             {2, 1, "beta"},
             {3, 1, "Alpha"},
             {4, 1,
              "\xC3\x87"
              "a"},  // "Ça": ç sorts after every ASCII letter
             {5, 3, "Y"},
             {6, 3, "x"},
             {7, 1, "notes.txt", false},
             {8, 1, "Gone", true, true},
             {9, 8, "Under the trashed one"},
             {10, 5, "deep"},
         })
        put(ix, node);
    const Id root = ridez_desktop::testing::TreeWorld::id(1);
    const auto all = settings::ridez_folders(ix, root, 2000);
    // Each folder is followed at once by its subfolders, and siblings are ordered without regard
    // to case: x comes before Y, although Y is the smaller ASCII code. The root is not listed and
    // paths are relative to it. The file, the trashed folder and the folder below the trashed one
    // are left out.
    EXPECT_EQ(paths_of(all),
              (std::vector<std::string>{"Alpha", "Alpha/x", "Alpha/Y", "Alpha/Y/deep", "beta",
                                        "\xC3\x87"
                                        "a"}));
    EXPECT_EQ(all.front().first, ridez_desktop::testing::TreeWorld::id(3));
    // The limit cuts the same depth-first order after three entries, so the result is a prefix of
    // the full list.
    EXPECT_EQ(paths_of(settings::ridez_folders(ix, root, 3)),
              (std::vector<std::string>{"Alpha", "Alpha/x", "Alpha/Y"}));
    EXPECT_TRUE(settings::ridez_folders(ix, root, 0).empty());
    // An id that is not in the index gives an empty list, not an error.
    EXPECT_TRUE(settings::ridez_folders(ix, ridez_desktop::testing::TreeWorld::id(77), 10).empty());
}

TEST(SyncFolderPlaces, RidezFoldersStopAtTheLimit) {
    Index ix =
        Index::memory(ridez_desktop::testing::TreeWorld::id(0xffff), kovra_ridez_core::Key{});
    put(ix, {1, 0, "root"});
    for (std::uint32_t i = 0; i < 2100; ++i) {
        char name[8];
        // The leading zeros make name order equal to number order; without them f10 would sort
        // before f2. The longest name, f2099, needs six bytes with its terminator and fits the
        // buffer.
        std::snprintf(name, sizeof name, "f%04u", static_cast<unsigned>(i));
        put(ix, {100 + i, 1, name});
    }
    // Added last, yet it has to appear second, because its parent is node 100, which is f0000.
    put(ix, {5000, 100, "inside f0000"});
    const auto folders =
        settings::ridez_folders(ix, ridez_desktop::testing::TreeWorld::id(1), 2000);
    // An assertion rather than an expectation, since the lines below index into the list and call
    // back() on it.
    ASSERT_EQ(folders.size(), 2000u);
    EXPECT_EQ(folders[0].second, "f0000");
    EXPECT_EQ(folders[1].second, "f0000/inside f0000");
    EXPECT_EQ(folders[2].second, "f0001");
    // The nested folder takes one of the 2000 places, so from index 2 on the entry at index k is
    // folder number k - 1, and the last one, at index 1999, is f1998.
    EXPECT_EQ(folders.back().second, "f1998");
}

}  // namespace settings_test_unit
