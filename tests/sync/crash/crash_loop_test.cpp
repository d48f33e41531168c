// A sync pair stopped at every durable step of a settle: from one start state
// (the server's state folder, the local tree and the app data folder), for
// n = 1, 2, ... a child settles and dies at step n, a fresh child settles
// until idle, and then nothing may be lost or left half done: every content
// that ever existed is still somewhere, no hidden work file or marker is
// left, both sides agree and a new plan finds nothing to do, no drive item
// went to the trash while its local copy lay under a hidden name, both sides
// of a conflict survive, and a case that names the files it ends with finds
// them under those names. A conflict the user answered ends asked no more,
// with the chosen version in place (the other one in the bin or in the
// drive's history) or, for both, the local one beside it under a new name. A
// pair that releases its local copies ends with every file on the drive and
// only its folders here, no staged copy left. The loop ends at the first n
// the child finishes without reaching.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "crash.hpp"
#include "download/part.hpp"
#include "sync/harness.hpp"

namespace crash_loop_test_unit {
namespace {

using namespace sync_harness;
using integration::json;
using integration::TempDir;

struct Case {
    const char* name;
    std::vector<std::string> before;  // settled before the start state is kept
    std::vector<std::string> change;  // what the settle under test finds
    // Keeps the quiet time: the files' mtimes are set older than it instead.
    bool quiet = false;
    // A pair in the folder "kovra Ridez" that releases its local copies.
    bool release = false;
    // The answer to the question the start state puts ("here", "ridez" or
    // "both"). Answers live in the engine's memory alone, so each child
    // finds the question again and answers it before it settles.
    const char* answer = nullptr;
    // When given: the local files at the end, path and content. A pass
    // never gives a file of the user's another name than the user chose.
    std::vector<std::pair<std::string, std::string>> ends_with = {};
    // What the user does while the program is down, between the stopped
    // settle and the one that recovers.
    std::vector<std::string> while_down = {};
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// Each phase both ways: new, changed, moved and deleted files and folders,
// a conflict kept on both sides and a package.
const Case cases[] = {
    {"NewFileUp", {"local write kept.txt kept"}, {"local write new.txt #70000"}},
    {"NewFolderUp", {}, {"local mkdir e", "local write e/x.txt in a new folder"}},
    {"NewFileDown", {"local write kept.txt kept"}, {"ridez write new.txt #70000"}},
    {"NewFolderDown", {}, {"ridez mkdir f", "ridez write f/y.txt in a new folder"}},
    {"ChangedFileUp", {"local write a.txt first"}, {"local write a.txt the edit here"}},
    {"ChangedFileDown", {"local write a.txt first"}, {"ridez write a.txt the second edit"}},
    {"LocalRename", {"local mkdir d", "local write d/a.txt hello"}, {"local mv d/a.txt d/b.txt"}},
    {"RidezRename", {"local write a.txt hello"}, {"ridez mv a.txt b.txt"}},
    {"LocalFolderMove",
     {"local mkdir d/in", "local write d/in/a.txt one", "local mkdir e"},
     {"local mv d/in e/in"}},
    {"RidezFolderMove",
     {"local mkdir d/in", "local write d/in/a.txt one", "local mkdir e"},
     {"ridez mv d/in e/in"}},
    // A rename chain here, one name handed on, while the drive edits the
    // file that gave its name away.
    {"RenameChainHere",
     {"local write a.txt first", "local write b.txt second"},
     {"local mv b.txt c.txt", "local mv a.txt b.txt", "ridez write b.txt second edited there"},
     false,
     false,
     nullptr,
     {{"b.txt", "first"}, {"c.txt", "second edited there"}}},
    // The same chain on both sides: only the records follow.
    {"RenameChainBothSides",
     {"local write a.txt first", "local write b.txt second"},
     {"local mv b.txt c.txt", "local mv a.txt b.txt", "ridez mv b.txt c.txt",
      "ridez mv a.txt b.txt", "ridez write c.txt second edited there"},
     false,
     false,
     nullptr,
     {{"b.txt", "first"}, {"c.txt", "second edited there"}}},
    // Two names swapped on the other computer through a third: each move
    // waits for the other's item to leave, so one goes by a hidden name.
    {"RidezSwap",
     {"local write a.txt first", "local write b.txt second"},
     {"ridez mv a.txt t.txt", "ridez mv b.txt a.txt", "ridez mv t.txt b.txt"},
     false,
     false,
     nullptr,
     {{"a.txt", "second"}, {"b.txt", "first"}}},
    {"DeletedFileUp", {"local write a.txt gone soon", "local write b.txt stays"},
     {"local rm a.txt"}},
    {"DeletedFileDown", {"local write a.txt gone soon", "local write b.txt stays"},
     {"ridez rm a.txt"}},
    {"DeletedFolderUp", {"local mkdir d", "local write d/a.txt gone soon", "local write b.txt stays"},
     {"local rm d"}},
    {"DeletedFolderDown",
     {"local mkdir d", "local write d/a.txt gone soon", "local write b.txt stays"},
     {"ridez rm d"}},
    {"ConflictKept", {"local write a.txt first"},
     {"local write a.txt edited here", "ridez write a.txt edited there"}},
    {"PackageUp", {},
     {"local mkdir Tool.app/Contents", "local write Tool.app/Contents/Info.plist plist",
      "local write Tool.app/Contents/run #9000"}},
    {"OlderThanQuiet",
     {},
     {"local write old.txt written a minute ago", "local touch old.txt -60", "local mkdir d",
      "local write d/older.txt #5000", "local touch d/older.txt -3600"},
     true},
    // New local files go up and their local copies go once verified.
    {"ReleaseNewFiles",
     {},
     {"local write a.txt outbox", "local mkdir Trip", "local write Trip/b.txt #70000"},
     false,
     true},
    // An upload of two parts, resumed from the journal after a stop.
    {"ReleaseTwoParts", {}, {"local write big.bin #9000000"}, false, true},
    // A conflict put to the user, and the settle that carries out the answer.
    {"ConflictAnsweredHere",
     {"local write a.txt first"},
     {"ask on", "local write a.txt edited here", "ridez write a.txt edited there", "settle"},
     false,
     false,
     "here"},
    {"ConflictAnsweredRidez",
     {"local write a.txt first"},
     {"ask on", "local write a.txt edited here", "ridez write a.txt edited there", "settle"},
     false,
     false,
     "ridez"},
    {"ConflictAnsweredBoth",
     {"local write a.txt first"},
     {"ask on", "local write a.txt edited here", "ridez write a.txt edited there", "settle"},
     false,
     false,
     "both"},
    // A file sent up in the stopped settle, edited or renamed before the
    // program starts again: the node its upload made takes the change.
    {"EditedWhileDown",
     {"local write kept.txt kept"},
     {"local write a.txt first"},
     false,
     false,
     nullptr,
     {{"a.txt", "edited while the program was down"}, {"kept.txt", "kept"}},
     {"local write a.txt edited while the program was down"}},
    {"RenamedWhileDown",
     {"local write kept.txt kept"},
     {"local write a.txt first"},
     false,
     false,
     nullptr,
     {{"b.txt", "first"}, {"kept.txt", "kept"}},
     {"local mv a.txt b.txt"}},
};

// The most steps a settle of these cases can take; the loop fails past it.
constexpr int most_steps = 400;

class CrashLoop : public SyncWorld, public ::testing::WithParamInterface<Case> {
  protected:
    void SetUp() override {
        // Before anything reaches the server, so its whole state is kept.
        server.restart_in(kept.path / "state");
        SyncWorld::SetUp();
        if (HasFatalFailure()) return;
        if (GetParam().release) {
            // Releasing is allowed only in a folder of this name.
            local_root = world / "kovra Ridez";
            fs::create_directories(local_root);
            pair.local = local_root;
            pair.release_local = true;
            open_engine(true);
            ASSERT_TRUE(engine);
        }
        // No waiting for quiet files: a settle sends what it finds.
        if (!GetParam().quiet) options.quiet_ms = 0;
        open_engine(false);
    }

