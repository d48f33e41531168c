// The backup of a chosen folder holding 10,000 small JPEGs, a tenth of them
// with a video of the same name beside (KOVRA_BENCH_BACKUP_PHOTOS sets
// another count for a quick try), warm, against the loopback test server:
//
// - the second computer of the account backing the folder up after the first
//   did, from an empty ledger until every item settled as a duplicate, against
//   reading and hashing (SHA-256) each file once: `backup_dedupe_vs_hash_ratio`
//   (goal <= 2);
// - its rescan once everything settled (the folder's scan and the merge into
//   the ledger, as the run loop does it) against a bare walk that lstats
//   every entry: `backup_rescan_vs_stat_ratio` (goal <= 2);
// - the first computer's first backup of the folder into a fresh account,
//   against the upload queue sending the same files into another fresh
//   account: `backup_vs_queue_ratio` (goal <= 1.3).
//
// The files are made once before anything is timed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "account.hpp"
#include "backup/engine.hpp"
#include "backup/scan.hpp"
#include "backup/store.hpp"
#include "photometa/photometa.hpp"
#include "queue/queue.hpp"
#include "ratio.hpp"
#include "render/render.hpp"
#include "walk.hpp"

namespace fs = std::filesystem;
namespace core = kovra_ridez_core;
using namespace ridez_desktop;
using backup::ledger::State;

