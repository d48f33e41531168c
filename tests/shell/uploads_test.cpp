// The transfers panel's progress reporter and job ids, the queue's sender as
// the shell runs it (one at a time, a pause after a failure for a while),
// the own upload job's records, and the upload commands through the
// dispatcher against the loopback test server, read back by a second
// computer of the account.
#include <algorithm>
#include <fstream>
#include <future>
#include <map>
#include <set>

#include "download/fetch.hpp"
#include "i18n/i18n.hpp"
#include "lanes/clock.hpp"
#include "main/dispatch.hpp"
#include "package/transfer_error.hpp"
#include "queue/queue.hpp"
#include "session/session.hpp"
#include "shell/commands/account.hpp"
#include "shell/page_fixture.hpp"
#include "shell/transfers.hpp"
#include "shell/upload_jobs.hpp"

namespace shell_test::uploads_test_unit {
namespace {

namespace fs = std::filesystem;
namespace main = kovra_ridez::main;
namespace transfers = kovra_ridez::shell::transfers;
using core::Id;

// ---- the reporter and the job ids, without a server ---------------------------

TEST(TransferReporter, FirstCallAtOnceThenOnePer100msAndTheLastAlways) {
    auto clock = std::make_shared<lanes::FakeClock>();
    auto env = std::make_shared<setup::Env>();
    env->clock = clock;
    auto page = std::make_shared<RecordingPage>();
    page->manage(std::make_shared<shell::Shell>(env));

    transfers::Transfer running;
    running.id = "d7";
    running.kind = "download";
    running.name = "a.txt";
    running.state = "running";
    const auto progress = transfers::reporter(page, running);

    struct Step {
        const char* what;
        std::uint64_t after_ms;
        std::uint64_t done;
        std::uint64_t total;
        bool emits;
    };
    const Step steps[] = {
        {"the first call, at once", 0, 0, 100, true},
        {"50 ms later", 50, 10, 100, false},
        {"the last count, however soon", 0, 100, 100, true},
        {"99 ms after the last record", 99, 50, 100, false},
        {"100 ms after the last record", 1, 60, 100, true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        page->clear();
        clock->advance(s.after_ms);
        progress(s.done, s.total);
        const auto events = page->events();
        if (!s.emits) {
            EXPECT_TRUE(events.empty());
            continue;
        }
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].name, "transfer");
        auto want = running;
        want.done = transfers::plain_bytes(s.done);
        want.total = transfers::plain_bytes(s.total);
        EXPECT_EQ(events[0].payload, want.to_json());
    }
}

// The upload and download engines count sealed chunks, each 16 bytes longer
// than its plain part; the panel shows the file's own bytes, sent parts in any
// order.
TEST(TransferReporter, UploadsAndDownloadsCountTheFilesOwnBytes) {
    constexpr std::uint64_t chunk = 4'194'304;
    constexpr std::uint64_t sealed = chunk + 16;
    const std::pair<std::uint64_t, std::uint64_t> rows[] = {
        {0, 0},                             // nothing sent yet
        {16, 0},                            // an empty file's one chunk
        {61, 45},                           // a 45-byte file
        {sealed, chunk},                    // one whole chunk
        {sealed + 61, chunk + 45},          // a whole chunk and the last one
        {2 * sealed + 61, 2 * chunk + 45},  // a 2-chunk part and the last chunk
        {5 * sealed, 5 * chunk},
    };
    for (const auto& [in, out] : rows) EXPECT_EQ(transfers::plain_bytes(in), out) << in;

    auto env = std::make_shared<setup::Env>();
    env->clock = std::make_shared<lanes::FakeClock>();
    auto page = std::make_shared<RecordingPage>();
    page->manage(std::make_shared<shell::Shell>(env));
    transfers::Transfer line;
    line.id = "d3";
    line.state = "running";
    for (const char* kind : {"upload", "download", "open"}) {
        page->clear();
        line.kind = kind;
        transfers::reporter(page, line)(61, 61);
        const auto events = page->events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].payload["done"], 45) << kind;
        EXPECT_EQ(events[0].payload["total"], 45) << kind;
    }
}

