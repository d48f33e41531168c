#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "b64/b64.hpp"
#include "desktop/lanes/eventually.hpp"
#include "backup/apple.hpp"
#include "backup/engine.hpp"
#include "backup/stand_in.hpp"
#include "backup/step.hpp"
#include "cloud/cloud.hpp"
#include "i18n/i18n.hpp"
#include "integration/fixture.hpp"
#include "roots.hpp"
#include "session/session.hpp"
#include "upload/records.hpp"
#include "upload/plan.hpp"

namespace integration::backup_step_test_unit {
namespace {

namespace fs = std::filesystem;
namespace backup = ridez_desktop::backup;
namespace step = ridez_desktop::backup::step;
namespace library = ridez_desktop::backup::library;
using backup::ledger::Entry;
using backup::ledger::State;
using Kind = step::Stepped::Kind;
using Root = core::roots::Root;

constexpr std::uint64_t gib = 1'073'741'824;
constexpr std::uint64_t part = 8'388'608;

// Free space as the test says; placeholders as the test marks them.
class RoomCloud final : public cloud::CloudFiles {
  public:
    std::optional<std::uint64_t> free;
    // Placeholders until fetched; what was fetched, with its limit, and released.
    std::set<fs::path> only;
    std::vector<std::pair<fs::path, std::chrono::milliseconds>> fetched;
    std::vector<fs::path> released;
    std::mutex m;
    bool active() override { return true; }
    bool cloud_only(const fs::path& p, const struct stat&) override {
        std::lock_guard g(m);
        return only.contains(p);
    }
    std::expected<void, std::string> fetch(const fs::path& p, std::chrono::milliseconds limit) override {
        std::lock_guard g(m);
        fetched.emplace_back(p, limit);
        only.erase(p);
        return {};
    }
    std::expected<void, std::string> release(const fs::path& p) override {
        std::lock_guard g(m);
        released.push_back(p);
        return {};
    }
    std::optional<std::uint64_t> free_space(const fs::path&) override { return free; }
    bool kept_by_cloud(const fs::path&) override { return false; }
};

// A library whose exports answer as the test scripts them.
class ScriptedLibrary final : public library::Library {
  public:
    using Export = std::function<std::expected<void, library::ExportError>(const fs::path&, bool network)>;
    Export on_export = [](const fs::path&, bool) { return std::expected<void, library::ExportError>{}; };
    std::vector<fs::path> exported_to;

    library::Access access() override { return library::Access::Full; }
    library::Access request_access() override { return library::Access::Full; }
    std::expected<std::vector<library::Asset>, std::string> assets(bool, bool, bool) override { return {}; }
    std::expected<void, library::ExportError> export_(const std::string&, library::Slot, const fs::path& to,
                                                      bool network, std::uint64_t,
                                                      const std::function<void(double)>&) override {
        {
            std::lock_guard g(m);
            exported_to.push_back(to);
        }
        return on_export(to, network);
    }
    bool render(const std::string&, const fs::path&) override { return false; }
    bool render_file(const fs::path&, const fs::path&) override { return false; }
    library::AlbumNames album_names() override { return {}; }

  private:
    std::mutex m;
};

class BackupStep : public InDrive {
  protected:
    void SetUp() override {
        language = i18n::current();
        i18n::set(i18n::Lang::English);
        InDrive::SetUp();
    }
    void TearDown() override { i18n::set(language); }

    backup::Backup::Shared engine_of(const std::shared_ptr<session::RidezSession>& s,
                                     std::shared_ptr<library::Library> lib = nullptr) {
        return backup::Backup::open_with(s, std::move(lib), cloud::Cloud(room));
    }

    // The entry put into the ledger, then stepped.
    step::Stepped run(const backup::Backup::Shared& e, const Entry& entry) {
        {
            std::lock_guard g(e->ledger_m);
            e->ledger.put(entry);
        }
        return step::one(entry, e, e->settings(), [](backup::Status) {});
    }
    step::Stepped again(const backup::Backup::Shared& e, const std::string& key) {
        return step::one(kept(e, key), e, e->settings(), [](backup::Status) {});
    }
    static Entry kept(const backup::Backup::Shared& e, const std::string& key) {
        std::lock_guard g(e->ledger_m);
        return e->ledger.entries.at(key);
    }

    static Entry folder_entry(const fs::path& path) {
        Entry entry;
        entry.key = "folder:" + path.string();
        entry.name = path.filename().string();
        std::error_code ec;
        entry.size = fs::exists(path, ec) ? fs::file_size(path) : 0;
        return entry;
    }
    static Entry library_entry(std::string key, std::uint64_t size = 4) {
        Entry entry;
        entry.key = std::move(key);
        entry.name = "IMG_1.JPG";
        entry.size = size;
        return entry;
    }

