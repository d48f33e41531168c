// The sync-folder commands through the dispatcher against the loopback test
// server: the view and the picked folder, the picker's refusals, the drive
// folder list, ask and pause (a pause waits for the pass under way), opening
// a pair's folder, sync now, and answering conflicts with the loop woken.
#include <unistd.h>

#include <fstream>
#include <future>

#include "b64/b64.hpp"
#include "i18n/i18n.hpp"
#include "index/index.hpp"
#include "index/rows.hpp"
#include "main/dispatch.hpp"
#include "shell/folder/commands.hpp"
#include "shell/folder/registry.hpp"
#include "shell/pair_fixture.hpp"
#include "syncfolder/pairs.hpp"
#include "upload/engine.hpp"

namespace shell_test::folder_commands_test_unit {
namespace {

namespace folder = kovra_ridez::shell::folder;
namespace main = kovra_ridez::main;
namespace sf = ridez_desktop::syncfolder;
namespace fs = std::filesystem;
using core::Id;

std::string text_of(std::string_view key) {
    return std::string(i18n::t(key));
}

// Adds to the pair fixture a way to call commands by name and to wait on a pair's engine. Tests
// read both the answer and the engine, because a command may answer before the woken pass has done
// its work.
class FolderCommands : public PairTest {
  protected:
    // Held requests are released and the faults cleared first. Otherwise an upload still stalled
    // by a failed test could keep the shutdown waiting for up to the 60 seconds of its stall.
    void TearDown() override {
        test_switch("/test/faults", Json{{"release", true}, {"clear", true}});
        ShellTest::TearDown();
    }

    // The page's call through the command table.
    main::Answer call(const std::string& name, Json args = Json::object()) {
        return page_call(table, page, name, std::move(args));
    }
    // Records a failure with the error text and then returns null instead of stopping, so it can
    // be used inside an expression. A good answer is turned into Json by way of its text form.
    static Json ok(const main::Answer& a) {
        EXPECT_TRUE(a) << (a ? "" : a.error());
        return a ? Json::parse(a->dump()) : Json();
    }

    // A pair on a new drive folder below the root, with its runner, as the
    // add command makes one.
    using PairTest::add;
    // A pair on a new drive folder of the same name.
    folder::Engine add(const std::string& name) {
        // Creates the drive folder first and hands its id to the inherited overload. Declaring
        // this one hides the base class's functions of the same name, so the using line above is
        // what makes that call compile.
        return add(name, session->create_folder(root, name).value());
    }

    // Written long enough ago to count as settled on disk.
    static void put(const fs::path& file, const std::string& text, int minutes_ago = 60) {
        // The stream is a temporary that closes at the end of this statement. The text is
        // therefore on disk before the time is set, and no later flush can move the time forward
        // again.
        std::ofstream(file, std::ios::trunc) << text;
        fs::last_write_time(file,
                            fs::file_time_type::clock::now() - std::chrono::minutes(minutes_ago));
    }
    // True once the pair's store has an entry for the key. A failed store read counts as not
    // recorded, which suits the waiting loops that call this.
    static bool recorded(const folder::Engine& e, const std::string& key) {
        return e->with_store([&](sf::SyncStore& s) { return s.at(key).has_value(); })
            .value_or(false);
    }
    // Counts every such event since the page began, so callers compare with an earlier count and
    // not with a fixed number.
    std::size_t announced() {
        std::size_t n = 0;
        for (const auto& e : page->events()) n += e.name == "folder-sync";
        return n;
    }
    // Waits for the pair to rest, so that a pass begun when the pair was added is not mistaken for
    // one the test sets off.
    bool settled(const folder::Engine& e) {
        return eventually([&] { return e->status().state == sf::PairState::Idle; });
    }

