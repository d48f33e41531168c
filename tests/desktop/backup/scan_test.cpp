/*
 * Checks the folder scan on real small files in a temporary folder, with the cloud and the facts
 * reader replaced by fakes. A test writes files, puts the facts the reader shall give into `facts`
 * and cloud-only paths into `cloud.only`, then calls `run`, which scans and notes in `read_paths`
 * which files were opened. The list that comes back is compared by key, time, album and motion,
 * and in some tests a ledger goes in as well, so that a scan meets entries it already knows. The
 * tests outside the fixture check how keys, paths and facts are converted, without touching the
 * disk.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "backup/scan.hpp"
#include "backup/store.hpp"
#include "cloud/cloud.hpp"
#include "package/transfer_error.hpp"
#include "photometa/text.hpp"

namespace scan_test_unit {

using namespace ridez_desktop::backup;
namespace fs = std::filesystem;
using ridez_desktop::photometa::Facts;
using ridez_desktop::upload::photo::PhotoFacts;

// Facts with a capture time and whatever `more` adds.
Facts taken_at(std::int64_t ms, const std::function<void(Facts&)>& more = {}) {
    Facts f;
    f.captured_ms = ms;
    if (more) more(f);
    return f;
}
// The same for the form a ledger entry keeps, in which `motion` is a number instead of a flag.
PhotoFacts photo_at(std::int64_t ms, const std::function<void(PhotoFacts&)>& more = {}) {
    PhotoFacts f;
    f.captured_ms = ms;
    if (more) more(f);
    return f;
}

// A cloud that is switched on and calls a file cloud-only just when its path is in `only`. Fetch
// and release report success without doing anything, so the files stay as the test wrote them.
class MarkedCloud final : public ridez_desktop::cloud::CloudFiles {
  public:
    // Compared as whole paths, so a test puts in the path that `file` returned, which is spelt
    // from `root`.
    std::set<fs::path> only;
    bool active() override { return true; }
    bool cloud_only(const fs::path& p, const struct stat&) override { return only.contains(p); }
    std::expected<void, std::string> fetch(const fs::path&, std::chrono::milliseconds) override { return {}; }
    std::expected<void, std::string> release(const fs::path&) override { return {}; }
    std::optional<std::uint64_t> free_space(const fs::path&) override { return std::nullopt; }
    bool kept_by_cloud(const fs::path&) override { return false; }
};

class FolderScan : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test's name keep tests that run side by side out of each other's
        // folders; what an earlier run left under the same name is removed first.
        root = fs::temp_directory_path() / ("scan_test_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }

    // A file with a modification time of `stamp_ms`.
    fs::path file(const std::string& rel, std::int64_t stamp_ms = 1'000, std::string content = "data") {
        const auto p = root / rel;
        fs::create_directories(p.parent_path());
        // The stream is a temporary and closes at the end of this statement. The time must be set
        // after that, since a later write would move it again.
        std::ofstream(p, std::ios::binary) << content;
        // The access time is left alone and the modification time is split into seconds and
        // nanoseconds: 9'500 ms becomes 9 s and 500'000'000 ns.
        timespec times[2] = {{0, UTIME_OMIT}, {stamp_ms / 1000, (stamp_ms % 1000) * 1'000'000}};
        ::utimensat(AT_FDCWD, p.c_str(), times, 0);
        return p;
    }

    // The reader looks facts up by file name without the folder, so two files of one name in
    // different subfolders would get the same facts, and a name without an entry gets empty ones.
    // `read_paths` grows from run to run, so a test that compares it after a second scan clears it
    // in between.
    std::vector<ledger::Seen> run(const ledger::Ledger& ledger = {}, bool videos = true) {
        return scan::scan(root, videos, ledger, [this](const fs::path& p) {
            read_paths.push_back(p.filename().string());
            const auto it = facts.find(p.filename().string());
            return it == facts.end() ? Facts{} : it->second;
        }, cloud);
    }

    // The source already ends where the relative path begins, so the two are joined without a
    // separator.
    std::string key(const std::string& rel) const { return folder_source(root) + rel; }

    fs::path root;
    MarkedCloud cloud;
    std::map<std::string, Facts> facts;
    std::vector<std::string> read_paths;
};

TEST_F(FolderScan, TopFilesHaveNoAlbumAndNestedOnesTheirSubfolder) {
    file("a.jpg");
    file("sub/deeper/b.mov");
    const auto seen = run();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].key, key("a.jpg"));
    EXPECT_TRUE(seen[0].albums.empty());
    EXPECT_FALSE(seen[0].video);
    EXPECT_EQ(seen[1].key, key("sub/deeper/b.mov"));
    // The album is the whole path of the subfolder below the root, not just its last part
    // "deeper".
    EXPECT_EQ(seen[1].albums, std::vector<std::string>{"folder:sub/deeper"});
    EXPECT_TRUE(seen[1].video);
    EXPECT_EQ(seen[1].name, "b.mov");
    EXPECT_EQ(seen[0].size, 4u);

    // Without videos the .mov drops out and a.jpg remains.
    EXPECT_EQ(run({}, false).size(), 1u);
}

TEST_F(FolderScan, ANewCloudOnlyFileIsNotOpenedAndHasNoFacts) {
    const auto p = file("far.jpg", 7'000);
    // A trap: had the file been opened, its time would be 5. The expected 7'000 is the file's
    // modification time, which stands in when no capture time is known.
    facts["far.jpg"] = taken_at(5);
    cloud.only = {p};
    const auto seen = run();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(read_paths.empty());
    EXPECT_EQ(seen[0].facts, std::nullopt);
    EXPECT_EQ(seen[0].taken_ms, 7'000);
}

TEST_F(FolderScan, AnUnchangedFileIsRebuiltFromItsEntryWithoutReading) {
    file("kept.jpg", 9'000);
    file("other.jpg", 9'000);
    facts["kept.jpg"] = taken_at(1);  // never read
    facts["other.jpg"] = taken_at(2'000, [](Facts& f) {
        f.camera = "Cam";
        f.content_id = "CID";
        f.motion = true;
    });

    ledger::Ledger ledger;
    ledger::Entry e;
    e.key = key("kept.jpg");
    // Size and stamp equal what `file` wrote, the 4 bytes of "data" and 9'000, so the entry counts
    // as describing the file as it is now.
    e.size = 4;
    e.stamp = 9'000;
    e.facts = photo_at(3'000, [](PhotoFacts& f) {
        f.camera = "Old";
        f.motion = 1;
    });
    e.content_id = "KEPT";
    ledger.put(e);

    const auto seen = run(ledger);
    EXPECT_EQ(read_paths, std::vector<std::string>{"other.jpg"});
    ASSERT_EQ(seen.size(), 2u);
    // The entry's 3'000 is used, neither the reader's 1 nor the modification time of 9'000.
    EXPECT_EQ(seen[0].taken_ms, 3'000);
    EXPECT_EQ(seen[0].content_id, "KEPT");
    ASSERT_TRUE(seen[0].facts);
    EXPECT_EQ(seen[0].facts->camera, "Old");
    EXPECT_EQ(seen[0].facts->motion, 1u);  // the hint's, pairing gave none
    EXPECT_EQ(seen[1].content_id, "CID");
    ASSERT_TRUE(seen[1].facts);
    // A file that carries its motion within itself, with no partner, gets 3. The still of a pair
    // gets 1 and its video 2, as the content id test below shows.
    EXPECT_EQ(seen[1].facts->motion, 3u);
    EXPECT_EQ(seen[1].facts->camera, "Cam");
    EXPECT_EQ(seen[1].facts->captured_ms, 2'000);

    // A changed stamp reads the file again.
    file("kept.jpg", 9'500);
    // Otherwise the "other.jpg" of the first scan would still be in the list.
    read_paths.clear();
    const auto again = run(ledger);
    // other.jpg is read a second time because the ledger was never given an entry for it; a scan
    // does not add one by itself.
    EXPECT_EQ(read_paths, (std::vector<std::string>{"kept.jpg", "other.jpg"}));
    // Once the stamp differs the entry's 3'000 no longer counts, and the reader's time takes its
    // place.
    EXPECT_EQ(again[0].taken_ms, 1);
}

TEST_F(FolderScan, AKnownCaptureTimeOutlivesPairing) {
    file("IMG_5.JPG", 100);
    file("IMG_E5.JPG", 100);
    facts["IMG_E5.JPG"] = taken_at(50'000);
    ledger::Ledger ledger;
    ledger::Entry e;
    e.key = key("IMG_5.JPG");
    e.size = 4;
    e.stamp = 100;
    // The two names belong to one shot, and by pairing alone IMG_5 would take the edited file's
    // 50'000, as in the first case of the next test. The capture time already in the entry wins
    // over that.
    e.facts = photo_at(40'000);
    ledger.put(e);
    const auto seen = run(ledger);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].key, key("IMG_5.JPG"));
    EXPECT_EQ(seen[0].taken_ms, 40'000);
    EXPECT_EQ(seen[0].facts->captured_ms, 40'000);
    // The known time is not handed on either: the edited file keeps its own.
    EXPECT_EQ(seen[1].taken_ms, 50'000);
}

TEST_F(FolderScan, FilesOfOneShotTakeTheLeadersTime) {
    struct Case {
        std::vector<std::pair<std::string, std::int64_t>> files;  // name, capture time
        // The time that all files of the case must end up with.
        std::int64_t want;
    };
    // The leader is chosen by kind, not by time: the edited still comes before the original, the
    // JPEG before the raw file, and a still before a video. The expected time is the latest in the
    // first and third case and the earliest in the second, so taking a minimum or maximum would
    // fail. The third case also pairs names that differ in case.
    const std::vector<Case> cases{
        {{{"IMG_1.JPG", 10'000}, {"IMG_1.DNG", 11'500}, {"IMG_E1.JPG", 12'000}}, 12'000},
        {{{"IMG_2.JPG", 10'000}, {"IMG_2.DNG", 11'500}}, 10'000},
        {{{"IMG_3.DNG", 11'500}, {"img_3.mov", 10'000}}, 11'500},
    };
    for (const auto& c : cases) {
        // A case starts from an empty folder, or the files of the one before would be counted too.
        fs::remove_all(root);
        fs::create_directories(root);
        facts.clear();
        for (const auto& [name, at] : c.files) {
            file(name);
            facts[name] = taken_at(at);
        }
        const auto seen = run();
        ASSERT_EQ(seen.size(), c.files.size());
        for (const auto& s : seen) {
            EXPECT_EQ(s.taken_ms, c.want) << s.key;
            EXPECT_EQ(s.facts->captured_ms, c.want) << s.key;
        }
    }
}

TEST_F(FolderScan, AStillAndVideoOfOneContentIdAreAPair) {
    file("a.heic");
    file("b.mov");
    // The names have nothing in common, so the shared "X" is all that can tie the two files
    // together.
    facts["a.heic"] = taken_at(4'000, [](Facts& f) { f.content_id = "X"; });
    facts["b.mov"] = taken_at(6'000, [](Facts& f) {
        f.duration_ms = 2'500;
        f.content_id = "X";
    });
    const auto seen = run();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].facts->motion, 1u);
    EXPECT_EQ(seen[1].facts->motion, 2u);
    // The video takes the still's 4'000 in place of its own 6'000, while its duration and content
    // id stay as read.
    EXPECT_EQ(seen[1].taken_ms, 4'000);
    EXPECT_EQ(seen[1].facts->duration_ms, 2'500u);
    EXPECT_EQ(seen[1].content_id, "X");
}

// A file whose name, or the name of a folder above it, is not UTF-8 cannot
// go up: each one is listed failed with the reason an upload gives, under a
// key of its own even where its lossy text is another such file's or a real
// file's name, and stays so through later scans, a retry and the ledger's
// file.
TEST_F(FolderScan, EveryFileWhoseNameIsNotUtf8IsListedFailedUnderAKeyOfItsOwn) {
    file("ok.jpg", 2'000);
    file("OK_\xEF\xBF\xBD.JPG", 5'000);  // a real name: the lossy text of OK_\xFD
    // In the key a byte that is not UTF-8 is written as % and two hex digits, a "%" of the name
    // itself as %25, and a slash ends it. Without the %25, "a%FF\xFE.jpg" and "a\xFF\xFE.jpg"
    // would share one key. The slash keeps the key apart from that of a real file named
    // "OK_%FD.JPG", since a file's path does not end in one.
    const struct {
        std::string name;
        std::string key;  // below the folder
    } refused[] = {
        {"OK_\xFD.JPG", "OK_%FD.JPG/"},
        {"IMG_\xFF.JPG", "IMG_%FF.JPG/"},
        {"IMG_\xFE.JPG", "IMG_%FE.JPG/"},  // the same lossy text as IMG_\xFF
        {"caf\xE8.jpg", "caf%E8.jpg/"},
        {"caf\xE9.jpg", "caf%E9.jpg/"},    // Latin-1, as caf\xE8
        {"a\xFF\xFE.jpg", "a%FF%FE.jpg/"},
        {"a%FF\xFE.jpg", "a%25FF%FE.jpg/"},  // what the one above is written as, but for "%"
        {"d\xE9j\xE0/in.mov", "d%E9j%E0/in.mov/"},
    };
    std::int64_t stamp = 10'000;
    // The stamp is raised before it is passed, so the files get 11'000 up to 18'000, all different
    // and in the table's order. The check of the failures' order relies on this.
    for (const auto& r : refused) file(r.name, stamp += 1'000);
    file("x\xFF.txt");  // neither a photo nor a video, whatever its name
    const std::string why = ridez_desktop::upload::explain(ridez_desktop::upload::TransferError::bad_name());

    const auto seen = run();
    // The eight refused files are listed beside the two good ones; the .txt is not.
    ASSERT_EQ(seen.size(), 2u + std::size(refused));
    // Keys are ordered by byte, so the capital "O" comes before the small "o".
    EXPECT_EQ(seen[0].key, key("OK_\xEF\xBF\xBD.JPG"));
    EXPECT_EQ(seen[1].key, key("ok.jpg"));
    std::map<std::string, const ledger::Seen*> by_key;
    // `emplace` returns false for a key that is already there, which shows a duplicate. The map
    // points into `seen`, so `seen` must not change while the map is in use.
    for (const auto& s : seen) EXPECT_TRUE(by_key.emplace(s.key, &s).second) << s.key;
    for (const auto& r : refused) {
        SCOPED_TRACE(r.key);
        ASSERT_TRUE(by_key.contains(key(r.key)));
        const auto& s = *by_key.at(key(r.key));
        EXPECT_EQ(s.refused, why);
        // The name is the last part of the path alone. For the file in the badly named folder that
        // is "in.mov", which is valid text, and yet the file is refused for the folder above it.
        const std::string name = fs::path(r.name).filename().native();
        EXPECT_EQ(s.name, ridez_desktop::photometa::text::utf8_lossy(kovra_ridez_core::ByteView(
                              reinterpret_cast<const std::uint8_t*>(name.data()), name.size())));
        EXPECT_EQ(s.size, 4u);
        // A refused file has no album, even the one that lies in a subfolder.
        EXPECT_EQ(s.albums, std::vector<std::string>{});
    }
    EXPECT_TRUE(by_key.at(key("d%E9j%E0/in.mov/"))->video);
    // No refused file was opened.
    EXPECT_EQ(read_paths, (std::vector<std::string>{"OK_\xEF\xBF\xBD.JPG", "ok.jpg"}));

    ledger::Ledger l;
    const std::string source = folder_source(root);
    // `sync` returns how many entries it changed: all ten on an empty ledger, and none further
    // down, when the same files are scanned again.
    EXPECT_EQ(l.sync(source, seen), seen.size());
    EXPECT_EQ(l.counts({source}), (ledger::Counts{.done = 0, .total = seen.size(),
                                                  .failed = std::size(refused), .waiting = 2}));
    const auto failures = l.failures();
    ASSERT_EQ(failures.size(), std::size(refused));
    // The last file of the table has the latest stamp, 18'000, so the failures must come in the
    // reverse of the table's order.
    for (std::size_t i = 0; i < failures.size(); ++i) {
        // Newest first.
        EXPECT_EQ(failures[i]->key, key(refused[std::size(refused) - 1 - i].key));
        EXPECT_EQ(failures[i]->error, why);
    }

    const auto written = ledger::write(l);
    ASSERT_TRUE(written);
    // What is read back must equal the whole ledger, so the reasons and the failed states have to
    // survive the writing.
    const auto reread = ledger::read(kovra_ridez_core::ByteView(written->data(), written->size()));
    ASSERT_TRUE(reread) << reread.error();
    EXPECT_EQ(*reread, l);

    EXPECT_EQ(l.sync(source, run(l)), 0u);
    // A retry, of all or of one, leaves them failed with their reason: their
    // keys name no file, and queued they would wait with none.
    EXPECT_EQ(l.retry(std::nullopt), 0u);
    EXPECT_EQ(l.retry(std::vector<std::string>{key(refused[0].key)}), 0u);
    for (const auto& r : refused) {
        EXPECT_EQ(l.entries.at(key(r.key)).state, ledger::State::Failed);
        EXPECT_EQ(l.entries.at(key(r.key)).error, why);
    }
    EXPECT_EQ(l.counts({source}).failed, std::size(refused));
    EXPECT_EQ(l.sync(source, run(l)), 0u);
    // Just the two good files are waiting, and the one stamped 5'000 goes before the one stamped
    // 2'000.
    EXPECT_EQ(l.next(10'000, {}).value().key, key("OK_\xEF\xBF\xBD.JPG"));
}

TEST_F(FolderScan, AFolderThatCannotBeReadGivesNothing) {
    // A missing folder gives an empty list, not an exception.
    EXPECT_TRUE(scan::scan(root / "missing", true, {}, [](const fs::path&) { return Facts{}; }, cloud).empty());
}

// Odd spellings of the folder or the file give the key that taking both
// paths apart gives.
TEST(FolderScanKeys, AKeyIsThePathBelowTheFolderHoweverEitherIsSpelt) {
    // The plain and slower way to the key, used as the measure for `key_of`. A path that is the
    // folder itself, or lies outside it, gives the bare prefix.
    const auto taken_apart = [](const fs::path& folder, const fs::path& path) {
        std::string out = "folder:";
        const auto rel = path.lexically_relative(folder);
        if (rel.empty() || rel == "." || *rel.begin() == "..") return out;
        return out + rel.string();
    };
    // The comparison is by path parts, as text: "/pq/a.jpg" is not below "/p" though it starts
    // with the same letters, and "..." is an ordinary name, not a step up. Nothing is resolved, so
    // for the folder "/p/./q" the path "/p/q/a.jpg" counts as outside and gives "folder:".
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/p", "/p/a/b.jpg"},      {"/p/", "/p/a.jpg"},        {"/p//", "/p/a.jpg"},
        {"/p", "/pq/a.jpg"},       {"/p", "/p/"},              {"/p", "/p/./a.jpg"},
        {"/p", "/p/../q/a.jpg"},   {"/p", "/p//a.jpg"},        {"/p", "/p/a/"},
        {"/p/./q", "/p/q/a.jpg"},  {"/p/../q", "/q/a.jpg"},    {"/p//q", "/p/q/a.jpg"},
        {"p", "p/a.jpg"},          {"/", "/a.jpg"},            {"/p", "p/a.jpg"},
        {"/p/q", "/p/q/.hidden"},  {"/p", "/p/a..b/c.jpg"},    {"/p", "/p/..."},
    };
    for (const auto& [folder, path] : cases)
        EXPECT_EQ(scan::key_of("folder:", folder, path), taken_apart(folder, path)) << folder << " " << path;
}

TEST(FolderScanKeys, KeysAndPathsOfFolderFiles) {
    EXPECT_EQ(scan::key_of("folder:/p/", "/p", "/p/a/b.jpg"), "folder:/p/a/b.jpg");
    EXPECT_EQ(scan::key_of("folder:/p/", "/p", "/q/b.jpg"), "folder:/p/");
    EXPECT_EQ(scan::key_of("folder:/p/", "/p", "/p"), "folder:/p/");
    // `key_of` writes the lossy text, in which different bad bytes look alike. This is why the
    // scan lists such files under the percent form instead.
    EXPECT_EQ(scan::key_of("folder:/p/", "/p", fs::path("/p/x\xff.jpg")), "folder:/p/x\xef\xbf\xbd.jpg");

    const std::vector<std::pair<std::string, std::optional<std::string>>> paths{
        {"folder:/Users/me/Pictures/x.jpg", "/Users/me/Pictures/x.jpg"},
        {"apple:ABC:photo", std::nullopt},
        {"folder", std::nullopt},
        {"folder:", ""},
    };
    // The prefix must be there with its colon: "folder" gives no path, whereas "folder:" gives an
    // empty one.
    for (const auto& [k, want] : paths) EXPECT_EQ(scan::path_of(k), want) << k;
}

TEST(FolderScanFacts, FactsAloneDropTheContentIdAndMotionFlag) {
    Facts f;
    f.captured_ms = 9;
    f.location = ridez_desktop::photometa::Location{1.5, -2.5};
    f.duration_ms = 3;
    f.camera = "C";
    f.content_id = "ID";
    f.width = 640;
    f.height = 480;
    f.motion = true;
    const auto pf = scan::facts_alone(f);
    EXPECT_EQ(pf.captured_ms, 9);
    EXPECT_EQ(pf.location->latitude, 1.5);
    EXPECT_EQ(pf.duration_ms, 3u);
    EXPECT_EQ(pf.camera, "C");
    EXPECT_EQ(pf.width, 640u);
    EXPECT_EQ(pf.height, 480u);
    // The flag was set and is still dropped here: what number a file gets depends on its partners,
    // which a single file's facts cannot tell.
    EXPECT_EQ(pf.motion, std::nullopt);
    EXPECT_EQ(pf.media_type, std::nullopt);
    EXPECT_EQ(pf.modified_ms, std::nullopt);
    EXPECT_EQ(pf.render_from, std::nullopt);
    EXPECT_TRUE(pf.albums.empty());
}

}  // namespace scan_test_unit