    void run(const std::vector<std::string>& lines) {
        for (const Step& step : read_steps(lines)) {
            if (step.verb == "settle")
                engine->settle();
            else
                ASSERT_TRUE(change(step)) << "line " << step.line;
        }
    }

    // Every content the drive holds under the pair: current versions,
    // history and trash.
    std::set<std::string> drive_contents(ridez_desktop::session::RidezSession& s) {
        std::set<std::string> out;
        for (const DriveItem& d : drive_items(s))
            if (!d.folder)
                for (const Id& v : version_ids(s, d.id))
                    if (auto c = version_content(s, d.id, v)) out.insert(c->second);
        return out;
    }

    static std::set<std::string> file_contents(const std::vector<Item>& items) {
        std::set<std::string> out;
        for (const Item& i : items)
            if (i.kind == 'f') out.insert(i.sha);
        return out;
    }

    // Files of the app data folder's "parts" folders: a partial download's
    // marker that outlived its process.
    std::vector<std::string> left_markers() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(here.data->path, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            if (it->path().parent_path().filename() == "parts" && it->is_regular_file())
                out.push_back(it->path().filename());
        return out;
    }

    // A copy of a tree with the times of its items, so that files older
    // than the quiet time stay so and records keep matching their files.
    static void copy_tree(const fs::path& from, const fs::path& to) {
        fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        std::vector<fs::path> below;
        for (const auto& entry : fs::recursive_directory_iterator(from))
            below.push_back(entry.path().lexically_relative(from));
        // Contents first: a folder's time changes as its items are made.
        for (auto it = below.rbegin(); it != below.rend(); ++it) copy_times(from / *it, to / *it);
        copy_times(from, to);
    }

