// A pair that releases its local copies, against the test server with the
// real engine: new files go up, a local copy goes only once a one-byte range
// request proves the drive's stored object, refusals keep the file with a
// message, a call looks at 24 files at most, staged copies a stopped release
// left come back, and an unfinished upload of a file that changed since is
// given up for a fresh one.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "download/original.hpp"
#include "fixture.hpp"
#include "i18n/i18n.hpp"
#include "index/index.hpp"
#include "sync_fixture.hpp"
#include "syncfolder/engine.hpp"
#include "syncfolder/release.hpp"
#include "upload/engine.hpp"
#include "upload/records.hpp"

namespace integration::sync_release_test_unit {
namespace {

namespace fs = std::filesystem;
namespace sf = ridez_desktop::syncfolder;
using core::Id;

constexpr std::uint64_t mib = 1'048'576;

using sync_fixture::read_bytes;

// The local folder and the drive folder "Outbox" form one pair. Its state lives in the test's
// files, so an engine made later in the same test goes on from what an earlier one stored.
class SyncRelease : public InDrive {
  protected:
    void SetUp() override {
        InDrive::SetUp();
        if (HasFatalFailure()) return;
        auto made = session->create_folder(root, "Outbox");
        ASSERT_TRUE(made);
        outbox = *made;
        local = files.path / "kovra Ridez";
        fs::create_directories(local);
    }

    // The pair's engine over its state files; `passes` is the most passes of
    // one settle (0 counts as 1).
    std::shared_ptr<sf::SyncFolder> engine(std::uint64_t passes = 12) {
        // The name, account and key are the same on each call, which is what lets a second engine
        // find the journal of the first.
        auto store = sf::FileStore::open_named(
            files.path / "state", sf::FileStore::base_name("main"), context.id, account_key);
        EXPECT_TRUE(store);
        if (!store) return nullptr;
        sf::Pair p;
        p.local = local;
        p.ridez = outbox;
        p.release_local = true;
        store->set_pair(p);
        sf::Options options = sf::Options::defaults();
        // The tests settle right after writing their files, so no quiet time may be asked of a
        // file before it is taken up.
        options.quiet_ms = 0;
        options.max_passes = passes;
        return sf::SyncFolder::for_pair("main", session,
                                        std::make_unique<sf::FileStore>(std::move(*store)),
                                        std::make_shared<sf::trash::SystemTrash>(), options);
    }

    fs::path put(const std::string& rel, const core::Bytes& bytes) {
        const fs::path at = local / rel;
        fs::create_directories(at.parent_path());
        return write_file(at, bytes);
    }

    // This reads the session's index as it stands, without a sync and without filtering, and
    // value() throws if the index cannot be read.
    std::vector<core::feed::LocalNode> in_drive(const Id& folder) {
        return session->with_index([&](const index::Index& ix) { return ix.children(folder); })
            .value();
    }

    std::optional<core::feed::LocalNode> named(const Id& folder, const std::string& name) {
        for (auto& n : in_drive(folder))
            if (n.metadata.name == name) return n;
        return std::nullopt;
    }

    // No value means that the status holds no issue for this path, so a test can compare the
    // result directly with the message it expects.
    static std::optional<std::string> issue(const sf::Status& status, const std::string& path) {
        for (const auto& i : status.issues)
            if (i.path == path) return i.message;
        return std::nullopt;
    }

    json report() { return post("/test/upload-report", json::object()).at("uploads"); }

