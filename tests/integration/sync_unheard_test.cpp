// A sync pair's upload whose completion went through unheard: the pass was
// killed while the server held the completion, which then went through, and
// the next pass's resume hears "not open". The request that asks the node
// for the version it made fails, with 500 or with an answer cut short: once,
// on each of its ten tries, or until the test ends it; with the feed behind,
// the content's look-up then places the node. A failed request is not "not
// made":
// the file waits with its upload kept, as after any server error; a new file
// never goes up as a second node, nor a changed one as a conflict. A file
// renamed, moved or edited meanwhile: the node the completion made is the
// pair's all the same, and takes the change.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "desktop/lanes/eventually.hpp"
#include "desktop/syncfolder/pass_support.hpp"
#include "prim/hash.hpp"
#include "sync/harness.hpp"
#include "upload/engine.hpp"
#include "upload/lookup.hpp"

namespace integration::sync_unheard_test_unit {
namespace {

using namespace sync_harness;

struct LookupFault {
    const char* name;
    bool cut;   // a 200 with half its body, else a 500
    int count;  // answers that fail; 0: until the test ends it
    int waits;  // passes that wait before the node is found
};

class Unheard : public SyncWorld {
  protected:
    // The uploads the pair's journal on disk keeps open.
    std::size_t kept_on_disk() {
        auto store = sf::FileStore::open_named(state_folder(), "sync", context.id, account_key);
        if (!store) return 0;
        std::size_t n = 0;
        for (const sf::OpenUpload& open : store->uploads()) n += open.upload.upload.has_value();
        return n;
    }

    // A settle in a child that is killed while the server holds the
    // completion of its upload; the completion then goes through, unseen in
    // the feed while `lag` holds.
    void killed_at_completion(bool lag = true, const std::function<void()>& while_held = {}) {
        const std::size_t before = completed();
        test_switch(
            "/test/faults",
            json{{"path", "/complete"}, {"pathEnds", true}, {"status", 0}, {"stallMs", 600000}});
        close_pair();
        std::fflush(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            transport = ridez_desktop::net::SystemTransport::create().value();
            session = open_session(restore(here));
            if (!session) ::_exit(could_not_open);
            open_engine(false);
            if (!engine) ::_exit(could_not_open);
            (void)engine->settle();
            ::_exit(settled_busy);
        }
        const bool held = ridez_desktop::testing::eventually(
            [&] { return post("/test/stalled", json::object()).value("stalled", 0) == 1; });
        const bool kept =
            held && ridez_desktop::testing::eventually([&] { return kept_on_disk() == 1; });
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(held && kept) << "the child ended with " << status;
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

        // The next pass read the drive before the completion went through:
        // the feed does not show the node yet.
        ASSERT_TRUE(reopen_pair());
        if (while_held) while_held();
        cursor =
            session->with_index([](ridez_desktop::index::Index& i) { return i.cursor; }).value();
        test_switch("/test/faults", json{{"release", true}, {"clear", true}});
        if (lag) lag_feed();
        ASSERT_TRUE(ridez_desktop::testing::eventually([&] { return completed() > before; }));
    }

    std::size_t completed() {
        std::size_t n = 0;
        const json report = post("/test/upload-report", json::object());
        for (const auto& u : report.at("uploads")) n += u.value("completed", false);
        return n;
    }

    // The feed answers nothing newer than `cursor`.
    void lag_feed() {
        test_switch(
            "/test/faults",
            json{{"path", "/v1/changes"},
                 {"status", 200},
                 {"count", 1'000'000},
                 {"body", json{{"nodes", json::array()}, {"last", cursor}, {"more", false}}}});
    }

