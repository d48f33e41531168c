// The shell's registry of sync pairs against the loopback test server: the
// records it answers, the lookups before and after sign-in, runners that
// carry a local file to the drive, and loops that stop with their pair or
// with the sign-in.
#include <fstream>
#include <future>

#include "b64/b64.hpp"
#include "i18n/i18n.hpp"
#include "index/index.hpp"
#include "shell/commands/signed_in.hpp"
#include "shell/folder/registry.hpp"
#include "shell/live.hpp"
#include "shell/pair_fixture.hpp"
#include "shell/wind_down.hpp"
#include "syncfolder/pairs.hpp"

namespace shell_test::folder_registry_test_unit {
namespace {

namespace folder = kovra_ridez::shell::folder;
namespace sf = ridez_desktop::syncfolder;
namespace fs = std::filesystem;
using core::Id;

// Errors are compared with the translated text for a key, so the checks hold in whichever language
// is set when they run.
std::string text_of(std::string_view key) {
    return std::string(i18n::t(key));
}

// Keys come out in the object's own iteration order. The callers expect orders that are not
// alphabetical, so this depends on a Json type that keeps insertion order.
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> out;
    for (const auto& [k, v] : object.items()) out.push_back(k);
    return out;
}

TEST(FolderRecords, KeepTheirMemberOrderAndWriteNullsForWhatIsMissing) {
    folder::PairView pair;
    pair.id = "main";
    pair.local = "~/kovra Ridez";
    pair.name = "kovra Ridez";
    const Json p = pair.to_json();
    // Comparing the whole vector pins both the order and the full set: a member added to, dropped
    // from or moved within to_json fails here.
    EXPECT_EQ(keys_of(p),
              (std::vector<std::string>{"id", "local", "name", "ridez", "ridezPath", "paused",
                                        "releaseLocal", "canRelease", "ask", "cloud", "status"}));
    EXPECT_TRUE(p["ridez"].is_null());
    EXPECT_TRUE(p["ridezPath"].is_null());
    EXPECT_TRUE(p["cloud"].is_null());
    EXPECT_EQ(p["status"]["state"], "off");

    pair.ridez = "AAAAAAAAAAAAAAAAAAAAAQ";
    // Once the optional is set, the text it holds is written as a string. Null is left for a path
    // that has no value at all.
    pair.ridez_path = "";
    pair.cloud = "icloud";
    const Json q = pair.to_json();
    EXPECT_EQ(q["ridez"], "AAAAAAAAAAAAAAAAAAAAAQ");
    EXPECT_EQ(q["ridezPath"], "");
    EXPECT_EQ(q["cloud"], "icloud");

    folder::FoldersView view;
    view.pairs.push_back(pair);
    view.computer = "Test computer";
    view.kind = "laptop";
    const Json v = view.to_json();
    EXPECT_EQ(keys_of(v), (std::vector<std::string>{"pairs", "computer", "kind", "suggested",
                                                    "suggestedCanRelease"}));
    EXPECT_EQ(v["pairs"].size(), 1u);
    EXPECT_TRUE(v["suggested"].is_null());
    EXPECT_EQ(v["suggestedCanRelease"], false);

    // Comparing the dumped text fixes order, spelling and the explicit null in one go: a cloud
    // that is not set must still appear as a member.
    const Json c = folder::Chosen{"~/Music", "Test computer/Music", std::nullopt, true}.to_json();
    EXPECT_EQ(
        c.dump(),
        R"({"local":"~/Music","target":"Test computer/Music","cloud":null,"canRelease":true})");
    EXPECT_EQ(folder::RidezFolder({"id", "a/b"}).to_json().dump(), R"({"id":"id","path":"a/b"})");
}

// The helpers read two different records: child_named looks in the session's index,
// announced_state in the events the page has recorded. Neither asks a running loop, so a test
// syncs before the first and polls the second with eventually.
class Registry : public PairTest {
  protected:
    // Trashed children are passed over and the first match by name wins. The lambda's optional
    // sits inside with_index's own result, and value_or flattens the two, so an index that could
    // not be read looks the same as a missing child.
    std::optional<Id> child_named(const Id& parent, std::string_view name) {
        return session
            ->with_index([&](index::Index& index) -> std::optional<Id> {
                for (const auto& c : index.children(parent))
                    if (!c.trashed && c.metadata.name == name) return c.id;
                return std::nullopt;
            })
            .value_or(std::nullopt);
    }