    Id outbox{};
    fs::path local;
};

TEST_F(SyncRelease, ANewFolderAndFileGoUpAndTheLocalCopyGoesOnceVerified) {
    put("Trip/a.txt", bytes_of("postcard"));
    auto pair = engine();
    ASSERT_TRUE(pair);
    // With twelve passes allowed, one settle can upload, verify and release. Tests that need to
    // act between those stages use engine(0) instead.
    const auto status = pair->settle();
    // The streamed part is evaluated only when the expectation fails, and then the message is set,
    // so the dereference is sound.
    EXPECT_FALSE(status.message) << *status.message;
    EXPECT_TRUE(status.issues.empty());

    const auto trip = named(outbox, "Trip");
    ASSERT_TRUE(trip);
    EXPECT_TRUE(trip->folder);
    const auto a = named(trip->id, "a.txt");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->metadata.size, 8u);
    // The file went; its folder stays.
    EXPECT_FALSE(fs::exists(local / "Trip/a.txt"));
    EXPECT_TRUE(fs::is_directory(local / "Trip"));
    EXPECT_FALSE(fs::exists(local / "Trip" / sf::release::staging_name("main")));
}

TEST_F(SyncRelease, TheStoredObjectIsProvenByOneByteOfIt) {
    struct Case {
        std::uint64_t size;
        std::uint64_t total;  // as the server must state it
    };
    // The stored object is longer than the file: 10 MiB is 10,485,760 bytes and the object
    // 10,485,808, which is 48 more. An empty file still has an object of 16 bytes, so there is a
    // byte to ask for even then.
    for (const Case c : {Case{10 * mib, 10'485'808}, Case{0, 16}}) {
        SCOPED_TRACE(c.size);
        const std::string name = "f" + std::to_string(c.size);
        const fs::path path = file(name, content(c.size, 3));
        upload::Options options;
        auto node = upload::upload_new(session, path, root, nullptr, options);
        ASSERT_TRUE(node) << upload::explain(node.error());
        const auto version = session->local(*node).value().current_version.value();
        const auto sha = upload::sha256_of(path).value();

        // The total the client expects, spelled by the server.
        lie_about_ranges(version, "total", 1, json{{"rangeTotal", c.total}});
        read_log();
        auto proven =
            ridez_desktop::download::confirm_original(*session, *node, version, c.size, sha);
        EXPECT_TRUE(proven) << upload::explain(proven.error());
        const auto log = read_log();
        // Status 206 is a partial answer, which shows that the proof used a range request. The log
        // was emptied just before, so the entry cannot stem from the upload.
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const Seen& s) {
            return s.method == "GET" && s.status == 206;
        }));

        // The total is now 16 too high, 32 instead of 16 for the empty file. It must fail as an
        // integrity error, not as a network one.
        lie_about_ranges(version, "total", 1, json{{"rangeTotal", c.total + 16}});
        auto off = ridez_desktop::download::confirm_original(*session, *node, version, c.size, sha);
        ASSERT_FALSE(off);
        EXPECT_TRUE(std::holds_alternative<upload::TransferError::Integrity>(off.error().kind()));

        // Another size or content than the signed manifest's.
        auto sized =
            ridez_desktop::download::confirm_original(*session, *node, version, c.size + 1, sha);
        ASSERT_FALSE(sized);
        EXPECT_TRUE(std::holds_alternative<upload::TransferError::Integrity>(sized.error().kind()));
        // One flipped bit in a copy of the hash is enough: the size still matches, so the refusal
        // has to come from the content's hash.
        auto other = sha;
        other[0] ^= 1;
        auto content_off =
            ridez_desktop::download::confirm_original(*session, *node, version, c.size, other);
        ASSERT_FALSE(content_off);
        EXPECT_TRUE(
            std::holds_alternative<upload::TransferError::Integrity>(content_off.error().kind()));
    }
}

TEST_F(SyncRelease, ATenMebibyteFileAndAnEmptyOneAreReleased) {
    put("big.bin", content(10 * mib, 4));
    // The empty file goes through the same proof as the large one. It must neither be skipped as
    // having nothing to send nor be kept for want of a byte to check.
    put("empty.txt", {});
    auto pair = engine();
    ASSERT_TRUE(pair);
    const auto status = pair->settle();
    EXPECT_FALSE(status.message) << *status.message;
    EXPECT_TRUE(status.issues.empty());
    EXPECT_FALSE(fs::exists(local / "big.bin"));
    EXPECT_FALSE(fs::exists(local / "empty.txt"));
    EXPECT_EQ(named(outbox, "big.bin").value().metadata.size, 10 * mib);
    EXPECT_EQ(named(outbox, "empty.txt").value().metadata.size, 0u);
}

