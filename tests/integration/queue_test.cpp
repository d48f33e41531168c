// The upload queue's worker against the loopback test server: single files
// and a folder tree go up under free names, a copy already in the folder is
// not sent again, a file gone from the disk ends with its own text, server
// failures keep or drop an entry, a worker killed between parts resumes
// from the sealed journal and sends only the parts the journal lacks, one
// killed before it heard of its completion takes the node the server made
// (waiting while the fingerprint look-up fails), and a file the journal
// could not take is never sent.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "desktop/lanes/eventually.hpp"
#include "i18n/i18n.hpp"
#include "integration/fixture.hpp"
#include "queue/queue.hpp"
#include "session/session.hpp"
#include "stream.hpp"
#include "tree.hpp"
#include "upload/engine.hpp"
#include "upload/plan.hpp"

namespace integration::queue_test_unit {
namespace {

namespace fs = std::filesystem;
using core::Id;
using queue::Outcome;
using queue::Queued;
using queue::UploadQueue;
using session::RidezSession;

constexpr std::uint64_t part = 8'388'608;

// What the worker reported, in order.
class Recorder : public queue::Watch {
  public:
    void started(const Queued& entry) override {
        std::lock_guard g(m);
        order.push_back(entry.id);
    }
    void progress(const Queued& entry, std::uint64_t done, std::uint64_t total) override {
        std::lock_guard g(m);
        last[entry.id] = {done, total};
        if (on_progress) on_progress(done, total);
    }
    void ended(const Queued& entry, const Outcome& result) override {
        std::lock_guard g(m);
        results.emplace(entry.id, result);
    }

    std::mutex m;
    std::vector<std::uint64_t> order;
    std::map<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>> last;
    std::map<std::uint64_t, Outcome> results;
    std::function<void(std::uint64_t, std::uint64_t)> on_progress;
};

class QueueWorker : public InDrive {
  protected:
    // A worker in a child process queues `path` and is killed while the
    // server holds the completion of its upload, which then goes through:
    // the journal keeps the entry with its open upload.
    void complete_unheard(const fs::path& path) {
        test_switch("/test/faults", json{{"path", "/complete"},
                                         {"pathEnds", true},
                                         {"status", 0},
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
            auto q = UploadQueue::open(own);
            if (!q->sealed() || !q->add(path, root)) _exit(3);
            Recorder watch;
            (void)q->run(watch);
            _exit(4);
        }
        const auto stalled = [&] {
            return post("/test/stalled", json::object()).value("stalled", 0);
        };
        const auto journaled = [&] {
            const auto p = UploadQueue::open(session)->pending();
            return p.size() == 1 && p[0].upload && p[0].upload->upload;
        };
        const bool held = ridez_desktop::testing::eventually([&] { return stalled() == 1; });
        const bool kept = held && ridez_desktop::testing::eventually(journaled);
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(held && kept);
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

    // The live nodes of the drive's root named "dup…", once the index is
    // brought up to date.
    std::vector<Id> dups() {
        std::vector<Id> named;
        EXPECT_TRUE(session->sync());
        (void)session->with_index([&](index::Index& index) {
            for (const auto& c : index.children(root))
                if (!c.trashed && c.metadata.name.starts_with("dup")) named.push_back(c.id);
        });
        return named;
    }

    // The children of a folder in the index, by name.
    std::map<std::string, core::feed::LocalNode> children(const Id& folder) {
        std::map<std::string, core::feed::LocalNode> out;
        (void)session->with_index([&](index::Index& index) {
            for (auto& c : index.children(folder))
                if (!c.trashed) out.emplace(c.metadata.name, c);
        });
        return out;
    }
};

TEST_F(QueueWorker, AFolderTreeGoesUpUnderFreeNames) {
    const fs::path top = files.path / "Trip";
    file(top / "Report.txt", content(100, 1));
    file(top / "report.TXT", content(200, 2));
    file(top / ".hidden", content(10, 3));
    file(top / "sub" / "deep.bin", content(part + 7, 4));
    file(top / "Tool.bundle" / "Contents" / "x", content(50, 5));
    fs::create_directories(top / "empty");
    fs::create_symlink(top / "Report.txt", top / "link.txt");

    auto q = UploadQueue::open(session);
    auto entries = q->add_tree(top, root, "Trip");
    ASSERT_TRUE(entries) << upload::explain(entries.error());
    std::vector<std::string> names;
    for (const auto& e : *entries) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "Report.txt", "Tool.bundle",
                                               "report (2).TXT", "deep.bin"}));
    EXPECT_EQ((*entries)[3].wanted, "report.TXT");
    auto single = q->add(file(files.path / "one.txt", content(30, 6)), root);
    ASSERT_TRUE(single);