    void put(const std::string& name, const core::Bytes& bytes) {
        std::ofstream out(local_root / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }

    std::size_t kept() {
        return engine->with_store([](sf::SyncStore& s) { return s.uploads(); }).value().size();
    }

    std::optional<sf::Record> record_at(const std::string& key) {
        return engine->with_store([&](sf::SyncStore& s) { return s.at(key); }).value();
    }

    // Settles while the node's version list fails as `fault` says, until the upload is
    // no longer kept; the requests of those settles.
    std::vector<integration::Seen> settled_through(const LookupFault& fault) {
        json failing{{"path", "/versions"},
                     {"pathEnds", true},
                     {"method", "GET"},
                     {"count", fault.count ? fault.count : 1'000'000}};
        if (fault.cut)
            failing["cut"] = true;
        else
            failing["status"] = 500;
        test_switch("/test/faults", failing);
        (void)read_log();
        EXPECT_EQ(kept(), 1u);
        int waited = 0;
        std::vector<integration::Seen> seen;
        for (;;) {
            (void)engine->settle();
            for (auto& r : read_log()) seen.push_back(std::move(r));
            if (kept() == 0) break;
            ++waited;
            if (waited == 5) {
                ADD_FAILURE() << "still waiting";
                break;
            }
            if (fault.count == 0 && waited == 3) {
                test_switch("/test/faults", json{{"clear", true}});
                lag_feed();
            }
        }
        EXPECT_EQ(waited, fault.waits);
        for (const auto& r : seen)
            EXPECT_FALSE(r.method == "POST" && r.path == "/v1/uploads")
                << "a new upload was opened";
        test_switch("/test/faults", json{{"clear", true}});
        EXPECT_TRUE(other->sync());
        return seen;
    }

    // The live drive items of that path.
    std::vector<DriveItem> drive_at(const std::string& path) {
        std::vector<DriveItem> out;
        for (const DriveItem& d : drive_items(*other))
            if (d.path == path && !d.trashed) out.push_back(d);
        return out;
    }

    std::uint64_t cursor = 0;
};

class UnheardCompletion : public Unheard, public ::testing::WithParamInterface<LookupFault> {};

TEST_P(UnheardCompletion, ANewFileWaitsForTheNodeItMadeInsteadOfGoingUpTwice) {
    options.quiet_ms = 0;
    put("new.bin", integration::content(5'000, 61));
    ASSERT_NO_FATAL_FAILURE(killed_at_completion());

    (void)settled_through(GetParam());
    const auto drive = drive_at("new.bin");
    ASSERT_EQ(drive.size(), 1u);
    const auto record = record_at("new.bin");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->node, drive[0].id);
    EXPECT_EQ(record->version, drive[0].version);
}

TEST_P(UnheardCompletion, AChangedFileWaitsForTheVersionItMadeInsteadOfAConflict) {
    options.quiet_ms = 0;
    open_engine(false);
    put("doc.bin", integration::content(5'000, 62));
    (void)engine->settle();
    const auto before = record_at("doc.bin");
    ASSERT_TRUE(before);
    put("doc.bin", integration::content(7'000, 63));
    ASSERT_NO_FATAL_FAILURE(killed_at_completion());

    (void)settled_through(GetParam());
    const auto drive = drive_at("doc.bin");
    ASSERT_EQ(drive.size(), 1u);
    EXPECT_EQ(drive[0].id, before->node);
    EXPECT_EQ(version_ids(*other, before->node).size(), 2u);
    const auto record = record_at("doc.bin");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->node, before->node);
    EXPECT_EQ(record->version, drive[0].version);
    const auto here = local_items(local_root);
    ASSERT_EQ(here.size(), 1u) << lines(here) << "no conflict copy";
    EXPECT_EQ(here[0].path, "doc.bin");
    EXPECT_EQ(here[0].sha, sha_hex(integration::content(7'000, 63)));
}

INSTANTIATE_TEST_SUITE_P(Sync, UnheardCompletion,
                         ::testing::Values(LookupFault{"Failing1Times", false, 1, 0},
                                           LookupFault{"Failing10Times", false, 10, 1},
                                           LookupFault{"FailingPersistently", false, 0, 3},
                                           LookupFault{"Cut1Times", true, 1, 1},
                                           LookupFault{"CutPersistently", true, 0, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// Meanwhile another file with the same bytes completes elsewhere in the
// drive, so the content's latest node is that one, and the feed is behind:
// the node the resume made cannot be placed yet, and the file waits rather
// than going up again (or its edit turning into a conflict). Once the feed
// shows the node, the pair takes it: each file is in the drive once.
struct Twin {
    const char* name;
    bool edit;  // a new version of a synced file, else a new file
};

class UnheardBesideATwin : public Unheard, public ::testing::WithParamInterface<Twin> {};

TEST_P(UnheardBesideATwin, TheFileTakesItsOwnNodeNotTheTwins) {
    const Twin& c = GetParam();
    options.quiet_ms = 0;
    const core::Bytes bytes = integration::content(5'000, 81);
    std::optional<sf::Record> before;
    if (c.edit) {
        open_engine(false);
        put("f.bin", integration::content(6'000, 82));
        (void)engine->settle();
        before = record_at("f.bin");
        ASSERT_TRUE(before);
    }
    put("f.bin", bytes);
    ASSERT_NO_FATAL_FAILURE(killed_at_completion());
    {
        std::ofstream(scratch / "twin.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    ridez_desktop::upload::Options twin_options;
    auto twin =
        ridez_desktop::upload::upload_new(other, scratch / "twin.bin", root, nullptr, twin_options);
    ASSERT_TRUE(twin) << ridez_desktop::upload::explain(twin.error());
    (void)read_log();

    (void)engine->settle();
    EXPECT_EQ(kept(), 1u) << "the upload is kept while its node is not in the index";
    test_switch("/test/faults", json{{"clear", true}});
    for (int i = 0; i < 3; ++i)
        if (engine->settle().state == sf::PairState::Idle) break;
    EXPECT_EQ(kept(), 0u);
    for (const auto& r : read_log())
        EXPECT_FALSE(r.method == "POST" && r.path == "/v1/uploads") << "a new upload was opened";

    ASSERT_TRUE(other->sync());
    const auto drive = drive_at("f.bin");
    ASSERT_EQ(drive.size(), 1u);
    if (before) {
        EXPECT_EQ(drive[0].id, before->node);
        EXPECT_EQ(version_ids(*other, before->node).size(), 2u);
    }
    const auto record = record_at("f.bin");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->node, drive[0].id);
    EXPECT_EQ(record->version, drive[0].version);
    const auto here = local_items(local_root);
    ASSERT_EQ(here.size(), 1u) << lines(here) << "nothing came back, no conflicted copy";
    EXPECT_EQ(here[0].path, "f.bin");
    EXPECT_EQ(here[0].sha, sha_hex(bytes));
    std::size_t twins = 0;
    (void)other->with_index([&](ridez_desktop::index::Index& i) {
        for (const auto& n : i.children(root)) twins += !n.trashed && n.metadata.name == "twin.bin";
    });
    EXPECT_EQ(twins, 1u);
}

INSTANTIATE_TEST_SUITE_P(Sync, UnheardBesideATwin,
                         ::testing::Values(Twin{"NewFile", false}, Twin{"NewVersion", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// What the user did to the file while its first upload's completion was
// held and the program was killed.
struct Meanwhile {
    const char* name;
    const char* to;  // renamed or moved there; none: edited in place
    bool lag;        // the feed does not show the node the completion made
};

class ChangedDuringItsFirstUpload : public Unheard,
                                    public ::testing::WithParamInterface<Meanwhile> {};

TEST_P(ChangedDuringItsFirstUpload, TheNodeItMadeTakesTheChange) {
    const Meanwhile& c = GetParam();
    options.quiet_ms = 0;
    const core::Bytes first = integration::content(5'000, 71);
    const core::Bytes edited = integration::content(7'000, 72);
    put("first.bin", first);
    ASSERT_NO_FATAL_FAILURE(killed_at_completion(c.lag));
    const std::string path = c.to ? c.to : "first.bin";
    if (c.to) {
        fs::create_directories((local_root / path).parent_path());
        fs::rename(local_root / "first.bin", local_root / path);
    } else {
        put("first.bin", edited);
    }

    (void)engine->settle();
    (void)read_log();
    // The feed shows the node again, and the pair settles on it.
    test_switch("/test/faults", json{{"clear", true}});
    for (int i = 0; i < 3; ++i)
        if (engine->settle().state == sf::PairState::Idle) break;
    ASSERT_TRUE(other->sync());

    std::vector<DriveItem> files;
    for (const DriveItem& d : drive_items(*other))
        if (!d.folder && !d.trashed) files.push_back(d);
    ASSERT_EQ(files.size(), 1u) << "one node in the drive";
    EXPECT_EQ(files[0].path, path);
    const auto ids = version_ids(*other, files[0].id);
    EXPECT_EQ(ids.size(), c.to ? 1u : 2u);
    const auto record = record_at(path);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->node, files[0].id);
    EXPECT_EQ(record->version, files[0].version);

    const auto here = local_items(local_root);
    std::vector<Item> here_files;
    for (const Item& item : here)
        if (item.kind == 'f') here_files.push_back(item);
    ASSERT_EQ(here_files.size(), 1u) << lines(here) << "nothing came back, no conflicted copy";
    EXPECT_EQ(here_files[0].path, path);
    EXPECT_EQ(here_files[0].sha, sha_hex(c.to ? first : edited));
    if (files[0].version) {
        const auto content = version_content(*other, files[0].id, *files[0].version);
        ASSERT_TRUE(content);
        EXPECT_EQ(content->second, here_files[0].sha) << "the drive holds this computer's bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(Sync, ChangedDuringItsFirstUpload,
                         ::testing::Values(Meanwhile{"Renamed", "renamed.bin", true},
                                           Meanwhile{"MovedIntoASubfolder", "sub/first.bin", true},
                                           Meanwhile{"Edited", nullptr, true},
                                           Meanwhile{"MovedWithTheNodeInTheFeed", "sub/first.bin",
                                                     false},
                                           Meanwhile{"EditedWithTheNodeInTheFeed", nullptr, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A file moved into a synced folder during its first upload, and a pass
// that starts before the held completion goes through: its look-up finds
// nothing, the completion lands, and the cancel of the upload no file wants
// hears 409. The node the
// upload made is the file's, and follows it; nothing comes down at the old
// name, nothing goes up as a second node, also after a restart.
TEST_F(Unheard, ACancelThatHearsTheUploadCompletedTakesItsNode) {
    options.quiet_ms = 0;
    open_engine(false);
    fs::create_directories(local_root / "sub");
    ASSERT_EQ(engine->settle().state, sf::PairState::Idle);
    const core::Bytes bytes = integration::content(5'000, 81);
    put("first.bin", bytes);
    ASSERT_NO_FATAL_FAILURE(killed_at_completion());
    auto open = engine->with_store([](sf::SyncStore& s) { return s.uploads(); }).value();
    ASSERT_EQ(open.size(), 1u);
    const Id made = open[0].upload.node;
    fs::rename(local_root / "first.bin", local_root / "sub" / "first.bin");
    // The pass's first look at the node came before the completion went
    // through: its version list did not hold the upload yet.
    test_switch("/test/faults", json{{"path", "/versions"},
                                     {"pathEnds", true},
                                     {"method", "GET"},
                                     {"status", 404},
                                     {"error", "not_found"},
                                     {"count", 1}});
    (void)read_log();

    std::vector<integration::Seen> seen;
    const auto settle = [&] {
        for (int i = 0; i < 3; ++i)
            if (engine->settle().state == sf::PairState::Idle) break;
        for (auto& r : read_log()) seen.push_back(std::move(r));
    };
    settle();
    // The feed shows the node again.
    test_switch("/test/faults", json{{"clear", true}});
    settle();
    ASSERT_TRUE(reopen_pair());
    settle();

    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const integration::Seen& r) {
        return r.method == "DELETE" && r.status == 409;
    })) << "the cancel never heard the completion";
    for (const auto& r : seen)
        EXPECT_FALSE(r.method == "POST" && r.path == "/v1/uploads") << "a new upload was opened";
    ASSERT_TRUE(other->sync());
    std::vector<DriveItem> files;
    for (const DriveItem& d : drive_items(*other))
        if (!d.folder && !d.trashed) files.push_back(d);
    ASSERT_EQ(files.size(), 1u) << "one node in the drive";
    EXPECT_EQ(files[0].id, made);
    EXPECT_EQ(files[0].path, "sub/first.bin");
    const auto record = record_at("sub/first.bin");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->node, made);
    std::vector<Item> here_files;
    for (const Item& item : local_items(local_root))
        if (item.kind == 'f') here_files.push_back(item);
    ASSERT_EQ(here_files.size(), 1u) << lines(here_files) << "nothing came back at the old name";
    EXPECT_EQ(here_files[0].path, "sub/first.bin");
    EXPECT_EQ(here_files[0].sha, sha_hex(bytes));
    EXPECT_EQ(kept(), 0u);
}

// A file whose held completion went through while the program was down,
// met by a pass whose snapshot is older than the index: the node reaches
// the index while the pass brings another file down. The node the file's
// own upload made is the file's: the file keeps its name, also after a
// restart, and nothing is numbered on either side.
TEST_F(Unheard, AFilesOwnNodeInTheIndexIsNoNameToGiveWayTo) {
    options.quiet_ms = 0;
    const core::Bytes bytes = integration::content(5'000, 91);
    put("a.bin", bytes);
    ASSERT_NO_FATAL_FAILURE(killed_at_completion(true, [&] {
        // A drive file the pass will bring down, in this computer's index.
        EXPECT_TRUE(change(read_steps({"ridez write z.bin #3000"}).at(0)));
        EXPECT_TRUE(session->sync());
    }));
    test_switch("/test/faults", json{{"path", "/get/"},
                                     {"pathStarts", true},
                                     {"status", 0},
                                     {"stallMs", 600000}});
    (void)read_log();
    std::thread settling([&] { (void)engine->settle(); });
    const bool held = ridez_desktop::testing::eventually(
        [&] { return post("/test/stalled", json::object()).value("stalled", 0) == 1; });
    // The node of a.bin comes into the index meanwhile.
    const bool placed =
        ridez_desktop::upload::look_up(
            *session, {ridez_desktop::upload::fingerprint_text(*session, core::prim::sha256(bytes))},
            {})
            .has_value();
    // The stall was the fault's one answer; the feed stays behind.
    test_switch("/test/faults", json{{"release", true}});
    settling.join();
    ASSERT_TRUE(held && placed);
    test_switch("/test/faults", json{{"clear", true}});
    for (int i = 0; i < 3; ++i)
        if (engine->settle().state == sf::PairState::Idle) break;
    ASSERT_TRUE(reopen_pair());
    EXPECT_EQ(engine->settle().state, sf::PairState::Idle);

    std::vector<std::string> here, there;
    for (const Item& item : local_items(local_root))
        if (item.kind == 'f') here.push_back(item.path);
    ASSERT_TRUE(other->sync());
    for (const DriveItem& d : drive_items(*other))
        if (!d.folder && !d.trashed) there.push_back(d.path);
    const std::vector<std::string> both = {"a.bin", "z.bin"};
    EXPECT_EQ(here, both);
    EXPECT_EQ(there, both);
}

}  // namespace
}  // namespace integration::sync_unheard_test_unit