TEST_F(SyncRelease, ARangeAnswerThatDoesNotProveTheObjectKeepsTheFile) {
    for (const std::string how : {"whole", "total"}) {
        SCOPED_TRACE(how);
        const std::string name = how + ".txt";
        const fs::path path = put(name, bytes_of("kept until proven " + how));
        // One pass per settle keeps the upload and the release apart. With more passes the first
        // settle could release the file before the server is told to lie about it.
        auto pair = engine(0);
        ASSERT_TRUE(pair);
        pair->settle();  // the upload
        const auto node = named(outbox, name);
        ASSERT_TRUE(node);
        // The lie is tied to the version's id, which exists only once the file has gone up.
        lie_about_ranges(node->current_version.value(), how);

        const auto status = pair->settle();
        EXPECT_TRUE(fs::exists(path));
        // The refusal is reported against the file's own path, in the same words as the transfer
        // error, so the user can see why the copy is still there.
        EXPECT_EQ(issue(status, name), upload::explain(upload::TransferError::integrity()));

        // Once the server tells the truth, a later pass releases it.
        const auto later = pair->settle();
        EXPECT_FALSE(fs::exists(path));
        EXPECT_FALSE(issue(later, name));
    }
}

TEST_F(SyncRelease, ALongerRangeBodyIsANetworkFailure) {
    const fs::path path = file("long", content(100, 5));
    upload::Options options;
    auto node = upload::upload_new(session, path, root, nullptr, options);
    ASSERT_TRUE(node);
    const auto version = session->local(*node).value().current_version.value();
    lie_about_ranges(version, "long");
    auto proven = ridez_desktop::download::confirm_original(*session, *node, version, 100,
                                                            upload::sha256_of(path).value());
    ASSERT_FALSE(proven);
    // The error must be an API error before its kind is asked for. A body longer than the range
    // counts as a broken transfer, not as proof that the stored object is wrong.
    ASSERT_TRUE(proven.error().api());
    EXPECT_TRUE(proven.error().api()->is<api::ApiError::Network>());
}

TEST_F(SyncRelease, ACallLooksAtTwentyFourFilesAndTheNextGoesOnAfterThem) {
    for (int i = 0; i < 30; ++i) {
        char name[8];
        // Two digits make the order by name the same as the order by number, so the first 24 files
        // are f00 to f23 and f24 is the first to wait.
        std::snprintf(name, sizeof name, "f%02d", i);
        put(name, bytes_of(name));
    }
    auto pair = engine(0);
    ASSERT_TRUE(pair);
    pair->settle();
    auto up = in_drive(outbox);
    ASSERT_EQ(up.size(), 24u);
    EXPECT_FALSE(named(outbox, "f24"));
    EXPECT_TRUE(named(outbox, "f23"));
    // More waits: the watcher looks again soon.
    EXPECT_TRUE(pair->recheck_after_ms());

    // The second call must go on after f23. If it began at f00 again it would spend its 24 looks
    // on files already uploaded, and f24 to f29 would not be reached.
    pair->settle();
    EXPECT_EQ(in_drive(outbox).size(), 30u);
    EXPECT_TRUE(named(outbox, "f29"));

    // The passes that follow verify and release every copy.
    for (int i = 0; i < 4; ++i) pair->settle();
    for (int i = 0; i < 30; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "f%02d", i);
        EXPECT_FALSE(fs::exists(local / name)) << name;
    }
}