    Recorder watch;
    EXPECT_FALSE(q->run(watch));
    ASSERT_EQ(watch.results.size(), 6u);
    for (const auto& [id, r] : watch.results) {
        ASSERT_TRUE(r) << id << ": " << upload::explain(r.error());
        EXPECT_FALSE(r->already);
    }
    EXPECT_TRUE(q->pending().empty());
    EXPECT_TRUE(UploadQueue::open(session)->pending().empty());
    EXPECT_EQ(watch.last.at(single->id).first, watch.last.at(single->id).second);

    const auto in_root = children(root);
    ASSERT_TRUE(in_root.contains("Trip"));
    ASSERT_TRUE(in_root.contains("one.txt"));
    const auto trip = children(in_root.at("Trip").id);
    std::set<std::string> got;
    for (const auto& [n, _] : trip) got.insert(n);
    EXPECT_EQ(got, (std::set<std::string>{".hidden", "Tool.bundle", "Report.txt", "report (2).TXT",
                                          "empty", "sub"}));
    EXPECT_FALSE(trip.at("Tool.bundle").folder);
    EXPECT_TRUE(children(trip.at("empty").id).empty());
    const auto sub = children(trip.at("sub").id);
    ASSERT_TRUE(sub.contains("deep.bin"));
    EXPECT_EQ(sub.at("deep.bin").metadata.size, part + 7);
}

// The files of one folder go into the journal together: one write, on disk
// before `add_tree` answers.
TEST_F(QueueWorker, AFolderOfFilesIsQueuedWithOneWrite) {
    const fs::path top = files.path / "Many";
    for (int i = 0; i < 30; ++i)
        file(top / ("f" + std::to_string(i) + ".txt"), content(10, static_cast<std::uint64_t>(i)));
    auto q = UploadQueue::open(session);
    ASSERT_TRUE(q->sealed());
    const auto before = q->writes();
    auto entries = q->add_tree(top, root, "Many");
    ASSERT_TRUE(entries) << upload::explain(entries.error());
    EXPECT_EQ(entries->size(), 30u);
    EXPECT_EQ(q->writes(), before + 1);
    std::fflush(nullptr);
    // A process that ends at once without any tidying still leaves them all.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(UploadQueue::open(session)->pending().size() == 30 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(QueueWorker, AFolderThatCannotBeListedStopsTheTreeAndKeepsWhatWasDone) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    const fs::path top = files.path / "Top";
    file(top / "a.txt", content(10, 1));
    fs::create_directories(top / "b-closed");
    file(top / "c.txt", content(10, 2));
    fs::permissions(top / "b-closed", fs::perms::none);
    auto q = UploadQueue::open(session);
    auto entries = q->add_tree(top, root, "Top");
    fs::permissions(top / "b-closed", fs::perms::owner_all);
    ASSERT_FALSE(entries);
    const auto* m = entries.error().as<upload::TransferError::Message>();
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->text.starts_with("Could not read the file: ")) << m->text;
    const auto pending = q->pending();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].name, "a.txt");
    ASSERT_TRUE(session->sync());
    EXPECT_TRUE(children(root).contains("Top"));
}