    // The keyed fingerprint the step sends for the file.
    std::string fingerprint_of(const fs::path& path) {
        auto planned = upload::Planned::read(path);
        EXPECT_TRUE(planned);
        return b64::encode(planned->fingerprint(session->account_key()));
    }

    core::Id photos_root(session::RidezSession& s) { return *s.roots().value()[Root::Photos].chosen; }

    std::vector<core::feed::LocalNode> photos_in(session::RidezSession& s) {
        const auto at = photos_root(s);
        return s.with_index([&](index::Index& index) { return index.children(at); }).value();
    }

    std::size_t opened_uploads() {
        std::size_t n = 0;
        for (const auto& s : read_log())
            if (s.method == "POST" && s.path == "/v1/uploads") ++n;
        return n;
    }

    // A step of `entry` in a child process is killed once two of its five
    // parts are journaled, the rest held by the server; the next step sends
    // only the parts the journal lacks. `library` makes each engine's library.
    void killed_then_resumed(const Entry& entry,
                             const std::function<std::shared_ptr<library::Library>()>& library) {
        // Read through a store of its own: an engine opened here would clear
        // the staging folder the child exports into.
        const backup::Store store = engine_of(session)->store;
        test_switch("/test/faults", json{{"path", "/put/"}, {"pathStarts", true}, {"pass", 2}, {"status", 0},
                                         {"stallMs", 600000}, {"count", 1000}});
        // A child forked during a background index write would find its lock held.
        session->index_settled();
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            transport = net::SystemTransport::create().value();
            auto own = open_session(restore(here));
            if (!own) _exit(2);
            auto e = engine_of(own, library ? library() : nullptr);
            (void)run(e, entry);
            _exit(3);
        }
        // Two parts in the journal, the rest held by the server.
        const auto journaled = [&]() -> std::optional<upload::Resumable> {
            auto j = store.journal();
            const auto it = j.open.find(entry.key);
            if (it == j.open.end() || !it->second.progress) return std::nullopt;
            const auto plan = core::upload::UploadPlan::from_bytes(it->second.content_key, it->second.plan);
            if (!plan) return std::nullopt;
            const auto progress = core::upload::Progress::from_bytes(*plan, *it->second.progress);
            if (!progress || progress->missing(100).size() != 3) return std::nullopt;
            return it->second;
        };
        const bool held = ridez_desktop::testing::eventually([&] { return journaled().has_value(); });
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(held) << "the child ended with " << status;
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        test_switch("/test/faults", json{{"release", true}, {"clear", true}});
        wait_until_puts_settle();

        const upload::Resumable state = *journaled();
        const auto progress = core::upload::Progress::from_bytes(
                                  core::upload::UploadPlan::from_bytes(state.content_key, state.plan).value(),
                                  state.progress.value())
                                  .value();
        std::set<std::uint32_t> missing;
        for (auto n : progress.missing(100)) missing.insert(n);

        auto e = engine_of(session, library ? library() : nullptr);
        const auto before = puts().size();
        EXPECT_EQ(run(e, entry).kind, Kind::Handled);
        const auto after = puts();
        std::set<std::uint32_t> sent;
        for (std::size_t i = before; i < after.size(); ++i) sent.insert(after[i].second);
        EXPECT_EQ(sent, missing);
        const Entry done = kept(e, entry.key);
        EXPECT_EQ(done.state, State::Done) << done.error.value_or("");
        EXPECT_TRUE(e->store.journal().open.empty());
        ASSERT_TRUE(session->sync());
        EXPECT_EQ(photos_in(*session).size(), 1u);
    }

    // A step of `entry` in a child process is killed while the server holds
    // the completion of its upload, which then goes through: the journal
    // keeps the item's upload, open no longer.
    void complete_unheard(const Entry& entry) {
        const backup::Store store = engine_of(session)->store;
        test_switch("/test/faults", json{{"path", "/complete"}, {"pathEnds", true}, {"status", 0},
                                         {"stallMs", 600000}});
        // A child forked during a background index write would find its lock held.
        session->index_settled();
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            transport = net::SystemTransport::create().value();
            auto own = open_session(restore(here));
            if (!own) _exit(2);
            (void)run(engine_of(own), entry);
            _exit(3);
        }
        const auto journaled = [&] {
            const auto j = store.journal();
            const auto it = j.open.find(entry.key);
            return it != j.open.end() && it->second.upload;
        };
        const bool held = ridez_desktop::testing::eventually(
            [&] { return post("/test/stalled", json::object()).value("stalled", 0) == 1; });
        const bool kept = held && ridez_desktop::testing::eventually(journaled);
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(held && kept) << "the child ended with " << status;
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        test_switch("/test/faults", json{{"release", true}, {"clear", true}});
        const auto completed = [&] {
            const json report = post("/test/upload-report", json::object());
            for (const auto& u : report.at("uploads"))
                if (u.value("completed", false)) return true;
            return false;
        };
        ASSERT_TRUE(ridez_desktop::testing::eventually(completed));
    }