// A fresh process: the test runs again in a child started anew, so no other
// test has taken an id there.
TEST(TransferIds, AFreshProcessStartsAtD1AndRisesByOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const bool ok = transfers::next_id() == "d1" && transfers::next_id() == "d2" &&
                            transfers::next_id() == "d3";
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(TransferRecord, EveryMemberAlwaysThereInOrder) {
    transfers::Transfer t;
    t.id = "u4";
    t.kind = "upload";
    t.name = "b.txt";
    t.state = "queued";
    EXPECT_EQ(t.to_json().dump(),
              R"({"id":"u4","kind":"upload","name":"b.txt","done":0,"total":0,)"
              R"("state":"queued","message":null,"saved":null,"already":false})");
}

// ---- against the test server ---------------------------------------------------

// "u{id}:{state}" of the page's transfer records, progress records left out.
std::vector<std::string> lines(const std::vector<RecordingPage::Event>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) {
        if (e.name != "transfer") {
            out.push_back(e.name);
            continue;
        }
        const auto& p = e.payload;
        if (p["state"] == "running" && p["total"] != 0) continue;
        out.push_back(p["id"].get<std::string>() + ":" + p["state"].get<std::string>());
    }
    return out;
}

class Uploads : public ShellTest {
  protected:
    void SetUp() override {
        ShellTest::SetUp();
        if (HasFatalFailure()) return;
        // A sleep taken while no sender runs is the sender's pause before it
        // tries again: the test sees it on the page and may act in it.
        auto forward = clock->on_skip;
        clock->on_skip = [this, forward](std::uint64_t total) {
            forward(total);
            std::lock_guard g(pause_m);
            // Sleeps of several threads may report out of order.
            const std::uint64_t slept = total > skipped ? total - skipped : 0;
            skipped = std::max(skipped, total);
            if (watching && !watching->sending) {
                if (in_pause) in_pause();
                (void)page->emit("paused", Json{{"ms", slept}});
            }
        };
        i18n::set(i18n::Lang::English);
        page = start(here);
        ASSERT_NO_FATAL_FAILURE(sign_up(page));
        ASSERT_TRUE(page->wait_for(
            [](const auto& e) { return e.name == "sync" && e.payload["state"] == "idle"; }));
        // Only the work under test talks to the page from here on.
        std::vector<std::jthread> stopped;
        page->shell()->stop_background(&stopped);
        for (auto& t : stopped) t.join();
        session = session_of(*page->shell());
        ASSERT_TRUE(session);
        root = session->ridez_root().value();
        page->clear();
    }

    // Sign-up as the account's first device, keeping the recovery words.
    void sign_up(const std::shared_ptr<RecordingPage>& on) {
        ASSERT_TRUE(shell::commands::register_account(on, "alice", secret(password)));
        const auto draft = draft_of(*on->shell());
        ASSERT_TRUE(draft);
        for (const auto w : draft->word_list()) words += std::string(w) + " ";
        ASSERT_TRUE(shell::commands::confirm_words(on, typed(*draft)));
    }

    fs::path file(const std::string& name, const std::string& text) {
        const fs::path p = files.path / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }

    // The children of a folder in the session's index, by name.
    static std::map<std::string, core::feed::LocalNode> children(session::RidezSession& s,
                                                                 const Id& folder) {
        std::map<std::string, core::feed::LocalNode> out;
        (void)s.with_index([&](index::Index& index) {
            for (auto& c : index.children(folder))
                if (!c.trashed) out.emplace(c.metadata.name, c);
        });
        return out;
    }

    bool all_done(std::size_t n) {
        return eventually([&] {
            std::size_t done = 0;
            for (const auto& e : page->events())
                if (e.name == "transfer" && e.payload["state"] == "done") ++done;
            return done >= n;
        });
    }

    main::Answer call(const std::shared_ptr<RecordingPage>& on, std::string name,
                      Json args = Json::object()) {
        return page_call(table, on, std::move(name), std::move(args));
    }

    Computer here;
    TempDir files;
    std::shared_ptr<RecordingPage> page;
    std::shared_ptr<session::RidezSession> session;
    Id root{};
    std::string words;
    const main::Commands table = main::command_table();
    // Set by a test, under the lock, before it starts a sender.
    std::mutex pause_m;
    std::shared_ptr<shell::Shell> watching;
    std::function<void()> in_pause;
    std::uint64_t skipped = 0;
};