TEST_F(QueueWorker, ASecondCopyOfTheSameContentIsFoundNotSent) {
    const auto bytes = content(5000, 9);
    auto q = UploadQueue::open(session);
    const auto first = q->add(file(files.path / "a" / "same.txt", bytes), root).value();
    const auto second = q->add(file(files.path / "b" / "same.txt", bytes), root).value();
    EXPECT_EQ(second.name, "same (2).txt");
    auto sent = q->go(first, nullptr);
    ASSERT_TRUE(sent) << upload::explain(sent.error());
    EXPECT_FALSE(sent->already);
    const auto before = puts().size();
    auto found = q->go(second, nullptr);
    ASSERT_TRUE(found) << upload::explain(found.error());
    EXPECT_TRUE(found->already);
    EXPECT_EQ(found->node, sent->node);
    EXPECT_EQ(puts().size(), before);
    EXPECT_TRUE(q->pending().empty());
}

TEST_F(QueueWorker, AFileGoneFromTheDiskEndsWithItsOwnText) {
    auto q = UploadQueue::open(session);
    const auto path = file(files.path / "gone.txt", content(10, 1));
    ASSERT_TRUE(q->add(path, root));
    fs::remove(path);
    Recorder watch;
    EXPECT_FALSE(q->run(watch));
    ASSERT_EQ(watch.results.size(), 1u);
    EXPECT_EQ(watch.results.begin()->second.error(), upload::TransferError::text("upload.missing"));
    EXPECT_TRUE(q->pending().empty());
}

TEST_F(QueueWorker, AServerErrorKeepsTheEntryAndARefusalDropsIt) {
    struct Case {
        const char* name;
        int status;
        bool kept;
    };
    const Case cases[] = {{"503", 503, true}, {"404", 404, false}, {"409", 409, false}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_switch("/test/uploads", json{{"clear", true}});
        test_switch("/test/uploads", json{{"refuse", {{"status", c.status}, {"count", 10}}}});
        auto q = UploadQueue::open(session);
        for (const auto& e : q->pending()) ASSERT_TRUE(q->forget(e.id));
        ++n;
        ASSERT_TRUE(q->add(file(files.path / ("f" + std::to_string(n)), content(100, n)), root));
        Recorder watch;
        EXPECT_EQ(q->run(watch), c.kept);
        ASSERT_EQ(watch.results.size(), 1u);
        EXPECT_FALSE(watch.results.begin()->second);
        EXPECT_EQ(q->pending().size(), c.kept ? 1u : 0u);
    }
    test_switch("/test/uploads", json{{"clear", true}});
}

// The worker runs in a child process that dies once two parts are confirmed;
// the next run reads the sealed journal and sends only what it lacks.
TEST_F(QueueWorker, AWorkerKilledBetweenPartsResumesFromTheJournal) {
    const auto bytes = content(5 * part + 100, 12);
    const auto path = file(files.path / "big.bin", bytes);
    // A child forked during a background index write would find its lock held.
    session->index_settled();
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        transport = net::SystemTransport::create().value();
        auto own = open_session(restore(here));
        if (!own) _exit(2);
        auto q = UploadQueue::open(own);
        if (!q->sealed() || !q->add(path, root)) _exit(3);
        Recorder watch;
        // The first report comes before any part is sent; each later one
        // after the journal took a part. The byte count is no guide: it also
        // holds parts that finished on the wire and are not journaled yet.
        int reports = 0;
        watch.on_progress = [&](std::uint64_t, std::uint64_t) {
            if (++reports == 3) raise(SIGKILL);
        };
        (void)q->run(watch);
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    wait_until_puts_settle();

    auto q = UploadQueue::open(session);
    const auto pending = q->pending();
    ASSERT_EQ(pending.size(), 1u);
    ASSERT_TRUE(pending[0].upload);
    const auto& state = *pending[0].upload;
    const auto plan = core::upload::UploadPlan::from_bytes(state.content_key, state.plan).value();
    const auto progress = core::upload::Progress::from_bytes(plan, state.progress.value()).value();
    std::set<std::uint32_t> missing;
    for (auto p : progress.missing(100)) missing.insert(p);
    ASSERT_GE(missing.size(), 1u);
    ASSERT_LE(missing.size(), 4u);

    const auto before = puts().size();
    Recorder watch;
    EXPECT_FALSE(q->run(watch));
    ASSERT_EQ(watch.results.size(), 1u);
    const auto& result = watch.results.begin()->second;
    ASSERT_TRUE(result) << upload::explain(result.error());
    const auto after = puts();
    std::set<std::uint32_t> sent;
    for (std::size_t i = before; i < after.size(); ++i) sent.insert(after[i].second);
    EXPECT_EQ(sent, missing);
    EXPECT_TRUE(q->pending().empty());
    const auto node = session->local(result->node).value();
    EXPECT_EQ(node.metadata.size, bytes.size());
    EXPECT_EQ(node.metadata.name, "big.bin");
}