    const main::Commands table = main::command_table();
};

// Built on the plain shell fixture, because the page must not be signed in. The id "main" belongs
// to no pair here, and the sign-in message still comes back, so that check precedes any lookup.
TEST_F(ShellTest, SyncFolderCommandsBeforeSignInAskForIt) {
    Computer c;
    auto page = start(c);
    const auto table = main::command_table();
    for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{
             {"folder_sync", Json::object()},
             {"folder_sync_folders", Json::object()},
             {"folder_sync_ask", Json{{"id", "main"}, {"ask", true}}},
             {"folder_sync_pause", Json{{"id", "main"}, {"paused", true}}},
             {"folder_sync_open", Json{{"id", "main"}}},
             {"folder_sync_resolve", Json{{"id", "main"}, {"answer", "here"}}},
         }) {
        SCOPED_TRACE(name);
        const auto a = page_call(table, page, name, args);
        ASSERT_FALSE(a);
        EXPECT_EQ(a.error(), text_of("common.sign_in_first"));
    }
}

// Covers the life of a pick: the dialog's answer is stored, a plain view and resetChoice false
// both keep it, and only resetChoice true clears it.
TEST_F(FolderCommands, TheViewKeepsOrForgetsThePickedFolder) {
    TempDir picked;
    ASSERT_FALSE(picked.path.empty());
    dialogs->folder(picked.path);
    const Json chosen = ok(call("folder_sync_choose"));
    // The proposed drive path is the computer's name followed by the last part of the picked path,
    // so a folder /tmp/abc would give "Test computer/abc". No drive folder is tied to it yet,
    // hence the null.
    EXPECT_EQ(chosen.dump(), Json({{"local", picked.path.string()},
                                   {"target", "Test computer/" + picked.path.filename().string()},
                                   {"cloud", nullptr},
                                   {"canRelease", false}})
                                 .dump());
    ASSERT_EQ(dialogs->asked().size(), 1u);
    EXPECT_EQ(dialogs->asked()[0].title, "Choose a folder to sync");
    EXPECT_EQ(dialogs->asked()[0].start, folder::home(*page));

    const Json view = ok(call("folder_sync"));
    EXPECT_EQ(view["computer"], "Test computer");
    EXPECT_EQ(folder::picked(*shell).value(), picked.path);
    ok(call("folder_sync", Json{{"resetChoice", false}}));
    EXPECT_EQ(folder::picked(*shell).value(), picked.path);
    ok(call("folder_sync", Json{{"resetChoice", true}}));
    EXPECT_EQ(folder::picked(*shell).value(), std::nullopt);
}

// Whatever the dialog brings back, a pick that is not accepted must leave the stored one
// untouched, so the earlier choice is checked after each row.
TEST_F(FolderCommands, ACancelledOrRefusedPickKeepsTheEarlierChoice) {
    TempDir picked;
    ASSERT_FALSE(picked.path.empty());
    ASSERT_TRUE(folder::pairs(*shell).value()->add_with_release(
        picked.path / "Paired", sf::pairs::WholeDrive{}, false, false, places));
    ASSERT_TRUE(folder::set_picked(*shell, picked.path / "Earlier"));

    struct Row {
        const char* name;
        std::optional<fs::path> pick;
        std::optional<std::string> refused;  // none: answered null
    };
    // There are two kinds of outcome: a cancelled dialog and a relative path are both answered
    // with null and no error, while the other rows carry a message. The last two rows try both
    // directions of overlap, a folder below an existing pair and one above it.
    const Row rows[] = {
        {"cancelled", std::nullopt, std::nullopt},
        {"not a local path", fs::path("relative/folder"), std::nullopt},
        {"a system folder", fs::path("/usr/share/x"), text_of("sync.system")},
        {"inside a pair", picked.path / "Paired" / "In",
         i18n::tf("sync.inside_pair", {{"folder", (picked.path / "Paired").string()}})},
        {"holding a pair", picked.path,
         i18n::tf("sync.holds_pair", {{"folder", (picked.path / "Paired").string()}})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        dialogs->folder(row.pick);
        const auto a = call("folder_sync_choose");
        if (row.refused) {
            ASSERT_FALSE(a);
            EXPECT_EQ(a.error(), *row.refused);
        } else {
            EXPECT_TRUE(ok(a).is_null());
        }
        EXPECT_EQ(folder::picked(*shell).value(), picked.path / "Earlier");
    }
}

TEST_F(FolderCommands, TheDriveFolderListWalksTheDriveAndStopsAt2000) {
    const Id a = session->create_folder(root, "a").value();
    (void)session->create_folder(a, "inner").value();
    (void)session->create_folder(root, "b").value();
    Json listed = ok(call("folder_sync_folders"));
    ASSERT_EQ(listed.size(), 3u);
    // Parents come before their children and siblings in name order, so "a/inner" stands between
    // "a" and "b".
    EXPECT_EQ(listed[0], Json({{"id", b64::encode(a)}, {"path", "a"}}));
    EXPECT_EQ(listed[1]["path"], "a/inner");
    EXPECT_EQ(listed[2]["path"], "b");

    // Many more folders than the page is offered, straight into the index.
    ASSERT_TRUE(session->with_index([&](index::Index& ix) {
        for (std::uint32_t i = 0; i < 2100; ++i) {
            index::NodeRow row;
            // Each row needs its own id, so the counter is split over two bytes: 300 becomes 1 and
            // 44. One byte alone would repeat after 256 rows.
            row.id[0] = 0xA0;
            row.id[12] = static_cast<std::uint8_t>(i >> 8);
            row.id[13] = static_cast<std::uint8_t>(i);
            row.parent = root;
            row.folder = true;
            row.change = 1;
            row.wrapped_key = core::Bytes(72, 1);
            char name[8];
            // Padding to four digits keeps the name order equal to the number order. The longest
            // text, such as "f2099", has five characters and fits the buffer of eight with its
            // terminator.
            std::snprintf(name, sizeof name, "f%04u", static_cast<unsigned>(i));
            row.metadata.name = name;
            ix.put(std::move(row));
        }
    }));
    listed = ok(call("folder_sync_folders"));
    // There are 2103 folders by now, the three created ones and 2100 rows, so the list is cut at
    // its limit.
    ASSERT_EQ(listed.size(), 2000u);
    EXPECT_EQ(listed[0]["path"], "a");
    // The three real folders take places 0 to 2, so the first generated one follows at index 3.
    EXPECT_EQ(listed[3]["path"], "f0000");
}

TEST_F(FolderCommands, AskAndPauseAreStoredAndAnsweredWithTheView) {
    const auto pair = add("Settings");
    ASSERT_TRUE(pair);
    // The pair must be at rest before its settings change, or the states read below could belong
    // to its first pass.
    ASSERT_TRUE(settled(pair));

    const auto bad = call("folder_sync_ask", Json{{"id", "0badc0de"}, {"ask", true}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), text_of("sync.pair_gone"));

    Json view = ok(call("folder_sync_ask", Json{{"id", pair->id()}, {"ask", true}}));
    EXPECT_EQ(view["pairs"][0]["ask"], true);
    // The view could echo the request, so the engine's own copy of the setting is checked as well.
    EXPECT_TRUE(pair->pair()->ask);

    view = ok(call("folder_sync_pause", Json{{"id", pair->id()}, {"paused", true}}));
    EXPECT_EQ(view["pairs"][0]["paused"], true);
    EXPECT_EQ(view["pairs"][0]["status"]["state"], "paused");
    // Paused: a new file stays here.
    put(local("Settings") / "later.txt", "later");
    // Sync now still answers normally when the only pair is paused: that is not an error, and the
    // answer is null as usual.
    EXPECT_TRUE(ok(call("folder_sync_now")).is_null());

    view = ok(call("folder_sync_pause", Json{{"id", pair->id()}, {"paused", false}}));
    EXPECT_EQ(view["pairs"][0]["paused"], false);
    EXPECT_EQ(view["pairs"][0]["status"]["state"], "idle");
    // Resumed and woken: the pass takes it.
    EXPECT_TRUE(eventually([&] { return recorded(pair, "later.txt"); }));
}

// Holds a pass open at the server, asks for a pause from outside, and checks that the answer
// arrives only after the pass is let go.
TEST_F(FolderCommands, APauseDuringAPassAnswersOnceThePassEnded) {
    const auto pair = add("Busy");
    ASSERT_TRUE(pair);
    ASSERT_TRUE(settled(pair));
    // The pass's upload waits at the server until the test lets it go.
    test_switch("/test/faults",
                Json{{"path", "/v1/uploads"}, {"status", 0}, {"stallMs", 60000}, {"count", 1}});
    put(local("Busy") / "big.txt", "the pass is busy with me");
    // Exactly one stalled request shows that the pass is now stuck inside its upload. Asking for
    // the pause earlier could find the pair idle and prove nothing.
    ASSERT_TRUE(eventually([&] { return stalled() == 1; }));

    // The command is dispatched by hand with a callback, because the test must go on while the
    // answer is outstanding. The promise carries the answer from the callback to the test.
    std::promise<main::Answer> answered;
    auto future = answered.get_future();
    main::Call c;
    c.name = "folder_sync_pause";
    c.args = Json{{"id", pair->id()}, {"paused", true}};
    c.app = page;
    ASSERT_TRUE(
        table.dispatch(std::move(c), [&](main::Answer a) { answered.set_value(std::move(a)); }));
    // Still inside the pass: no answer while the upload is held.
    EXPECT_EQ(future.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    test_switch("/test/faults", Json{{"release", true}});
    // Blocks until the callback has delivered the answer, which needs the release just above.
    const Json view = ok(future.get());
    EXPECT_EQ(view["pairs"][0]["status"]["state"], "paused");
    // The pass finished its upload before the pause took hold.
    EXPECT_TRUE(recorded(pair, "big.txt"));
}

TEST_F(FolderCommands, SyncNowRunsAPassOfEveryPair) {
    const auto one = add("NowOne");
    const auto two = add("NowTwo");
    ASSERT_TRUE(one && two);
    ASSERT_TRUE(settled(one) && settled(two));
    // The times of the last passes are noted while both pairs rest. A pair without a finished pass
    // counts as 0, so any later pass gives a larger value.
    const auto last_one = one->status().last_ms.value_or(0);
    const auto last_two = two->status().last_ms.value_or(0);
    EXPECT_TRUE(ok(call("folder_sync_now")).is_null());
    EXPECT_TRUE(eventually([&] {
        return one->status().last_ms.value_or(0) > last_one &&
               two->status().last_ms.value_or(0) > last_two;
    }));
}

TEST_F(FolderCommands, OpeningAPairsFolderThatIsGoneFails) {
    const auto pair = add("Gone");
    ASSERT_TRUE(pair);
    const auto unknown = call("folder_sync_open", Json{{"id", "0badc0de"}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), text_of("sync.pair_gone"));

    (void)ok(call("folder_sync_pause", Json{{"id", pair->id()}, {"paused", true}}));
    // The pair was paused first, so its loop is not at work in the folder while it is deleted.
    fs::remove_all(local("Gone"));
    const auto gone = call("folder_sync_open", Json{{"id", pair->id()}});
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), text_of("sync.open_failed"));
    // Calls the opener directly too, which shows that the failure comes from the missing folder
    // and not only from the command around it.
    EXPECT_FALSE(folder::open_folder(local("Gone")));
}

TEST_F(FolderCommands, ResolveRefusesABadAnswerAndAReplacedConflictYetWakesThePair) {
    const auto pair = add("Answers");
    ASSERT_TRUE(pair);
    ASSERT_TRUE(settled(pair));

    // Refused before the pair is looked up.
    for (const char* answer : {"Both", "", "mine"}) {
        // The id is unknown as well, yet the error is about the answer. Matching is exact here
        // too: "Both" is refused although "both" is accepted below.
        const auto a = call("folder_sync_resolve", Json{{"id", "0badc0de"}, {"answer", answer}});
        ASSERT_FALSE(a);
        EXPECT_EQ(a.error(), text_of("common.bad_choice"));
    }

    // Counted before the call, so an event from the woken pass cannot slip in before the baseline.
    const std::size_t before = announced();
    const auto replaced = call("folder_sync_resolve",
                               Json{{"id", pair->id()}, {"conflict", "gone"}, {"answer", "both"}});
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error(), text_of("sync.conflict_changed"));
    // Woken all the same: a pass runs and announces the view.
    EXPECT_TRUE(eventually([&] { return announced() > before; }));