    std::shared_ptr<RoomCloud> room = std::make_shared<RoomCloud>();
    i18n::Lang language = i18n::Lang::English;
};

TEST_F(BackupStep, UnrecognisedLibraryItemsFailAtOnceForGood) {
    auto lib = std::make_shared<ScriptedLibrary>();
    const std::vector<std::pair<std::string, bool>> cases{
        {"apple:ABC-1:photo", false},     // no library
        {"apple:ABC-1:thumbnail", true},  // no such slot
        {"apple:ABC-1", true},
    };
    for (const auto& [key, with_library] : cases) {
        auto e = engine_of(session, with_library ? lib : nullptr);
        EXPECT_EQ(run(e, library_entry(key)).kind, Kind::Handled) << key;
        const Entry after = kept(e, key);
        EXPECT_EQ(after.state, State::Failed) << key;
        EXPECT_EQ(after.attempts, 1u) << key;
        EXPECT_EQ(after.error, "This item was not recognised.") << key;
    }
    EXPECT_TRUE(lib->exported_to.empty());
}

TEST_F(BackupStep, NoRoomForAnExportStopsTheRoundAndLeavesTheEntry) {
    auto lib = std::make_shared<ScriptedLibrary>();
    auto e = engine_of(session, lib);
    room->free = 2 * gib;
    const Entry entry = library_entry("apple:ABC-1:photo", 3 * gib / 2);
    const auto stepped = run(e, entry);
    EXPECT_EQ(stepped.kind, Kind::Stop);
    EXPECT_EQ(stepped.message, std::string(i18n::t("backup.low_space")));
    EXPECT_EQ(kept(e, entry.key), entry);
    EXPECT_TRUE(lib->exported_to.empty());
    EXPECT_EQ(session->room().promised(), 0u);
}

TEST_F(BackupStep, ExportFailuresPostponeOrCount) {
    auto lib = std::make_shared<ScriptedLibrary>();
    auto e = engine_of(session, lib);
    struct Case {
        library::ExportError error;
        std::optional<std::string> text;  // none: put off by an hour, no attempt
    };
    const std::vector<Case> cases{
        {{library::ExportError::Missing{}}, std::nullopt},
        {{library::ExportError::TimedOut{}}, "It did not come from iCloud in time."},
        {{library::ExportError::Other{"disk on fire"}}, "It could not be had from iCloud: disk on fire"},
        {{library::ExportError::Other{""}}, "It could not be had from iCloud."},
    };
    for (const auto& c : cases) {
        lib->on_export = [&](const fs::path& to, bool) -> std::expected<void, library::ExportError> {
            std::ofstream(to) << "part";
            return std::unexpected(c.error);
        };
        const Entry entry = library_entry("apple:ABC-1:photo");
        const std::uint64_t before = e->now_ms();
        EXPECT_EQ(run(e, entry).kind, Kind::Handled);
        const std::uint64_t after = e->now_ms();
        const Entry now = kept(e, entry.key);
        if (!c.text) {
            EXPECT_EQ(now.attempts, 0u);
            EXPECT_GE(now.retry_at, before + step::missing_wait_ms);
            EXPECT_LE(now.retry_at, after + step::missing_wait_ms);
        } else {
            EXPECT_EQ(now.attempts, 1u);
            EXPECT_EQ(now.error, c.text);
        }
        EXPECT_EQ(now.state, State::Queued);
        EXPECT_TRUE(fs::is_empty(e->store.staging()));  // the partial export went
    }
}