TEST_F(SyncRelease, AFileWithLocalInformationTheDriveDoesNotKeepStays) {
    struct Case {
        const char* what;
        std::function<bool(const fs::path&)> mark;
    };
    // The second link lies outside the pair's folder, so the pair does not meet it as another file
    // to upload.
    const fs::path elsewhere = files.path / "elsewhere";
    fs::create_directories(elsewhere);
    const std::vector<Case> cases{
        {"second hard link",
         [&](const fs::path& p) { return ::link(p.c_str(), (elsewhere / "link").c_str()) == 0; }},
        {"extended attribute",
         [](const fs::path& p) {
             // The length 3 covers "red" without its terminating zero.
             return ::setxattr(p.c_str(), "user.kovra.tag", "red", 3, 0) == 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = std::string(c.what) + ".txt";
        const fs::path path = put(name, bytes_of(c.what));
        // Some file systems refuse these marks. The skip returns from the test, so the cases after
        // this one do not run either.
        if (!c.mark(path)) GTEST_SKIP() << "cannot mark the file: " << c.what;
        auto pair = engine();
        ASSERT_TRUE(pair);
        const auto status = pair->settle();
        // The mark does not hold back the upload. The file reaches the drive, and only the removal
        // of the local copy is refused.
        ASSERT_TRUE(named(outbox, name));
        EXPECT_TRUE(fs::exists(path));
        EXPECT_EQ(issue(status, name), std::string(i18n::t("sync.release_kept")));
    }
}

TEST_F(SyncRelease, AStagedFileComesBackAndUnderATakenNameAsRecovered) {
    struct Case {
        bool taken;
        const char* back;  // where the staged file comes back
    };
    for (const Case c : {Case{false, "1.txt"}, Case{true, "Recovered 1.txt"}}) {
        SCOPED_TRACE(c.back);
        // Each round starts from an empty local folder, so the file that came back in the first
        // round cannot take the name in the second.
        fs::remove_all(local);
        fs::create_directories(local);
        // What a release stopped after its move leaves behind.
        const fs::path staging = local / "Notes" / sf::release::staging_name("main");
        fs::create_directories(staging);
        // Replacing the permissions sets exactly owner read, write and search, whatever the umask
        // left on the new folder.
        fs::permissions(staging, fs::perms::owner_all, fs::perm_options::replace);
        write_file(staging / "1.txt", bytes_of("staged"));
        // With the name taken, the new file keeps "1.txt" and the staged one comes back beside it
        // as "Recovered 1.txt", so neither content is overwritten.
        if (c.taken) put("Notes/1.txt", bytes_of("new file"));
        // Another pair's staging folder is not this pair's to empty.
        const fs::path foreign = local / sf::release::staging_name("other");
        fs::create_directories(foreign);
        fs::permissions(foreign, fs::perms::owner_all, fs::perm_options::replace);
        write_file(foreign / "x.txt", bytes_of("x"));

        // A single pass lets the test see the state right after the file is put back. Further
        // passes could upload it, and the drive would no longer be empty at the end.
        auto pair = engine(0);
        ASSERT_TRUE(pair);
        // The one pass allowed puts the file back and asks for another.
        const auto status = pair->settle();
        EXPECT_EQ(status.message, std::string(i18n::t("api.changed")));
        EXPECT_FALSE(fs::exists(staging));
        EXPECT_EQ(read_bytes(local / "Notes" / c.back), bytes_of("staged"));
        if (c.taken) {
            EXPECT_EQ(read_bytes(local / "Notes/1.txt"), bytes_of("new file"));
        }
        EXPECT_TRUE(fs::exists(foreign / "x.txt"));
        // Nothing went up in the pass that put it back.
        EXPECT_TRUE(in_drive(outbox).empty());
    }
}

TEST_F(SyncRelease, AStagedFileComesBackBeforeThePairIsDetached) {
    const fs::path staging = local / sf::release::staging_name("main");
    fs::create_directories(staging);
    fs::permissions(staging, fs::perms::owner_all, fs::perm_options::replace);
    write_file(staging / "1.txt", bytes_of("staged"));
    auto pair = engine();
    ASSERT_TRUE(pair);
    // No settle runs in this test, so the file's return cannot be the work of a pass. A pair that
    // is being detached has no later pass to rely on.
    ASSERT_TRUE(pair->set_pair(std::nullopt));
    EXPECT_EQ(read_bytes(local / "1.txt"), bytes_of("staged"));
    EXPECT_FALSE(fs::exists(staging));
}

TEST_F(SyncRelease, ACutOffUploadOfAFileChangedSinceIsCancelledAndTheNewContentGoesUp) {
    constexpr std::uint64_t part = 8 * mib;
    // Two whole parts and 7 bytes make 16,777,223 bytes, so the upload takes several parts and can
    // be cut off after it has begun.
    const fs::path path = put("big.bin", content(2 * part + 7, 6));
    // libcurl tries a dropped connection once more itself; every try is cut.
    test_switch("/test/uploads", json{{"cut", 1000}, {"part", 2}});
    // The id outlives the first engine, because the check after the restart needs it to tell the
    // old upload from the new one.
    std::string cut;
    {
        auto pair = engine(0);
        ASSERT_TRUE(pair);
        pair->settle();
        const auto open = pair->with_store([](sf::SyncStore& s) { return s.uploads(); }).value();
        ASSERT_EQ(open.size(), 1u);
        EXPECT_EQ(open.front().key, "big.bin");
        ASSERT_EQ(report().size(), 1u);
        cut = report().at(0).at("upload").get<std::string>();
        // The journal and the server must name the same upload, or the later cancel would not be
        // aimed at the one that was cut off.
        ASSERT_EQ(open.front().upload.upload, cut);
    }
    // The cut requests have to end before the switch is cleared, so that none of them still runs
    // under the new setting.
    wait_until_puts_settle();
    test_switch("/test/uploads", json{{"clear", true}});

    // The program starts again; meanwhile the file was edited.
    const auto edited = content(100, 7);
    // The edit changes size and content alike, from 16,777,223 bytes to 100, so the parts already
    // sent are of no use for the file as it is now.
    write_file(path, edited);
    auto pair = engine();
    ASSERT_TRUE(pair);
    const auto status = pair->settle();
    EXPECT_FALSE(status.message) << *status.message;
    // The cut-off upload is gone from the server; only the new one is left.
    const json uploads = report();
    // The report must list one upload that is completed and has another id. This excludes both a
    // resumed old upload and an old one left open beside the new.
    ASSERT_EQ(uploads.size(), 1u) << uploads.dump();
    EXPECT_NE(uploads.at(0).at("upload"), cut);
    EXPECT_TRUE(uploads.at(0).at("completed").get<bool>());
    EXPECT_TRUE(pair->with_store([](sf::SyncStore& s) { return s.uploads(); }).value().empty());
    const auto up = named(outbox, "big.bin");
    ASSERT_TRUE(up);
    EXPECT_EQ(up->metadata.size, 100u);
    // Released only because the drive's copy proved to be the edited one.
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(SyncRelease, ACutOffUploadOfAFileDeletedSinceIsCancelled) {
    const fs::path path = put("gone.bin", content(2 * 8 * mib + 7, 8));
    test_switch("/test/uploads", json{{"cut", 1000}, {"part", 2}});
    auto pair = engine(0);
    ASSERT_TRUE(pair);
    pair->settle();
    ASSERT_EQ(pair->with_store([](sf::SyncStore& s) { return s.uploads(); }).value().size(), 1u);
    wait_until_puts_settle();
    test_switch("/test/uploads", json{{"clear", true}});

    // With the file gone there is nothing left to compare or to send, so the pass has to find the
    // upload through its journal entry, not through the folder.
    fs::remove(path);
    pair->settle();
    // The upload must vanish on both sides, at the server and in the journal. The drive folder
    // stays empty because the upload never completed and so made no file there.
    EXPECT_TRUE(report().empty()) << report().dump();
    EXPECT_TRUE(pair->with_store([](sf::SyncStore& s) { return s.uploads(); }).value().empty());
    EXPECT_TRUE(in_drive(outbox).empty());
}

}  // namespace
}  // namespace integration::sync_release_test_unit