    // Nothing open: every conflict answered is none, and the view comes back.
    const Json view = ok(call("folder_sync_resolve",
                              Json{{"id", pair->id()}, {"conflict", nullptr}, {"answer", "here"}}));
    // A null conflict stands for all open ones. With none open this is a success with an empty
    // list, unlike naming an id that is not open.
    EXPECT_EQ(view["pairs"][0]["status"]["conflicts"], Json::array());
}

// With ask switched on, a file changed on both sides stays open as a conflict until it is
// answered. The pair is paused while both changes are made, so the next pass meets them together.
TEST_F(FolderCommands, AConflictAskedAboutIsAnsweredAndItsListEmptied) {
    const auto pair = add("Both");
    ASSERT_TRUE(pair);
    (void)ok(call("folder_sync_ask", Json{{"id", pair->id()}, {"ask", true}}));
    put(local("Both") / "a.txt", "first");
    ASSERT_TRUE(eventually([&] { return recorded(pair, "a.txt"); }));

    // Both sides change while the pair rests.
    (void)ok(call("folder_sync_pause", Json{{"id", pair->id()}, {"paused", true}}));
    // Dated 30 minutes back where the first version was dated 60, so the file differs in time as
    // well as in content and still counts as settled.
    put(local("Both") / "a.txt", "changed here", 30);
    // The store's record links the local name to its drive node. The earlier wait for "a.txt"
    // guarantees that the record exists, so it can be dereferenced here.
    const Id node = pair->with_store([](sf::SyncStore& s) { return s.at("a.txt")->node; }).value();
    const fs::path there = files.path / "there.txt";
    put(there, "changed in the drive");
    upload::Options options;
    // Uploads a new version of the same node, not a new file, so the drive side of this very
    // record changes.
    ASSERT_TRUE(
        upload::upload_version(session, there, session->local(node).value(), nullptr, options));
    (void)ok(call("folder_sync_pause", Json{{"id", pair->id()}, {"paused", false}}));

    ASSERT_TRUE(eventually([&] { return !pair->status().conflicts.empty(); }));
    const std::string id = pair->status().conflicts.front().id;
    const Json view = ok(call("folder_sync_resolve",
                              Json{{"id", pair->id()}, {"conflict", id}, {"answer", "here"}}));
    EXPECT_EQ(view["pairs"][0]["status"]["conflicts"], Json::array());
    // Answered already: the same id is no longer open.
    const auto again =
        call("folder_sync_resolve", Json{{"id", pair->id()}, {"conflict", id}, {"answer", "here"}});
    // The first answer closed the conflict, so repeating it with the same id is refused and not
    // applied twice.
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), text_of("sync.conflict_changed"));
}

}  // namespace
}  // namespace shell_test::folder_commands_test_unit