TEST_F(Uploads, AFileABadNameAndAFolderAreQueuedInOrderThenSent) {
    const auto a = file("a.txt", "first");
    const auto bad = file("bad\xff.txt", "never queued");
    file("Trip/x.txt", "in the trip");
    file("Trip/sub/y.txt", "deeper");
    transfers::upload_now(page, session, {a, bad, files.path / "Trip"}, root);

    const auto events = page->events();
    const auto got = lines(events);
    ASSERT_GE(got.size(), 5u);
    EXPECT_EQ(got[0], "u1:queued");
    EXPECT_TRUE(got[1].starts_with("d") && got[1].ends_with(":failed")) << got[1];
    EXPECT_EQ(std::vector<std::string>(got.begin() + 2, got.begin() + 5),
              (std::vector<std::string>{"u2:queued", "u3:queued", "tree"}));
    EXPECT_EQ(events[0].payload["name"], "a.txt");
    EXPECT_EQ(events[1].payload["name"], "bad\xef\xbf\xbd.txt");
    EXPECT_EQ(events[1].payload["kind"], "upload");
    EXPECT_EQ(events[1].payload["message"], i18n::t("upload.bad_name"));
    // The folder's files in the order the queue took them.
    EXPECT_EQ((std::set<std::string>{events[2].payload["name"], events[3].payload["name"]}),
              (std::set<std::string>{"x.txt", "y.txt"}));

    // The job started the sender, which reports the same lines.
    ASSERT_TRUE(all_done(3));
    for (const char* id : {"u1", "u2", "u3"})
        EXPECT_TRUE(std::ranges::count(lines(page->events()), std::string(id) + ":done")) << id;

    // The same folder again takes the next free name.
    page->clear();
    transfers::upload_now(page, session, {files.path / "Trip"}, root);
    ASSERT_TRUE(all_done(2));
    const auto in_root = children(*session, root);
    ASSERT_TRUE(in_root.contains("a.txt"));
    ASSERT_TRUE(in_root.contains("Trip"));
    ASSERT_TRUE(in_root.contains("Trip (2)"));
    EXPECT_FALSE(in_root.contains("bad\xef\xbf\xbd.txt"));
    const auto trip = children(*session, in_root.at("Trip").id);
    EXPECT_TRUE(trip.contains("x.txt"));
    ASSERT_TRUE(trip.contains("sub"));
    EXPECT_TRUE(children(*session, trip.at("sub").id).contains("y.txt"));
}

TEST_F(Uploads, ProgressIsInTheFilesOwnBytes) {
    transfers::upload_now(page, session, {file("small.txt", std::string(45, 'x'))}, root);
    ASSERT_TRUE(all_done(1));
    std::vector<std::pair<std::uint64_t, std::uint64_t>> counts;
    for (const auto& e : page->events())
        if (e.name == "transfer" && e.payload["state"] == "running" && e.payload["total"] != 0)
            counts.emplace_back(e.payload["done"], e.payload["total"]);
    ASSERT_FALSE(counts.empty());
    for (const auto& [done, total] : counts) {
        EXPECT_EQ(total, 45u);
        EXPECT_LE(done, 45u);
    }
    EXPECT_EQ(counts.back().first, 45u);
}

TEST_F(Uploads, TwoCallsStartOneSenderAndAnEmptyQueueEndsAtOnce) {
    const auto shell = page->shell();
    ASSERT_EQ(shell->kept(), 0u);
    auto queue = transfers::queue(page, session);
    transfers::send(page, queue);
    // The sender, unless its empty run already ended and was let go.
    EXPECT_LE(shell->kept(), 1u);
    ASSERT_TRUE(eventually([&] { return !shell->sending; }));
    EXPECT_TRUE(page->events().empty());

    for (const char* name : {"one.txt", "two.txt"}) ASSERT_TRUE(queue->add(file(name, name), root));
    transfers::send(page, queue);
    transfers::send(page, queue);
    EXPECT_LE(shell->kept(), 1u);
    ASSERT_TRUE(all_done(2));
    ASSERT_TRUE(eventually([&] { return !shell->sending; }));
    // Each run that ended is let go; none stays until sign-out.
    EXPECT_TRUE(eventually([&] { return shell->kept() == 0; }));
    std::map<std::string, int> started;
    for (const auto& e : page->events())
        if (e.name == "transfer" && e.payload["state"] == "running" && e.payload["total"] == 0)
            ++started[e.payload["id"].get<std::string>()];
    EXPECT_EQ(started, (std::map<std::string, int>{{"u1", 1}, {"u2", 1}}));
}

// Each round queues a file just as the last round's sender ends its run; a
// file whose `send` met that ending sender must still go up.
TEST_F(Uploads, AnEntryQueuedWhileTheSenderEndsStillGoes) {
    auto queue = transfers::queue(page, session);
    for (int round = 1; round <= 30; ++round) {
        SCOPED_TRACE(round);
        const auto entry = queue->add(file("r" + std::to_string(round), "round"), root);
        ASSERT_TRUE(entry);
        transfers::send(page, queue);
        ASSERT_TRUE(all_done(static_cast<std::size_t>(round)));
    }
}