TEST_F(BackupStep, RetriesComeAfterThirtySecondsTwoTenAndThirtyMinutesThenItFails) {
    auto lib = std::make_shared<ScriptedLibrary>();
    lib->on_export = [](const fs::path&, bool) -> std::expected<void, library::ExportError> {
        return std::unexpected(library::ExportError{library::ExportError::Other{"no"}});
    };
    auto e = engine_of(session, lib);
    const Entry entry = library_entry("apple:ABC-1:photo");
    run(e, entry);
    for (std::uint64_t wait : {30'000ull, 120'000ull, 600'000ull, 1'800'000ull}) {
        const Entry now = kept(e, entry.key);
        ASSERT_EQ(now.state, State::Queued);
        const std::uint64_t at = e->now_ms();
        EXPECT_LE(now.retry_at, at + wait);
        EXPECT_GE(now.retry_at + 60'000, at + wait);
        again(e, entry.key);
    }
    EXPECT_EQ(kept(e, entry.key).state, State::Failed);
    EXPECT_EQ(kept(e, entry.key).attempts, 5u);
}

// A library item whose export left nothing readable fails like any unreadable
// file; it is not taken for a folder file that vanished.
TEST_F(BackupStep, AnUnreadableExportFailsAndAVanishedFolderFileWaits) {
    auto lib = std::make_shared<ScriptedLibrary>();
    lib->on_export = [](const fs::path& to, bool) -> std::expected<void, library::ExportError> {
        std::error_code ignored;
        fs::remove(to, ignored);
        return {};
    };
    auto e = engine_of(session, lib);
    const Entry item = library_entry("apple:ABC-1:photo");
    EXPECT_EQ(run(e, item).kind, Kind::Handled);
    EXPECT_EQ(kept(e, item.key).attempts, 1u);
    EXPECT_TRUE(kept(e, item.key).error);

    const Entry gone = folder_entry(files.path / "gone.jpg");
    const std::uint64_t before = e->now_ms();
    EXPECT_EQ(run(e, gone).kind, Kind::Handled);
    const Entry now = kept(e, gone.key);
    EXPECT_EQ(now.attempts, 0u);
    EXPECT_GE(now.retry_at, before + step::gone_wait_ms);
    EXPECT_LE(now.retry_at, e->now_ms() + step::gone_wait_ms);
}

TEST_F(BackupStep, AFolderFileGoesUpThenTheOtherComputerFindsItAsADuplicate) {
    const auto path = file("a.jpg", content(300'000, 1));
    auto e = engine_of(session);
    const Entry entry = folder_entry(path);
    read_log();
    EXPECT_EQ(run(e, entry).kind, Kind::Handled);
    const Entry done = kept(e, entry.key);
    ASSERT_EQ(done.state, State::Done) << done.error.value_or("");
    ASSERT_TRUE(done.node);
    const auto nodes = photos_in(*session);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].id, *done.node);
    EXPECT_EQ(nodes[0].metadata.name, "a.jpg");

    // Stepped again: its own node holds the content, nothing is sent.
    read_log();
    again(e, entry.key);
    EXPECT_EQ(kept(e, entry.key).state, State::Done);
    EXPECT_EQ(kept(e, entry.key).node, done.node);
    EXPECT_EQ(opened_uploads(), 0u);

    Computer other;
    auto theirs = open_session(second_computer(other));
    ASSERT_TRUE(theirs && theirs->sync());
    auto e2 = engine_of(theirs);
    read_log();
    EXPECT_EQ(run(e2, entry).kind, Kind::Handled);
    EXPECT_EQ(kept(e2, entry.key).state, State::Duplicate);
    EXPECT_EQ(kept(e2, entry.key).node, done.node);
    EXPECT_EQ(opened_uploads(), 0u);
    for (const auto& s : read_log()) EXPECT_NE(s.path, "/v1/fingerprints/lookup");
}

TEST_F(BackupStep, ALookupHitForANodeNotSyncedYetIsADuplicate) {
    const auto path = file("b.jpg", content(50'000, 2));
    Computer other;
    auto theirs = open_session(second_computer(other));
    ASSERT_TRUE(theirs && theirs->sync());

    auto e = engine_of(session);
    const Entry entry = folder_entry(path);
    run(e, entry);
    const auto node = kept(e, entry.key).node;
    ASSERT_TRUE(node);

    // The other computer has not read the feed since.
    auto e2 = engine_of(theirs);
    read_log();
    EXPECT_EQ(run(e2, entry).kind, Kind::Handled);
    EXPECT_EQ(kept(e2, entry.key).state, State::Duplicate);
    EXPECT_EQ(kept(e2, entry.key).node, node);
    EXPECT_EQ(opened_uploads(), 0u);
}

TEST_F(BackupStep, AStaleOrMalformedLookupHitIsIgnored) {
    Computer other;
    auto theirs = open_session(second_computer(other));
    ASSERT_TRUE(theirs && theirs->sync());
    auto e = engine_of(session);
    auto e2 = engine_of(theirs);

    // Uploaded here, unknown there; the server's hit made stale or malformed.
    for (bool malformed : {false, true}) {
        const auto path = file(malformed ? "m.jpg" : "s.jpg", content(2'000, malformed ? 5 : 4));
        const Entry entry = folder_entry(path);
        run(e, entry);
        const auto node = kept(e, entry.key).node;
        ASSERT_TRUE(node);
        const auto version = session->local(*node).value().current_version.value();
        core::Id stale = version;
        stale[0] ^= 1;
        json plant{{"username", "alice"},
                   {"fingerprint", fingerprint_of(path)},
                   {"node", core::prim::base64url(*node)},
                   {"version", core::prim::base64url(malformed ? version : stale)}};
        if (malformed) plant["malformed"] = true;
        test_switch("/test/fingerprints", plant);

        read_log();
        run(e2, entry);
        const Entry after = kept(e2, entry.key);
        EXPECT_EQ(after.state, State::Done) << malformed;
        EXPECT_NE(after.node, node) << malformed;
        EXPECT_EQ(opened_uploads(), 1u) << malformed;
    }
}

TEST_F(BackupStep, AnUnreachableServerPutsTheItemOffAndAnEndedSessionStops) {
    const auto path = file("c.jpg", content(10'000, 6));
    auto e = engine_of(session);
    const Entry entry = folder_entry(path);

    test_switch("/test/faults", json{{"path", "/v1/uploads"}, {"status", 503}, {"count", 1000}});
    const std::uint64_t before = e->now_ms();
    const auto offline_step = run(e, entry);
    test_switch("/test/faults", json{{"clear", true}});
    EXPECT_EQ(offline_step.kind, Kind::Offline);
    const Entry put_off = kept(e, entry.key);
    EXPECT_EQ(put_off.attempts, 0u);
    EXPECT_GE(put_off.retry_at, before + step::offline_wait_ms);
    EXPECT_LE(put_off.retry_at, e->now_ms() + step::offline_wait_ms);

    test_switch("/test/faults", json{{"path", "/v1/uploads"}, {"status", 401}, {"count", 1000}});
    const auto stopped = run(e, entry);
    test_switch("/test/faults", json{{"clear", true}});
    EXPECT_EQ(stopped.kind, Kind::Stop);
    EXPECT_EQ(stopped.message, std::string(i18n::t("backup.signed_out")));
    EXPECT_EQ(kept(e, entry.key), entry);
}

// The file changes while its part is on the way: the item is tried again
// ten seconds later, with no attempt counted and no failure shown.
TEST_F(BackupStep, AFileThatChangesWhileItGoesUpIsTriedAgainInTenSeconds) {
    constexpr std::uint64_t part = 8'388'608;
    const auto path = file("moving.mov", content(part + 100, 8));
    auto e = engine_of(session);
    const Entry entry = folder_entry(path);
    test_switch("/test/faults", json{{"path", "/put/"}, {"pathStarts", true}, {"status", 0},
                                     {"stallMs", 600000}, {"count", 1}});
    const std::uint64_t before = e->now_ms();
    std::optional<step::Stepped> stepped;
    {
        std::jthread stepping([&] { stepped = run(e, entry); });
        // Let go before the join, whatever the checks below find.
        const auto let_go = [this] {
            test_switch("/test/faults", json{{"release", true}, {"clear", true}});
        };
        struct Release {
            std::function<void()> f;
            ~Release() { f(); }
        } release{let_go};
        ASSERT_TRUE(ridez_desktop::testing::eventually(
            [&] { return post("/test/stalled", json::object()).value("stalled", 0) > 0; }));
        write_file(path, content(part + 200, 9));
    }
    ASSERT_TRUE(stepped);
    EXPECT_EQ(stepped->kind, Kind::Handled);
    const Entry later = kept(e, entry.key);
    EXPECT_EQ(later.state, State::Queued);
    EXPECT_EQ(later.attempts, 0u);
    EXPECT_EQ(later.error, std::nullopt);
    EXPECT_GE(later.retry_at, before + step::changed_wait_ms);
    EXPECT_LE(later.retry_at, e->now_ms() + step::changed_wait_ms);
    EXPECT_TRUE(photos_in(*session).empty());
}

TEST_F(BackupStep, AKeptUploadOfADuplicateIsDeletedOnTheServerAndLeavesTheJournal) {
    const auto path = file("d.jpg", content(20'000, 7));
    auto e = engine_of(session);
    const Entry entry = folder_entry(path);
    run(e, entry);
    ASSERT_EQ(kept(e, entry.key).state, State::Done);

    // An upload of the item left open, as a killed run leaves it.
    upload::Resumable open;
    open.upload = "kept-upload-id";
    open.version = core::Id{};
    open.version[0] = 7;
    {
        std::lock_guard g(e->journal_m);
        e->journal.open[entry.key] = open;
    }
    read_log();
    run(e, kept(e, entry.key));
    EXPECT_EQ(kept(e, entry.key).state, State::Done);
    {
        std::lock_guard g(e->journal_m);
        EXPECT_FALSE(e->journal.open.contains(entry.key));
    }
    std::size_t deletes = 0;
    for (const auto& s : read_log())
        if (s.method == "DELETE" && s.path == "/v1/uploads/kept-upload-id") ++deletes;
    EXPECT_EQ(deletes, 1u);
    EXPECT_EQ(e->store.journal().open.count(entry.key), 0u);
}

// A hidden item whose "Gizli" album the user trashed waits for the next scan;
// it does not end the round as if the drive were out of reach.
TEST_F(BackupStep, AHiddenItemWhoseAlbumIsTrashedIsHeldBack) {
    auto lib = std::make_shared<ScriptedLibrary>();
    std::atomic<int> seed{10};
    lib->on_export = [&](const fs::path& to, bool) -> std::expected<void, library::ExportError> {
        write_file(to, content(5'000, static_cast<std::uint64_t>(seed++)));
        return {};
    };
    auto e = engine_of(session, lib);
    Entry first = library_entry("apple:H-1:photo");
    first.albums = {std::string(library::hidden_album)};
    EXPECT_EQ(run(e, first).kind, Kind::Handled);
    ASSERT_EQ(kept(e, first.key).state, State::Done) << kept(e, first.key).error.value_or("");
    std::optional<core::Id> album;
    {
        std::lock_guard g(e->resolved.m);
        album = e->resolved.albums[std::string(library::hidden_album)];
    }
    ASSERT_TRUE(album);
    ASSERT_TRUE(session->move_to_trash(*album));
    e->resolved.clear();  // as a scan does

    Entry second = library_entry("apple:H-2:photo");
    second.albums = first.albums;
    read_log();
    const std::uint64_t before = e->now_ms();
    EXPECT_EQ(run(e, second).kind, Kind::Handled);
    const Entry held = kept(e, second.key);
    EXPECT_EQ(held.state, State::Queued);
    EXPECT_EQ(held.attempts, 0u);
    EXPECT_GE(held.retry_at, before + step::held_back_wait_ms);
    EXPECT_LE(held.retry_at, e->now_ms() + step::held_back_wait_ms);
    EXPECT_EQ(opened_uploads(), 0u);
    EXPECT_TRUE(fs::is_empty(e->store.staging()));
}

// The step runs in a child process killed while parts are on their way; the
// next run resumes from "journal.qel" and sends only the parts it lacks.
TEST_F(BackupStep, AStepKilledMidUploadResumesWithTheMissingParts) {
    const auto path = file("long.mov", content(4 * part + 100, 31));
    ASSERT_NO_FATAL_FAILURE(killed_then_resumed(folder_entry(path), nullptr));
}

// The same for an item of the photo library: each step exports it anew, and
// the staged copy carries the item's stamp as its time, so the kept upload
// goes on.
TEST_F(BackupStep, ALibraryItemKilledMidUploadResumesWithTheMissingParts) {
    const fs::path root = files.path / "Library";
    file("Library/long.mov", content(4 * part + 100, 33));
    const auto library = [root, this] {
        return std::make_shared<backup::apple::PhotoKit>(
            std::make_shared<backup::stand_in::FolderLibrary>(root), clock);
    };
    const auto assets = library()->assets(true, false, false);
    ASSERT_TRUE(assets);
    backup::ledger::Ledger seen;
    seen.sync("apple:", library::seen(*assets));
    ASSERT_EQ(seen.entries.size(), 1u);
    const Entry entry = seen.entries.begin()->second;
    ASSERT_EQ(entry.key, library::key_of(backup::stand_in::id_of("long.mov"), library::Slot::Video));
    ASSERT_NO_FATAL_FAILURE(killed_then_resumed(entry, library));
}

TEST_F(BackupStep, APlaceholderComesDownWithItsTimeGoesUpAndGoesBack) {
    const auto path = file("far.jpg", content(3'000, 41));
    room->only = {path};
    auto e = engine_of(session);
    Entry entry = folder_entry(path);
    entry.size = 100 * 1'048'576;  // as the placeholder tells
    EXPECT_EQ(run(e, entry).kind, Kind::Handled);
    EXPECT_EQ(kept(e, entry.key).state, State::Done) << kept(e, entry.key).error.value_or("");
    ASSERT_EQ(room->fetched.size(), 1u);
    EXPECT_EQ(room->fetched[0].second, std::chrono::seconds(160));
    EXPECT_EQ(room->released, std::vector<fs::path>{path});
    EXPECT_EQ(session->room().promised(), 0u);

    // Too big to come down: the round stops and the entry stays as it was.
    const auto big = file("big.jpg", content(3'000, 42));
    room->only = {big};
    room->free = 2 * gib;
    Entry large = folder_entry(big);
    large.size = 3 * gib / 2;
    const auto stepped = run(e, large);
    EXPECT_EQ(stepped.kind, Kind::Stop);
    EXPECT_EQ(stepped.message, std::string(i18n::t("backup.low_space")));
    EXPECT_EQ(kept(e, large.key), large);
    EXPECT_EQ(room->fetched.size(), 1u);
}

// An item whose completion went through with its answer lost: sent again,
// the completion hears "not_open" and the node is asked for the version;
// found, the item is done with one node in Photos, for a new photo and for a
// new version of an edited one (no conflicted copy). When that request fails
// (500), the item waits with its upload kept, as after any server error, and
// the next step finds the node.
TEST_F(BackupStep, ACompletionWhoseAnswerIsLostLeavesOneNode) {
    struct Case {
        const char* name;
        bool version;
        bool lookup_fails;
        State state;  // found by the completion's look-up, or by the step's next one
    };
    const Case cases[] = {{"new photo", false, false, State::Done},
                          {"new version", true, false, State::Done},
                          {"look-up failing", false, true, State::Duplicate}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        const std::string name = "lost" + std::to_string(n) + ".jpg";
        const auto path = file(name, content(20'000, 80 + n));
        auto e = engine_of(session);
        Entry entry = folder_entry(path);
        std::optional<core::Id> earlier;
        if (c.version) {
            EXPECT_EQ(run(e, entry).kind, Kind::Handled);
            earlier = kept(e, entry.key).node;
            ASSERT_TRUE(earlier);
            file(name, content(30'000, 90 + n));
            entry = folder_entry(path);
            entry.node = earlier;
        }
        test_switch(
            "/test/faults",
            json{{"path", "/complete"}, {"pathEnds", true}, {"method", "POST"}, {"lost", true}});
        if (c.lookup_fails)
            test_switch("/test/faults", json{{"path", "/versions"},
                                             {"pathEnds", true},
                                             {"method", "GET"},
                                             {"status", 500},
                                             {"count", 1'000'000}});
        read_log();
        auto stepped = run(e, entry);
        if (c.lookup_fails) {
            EXPECT_EQ(stepped.kind, Kind::Offline) << "sent again";
            EXPECT_EQ(kept(e, entry.key).state, State::Queued);
            EXPECT_TRUE(e->store.journal().open.contains(entry.key)) << "the item keeps its upload";
            test_switch("/test/faults", json{{"clear", true}});
            stepped = again(e, entry.key);
        }
        EXPECT_EQ(stepped.kind, Kind::Handled);
        EXPECT_EQ(opened_uploads(), 1u);
        const Entry done = kept(e, entry.key);
        EXPECT_EQ(done.state, c.state) << done.error.value_or("");
        EXPECT_TRUE(e->store.journal().open.empty());
        ASSERT_TRUE(session->sync());
        std::vector<core::feed::LocalNode> named;
        for (auto& node : photos_in(*session))
            if (!node.trashed && node.metadata.name.starts_with("lost" + std::to_string(n)))
                named.push_back(std::move(node));
        ASSERT_EQ(named.size(), 1u);
        EXPECT_EQ(done.node, named[0].id);
        if (earlier) {
            EXPECT_EQ(named[0].id, *earlier);
            EXPECT_EQ(named[0].metadata.size, 30'000u);
        }
    }
}

// The step's look-up refused, or answered with what is no look-up answer:
// waiting would not change it, so the photo goes up unlooked. Refused for a
// while (429 on every try), it says nothing of a copy: the item waits as when
// the server is out of reach.
TEST_F(BackupStep, ALookUpRefusedOrUnreadableLetsThePhotoGoUp) {
    struct Case {
        const char* name;
        json fault;
        bool waits;
    };
    auto lookup = [](json extra) {
        json f{{"path", "/v1/fingerprints/lookup"}, {"count", 1'000'000}};
        f.update(extra);
        return f;
    };
    const Case cases[] = {
        {"403", lookup({{"status", 403}, {"error", "forbidden"}}), false},
        {"no look-up answer", lookup({{"status", 200}, {"body", {{"found", "none"}}}}), false},
        {"429", lookup({{"status", 429}, {"error", "slow_down"}, {"retryAfter", 1}}), true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        const std::string name = "refused" + std::to_string(n) + ".jpg";
        const auto path = file(name, content(20'000, 60 + n));
        auto e = engine_of(session);
        const Entry entry = folder_entry(path);
        test_switch("/test/faults", c.fault);
        auto stepped = run(e, entry);
        test_switch("/test/faults", json{{"clear", true}});
        if (c.waits) {
            EXPECT_EQ(stepped.kind, Kind::Offline);
            EXPECT_EQ(kept(e, entry.key).state, State::Queued);
            EXPECT_EQ(kept(e, entry.key).attempts, 0u);
            stepped = again(e, entry.key);
        }
        EXPECT_EQ(stepped.kind, Kind::Handled);
        const Entry done = kept(e, entry.key);
        EXPECT_EQ(done.state, State::Done) << done.error.value_or("");
        ASSERT_TRUE(done.node);
        ASSERT_TRUE(session->sync());
        std::size_t named = 0;
        for (const auto& node : photos_in(*session))
            named += !node.trashed && node.metadata.name == name && node.id == *done.node;
        EXPECT_EQ(named, 1u);
    }
}

// Another computer backs up a photo this account holds already, but its
// index has not pulled that node, and the step's look-up fails: no answer is
// not "no copy", so the item waits instead of going up twice, and is found
// as a duplicate once the look-up answers.
TEST_F(BackupStep, AFailedLookUpOfAFreshItemMakesItWait) {
    const auto path = file("late.jpg", content(40'000, 95));
    Computer other;
    auto theirs = open_session(second_computer(other));
    ASSERT_TRUE(theirs && theirs->sync());

    auto e = engine_of(session);
    const Entry entry = folder_entry(path);
    EXPECT_EQ(run(e, entry).kind, Kind::Handled);
    const auto node = kept(e, entry.key).node;
    ASSERT_TRUE(node);

    auto e2 = engine_of(theirs);
    test_switch("/test/faults",
                json{{"path", "/v1/fingerprints/lookup"}, {"status", 500}, {"count", 1'000'000}});
    read_log();
    const std::uint64_t before = e2->now_ms();
    EXPECT_EQ(run(e2, entry).kind, Kind::Offline) << "sent as a second node";
    const Entry put_off = kept(e2, entry.key);
    EXPECT_EQ(put_off.state, State::Queued);
    EXPECT_EQ(put_off.attempts, 0u);
    EXPECT_GE(put_off.retry_at, before + step::offline_wait_ms);
    EXPECT_EQ(opened_uploads(), 0u);

    test_switch("/test/faults", json{{"clear", true}});
    EXPECT_EQ(again(e2, entry.key).kind, Kind::Handled);
    EXPECT_EQ(kept(e2, entry.key).state, State::Duplicate);
    EXPECT_EQ(kept(e2, entry.key).node, node);
    EXPECT_EQ(opened_uploads(), 0u);
}

// The fingerprint look-up fails, with 500 or with an answer cut short,
// while a step killed before it heard of its completion is stepped again.
// A look-up that fails is not "no copy there": the item waits as after any
// server error, its upload kept, and the drive never gets a second node.
struct LookupFault {
    const char* name;
    bool cut;   // a 200 with half its body, else a 500
    int count;  // answers that fail; 0: until the test ends it
    int waits;  // steps that wait before the node is found
};

class StepLookupFailing : public BackupStep, public ::testing::WithParamInterface<LookupFault> {};

TEST_P(StepLookupFailing, AKilledStepWaitsForTheNodeItMadeInsteadOfSendingAgain) {
    const LookupFault fault = GetParam();
    const auto path = file("dup.mov", content(5'000, 51));
    const Entry entry = folder_entry(path);
    ASSERT_NO_FATAL_FAILURE(complete_unheard(entry));
    json failing{{"path", "/v1/fingerprints/lookup"},
                 {"count", fault.count ? fault.count : 1'000'000}};
    if (fault.cut)
        failing["cut"] = true;
    else
        failing["status"] = 500;
    test_switch("/test/faults", failing);
    read_log();

    auto e = engine_of(session);
    ASSERT_TRUE(e->journal.open.contains(entry.key));
    int waited = 0;
    for (;;) {
        const std::uint64_t before = e->now_ms();
        const auto stepped = waited == 0 ? run(e, entry) : again(e, entry.key);
        if (stepped.kind != Kind::Offline) {
            EXPECT_EQ(stepped.kind, Kind::Handled);
            break;
        }
        ++waited;
        const Entry put_off = kept(e, entry.key);
        EXPECT_EQ(put_off.state, State::Queued);
        EXPECT_EQ(put_off.attempts, 0u);
        EXPECT_GE(put_off.retry_at, before + step::offline_wait_ms);
        EXPECT_TRUE(e->store.journal().open.contains(entry.key)) << "the item keeps its upload";
        ASSERT_LT(waited, 5);
        if (fault.count == 0 && waited == 3) test_switch("/test/faults", json{{"clear", true}});
    }
    EXPECT_EQ(waited, fault.waits);
    EXPECT_EQ(opened_uploads(), 0u) << "a new upload was opened";
    const Entry done = kept(e, entry.key);
    // Found as any copy the server holds.
    EXPECT_EQ(done.state, State::Duplicate) << done.error.value_or("");
    EXPECT_TRUE(e->store.journal().open.empty());
    ASSERT_TRUE(session->sync());
    const auto nodes = photos_in(*session);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].metadata.name, "dup.mov");
    EXPECT_EQ(done.node, nodes[0].id);
}

INSTANTIATE_TEST_SUITE_P(Faults, StepLookupFailing,
                         ::testing::Values(LookupFault{"Failing1Times", false, 1, 0},
                                           LookupFault{"Failing3Times", false, 3, 1},
                                           LookupFault{"FailingPersistently", false, 0, 3},
                                           LookupFault{"Cut2Times", true, 2, 2},
                                           LookupFault{"CutPersistently", true, 0, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace integration::backup_step_test_unit
