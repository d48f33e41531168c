// The contents phase of a sync pair against the test server: changed local
// files go up through the pair's settle, in at most six lanes, only once they
// have settled, never when only their time changed, and never torn.
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop/support/cloud_folder.hpp"
#include "desktop/support/folder_trash.hpp"
#include "fixture.hpp"
#include "sync_fixture.hpp"
#include "prim/hash.hpp"
#include "syncfolder/apply.hpp"
#include "syncfolder/engine.hpp"
#include "syncfolder/scan.hpp"
#include "upload/engine.hpp"
#include "upload/records.hpp"

namespace integration::sync_contents_test_unit {

namespace {

namespace fs = std::filesystem;
namespace sf = ridez_desktop::syncfolder;

using sync_fixture::HaltingJournal;
using sync_fixture::set_mtime;

// The usual course of a test here: synced() puts a file on both sides with a matching record,
// change() alters the local side alone, and engine->settle() runs the pass. Comparing version_of()
// from before and after then tells whether a version was made.
class SyncContents : public sync_fixture::SyncDrive {
  protected:
    void SetUp() override {
        SyncDrive::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so without this
        // check the lines below would go on to use a session that may not exist.
        if (HasFatalFailure()) return;
        folder = session->create_folder(root, "Pair").value();
        here = files.path / "pair";
        fs::create_directories(here);
        engine = make_engine(sf::Options::defaults());
    }

    // The pair's engine with nothing recorded.
    std::shared_ptr<sf::SyncFolder> make_engine(sf::Options options) {
        // pair_engine builds a new store in memory on each call, so records put through an earlier
        // engine are not in the one returned here.
        return pair_engine(here, folder,
                           std::make_shared<ridez_desktop::testing::FolderTrash>(files.path / "bin"),
                           std::move(options));
    }