namespace {

// Read once and kept, so the files made, the checks on their number and the printed figures all
// use the same count.
std::size_t photo_count() {
    static const std::size_t n = size_from_env("KOVRA_BENCH_BACKUP_PHOTOS", 10'000);
    return n;
}
// Photos 0, 10, 20 and so on get a video.
bool has_video(std::size_t i) { return i % 10 == 0; }
// Rounded up to agree with has_video: 25 photos give videos for 0, 10 and 20, and (25 + 9) / 10 is
// 3. If the two disagree, the checks against file_count() fail.
std::size_t video_count() { return (photo_count() + 9) / 10; }
std::size_t file_count() { return photo_count() + video_count(); }

// The process id in the parent folder's name keeps two runs at the same time apart. main removes
// that parent at the end.
const fs::path& pictures() {
    static const fs::path d =
        fs::temp_directory_path() / ("bench-backup-" + std::to_string(::getpid())) / "Pictures";
    return d;
}

// One small JPEG encoded once; each file carries its own comment segment
// after the start marker, so no two hash alike.
void make_files() {
    // The static makes the first call do the work and later calls return at once, so each
    // benchmark can ask for the files whichever of them runs first.
    static const bool made = [] {
        render::Picture picture;
        picture.width = 96;
        picture.height = 64;
        picture.data.resize(std::size_t{96} * 64 * 3);
        // A row is 96 * 3 = 288 bytes, so i / 288 is the row number and the pattern shifts from
        // row to row.
        for (std::size_t i = 0; i < picture.data.size(); ++i)
            picture.data[i] = static_cast<std::uint8_t>((i * 7) ^ (i / 288));
        const auto jpeg = render::jpeg(picture, 80).value();
        // Leftovers under the same name would be counted as extra files and fail the checks on the
        // count.
        fs::remove_all(pictures());
        fs::create_directories(pictures());
        std::vector<std::uint8_t> video(6000);
        // A fixed start gives the same bytes on every run. It must not be zero, as shifts and xors
        // of zero stay zero.
        std::uint64_t x = 88172645463325252ull;
        for (auto& b : video) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            b = static_cast<std::uint8_t>(x);
        }
        for (std::size_t i = 0; i < photo_count(); ++i) {
            const std::string base = "IMG_" + std::to_string(10'000 + i);
            const std::string note = "bench photo " + std::to_string(i);
            // A JPEG segment's length counts its own two bytes but not the marker: "bench photo 0"
            // has 13 characters, so the length is 15, written as the bytes 0 and 15.
            const std::size_t length = note.size() + 2;
            std::ofstream out(pictures() / (base + ".JPG"), std::ios::binary);
            // The first two bytes are the start marker, which must stay in front. The comment
            // segment follows it, then the rest of the picture from its third byte.
            out.write(reinterpret_cast<const char*>(jpeg.data()), 2);
            const char head[4] = {'\xFF', '\xFE', static_cast<char>(length >> 8),
                                  static_cast<char>(length & 0xFF)};
            out.write(head, 4);
            out << note;
            out.write(reinterpret_cast<const char*>(jpeg.data()) + 2,
                      static_cast<std::streamsize>(jpeg.size() - 2));
            if (has_video(i)) {
                std::ofstream v(pictures() / (base + ".MOV"), std::ios::binary);
                v.write(reinterpret_cast<const char*>(video.data()),
                        static_cast<std::streamsize>(video.size()));
                // The note at the end makes each video's hash differ as well, or the videos would
                // be duplicates of one another within one backup.
                v << note;
            }
        }
        return true;
    }();
    (void)made;
}

// Opens the engine on the session with the pictures folder as its one chosen folder. It does not
// start the loop; run_until_done does.
backup::Backup::Shared engine_for(const std::shared_ptr<session::RidezSession>& session) {
    auto engine = backup::Backup::open(session, nullptr);
    (void)engine->change([](backup::Settings& s) { s.folders = {pictures()}; });
    return engine;
}

// Runs the engine's loop until it reports "done", then stops it.
void run_until_done(const backup::Backup::Shared& engine) {
    // These are declared before the thread, so they are destroyed after it is joined; the status
    // callback may use them until then.
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::jthread loop([&](std::stop_token stop) {
        backup::Backup::run(
            engine,
            [&](backup::Status st) {
                if (st.phase != backup::phase::done) return;
                // Setting the flag under the mutex keeps the wake-up from falling between the
                // waiter's check and its sleep.
                std::lock_guard g(m);
                done = true;
                cv.notify_all();
            },
            stop);
    });
    std::unique_lock lock(m);
    // The flag is tested before sleeping, so a "done" reported before this line is reached is not
    // lost.
    cv.wait(lock, [&] { return done; });
    lock.unlock();
    // The stop is requested before the wake, so a loop waiting on it finds the request already
    // made. The thread is joined on return, so callers read the ledger with this loop ended.
    loop.request_stop();
    engine->wake.notify_one();
}

// Every item of the folder in the ledger, each in `state`.
bool all_in(backup::Backup& engine, State state) {
    std::lock_guard g(engine.ledger_m);
    // The count is compared first, because all_of is true for an empty ledger. With 10,000 photos
    // the ledger must hold 11,000 entries.
    if (engine.ledger.entries.size() != file_count()) return false;
    return std::ranges::all_of(engine.ledger.entries,
                               [&](const auto& e) { return e.second.state == state; });
}

// ---- the second computer ------------------------------------------------------------------

// The account's first computer, whose engine backed the folder up once, and
// its second, caught up with the feed.
struct Twins {
    integration::TestServer server;
    integration::TempDir dir;
    std::shared_ptr<session::RidezSession> first;
    std::shared_ptr<session::RidezSession> second;
    backup::Backup::Shared engine;  // the second computer's
    // Empty when open succeeded; the benchmarks test this instead of open's result.
    std::string error;

    // The order matters: the second computer must be signed in before its key can be added to the
    // device list, and the first backup must finish before the second session opens and syncs, or
    // that sync would miss files the second is to find as duplicates.
    bool open() {
        auto transport = net::SystemTransport::create().value();
        // Both computers use the same server and transport, but each has a data folder and a
        // secret store of its own.
        auto env_in = [&](const char* name) {
            return setup::test_env(server.base(), dir.path / name, transport,
                                   std::make_shared<secrets::MemoryStore>(),
                                   std::make_shared<lanes::SystemClock>(),
                                   {"laptop", "Bench computer"});
        };
        auto device = bench::enrol_first_device(env_in("first"));
        if (!device) return fail(device.error());
        auto opened = bench::open_session(device->connection, device->context, device->account_key);
        if (!opened) return fail(opened.error());
        first = *opened;

        // The second computer signs in and the first adds it to the device list.
        auto other = setup::Env::sign_in(env_in("second"), "bench", integration::password);
        if (!other) return fail("second sign in");
        auto links = device->connection->device_links();
        if (!links) return fail("device links");
        // The new link is appended to the verified list, and signed by the first computer, which
        // is already on it.
        const auto list = core::devices::verify(device->context.id, *links, std::nullopt);
        if (!list) return fail("device list");
        core::devices::DeviceEntry entry;
        entry.id = (*other)->device().id;
        std::copy_n((*other)->device().signing.public_key().begin(), 32, entry.key.begin());
        const auto link = core::devices::append(*list, device->context.id, core::devices::Add{entry},
                                                device->connection->device().signing);
        if (!link ||
            !device->connection->api().send_json(
                "POST", "/v1/devices", nlohmann::json{{"link", core::prim::base64url(*link)}}, 3))
            return fail("device added");

        auto first_engine = engine_for(first);
        run_until_done(first_engine);
        // The account is fresh and the files all differ, so each item must have been uploaded:
        // Done here, not Duplicate.
        if (!all_in(*first_engine, State::Done)) return fail("the first backup did not finish");

        auto theirs = bench::open_session(*other, device->context, device->account_key);
        if (!theirs) return fail(theirs.error());
        second = *theirs;
        engine = engine_for(second);
        return true;
    }
    // Returns false so that a failing step can record its reason and leave open in one statement.
    bool fail(std::string why) {
        error = std::move(why);
        return false;
    }
    // An empty ledger and journal, as on a computer that never backed up.
    void forget() {
        {
            // The two locks are taken one after the other, never together, and both are released
            // before the rescan is asked for.
            std::lock_guard g(engine->ledger_m);
            engine->ledger = {};
        }
        {
            std::lock_guard g(engine->journal_m);
            engine->journal = {};
        }
        engine->rescan();
    }
};

// Set when the twins are made and left null when no benchmark needed them. The object is not
// deleted; main uses this pointer to stop its server and remove its folder.
Twins* made_twins = nullptr;

Twins& twins() {
    // The set-up, with its whole first backup, runs once for both benchmarks that use it. A
    // failure stays in `error`, so later calls report it without trying again.
    static Twins* t = [] {
        make_files();
        made_twins = new Twins;
        (void)made_twins->open();
        return made_twins;
    }();
    return *t;
}

void BM_backup_dedupe(benchmark::State& state) {
    Twins& t = twins();
    if (!t.error.empty()) return state.SkipWithError(t.error.c_str());
    for (auto _ : state) {
        // The sync and the emptying of the ledger are left out of the time. Without the emptying,
        // a repetition would start with the items already settled by the one before.
        state.PauseTiming();
        if (!t.second->sync()) return state.SkipWithError("sync");
        t.forget();
        state.ResumeTiming();
        run_until_done(t.engine);
        state.PauseTiming();
        // An item that was uploaded would be Done, and the time would no longer be that of finding
        // duplicates.
        if (!all_in(*t.engine, State::Duplicate))
            return state.SkipWithError("not every item settled as a duplicate");
        // The library stops the timer itself when the loop ends and expects it to be running, so
        // each pass resumes it last.
        state.ResumeTiming();
    }
}

// Each file read in 1 MiB blocks and hashed, one after another.
void BM_hash_files(benchmark::State& state) {
    make_files();
    std::vector<fs::path> paths;
    // The paths are listed before the timing starts. A flat listing is enough, as make_files puts
    // no folders inside this one.
    for (const auto& e : fs::directory_iterator(pictures())) paths.push_back(e.path());
    std::vector<unsigned char> block(1 << 20);
    for (auto _ : state) {
        for (const auto& path : paths) {
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return state.SkipWithError("open");
            EVP_MD_CTX* ctx = EVP_MD_CTX_new();
            bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
            // A read of 0 is the end of the file and leaves ok true. An error gives -1, which
            // fails n > 0 before the cast to an unsigned size, and ok then ends the loop.
            for (ssize_t n; ok && (n = ::read(fd, block.data(), block.size())) != 0;)
                ok = n > 0 && EVP_DigestUpdate(ctx, block.data(), static_cast<std::size_t>(n)) == 1;
            unsigned char digest[EVP_MAX_MD_SIZE];
            unsigned int length = 0;
            ok = ok && EVP_DigestFinal_ex(ctx, digest, &length) == 1;
            // The context and the descriptor are released before ok is tested, so a failed hash
            // leaks neither; freeing a null context does nothing.
            EVP_MD_CTX_free(ctx);
            ::close(fd);
            if (!ok) return state.SkipWithError("hash");
            benchmark::DoNotOptimize(digest);
        }
    }
}

// The scan of the folder and its merge into a ledger that knows every file.
void BM_backup_rescan(benchmark::State& state) {
    Twins& t = twins();
    if (!t.error.empty()) return state.SkipWithError(t.error.c_str());
    backup::Backup& e = *t.engine;
    // When the dedupe benchmark was filtered out or has not run yet, the ledger is not settled, so
    // it is filled here, before the timing.
    if (!all_in(e, State::Duplicate)) {
        t.forget();
        run_until_done(t.engine);
    }
    const auto read = [](const fs::path& path) { return photometa::read(path); };
    const std::string source = backup::folder_source(pictures());
    for (auto _ : state) {
        // One lock covers the scan, which looks files up in the ledger, and the merge, which
        // changes it. No loop started by run_until_done is still running here.
        std::lock_guard g(e.ledger_m);
        const auto seen = backup::scan::scan(pictures(), true, e.ledger, read, *e.cloud);
        if (seen.size() != file_count()) return state.SkipWithError("the scan missed files");
        e.ledger.sync(source, seen);
    }
    // The files did not change, so the merge must leave each entry settled. Checked once after the
    // loop, outside the time.
    if (!all_in(e, State::Duplicate)) state.SkipWithError("the rescan changed the ledger");
}

void BM_stat_walk(benchmark::State& state) {
    make_files();
    for (auto _ : state) {
        const std::size_t seen = bench::bare_walk(pictures().string());
        // The same count as the rescan is held to, so both sides of the ratio cover the same
        // files.
        if (seen != file_count()) return state.SkipWithError("the walk missed files");
        benchmark::DoNotOptimize(seen);
    }
}

// ---- the first backup ---------------------------------------------------------------------

void BM_backup_first(benchmark::State& state) {
    make_files();
    for (auto _ : state) {
        // Each pass gets a new server and account, untimed, because a second backup into the same
        // account would meet its own files as duplicates.
        state.PauseTiming();
        bench::Account account;
        if (!account.enrol()) return state.SkipWithError(account.error.c_str());
        auto engine = engine_for(account.session);
        state.ResumeTiming();
        run_until_done(engine);
        state.PauseTiming();
        const bool ok = all_in(*engine, State::Done);
        // The engine is let go before the server is stopped and the folder removed. The outcome
        // was saved in ok first, so both happen on failure too.
        engine.reset();
        account.close();
        if (!ok) return state.SkipWithError("not every item was backed up");
        state.ResumeTiming();
    }
}

// Reports nothing; failures are counted.
class QueueQuiet : public queue::Watch {
  public:
    void started(const queue::Queued&) override {}
    void progress(const queue::Queued&, std::uint64_t, std::uint64_t) override {}
    void ended(const queue::Queued&, const queue::Outcome& r) override {
        if (!r) ++failed;
    }
    // Atomic, so that failures reported from several threads would all be counted.
    std::atomic<int> failed{0};
};

void BM_queue_send(benchmark::State& state) {
    make_files();
    for (auto _ : state) {
        state.PauseTiming();
        bench::Account account;
        if (!account.enrol()) return state.SkipWithError(account.error.c_str());
        auto q = queue::UploadQueue::open(account.session);
        QueueQuiet watch;
        state.ResumeTiming();
        // Adding the tree is timed together with the sending, because the backup it is compared
        // with also has to find its files within its time.
        auto entries = q->add_tree(pictures(), account.root, "Pictures");
        if (!entries) return state.SkipWithError(upload::explain(entries.error()).c_str());
        const bool stalled = q->run(watch);
        state.PauseTiming();
        q.reset();
        account.close();
        // A file that was never queued would not show up as a failure, so the number of entries is
        // checked as well.
        if (stalled || watch.failed > 0 || entries->size() != file_count())
            return state.SkipWithError("uploads failed");
        state.ResumeTiming();
    }
}

// Wall time is used because the engine works on other threads, whose work the calling thread's CPU
// time would miss. One iteration per repetition gives the medians five separate runs.
BENCHMARK(BM_backup_dedupe)->Iterations(1)->Repetitions(5)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_hash_files)->Iterations(1)->Repetitions(5)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_backup_rescan)
    ->Iterations(3)
    ->Repetitions(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
// The same iterations, repetitions and unit as the rescan, so the two medians compare like with
// like.
BENCHMARK(BM_stat_walk)->Iterations(3)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_backup_first)->Iterations(1)->Repetitions(3)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_queue_send)->Iterations(1)->Repetitions(3)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    // Built before Initialize, which parses these arguments rather than main's own.
    InterleavedArgs args(argc, argv);
    benchmark::Initialize(args.argc(), args.argv());
    RatioReporter reporter(RatioReporter::Time::Real);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Ours over bare, so lower is better: medians of 3 s and 2 s print 1.50. Nothing is printed
    // for a pair without a ratio, and the medians are read only once there is one.
    const auto print = [&](const char* what, const char* ours, const char* bare, const char* goal,
                           const char* unit) {
        if (auto r = reporter.ratio(ours, bare))
            std::printf("%s %.2f (goal %s; medians ours %.2f %s, bare %.2f %s; runs ours %s, bare "
                        "%s; %zu photos, %zu videos)\n",
                        what, *r, goal, *reporter.median(ours), unit, *reporter.median(bare), unit,
                        reporter.runs_text(ours).c_str(), reporter.runs_text(bare).c_str(),
                        photo_count(), video_count());
    };
    print("backup_dedupe_vs_hash_ratio", "BM_backup_dedupe", "BM_hash_files", "<= 2", "s");
    print("backup_rescan_vs_stat_ratio", "BM_backup_rescan", "BM_stat_walk", "<= 2", "ms");
    print("backup_vs_queue_ratio", "BM_backup_first", "BM_queue_send", "<= 1.3", "s");
    benchmark::Shutdown();
    // The twins are not destroyed at exit, so their engine, server and folder are ended by hand,
    // in that order.
    if (made_twins) {
        made_twins->engine.reset();
        made_twins->server.stop();
        fs::remove_all(made_twins->dir.path);
    }
    // The parent carries the process id; removing just the pictures would leave it behind empty. A
    // folder that was never made is no error here.
    fs::remove_all(pictures().parent_path());
    return 0;
}