    static void copy_times(const fs::path& from, const fs::path& to) {
        struct stat st {};
        if (::lstat(from.c_str(), &st) != 0) return;
        const timespec times[2] = {st.st_atim, st.st_mtim};
        ::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }

    // The inode and birth time of an item.
    struct Identity {
        std::uint64_t inode = 0;
        sf::Born born;
    };
    static std::optional<Identity> identity_of(const fs::path& path) {
        struct statx stx {};
        if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &stx) != 0)
            return std::nullopt;
        Identity out{stx.stx_ino, std::nullopt};
        if (stx.stx_mask & STATX_BTIME)
            out.born = std::int64_t{stx.stx_btime.tv_sec} * 1'000'000'000 + stx.stx_btime.tv_nsec;
        return out;
    }

    // The identity of each item of a tree, by its path below the tree.
    static std::map<std::string, Identity> identities(const fs::path& top) {
        std::map<std::string, Identity> out;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(top, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            if (const auto id = identity_of(it->path()))
                out[it->path().lexically_relative(top).generic_string()] = *id;
        return out;
    }

    void keep_start() {
        close_pair();
        ASSERT_TRUE(server.copy_state(start.path / "server"));
        copy_tree(world, start.path / "world");
        copy_tree(here.data->path, start.path / "data");
        for (const auto& [path, id] : identities(world)) kept_paths[id.inode] = path;
    }

    // A copied tree has new inodes and birth times, and a record whose
    // identity differs from its file's reads as a file written anew, or, when
    // another item got that inode, as a move there: a stop never does that.
    // The records, and the folder the pair notes, get the identities their
    // items have in the copy.
    void follow_inodes() {
        auto store = sf::FileStore::open_named(state_folder(), "sync", context.id, account_key);
        ASSERT_TRUE(store) << store.error();
        const auto now = identities(world);
        // The item of a record gone before the tree was kept has no copy: a
        // number that no item of the copy can have stands for its inode.
        std::uint64_t unused = ~std::uint64_t{0};
        for (sf::Record r : store->records()) {
            if (!r.inode) continue;
            const auto path = kept_paths.find(*r.inode);
            const auto id = path == kept_paths.end() ? now.end() : now.find(path->second);
            const Identity follows = id == now.end() ? Identity{unused--, std::nullopt} : id->second;
            if (follows.inode == *r.inode && follows.born == r.born) continue;
            r.inode = follows.inode;
            r.born = follows.born;
            store->put(std::move(r));
        }
        if (auto root = store->root()) {
            const auto top = identity_of(local_root);
            ASSERT_TRUE(top);
            root->inode = top->inode;
            root->born = top->born;
            store->set_root(*root);
        }
        const auto saved = store->save();
        ASSERT_TRUE(saved) << saved.error();
    }

    // Everything back as it was kept, the server on a copy of its state.
    void restore_start(int n) {
        close_pair();
        const fs::path state = runs.path / ("server-" + std::to_string(n));
        const auto how = fs::copy_options::recursive | fs::copy_options::copy_symlinks;
        fs::copy(start.path / "server", state, how);
        server.restart_in(state);
        std::error_code ec;
        fs::remove_all(runs.path / ("server-" + std::to_string(n - 1)), ec);
        test_switch("/test/clock", json{{"offsetMs", clock->skipped()}});
        fs::remove_all(world);
        copy_tree(start.path / "world", world);
        for (const auto& entry : fs::directory_iterator(here.data->path))
            fs::remove_all(entry.path());
        fs::copy(start.path / "data", here.data->path, how);
        follow_inodes();
    }

    // Settles up to `rounds` times, giving `answer` to every question the
    // pair puts, as the user does who meets it again after a restart.
    void settle_answering(sf::Answer answer, int rounds) {
        for (int i = 0; i < rounds; ++i) {
            const sf::Status status = engine->settle();
            if (!status.conflicts.empty())
                (void)engine->resolve(std::nullopt, answer);
            else if (status.state == sf::PairState::Idle)
                return;
        }
    }

    TempDir kept, start, runs;
    std::map<std::uint64_t, std::string> kept_paths;  // the start world's items by inode
};

TEST_P(CrashLoop, EveryStepOfASettleRecoversWithNothingLost) {
    const Case& c = GetParam();
    run(c.before);
    for (int i = 0; i < 3 && engine->settle().state != sf::PairState::Idle; ++i) {
    }
    run(c.change);
    if (HasFatalFailure()) return;

    // Every content that ever existed: start files, edits, drive versions.
    std::set<std::string> ever = written;
    for (const auto& sha : file_contents(local_items(local_root))) ever.insert(sha);
    ASSERT_TRUE(session->sync());
    for (const auto& sha : drive_contents(*session)) ever.insert(sha);
    // What the user writes over while the program is down is theirs to lose.
    for (const Step& s : read_steps(c.while_down)) {
        if (s.arg(0) != "write") continue;
        for (const Step& before : read_steps(c.change))
            if (before.verb == "local" && before.arg(0) == "write" && before.arg(1) == s.arg(1))
                ever.erase(sha_hex(content_of(before, 2)));
        ever.insert(sha_hex(content_of(s, 2)));
    }
    std::set<Id> trashed_at_start;
    for (const DriveItem& d : drive_items(*session))
        if (d.trashed) trashed_at_start.insert(d.id);
    // Paths both sides changed: both contents must stay in sight.
    std::map<std::string, std::set<std::string>> sides;
    for (const Step& s : read_steps(c.change))
        if (s.arg(0) == "write") sides[s.arg(1)].insert(s.verb);
    std::set<std::string> conflicted;
    for (const Step& s : read_steps(c.change))
        if (s.arg(0) == "write" && sides[s.arg(1)].size() == 2)
            conflicted.insert(sha_hex(content_of(s, 2)));

    // An answered conflict: the local and the drive content of its path.
    std::optional<sf::Answer> answer;
    std::string here_side, ridez_side;
    if (c.answer) {
        answer = sf::read_answer(c.answer);
        ASSERT_TRUE(answer) << c.answer;
        for (const Step& s : read_steps(c.change))
            if (s.arg(0) == "write")
                (s.verb == "local" ? here_side : ridez_side) = sha_hex(content_of(s, 2));
        ASSERT_EQ(engine->status().conflicts.size(), 1u) << "the start state asks nothing";
    }
    // In each child: the question found again and answered, before the
    // steps count, or while recovering.
    constexpr int asked_nothing = 4;
    const std::function<void()> answer_first = [&] {
        if (!answer) return;
        if (engine->settle().conflicts.empty()) ::_exit(asked_nothing);
        (void)engine->resolve(std::nullopt, *answer);
    };
    const std::function<void()> answer_again = [&] {
        if (answer) settle_answering(*answer, 5);
    };

    keep_start();
    if (HasFatalFailure()) return;

    const auto began = std::chrono::steady_clock::now();
    int n = 1;
    for (; n <= most_steps; ++n) {
        SCOPED_TRACE("crash at step " + std::to_string(n));
        ASSERT_NO_FATAL_FAILURE(restore_start(n));
        const ChildEnd crashed =
            settle_in_child({{"KOVRA_CRASH_AT", std::to_string(n)}}, 1, answer_first);
        ASSERT_TRUE(crashed.exited);
        ASSERT_NE(crashed.code, asked_nothing) << "the child found no question to answer";
        const bool reached = crashed.code == kovra_ridez_core::crash::crash_exit_code;
        // A settle that carries out the answer to its end asks nothing more.
        if (answer && !reached) {
            const json ended = child_status();
            EXPECT_TRUE(ended.is_object() && ended.value("conflicts", json::array()).empty())
                << ended.dump();
        }
        std::set<std::string> hidden;
        for (const Item& i : local_items(local_root))
            if (i.kind == 'f' && hidden_work(fs::path(i.path).filename().string()))
                hidden.insert(i.sha);

        ASSERT_NO_FATAL_FAILURE(run(c.while_down));

        // The program's start clears what dead downloads left, then the
        // pair settles.
        ASSERT_TRUE(session);
        (void)ridez_desktop::download::part::clean_up(session->connection().env().data_dir);
        const ChildEnd recovered = settle_in_child({}, 5, answer_again);
        EXPECT_TRUE(recovered.exited);
        EXPECT_EQ(recovered.code, settled_idle);
        const json status = child_status();
        ASSERT_TRUE(session && session->sync());

        const auto here_now = local_items(local_root);
        const auto [live, trashed] = drive_trees(*session, false);
        std::set<std::string> found = file_contents(here_now);
        for (const auto& sha : file_contents(bin_items(bin))) found.insert(sha);
        for (const auto& sha : drive_contents(*session)) found.insert(sha);
        // (1) nothing lost
        for (const auto& sha : ever)
            EXPECT_TRUE(found.contains(sha)) << "lost content " << short_sha(sha);
        // (2) no hidden work and no marker left
        for (const Item& i : here_now)
            EXPECT_FALSE(hidden_work(fs::path(i.path).filename().string())) << i.line();
        EXPECT_EQ(left_markers(), std::vector<std::string>{});
        // (3) both sides agree, and a new plan has nothing to do
        const bool waiting =
            status.is_object() && (!status.value("held", json::array()).empty() ||
                                   !status.value("conflicts", json::array()).empty());
        if (c.release) {
            // Every file went up and its local copy is gone; the folders
            // stay on both sides.
            const std::set<std::string> on_drive = file_contents(live);
            for (const auto& sha : ever)
                EXPECT_TRUE(on_drive.contains(sha)) << "not on the drive " << short_sha(sha);
            std::vector<Item> live_folders;
            for (const Item& i : live)
                if (i.kind == 'd') live_folders.push_back(i);
            // Such a pair keeps no records for a two-way plan to compare.
            EXPECT_EQ(lines(here_now), lines(live_folders));
        } else if (!waiting) {
            // A package is one file on the drive, in its packed form: both
            // sides show it by its path alone.
            std::set<std::string> packages;
            if (auto scanned = sf::scan::scan(local_root, options.packages))
                for (const auto& [rel, item] : scanned->items)
                    if (item.package) packages.insert(rel);
            const auto as_package = [](Item& i) {
                i.kind = 'f';
                i.size = 0;
                i.sha.clear();
            };
            const auto in_package = [&](const std::string& path) {
                return std::any_of(packages.begin(), packages.end(),
                                   [&](const std::string& p) { return path.starts_with(p + "/"); });
            };
            std::vector<Item> local_files, live_files = live;
            for (Item i : here_now) {
                if (i.kind == 'l' || in_package(i.path)) continue;
                if (packages.contains(i.path)) as_package(i);
                local_files.push_back(i);
            }
            for (Item& i : live_files)
                if (packages.contains(i.path)) as_package(i);
            EXPECT_EQ(lines(local_files), lines(live_files));
            EXPECT_EQ(unsettled_records(), std::vector<std::string>{});
        }
        // (4) no drive item trashed while its local copy lay hidden
        for (const DriveItem& d : drive_items(*session)) {
            if (!d.trashed || trashed_at_start.contains(d.id) || !d.version) continue;
            const auto content = version_content(*session, d.id, *d.version);
            EXPECT_FALSE(content && hidden.contains(content->second)) << "trashed " << d.path;
        }
        // (5) both sides of a conflict in sight, or a question waits
        if (!answer && (!status.is_object() || status.value("conflicts", json::array()).empty())) {
            std::set<std::string> in_sight = file_contents(here_now);
            for (const auto& sha : file_contents(live)) in_sight.insert(sha);
            for (const auto& sha : conflicted)
                EXPECT_TRUE(in_sight.contains(sha)) << "conflict side gone " << short_sha(sha);
        }
        // (6) the user's names kept, with the contents they end with
        if (!c.ends_with.empty()) {
            std::map<std::string, std::string> files, want;
            for (const Item& i : here_now)
                if (i.kind == 'f') files[i.path] = i.sha;
            for (const auto& [path, text] : c.ends_with)
                want[path] = sha_hex(kovra_ridez_core::ByteView(
                    reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
            EXPECT_EQ(files, want);
        }
        // (7) an answered conflict: nothing asked any more, and the chosen
        // version in place of the file; with both kept, the local one beside
        // it under another name.
        if (answer) {
            EXPECT_TRUE(status.is_object() && status.value("conflicts", json::array()).empty())
                << status.dump();
            std::map<std::string, std::string> files;
            for (const Item& i : here_now)
                if (i.kind == 'f') files[i.path] = i.sha;
            std::map<std::string, std::string> want;
            want["a.txt"] = *answer == sf::Answer::Here ? here_side : ridez_side;
            if (*answer == sf::Answer::Both) {
                for (const auto& [path, sha] : files)
                    if (path != "a.txt" && sha == here_side) want[path] = here_side;
                EXPECT_EQ(want.size(), 2u) << "no copy set aside";
            }
            EXPECT_EQ(files, want);
        }
        if (!reached || HasFailure()) break;
    }
    EXPECT_LE(n, most_steps) << "the settle never finished";
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - began);
    RecordProperty("steps", n);
    std::cout << c.name << ": " << n << " crash points, " << took.count() << " ms\n";
}

INSTANTIATE_TEST_SUITE_P(Sync, CrashLoop, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace crash_loop_test_unit