TEST_F(Uploads, AFailureForAWhileStartsNothingNewUntilTheRetry30sLater) {
    const auto shell = page->shell();
    auto queue = transfers::queue(page, session);
    for (int i = 1; i <= 7; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        ASSERT_TRUE(queue->add(file(name, name), root));
    }
    // Every part is refused for now: the six first entries fail, one by one.
    test_switch("/test/uploads", Json{{"refuse", {{"status", 503}, {"count", 100000}}}});
    {
        std::lock_guard g(pause_m);
        in_pause = [this] { test_switch("/test/uploads", Json{{"clear", true}}); };
        watching = shell;
    }
    transfers::send(page, queue);
    ASSERT_TRUE(all_done(7));

    const auto got = lines(page->events());
    const auto pause = std::ranges::find(got, "paused");
    ASSERT_NE(pause, got.end());
    std::set<std::string> before, waiting, after;
    for (auto it = got.begin(); it != pause; ++it) {
        if (it->ends_with(":running")) before.insert(it->substr(0, it->find(':')));
        if (it->ends_with(":waiting")) waiting.insert(it->substr(0, it->find(':')));
        EXPECT_FALSE(it->ends_with(":done")) << *it;
    }
    for (auto it = pause; it != got.end(); ++it)
        if (it->ends_with(":done")) after.insert(it->substr(0, it->find(':')));
    const std::set<std::string> six{"u1", "u2", "u3", "u4", "u5", "u6"};
    EXPECT_EQ(before, six);
    EXPECT_EQ(waiting, six);
    EXPECT_EQ(after.size(), 7u);
    EXPECT_EQ(std::ranges::count(got, "paused"), 1);
    for (const auto& e : page->events()) {
        if (e.name == "paused") {
            EXPECT_EQ(e.payload["ms"], transfers::retry_ms);
        }
        if (e.name == "transfer" && e.payload["state"] == "waiting") {
            EXPECT_FALSE(e.payload["message"].is_null());
        }
    }
    EXPECT_TRUE(queue->pending().empty());
}

TEST_F(Uploads, EachEndingGivesItsLineThenTree) {
    const auto shell = page->shell();
    auto queue = transfers::queue(page, session);
    {
        std::lock_guard g(pause_m);
        in_pause = [this] { test_switch("/test/uploads", Json{{"clear", true}}); };
        watching = shell;
    }
    // The first copy goes up; the rows' copy of the same content and name
    // finds it there.
    const auto same = file("same.txt", "the same content");
    ASSERT_TRUE(queue->add(same, root));
    transfers::send(page, queue);
    ASSERT_TRUE(all_done(1));

    struct Row {
        const char* what;
        int refused;  // the status every part gets for now; 0: none
        const char* ends;
        bool already;
    };
    const Row rows[] = {
        {"a server failure waits", 503, "waiting", false},
        {"a refusal fails", 404, "failed", false},
        {"a copy already in the folder is done", 0, "done", true},
    };
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_TRUE(eventually([&] { return !shell->sending; }));
        page->clear();
        test_switch("/test/uploads", Json{{"clear", true}});
        if (r.refused)
            test_switch("/test/uploads",
                        Json{{"refuse", {{"status", r.refused}, {"count", 100000}}}});
        // The copy was queued under a numbered name; what is there is named
        // as it was wanted.
        auto entry = r.already ? queue->add_named(same, root, "same (2).txt", "same.txt", false)
                               : queue->add(file("r" + std::to_string(++n), "row"), root);
        ASSERT_TRUE(entry);
        const std::string id = "u" + std::to_string(entry->id);
        transfers::send(page, queue);
        // The ending line and the event after it.
        std::vector<RecordingPage::Event> events;
        auto end = events.end();
        ASSERT_TRUE(eventually([&] {
            events = page->events();
            end = std::ranges::find_if(events, [&](const auto& e) {
                return e.name == "transfer" && e.payload["id"] == id &&
                       e.payload["state"] == r.ends;
            });
            return end != events.end() && end + 1 != events.end();
        }));
        EXPECT_EQ(end->payload["already"], r.already);
        if (r.already) {
            EXPECT_EQ(end->payload["name"], "same.txt");
        }
        EXPECT_EQ(end->payload["message"].is_null(), std::string(r.ends) == "done");
        EXPECT_EQ((end + 1)->name, "tree");
        // Only the entry that waits stays queued; the retry then sends it.
        if (r.refused == 503) {
            ASSERT_TRUE(all_done(1));
        }
        ASSERT_TRUE(eventually([&] { return queue->pending().empty(); }));
    }
}