    // The state of the pair in the last "folder-sync" event.
    std::optional<std::string> announced_state(const std::string& id) {
        // Each match overwrites the one before, so the latest event that lists the pair decides. A
        // later event without the pair leaves the earlier state standing, and nullopt means that
        // no event has listed it.
        std::optional<std::string> state;
        for (const auto& e : page->events())
            if (e.name == "folder-sync")
                for (const auto& p : e.payload["pairs"])
                    if (p["id"] == id) state = p["status"]["state"].get<std::string>();
        return state;
    }

};

// This runs on the plain ShellTest fixture, with no sign-in step before the lookups.
TEST_F(ShellTest, BeforeSignInTheLookupsAskForItAndWakesDoNothing) {
    Computer c;
    auto page = start(c);
    auto& s = *page->shell();
    EXPECT_EQ(folder::pairs(s).error(), text_of("common.sign_in_first"));
    EXPECT_EQ(folder::engine(s, "main").error(), text_of("common.sign_in_first"));
    EXPECT_EQ(folder::current(*page, s).error(), text_of("common.sign_in_first"));
    EXPECT_TRUE(folder::engines(s).empty());
    // Waking twice shows that a repeated wake without a registry is as quiet as the first.
    folder::wake(*page);
    folder::wake(*page);
    folder::wake_one(s, "main");
    folder::announce(*page);
    EXPECT_TRUE(page->events().empty());
}

TEST_F(Registry, ReadyOpensTheAccountsPairsAndTheViewNamesThisComputer) {
    auto view = folder::current(*page, *shell);
    ASSERT_TRUE(view) << view.error();
    EXPECT_TRUE(view->pairs.empty());
    EXPECT_EQ(view->computer, "Test computer");
    EXPECT_EQ(view->kind, "laptop");
    // The suggestion depends on the machine running the test: without a home folder there is
    // nothing to suggest, so both outcomes are accepted.
    const auto home = folder::home(*page);
    if (home) {
        EXPECT_EQ(view->suggested, "~/kovra Ridez");
    } else {
        EXPECT_EQ(view->suggested, std::nullopt);
    }
    // Signed in, an unknown id gets its own error, distinct from the request to sign in that the
    // same lookup gives before.
    EXPECT_EQ(folder::engine(*shell, "abcdef01").error(), text_of("sync.pair_gone"));
    // Nothing runs for a pair no runner has.
    folder::wake_one(*shell, "abcdef01");
}

TEST_F(Registry, TheViewShowsTheDriveRootAsNull) {
    const auto whole = add("All", sf::pairs::WholeDrive{});
    ASSERT_TRUE(whole);
    auto view = folder::current(*page, *shell);
    ASSERT_TRUE(view) << view.error();
    ASSERT_EQ(view->pairs.size(), 1u);
    const Json p = view->pairs[0].to_json();
    EXPECT_EQ(p["id"], whole->id());
    EXPECT_EQ(p["local"], local("All").string());
    EXPECT_EQ(p["name"], "All");
    EXPECT_TRUE(p["ridez"].is_null());
    EXPECT_TRUE(p["ridezPath"].is_null());
    EXPECT_EQ(p["paused"], false);
    EXPECT_EQ(p["ask"], false);
    EXPECT_EQ(p["releaseLocal"], false);
    EXPECT_EQ(p["canRelease"], false);
    EXPECT_TRUE(p["cloud"].is_null());
}

TEST_F(Registry, DrivePathsJoinTheNamesBelowTheRoot) {
    // The root's own name never appears in a path: Projects/Deep has two parts although three
    // folders are involved.
    const Id below = session->create_folder(root, "Projects").value();
    const Id deeper = session->create_folder(below, "Deep").value();
    EXPECT_EQ(folder::ridez_path(*session, deeper).value(), "Projects/Deep");
    EXPECT_EQ(folder::ridez_path(*session, below).value(), "Projects");
    EXPECT_EQ(folder::ridez_path(*session, root).value(), "");
    // An id that the tree does not hold is no error: the outer value() must succeed while the
    // inner optional is empty.
    EXPECT_EQ(folder::ridez_path(*session, Id{9, 9, 9}).value(), std::nullopt);
}

TEST_F(Registry, AFolderBelowTheRootShowsItsIdAndName) {
    const Id music = session->create_folder(root, "Music").value();
    const auto pair = add("Music", music);
    ASSERT_TRUE(pair);
    auto view = folder::current(*page, *shell);
    ASSERT_TRUE(view) << view.error();
    ASSERT_EQ(view->pairs.size(), 1u);
    // The view carries the folder's id as base64 text, not as raw bytes.
    EXPECT_EQ(view->pairs[0].ridez, b64::encode(music));
    EXPECT_EQ(view->pairs[0].ridez_path, "Music");
}

TEST_F(Registry, AFileDroppedInThePairsFolderReachesTheDriveThroughItsRunner) {
    const auto pair = add("Up", sf::pairs::WholeDrive{});
    ASSERT_TRUE(pair);
    // The first settle runs as the loop starts and announces the view.
    ASSERT_TRUE(eventually([&] { return announced_state(pair->id()) == "idle"; }));

    // Each comparison adds 0 or 1, so n ends as the number of tree events recorded so far.
    const auto trees = [&] {
        std::size_t n = 0;
        for (const auto& e : page->events()) n += e.name == "tree";
        return n;
    };
    // The count is taken after the first settle and before the file exists, so the rise awaited at
    // the end falls after the drop.
    const std::size_t before = trees();
    const fs::path file = local("Up") / "notes.txt";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // file's time is set back. A stream still open could write later and make the file look fresh
    // again.
    std::ofstream(file) << "written here";
    // Old enough to count as settled on disk.
    fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(1));
    ASSERT_TRUE(eventually([&] {
        return pair->with_store([](sf::SyncStore& s) { return s.at("notes.txt").has_value(); })
            .value_or(false);
    }));
    // child_named reads the local index, so the session syncs first to bring it up to date with
    // the server.
    ASSERT_TRUE(session->sync());
    EXPECT_TRUE(child_named(root, "notes.txt"));
    // The drive's views hear of it, as of any change of the tree.
    EXPECT_TRUE(eventually([&] { return trees() > before; }));
}