// Many small files in flight, the worker killed while writes are grouped:
// every file is still queued or already in the drive, and after the next run
// each is in the drive under its own name, none numbered as a second copy.
TEST_F(QueueWorker, AWorkerKilledAmongManySmallFilesLosesNoneAndNamesNoneTwice) {
    const fs::path top = files.path / "Small";
    std::set<std::string> names;
    for (int i = 0; i < 24; ++i) {
        const std::string name = "s" + std::to_string(i) + ".txt";
        file(top / name, content(100 + static_cast<std::uint64_t>(i), 40 + static_cast<std::uint64_t>(i)));
        names.insert(name);
    }
    auto made = UploadQueue::open(session)->add_tree(top, root, "Small");
    ASSERT_TRUE(made) << upload::explain(made.error());
    // A child forked during a background index write would find its lock held.
    session->index_settled();
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        transport = net::SystemTransport::create().value();
        auto own = open_session(restore(here));
        if (!own) _exit(2);
        auto q = UploadQueue::open(own);
        if (!q->sealed() || q->pending().size() != 24) _exit(3);
        class Killer : public Recorder {
          public:
            void ended(const Queued& entry, const Outcome& result) override {
                Recorder::ended(entry, result);
                if (++ends == 9) raise(SIGKILL);
            }
            int ends = 0;
        } watch;
        (void)q->run(watch);
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    wait_until_puts_settle();

    ASSERT_TRUE(session->sync());
    const auto folder = children(root).at("Small").id;
    auto q = UploadQueue::open(session);
    std::set<std::string> seen;
    for (const auto& [n, _] : children(folder)) seen.insert(n);
    for (const auto& e : q->pending()) seen.insert(e.name);
    EXPECT_EQ(seen, names);

    // An entry whose upload had become its node before the kill may end with
    // the server's refusal; its file is in the drive all the same.
    Recorder watch;
    EXPECT_FALSE(q->run(watch));
    EXPECT_TRUE(q->pending().empty());
    EXPECT_TRUE(UploadQueue::open(session)->pending().empty());
    ASSERT_TRUE(session->sync());
    std::set<std::string> drive;
    for (const auto& [n, _] : children(folder)) drive.insert(n);
    EXPECT_EQ(drive, names);
}