TEST_F(Uploads, PickedAndDroppedFilesReachTheDriveAndAnotherComputerReadsThemBack) {
    const std::string photo(300'000, 'p');
    const auto picked = file("picked/photo.jpg", photo);
    const auto notes = file("picked/notes.txt", "notes");
    const auto dropped = file("dropped/report.pdf", "report");
    const Id inbox = session->create_folder(root, "Inbox").value();
    const std::string inbox_text = core::prim::base64url(inbox);

    // A cancelled picker starts nothing; a remote entry is left out.
    dialogs->files(std::nullopt);
    auto answer = call(page, "pick_upload");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, 0);
    dialogs->files(std::vector<shell::Picked>{{"file://" + picked.string(), picked},
                                              {"sftp://elsewhere/x.txt", std::nullopt},
                                              {"file://" + notes.string(), notes}});
    answer = call(page, "pick_upload", Json{{"folder", nullptr}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, 2);
    for (const auto& asked : dialogs->asked()) {
        EXPECT_TRUE(asked.files);
        EXPECT_EQ(asked.title, i18n::t("upload.pick_title"));
    }
    ASSERT_TRUE(all_done(2));

    const auto shell = page->shell();
    const std::uint64_t token = shell->next_drop++;
    shell->put_dropped(token, {dropped});
    answer = call(page, "upload_dropped", Json{{"token", token}, {"folder", inbox_text}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, 1);
    ASSERT_TRUE(all_done(3));
    answer = call(page, "upload_dropped", Json{{"token", token}, {"folder", inbox_text}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, 0);

    // Folder ids that are no ids: not base64url, all zero.
    struct Refused {
        const char* command;
        Json args;
    };
    const Refused refused[] = {
        {"pick_upload", Json{{"folder", "not an id"}}},
        {"upload_dropped", Json{{"token", 9}, {"folder", "AAAAAAAAAAAAAAAAAAAAAA"}}},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.command);
        auto got = call(page, r.command, r.args);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), i18n::t("common.bad_item"));
    }

    // The account's second computer recovers by the words and pulls.
    Computer second;
    auto there = start(second);
    ASSERT_TRUE(shell::commands::sign_in(there, "alice", secret(password)));
    auto ready = shell::commands::recover(there, secret(words));
    ASSERT_TRUE(ready) << ready.error();
    ASSERT_EQ((*ready)["stage"], "ready");
    ASSERT_TRUE(call(there, "sync_now"));
    auto again = call(there, "sync_now");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, false);

    const auto other = session_of(*there->shell());
    ASSERT_TRUE(other);
    const Id other_root = other->ridez_root().value();
    const auto top = children(*other, other_root);
    ASSERT_TRUE(top.contains("photo.jpg"));
    ASSERT_TRUE(top.contains("notes.txt"));
    ASSERT_TRUE(top.contains("Inbox"));
    const auto in_inbox = children(*other, top.at("Inbox").id);
    ASSERT_TRUE(in_inbox.contains("report.pdf"));
    TempDir into;
    struct Back {
        core::feed::LocalNode node;
        std::string content;
    };
    for (const auto& [node, content] :
         {Back{top.at("photo.jpg"), photo}, Back{top.at("notes.txt"), "notes"},
          Back{in_inbox.at("report.pdf"), "report"}}) {
        SCOPED_TRACE(node.metadata.name);
        auto got = download::fetch(*other, nullptr, node.id, node.current_version.value(),
                                   into.path, nullptr);
        ASSERT_TRUE(got) << upload::explain(got.error());
        std::ifstream in(got->part.path(), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);
    }
}

TEST_F(Uploads, SyncNowWithoutASignedInAccountIsRefused) {
    Computer elsewhere;
    auto signed_out = start(elsewhere);
    for (const char* command : {"sync_now", "pick_upload", "upload_dropped"}) {
        SCOPED_TRACE(command);
        auto got = call(signed_out, command, Json{{"token", 1}});
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), i18n::t("common.sign_in_first"));
    }
}

}  // namespace
}  // namespace shell_test::uploads_test_unit