TEST_F(Registry, DroppingAPairsRunnerStopsOnlyItsLoopAndSignOutStopsEveryLoop) {
    const auto one = add("One", session->create_folder(root, "One").value());
    const auto two = add("Two", session->create_folder(root, "Two").value());
    ASSERT_TRUE(one && two);
    ASSERT_TRUE(eventually([&] {
        return announced_state(one->id()) == "idle" && announced_state(two->id()) == "idle";
    }));
    EXPECT_EQ(folder::engines(*shell).size(), 2u);

    // Only the registry lets go here. The test's own handle keeps the engine alive, which is why
    // its store can still be read further down.
    folder::drop(*shell, one->id());
    // Writes a file with its own name as content and sets its time back an hour, so that it counts
    // as settled at once.
    const auto put = [&](const std::string& pair, const std::string& name) {
        const fs::path file = local(pair) / name;
        std::ofstream(file) << name;
        fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(1));
    };
    // The dropped pair's file is written first. When the other file has been recorded, this one
    // has been on disk at least as long.
    put("One", "left.txt");
    put("Two", "taken.txt");
    const auto recorded = [](const folder::Engine& e, const std::string& key) {
        return e->with_store([&](sf::SyncStore& s) { return s.at(key).has_value(); })
            .value_or(false);
    };
    // This shows that the other loop still works, which gives the later check for an absent record
    // its meaning.
    ASSERT_TRUE(eventually([&] { return recorded(two, "taken.txt"); }));
    // Neither the general wake nor the one by id may bring a dropped pair back.
    folder::wake(*page);
    folder::wake_one(*shell, one->id());
    ASSERT_TRUE(eventually([&] { return two->status().state == sf::PairState::Idle; }));
    EXPECT_FALSE(recorded(one, "left.txt"));

    // Signing out empties the registry; every loop ends.
    std::vector<std::jthread> stopped;
    // The threads are handed over rather than joined inside, so the test joins them itself before
    // it looks at the registry.
    shell->stop_background(&stopped);
    EXPECT_GE(stopped.size(), 2u);  // the live loop's tasks and both loops
    for (auto& t : stopped) t.join();
    EXPECT_EQ(folder::current(*page, *shell).error(), text_of("common.sign_in_first"));
    EXPECT_TRUE(folder::engines(*shell).empty());
}