// A file the journal could not take is not queued: the add fails and the
// worker has nothing to send.
TEST_F(QueueWorker, AnAddWhoseJournalWriteFailsSendsNothing) {
    auto q = UploadQueue::open(session);
    ASSERT_TRUE(q->sealed());
    auto journal = UploadQueue::path_for(here.data->path, session->context().account);
    const fs::path blocker = journal.replace_extension("qel.new");
    // A folder where the write puts its file: the write fails, even for root.
    fs::create_directories(blocker);
    const auto path = file(files.path / "refused.txt", content(100, 31));
    const auto before = puts().size();
    auto added = q->add(path, root);
    ASSERT_FALSE(added);
    const auto* m = added.error().as<upload::TransferError::Message>();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->text, i18n::t("queue.journal_write"));
    EXPECT_TRUE(q->pending().empty());
    fs::remove_all(blocker);

    Recorder watch;
    EXPECT_FALSE(q->run(watch));
    EXPECT_TRUE(watch.results.empty());
    EXPECT_EQ(puts().size(), before);
    ASSERT_TRUE(session->sync());
    EXPECT_FALSE(children(root).contains("refused.txt"));
    // The queue goes on: the next add is written and sent.
    ASSERT_TRUE(q->add(path, root));
    EXPECT_FALSE(q->run(watch));
    ASSERT_EQ(watch.results.size(), 1u);
    EXPECT_TRUE(watch.results.begin()->second);
}

// The server completed the upload while the worker was killed before it
// heard so; the resume learns that the upload is no longer open and takes
// the node the completion made instead of sending the file again.
TEST_F(QueueWorker, AResumeAfterAnUnheardCompletionTakesTheNodeItMade) {
    const auto path = file(files.path / "dup.bin", content(5000, 32));
    ASSERT_NO_FATAL_FAILURE(complete_unheard(path));

    auto q = UploadQueue::open(session);
    ASSERT_EQ(q->pending().size(), 1u);
    Recorder watch;
    EXPECT_FALSE(q->run(watch));
    ASSERT_EQ(watch.results.size(), 1u);
    const auto& result = watch.results.begin()->second;
    ASSERT_TRUE(result) << upload::explain(result.error());
    EXPECT_TRUE(q->pending().empty());
    const auto named = dups();
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0], result->node);
}

// The same, with the request that asks the node for the version it made
// failing during the resume, with 500 or with an answer cut short: once (a
// 500's second try answers), on each of its ten tries, or until the test ends
// it. A failed request is not "not made": the entry waits with its upload as
// after any server error, and the drive never gets a second node.
struct LookupFault {
    const char* name;
    bool cut;   // a 200 with half its body, else a 500
    int count;  // answers that fail; 0: until the test ends it
    int waits;  // runs that wait before the node is found
};

class LookupFailing : public QueueWorker, public ::testing::WithParamInterface<LookupFault> {};

TEST_P(LookupFailing, AResumeWaitsForTheNodeItMadeInsteadOfSendingAgain) {
    const LookupFault fault = GetParam();
    const auto path = file(files.path / "dup.bin", content(5000, 32));
    ASSERT_NO_FATAL_FAILURE(complete_unheard(path));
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

    auto q = UploadQueue::open(session);
    ASSERT_EQ(q->pending().size(), 1u);
    // Each run that meets the failure keeps the entry and answers true; the
    // shell would run it again after 30 seconds.
    int waited = 0;
    std::optional<Outcome> result;
    while (!result) {
        Recorder watch;
        const bool again = q->run(watch);
        ASSERT_EQ(watch.results.size(), 1u);
        const auto& r = watch.results.begin()->second;
        if (!again) {
            result = r;
            break;
        }
        ++waited;
        ASSERT_FALSE(r);
        ASSERT_TRUE(queue::for_a_while(r.error())) << upload::explain(r.error());
        const auto pending = q->pending();
        ASSERT_EQ(pending.size(), 1u);
        EXPECT_TRUE(pending[0].upload) << "the entry keeps its upload";
        ASSERT_LT(waited, 5);
        if (fault.count == 0 && waited == 3)
            test_switch("/test/faults", json{{"clear", true}});
    }
    EXPECT_EQ(waited, fault.waits);
    ASSERT_TRUE(*result) << upload::explain(result->error());
    EXPECT_FALSE((*result)->already);
    EXPECT_TRUE(q->pending().empty());
    for (const auto& r : read_log())
        EXPECT_FALSE(r.method == "POST" && r.path == "/v1/uploads") << "a new upload was opened";
    const auto named = dups();
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0], (*result)->node);
}