    // A file of the pair that is in the drive and recorded as in sync, its
    // time a minute back.
    core::Id synced(const std::string& name, const core::Bytes& bytes) {
        const fs::path path = write_file(here / name, bytes);
        // The time is set before synced_record reads the file, because the record takes its mtime
        // from the file as it stands then.
        set_mtime(path, clock->now_ms() - 60'000);
        upload::Options options;
        options.name = name;
        auto node = upload::upload_new(session, path, folder, nullptr, options);
        EXPECT_TRUE(node) << (node ? "" : upload::explain(node.error()));
        if (!node) return {};
        // synced_record leaves the hash unset, so it is filled in below from the drive's metadata.
        // The record then describes the content as well as size, time and version.
        sf::Record r = synced_record(path, name, *node).value();
        r.sha256 = session->local(*node).value().metadata.hash;
        EXPECT_TRUE(engine->with_store([&](sf::SyncStore& s) { s.put(r); }));
        return *node;
    }

    // The local file's new bytes, with its time `ago_ms` back; that time.
    std::uint64_t change(const std::string& name, const core::Bytes& bytes, std::uint64_t ago_ms) {
        write_file(here / name, bytes);
        const std::uint64_t at = clock->now_ms() - ago_ms;
        set_mtime(here / name, at);
        return at;
    }

    std::optional<core::Id> version_of(const core::Id& node) {
        return session->local(node).value().current_version;
    }
    std::optional<sf::Digest> drive_sha(const core::Id& node) {
        return session->local(node).value().metadata.hash;
    }
    std::optional<sf::Record> record_of(const core::Id& node) {
        return engine->with_store([&](sf::SyncStore& s) { return s.get(node); }).value();
    }
    // Counts from the server's log since it was last read, and reading uses the log up: a test
    // reads it once just before the settle to leave out the uploads of its own preparation.
    std::size_t upload_requests() {
        std::size_t n = 0;
        for (const auto& seen : read_log()) n += seen.path.starts_with("/v1/uploads");
        return n;
    }

    core::Id folder{};
    fs::path here;
    std::shared_ptr<sf::SyncFolder> engine;
};

}  // namespace

TEST_F(SyncContents, TenChangedFilesGoUpWithAtMostSixUploadsInFlight) {
    std::vector<core::Id> nodes;
    std::vector<std::optional<core::Id>> before;
    for (std::uint64_t i = 0; i < 10; ++i) {
        const std::string name = "f" + std::to_string(i) + ".bin";
        nodes.push_back(synced(name, content(100, i)));
        before.push_back(version_of(nodes.back()));
        // Sizes run from 3 MiB to 3 MiB + 9 bytes and the seeds from 100 to 109, so the new files
        // differ from one another and from the 100-byte files first synced.
        change(name, content(3 * 1024 * 1024 + i, 100 + i), 60'000);
    }
    // synced() reports a failed upload without ending the test, so this stops it before a settle
    // over half-prepared files.
    ASSERT_FALSE(HasFailure());
    // The ten uploads made by synced() must not count towards the peak measured below.
    reset_meter();

    const sf::Status status = engine->settle();
    EXPECT_FALSE(status.message) << status.message.value_or("");
    EXPECT_TRUE(status.issues.empty());
    const Meter most = meter();
    // The lower bound shows that the meter saw the uploads at all; with a count of 0 the limit of
    // six would hold without proving anything.
    EXPECT_GE(most.uploads, 1u);
    EXPECT_LE(most.uploads, 6u);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        SCOPED_TRACE(i);
        const fs::path path = here / ("f" + std::to_string(i) + ".bin");
        EXPECT_NE(version_of(nodes[i]), before[i]);
        EXPECT_EQ(drive_sha(nodes[i]), sf::apply::sha256(path));
        const auto r = record_of(nodes[i]);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->version, version_of(nodes[i]));
        // The record was put with a size of 100, so a match shows that the settle wrote the new
        // state back to the store.
        EXPECT_EQ(r->size, fs::file_size(path));
    }
}

TEST_F(SyncContents, TenNewDriveFilesComeDownOneAtATime) {
    std::vector<fs::path> sources;
    for (std::uint64_t i = 0; i < 10; ++i) {
        // The sources lie beside the pair's folder, not in it, so the pair finds these files on
        // the drive side alone and has to bring them down.
        const fs::path source = write_file(files.path / ("s" + std::to_string(i)),
                                           content(2 * 1024 * 1024 + i, 200 + i));
        sources.push_back(source);
        upload::Options options;
        options.name = "d" + std::to_string(i) + ".bin";
        ASSERT_TRUE(upload::upload_new(session, source, folder, nullptr, options));
    }
    reset_meter();

    const sf::Status status = engine->settle();
    EXPECT_FALSE(status.message) << status.message.value_or("");
    EXPECT_TRUE(status.issues.empty());
    EXPECT_EQ(meter().downloads, 1u);
    for (std::size_t i = 0; i < sources.size(); ++i)
        EXPECT_EQ(sf::apply::sha256(here / ("d" + std::to_string(i) + ".bin")),
                  sf::apply::sha256(sources[i]))
            << i;
}

TEST_F(SyncContents, ATouchedFileWithTheSameBytesMakesNoVersion) {
    const core::Id node = synced("same.txt", content(5000, 1));
    const auto before = version_of(node);
    // The time moves from a minute back to half a minute back while size and bytes stay the same,
    // so the time is the one thing that differs from the record.
    const std::uint64_t touched = change("same.txt", content(5000, 1), 30'000);
    (void)read_log();

    const sf::Status status = engine->settle();
    EXPECT_FALSE(status.message) << status.message.value_or("");
    EXPECT_EQ(version_of(node), before);
    EXPECT_EQ(upload_requests(), 0u);
    const auto r = record_of(node);
    ASSERT_TRUE(r);
    // The record takes the new time although nothing was sent, and keeps the old version.
    EXPECT_EQ(r->mtime_ms, static_cast<std::int64_t>(touched));
    EXPECT_EQ(r->version, before);
}

TEST_F(SyncContents, AChangedCloudOnlyFileComesDownGoesUpAndGoesBack) {
    auto cloud = std::make_shared<ridez_desktop::testing::CloudFolder>(files.path / "aside", clock);
    auto options = sf::Options::defaults();
    options.cloud = ridez_desktop::cloud::Cloud(cloud);
    // The engine is replaced before synced() runs, since the record has to go into the new
    // engine's store.
    engine = make_engine(std::move(options));
    const core::Id node = synced("cloud.txt", content(5000, 1));
    const auto before = version_of(node);
    change("cloud.txt", content(6000, 2), 30'000);
    // Evicted after the change, so the bytes to be fetched are the new 6000 while the record still
    // describes the old 5000.
    ASSERT_TRUE(cloud->evict(here / "cloud.txt"));

    const sf::Status status = engine->settle();
    EXPECT_FALSE(status.message) << status.message.value_or("");
    EXPECT_TRUE(status.issues.empty());
    EXPECT_NE(version_of(node), before);
    // The expected hash comes from the bytes themselves, as the local file should be a placeholder
    // again by now.
    const core::Bytes now = content(6000, 2);
    EXPECT_EQ(drive_sha(node), core::prim::sha256(now));
    EXPECT_EQ(cloud->fetched(), std::vector<fs::path>{here / "cloud.txt"});
    EXPECT_EQ(cloud->released(), std::vector<fs::path>{here / "cloud.txt"});
    EXPECT_TRUE(cloud->placeholder(here / "cloud.txt"));
}

TEST_F(SyncContents, AFileModifiedASecondBeforeThePassGoesUpThreeSecondsLater) {
    const core::Id node = synced("quiet.txt", content(100, 1));
    const auto before = version_of(node);
    // At the first settle the file is about 1000 ms old and has to wait; after the 3000 ms sleep
    // it is about 4000 ms old and goes up.
    change("quiet.txt", content(200, 2), 1000);

    sf::Status status = engine->settle();
    EXPECT_FALSE(status.message) << status.message.value_or("");
    EXPECT_EQ(status.waiting, 1u);
    EXPECT_EQ(version_of(node), before);

    clock->sleep(3000, {});
    status = engine->settle();
    EXPECT_FALSE(status.message) << status.message.value_or("");
    EXPECT_EQ(status.waiting, 0u);
    EXPECT_NE(version_of(node), before);
    EXPECT_EQ(drive_sha(node), sf::apply::sha256(here / "quiet.txt"));
}

TEST_F(SyncContents, AFileChangedDuringItsUploadMakesNoTornVersion) {
    const core::Id node = synced("big.bin", content(100, 1));
    const auto old_sha = sf::apply::sha256(here / "big.bin");
    const core::Bytes whole = content(48 * 1024 * 1024, 2);
    change("big.bin", whole, 60'000);
    const auto first_sha = sf::apply::sha256(here / "big.bin");
    // Must come before the editor starts: a count left from the upload in synced() would end its
    // wait at once and the append would come too early.
    reset_meter();

    // Once a part is on the wire, the file grows.
    std::jthread editor([&](std::stop_token stop) {
        // The stop request ends the wait if no upload ever shows, so the join below cannot hang.
        // The append is made in either case.
        while (!stop.stop_requested() && meter().uploads == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::ofstream(here / "big.bin", std::ios::app | std::ios::binary) << "appended";
    });
    sf::Status status = engine->settle();
    editor.request_stop();
    // Joined before final_sha is taken, so that hash covers the finished append.
    editor.join();
    EXPECT_FALSE(status.message) << status.message.value_or("");
    const auto final_sha = sf::apply::sha256(here / "big.bin");
    // The drive holds one of the file's whole states, never a mix.
    const auto drive = drive_sha(node);
    // Timing decides which one it is: old_sha if no version was made, first_sha if the upload
    // carried the bytes from before the append, final_sha if it carried the grown file.
    EXPECT_TRUE(drive == old_sha || drive == first_sha || drive == final_sha);

    // Once it has settled, the last state goes up.
    clock->sleep(3000, {});
    status = engine->settle();
    EXPECT_FALSE(status.message) << status.message.value_or("");
    EXPECT_EQ(drive_sha(node), final_sha);
}

TEST_F(SyncContents, TheMatchingUnfinishedUploadIsResumedAndTheOtherOfThePathCancelled) {
    const core::Id node = synced("doc.bin", content(100, 1));
    change("doc.bin", content(2 * 1024 * 1024, 2), 60'000);

    // A version upload of the file as it is now, stopped once opened.
    HaltingJournal matching(engine, "doc.bin");
    {
        // The journal keeps the state in the pair's store under "doc.bin" and requests the stop
        // once the state names an upload, which leaves an open upload for the settle to find.
        upload::Options options;
        options.journal = &matching;
        (void)upload::upload_version(session, here / "doc.bin", session->local(node).value(),
                                     nullptr, options, matching.token());
    }
    // A new-file upload kept under the same path, which does not fit.
    HaltingJournal other(engine, "doc.bin");
    {
        // Same key, but the upload is of another file, 3000 bytes long, and creates a new node in
        // the root instead of a version of doc.bin.
        upload::Options options;
        options.journal = &other;
        (void)upload::upload_new(session, file("elsewhere.bin", content(3000, 3)), root, nullptr,
                                 options, other.token());
    }
    // Both must have been opened before they stopped; otherwise there would be nothing to resume
    // or cancel.
    ASSERT_TRUE(matching.saved() && matching.saved()->upload);
    ASSERT_TRUE(other.saved() && other.saved()->upload);
    ASSERT_EQ(open_at_server().size(), 2u);

    const sf::Status status = engine->settle();
    EXPECT_FALSE(status.message) << status.message.value_or("");
    // The version has the id saved before the stop, which shows that the settle finished that
    // upload and did not start another.
    EXPECT_EQ(version_of(node), matching.saved()->version);
    EXPECT_EQ(drive_sha(node), sf::apply::sha256(here / "doc.bin"));
    EXPECT_TRUE(open_at_server().empty());
    // The store must drop both entries too, the finished one and the cancelled one, or a later
    // pass would find them again.
    EXPECT_TRUE(engine->with_store([](sf::SyncStore& s) { return s.uploads(); }).value().empty());
}

}  // namespace integration::sync_contents_test_unit