TEST_F(Registry, SigningOutEndsEveryLoop) {
    // These handles are meant to be the last owners: a copy kept by a loop or by the registry
    // would hold use_count above 1 and fail the final check.
    auto one = add("One", session->create_folder(root, "One").value());
    auto two = add("Two", session->create_folder(root, "Two").value());
    ASSERT_TRUE(one && two);
    ASSERT_TRUE(eventually([&] {
        return announced_state(one->id()) == "idle" && announced_state(two->id()) == "idle";
    }));
    EXPECT_EQ(shell::commands::sign_out(*shell).stage, "signed-out");
    EXPECT_EQ(folder::pairs(*shell).error(), text_of("common.sign_in_first"));
    // Once the loops ended, nothing but the test holds the engines.
    EXPECT_TRUE(eventually([&] { return one.use_count() == 1 && two.use_count() == 1; }));
}

TEST_F(Registry, AChangeFromTheServerWakesThePairs) {
    const auto pair = add("Woken", sf::pairs::WholeDrive{});
    ASSERT_TRUE(pair);
    ASSERT_TRUE(eventually([&] { return announced_state(pair->id()) == "idle"; }));
    // The event below names cursor + 1, one past the position this index has recorded: at cursor 7
    // it announces 8, so there seems to be something new.
    const auto cursor = session->with_index([](index::Index& i) { return i.cursor; }).value();
    const auto count = [&] {
        std::size_t n = 0;
        for (const auto& e : page->events()) n += e.name == "folder-sync";
        return n;
    };
    // Counted before react, since the woken loop may announce before react has returned.
    const std::size_t before = count();
    // The event is passed in directly, so the test does not depend on the server pushing one.
    EXPECT_TRUE(shell::live::react(page, session,
                                   events::RidezEvent{events::RidezEvent::Change{cursor + 1}}));
    // The woken loop settles again and shows the view.
    EXPECT_TRUE(eventually([&] { return count() > before; }));
}

TEST_F(Registry, WindingDownStopsTheLoopsAndWaitsForAPassUnderWay) {
    const auto pair = add("Ending", sf::pairs::WholeDrive{});
    ASSERT_TRUE(pair);
    ASSERT_TRUE(eventually([&] { return announced_state(pair->id()) == "idle"; }));
    // A pass whose upload the server holds.
    test_switch("/test/faults",
                Json{{"path", "/v1/uploads"}, {"status", 0}, {"stallMs", 60000}, {"count", 1}});
    // The fault is set before the file exists, or the upload could get through before the server
    // starts holding it. The hold lasts 60000 ms, one minute.
    const fs::path file = local("Ending") / "held.txt";
    std::ofstream(file) << "held";
    fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(1));
    // Waiting for Syncing makes sure that a pass is under way, so the wind-down really has one to
    // stop.
    ASSERT_TRUE(eventually([&] { return pair->status().state == sf::PairState::Syncing; }));

    shell::wind_down(*page);
    // The stop reached the pass, which ended before the wind-down returned.
    EXPECT_TRUE(pair->idle(clock->now_ms()));
    EXPECT_EQ(folder::pairs(*shell).error(), text_of("common.sign_in_first"));
    test_switch("/test/faults", Json{{"release", true}, {"clear", true}});
}

// A pass whose new drive folder the server holds: signing out stops the
// pass's request instead of waiting for the server's answer.
TEST_F(Registry, SignOutAnswersWhileTheServerHoldsAPassNewFolder) {
    const auto pair = add("Making", sf::pairs::WholeDrive{});
    ASSERT_TRUE(pair);
    ASSERT_TRUE(eventually([&] { return announced_state(pair->id()) == "idle"; }));
    // Held for ten minutes, far past any time-out of the client.
    test_switch("/test/faults", Json{{"path", "/v1/nodes"}, {"status", 0}, {"stallMs", 600000}});
    // An empty folder is enough: the pass has to create it on the drive, and that request is the
    // one held.
    fs::create_directories(local("Making") / "new folder");
    // Signing out before the server holds the request would not test a pass that is waiting for an
    // answer.
    ASSERT_TRUE(eventually([&] { return stalled() == 1; }));

    // Sign-out runs on its own thread so that the test can put a deadline on it.
    auto out = std::async(std::launch::async, [&] { return shell::commands::sign_out(*shell).stage;
    });
    // A generous deadline: the server holds the request for ten minutes.
    const bool answered = out.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // The release comes before any check and before get(). If sign-out were still waiting, get()
    // or the future's destructor would block with it; this way the test fails on the recorded
    // answer instead of hanging.
    test_switch("/test/faults", Json{{"release", true}, {"clear", true}});
    EXPECT_TRUE(answered);
    EXPECT_EQ(out.get(), "signed-out");
}

}  // namespace
}  // namespace shell_test::folder_registry_test_unit