INSTANTIATE_TEST_SUITE_P(Failures, LookupFailing,
                         ::testing::Values(LookupFault{"1Times", false, 1, 0},
                                           LookupFault{"10Times", false, 10, 1},
                                           LookupFault{"Persistent", false, 0, 3},
                                           LookupFault{"Cut1Times", true, 1, 1},
                                           LookupFault{"CutPersistent", true, 0, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// A queued file whose completion went through with its answer lost: the
// completion sent again hears "not_open" and the node is asked for the
// version. Found, the file is done with one node; when that request fails
// (500), the entry waits with its upload kept and the next run finds the
// node. No second upload is ever opened.
TEST_F(QueueWorker, ACompletionWhoseAnswerIsLostLeavesOneNode) {
    struct Case {
        const char* name;
        bool lookup_fails;
    };
    int n = 0;
    for (const Case c : {Case{"found", false}, Case{"look-up failing", true}}) {
        SCOPED_TRACE(c.name);
        ++n;
        const std::string name = "dup-lost" + std::to_string(n) + ".txt";
        test_switch(
            "/test/faults",
            json{{"path", "/complete"}, {"pathEnds", true}, {"method", "POST"}, {"lost", true}});
        if (c.lookup_fails)
            test_switch("/test/faults", json{{"path", "/versions"},
                                             {"pathEnds", true},
                                             {"method", "GET"},
                                             {"status", 500},
                                             {"count", 1'000'000}});
        (void)read_log();
        auto q = UploadQueue::open(session);
        ASSERT_TRUE(q->add(file(files.path / name, content(4000, 60 + n)), root));
        Recorder watch;
        if (c.lookup_fails) {
            EXPECT_TRUE(q->run(watch)) << "the entry waits";
            ASSERT_EQ(watch.results.size(), 1u);
            const auto& r = watch.results.begin()->second;
            ASSERT_FALSE(r) << "sent again";
            EXPECT_TRUE(queue::for_a_while(r.error())) << upload::explain(r.error());
            const auto pending = q->pending();
            ASSERT_EQ(pending.size(), 1u);
            EXPECT_TRUE(pending[0].upload && pending[0].upload->upload);
            test_switch("/test/faults", json{{"clear", true}});
            watch.results.clear();
        }
        EXPECT_FALSE(q->run(watch));
        ASSERT_EQ(watch.results.size(), 1u);
        const auto& result = watch.results.begin()->second;
        ASSERT_TRUE(result) << upload::explain(result.error());
        EXPECT_TRUE(q->pending().empty());
        int opened = 0;
        for (const auto& r : read_log())
            if (r.method == "POST" && r.path == "/v1/uploads") ++opened;
        EXPECT_EQ(opened, 1);
        ASSERT_TRUE(session->sync());
        std::vector<Id> named;
        (void)session->with_index([&](index::Index& index) {
            for (const auto& c : index.children(root))
                if (!c.trashed && c.metadata.name.starts_with("dup-lost" + std::to_string(n)))
                    named.push_back(c.id);
        });
        ASSERT_EQ(named.size(), 1u);
        EXPECT_EQ(named[0], result->node);
    }
}

// A completion that went through with its answer lost, and every resend
// refused for a while: the entry waits with its upload. Meanwhile another
// file with the same bytes completes, so the content's latest node is that
// one. The resume hears "not_open" and asks its own node: it takes the node
// it made, and the two files land once each.
TEST_F(QueueWorker, ALostCompletionFindsItsOwnNodeAfterATwinCompleted) {
    const auto bytes = content(4000, 77);
    test_switch(
        "/test/faults",
        json{{"path", "/complete"}, {"pathEnds", true}, {"method", "POST"}, {"lost", true}});
    test_switch("/test/faults", json{{"path", "/complete"},
                                     {"pathEnds", true},
                                     {"method", "POST"},
                                     {"status", 503},
                                     {"count", 1'000'000}});
    auto q = UploadQueue::open(session);
    ASSERT_TRUE(q->add(file(files.path / "dup-lost.bin", bytes), root));
    Recorder watch;
    EXPECT_TRUE(q->run(watch)) << "the entry waits";
    auto pending = q->pending();
    ASSERT_EQ(pending.size(), 1u);
    ASSERT_TRUE(pending[0].upload && pending[0].upload->upload);
    const Id made = pending[0].upload->node;
    test_switch("/test/faults", json{{"clear", true}});

    upload::Options twin_options;
    auto twin = upload::upload_new(session, file(files.path / "dup-twin.bin", bytes), root,
                                   nullptr, twin_options);
    ASSERT_TRUE(twin) << upload::explain(twin.error());
    (void)read_log();

    watch.results.clear();
    EXPECT_FALSE(q->run(watch));
    ASSERT_EQ(watch.results.size(), 1u);
    const auto& result = watch.results.begin()->second;
    ASSERT_TRUE(result) << upload::explain(result.error());
    EXPECT_EQ(result->node, made);
    EXPECT_TRUE(q->pending().empty());
    for (const auto& r : read_log())
        EXPECT_FALSE(r.method == "POST" && r.path == "/v1/uploads") << "sent a second time";
    ASSERT_TRUE(session->sync());
    std::map<std::string, std::vector<Id>> named;
    (void)session->with_index([&](index::Index& index) {
        for (const auto& c : index.children(root))
            if (!c.trashed) named[c.metadata.name].push_back(c.id);
    });
    EXPECT_EQ(named["dup-lost.bin"], std::vector<Id>{made});
    EXPECT_EQ(named["dup-twin.bin"], std::vector<Id>{*twin});
}

// The read-ahead's look-up refused, or answered with what is no look-up
// answer: waiting would not change it, so the file goes up unlooked. Refused
// for a while (429 on every try) it says nothing of a copy: the file waits.
TEST_F(QueueWorker, ALookUpRefusedOrUnreadableLetsTheFileGoUp) {
    struct Case {
        const char* name;
        json fault;
        bool waits;
    };
    const json lookup{{"path", "/v1/fingerprints/lookup"}, {"count", 1'000'000}};
    auto with = [&](json extra) {
        json f = lookup;
        f.update(extra);
        return f;
    };
    const Case cases[] = {
        {"403", with({{"status", 403}, {"error", "forbidden"}}), false},
        {"400", with({{"status", 400}, {"error", "bad_request"}}), false},
        {"no look-up answer", with({{"status", 200}, {"body", {{"found", "none"}}}}), false},
        {"429", with({{"status", 429}, {"error", "slow_down"}, {"retryAfter", 1}}), true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        test_switch("/test/faults", c.fault);
        const std::string name = "refused" + std::to_string(n) + ".txt";
        auto q = UploadQueue::open(session);
        ASSERT_TRUE(q->add(file(files.path / name, content(2000, 80 + n)), root));
        Recorder watch;
        EXPECT_EQ(q->run(watch), c.waits);
        ASSERT_EQ(watch.results.size(), 1u);
        const auto& result = watch.results.begin()->second;
        test_switch("/test/faults", json{{"clear", true}});
        if (c.waits) {
            ASSERT_FALSE(result);
            EXPECT_TRUE(queue::for_a_while(result.error())) << upload::explain(result.error());
            EXPECT_EQ(q->pending().size(), 1u);
            watch.results.clear();
            EXPECT_FALSE(q->run(watch));
            ASSERT_EQ(watch.results.size(), 1u);
        }
        const auto& sent = watch.results.begin()->second;
        ASSERT_TRUE(sent) << upload::explain(sent.error());
        EXPECT_TRUE(q->pending().empty());
        ASSERT_TRUE(session->sync());
        const auto in_root = children(root);
        ASSERT_TRUE(in_root.contains(name));
        EXPECT_EQ(in_root.at(name).id, sent->node);
    }
}

// The answer to opening an upload cut short (a 200 with half its body): the
// request failed, as when no answer came, so the file waits and goes up on
// the next run instead of failing for good.
TEST_F(QueueWorker, AnOpeningAnswerCutShortKeepsTheFileWaiting) {
    test_switch("/test/faults",
                json{{"path", "/v1/uploads"}, {"method", "POST"}, {"cut", true}, {"count", 1}});
    auto q = UploadQueue::open(session);
    ASSERT_TRUE(q->add(file(files.path / "cut-open.txt", content(3000, 70)), root));
    Recorder watch;
    EXPECT_TRUE(q->run(watch));
    ASSERT_EQ(watch.results.size(), 1u);
    const auto& first = watch.results.begin()->second;
    ASSERT_FALSE(first);
    EXPECT_TRUE(queue::for_a_while(first.error())) << upload::explain(first.error());
    ASSERT_EQ(q->pending().size(), 1u);

    watch.results.clear();
    EXPECT_FALSE(q->run(watch));
    ASSERT_EQ(watch.results.size(), 1u);
    const auto& second = watch.results.begin()->second;
    ASSERT_TRUE(second) << upload::explain(second.error());
    EXPECT_TRUE(q->pending().empty());
    ASSERT_TRUE(session->sync());
    const auto in_root = children(root);
    ASSERT_TRUE(in_root.contains("cut-open.txt"));
    EXPECT_EQ(in_root.at("cut-open.txt").id, second->node);
}

// Another computer queues a file whose copy this account holds already, but
// its index has not pulled that node, and the read-ahead's look-up fails: no
// answer is not "no copy", so the file waits instead of going up twice, and
// is found once the look-up answers.
TEST_F(QueueWorker, AFailedReadAheadLookUpKeepsTheFileWaiting) {
    Computer other;
    auto theirs = open_session(second_computer(other));
    ASSERT_TRUE(theirs && theirs->sync());

    const auto bytes = content(6000, 71);
    auto q = UploadQueue::open(session);
    const auto first = q->add(file(files.path / "mine" / "twice.txt", bytes), root).value();
    auto sent = q->go(first, nullptr);
    ASSERT_TRUE(sent) << upload::explain(sent.error());
    test_switch("/test/faults",
                json{{"path", "/v1/fingerprints/lookup"}, {"status", 500}, {"count", 1'000'000}});
    (void)read_log();
    auto q2 = UploadQueue::open(theirs);
    ASSERT_TRUE(q2->add(file(files.path / "theirs" / "twice.txt", bytes), root));
    Recorder watch;
    EXPECT_TRUE(q2->run(watch)) << "the file waits";
    ASSERT_EQ(watch.results.size(), 1u);
    const auto& r = watch.results.begin()->second;
    ASSERT_FALSE(r) << "sent as a second node";
    EXPECT_TRUE(queue::for_a_while(r.error())) << upload::explain(r.error());
    EXPECT_EQ(q2->pending().size(), 1u);

    test_switch("/test/faults", json{{"clear", true}});
    watch.results.clear();
    EXPECT_FALSE(q2->run(watch));
    ASSERT_EQ(watch.results.size(), 1u);
    const auto& found = watch.results.begin()->second;
    ASSERT_TRUE(found) << upload::explain(found.error());
    EXPECT_TRUE(found->already);
    EXPECT_EQ(found->node, sent->node);
    for (const auto& s : read_log())
        EXPECT_FALSE(s.method == "POST" && s.path == "/v1/uploads") << "an upload was opened";
}

}  // namespace
}  // namespace integration
