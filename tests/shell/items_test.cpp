// The drive's item commands through the dispatcher against the loopback test
// server: listing, moving, trash and restore, renames, new folders, changes
// held while the server cannot be reached, and emptying the trash with and
// without the step-up token. A second computer of the account checks what
// the server holds.
#include <future>

#include "b64/b64.hpp"
#include "i18n/i18n.hpp"
#include "main/dispatch.hpp"
#include "shell/commands/signed_in.hpp"
#include "shell/page_fixture.hpp"
#include "tree.hpp"
#include "upload/engine.hpp"

namespace shell_test::items_test_unit {
namespace {

namespace main = kovra_ridez::main;
namespace commands = shell::commands;
using core::Id;

// Expected errors are looked up by key instead of being spelled out in the tests. The lookup uses
// the language set at that moment, which is why SetUp picks English.
std::string text_of(std::string_view key) {
    return std::string(i18n::t(key));
}

// Ids cross the command interface as base64 text. b64::id is the way back and fails on text that
// is no id, so callers here take its value only from entries the command itself listed.
std::string id_text(const Id& id) {
    return b64::encode(id);
}

// One account, signed up and ready on `first`, with its background threads stopped. The requests
// and events a test sees therefore come from its own calls, until a held change starts a later
// send.
class ItemCommands : public ShellTest {
  protected:
    void SetUp() override {
        ShellTest::SetUp();
        // The server's clock follows skipped sleeps while it can be reached.
        clock->on_skip = [this](std::uint64_t total) {
            if (!offline) test_switch("/test/clock", Json{{"offsetMs", total}});
        };
        i18n::set(i18n::Lang::English);
        a = start(first);
        ASSERT_TRUE(commands::register_account(a, "alice", secret(password)));
        const auto draft = draft_of(*a->shell());
        ASSERT_TRUE(draft);
        // Copied out because confirm_words takes the account past the draft stage, and
        // second_computer needs the words later to recover the account.
        words.assign(draft->words.begin(), draft->words.end());
        ASSERT_TRUE(commands::confirm_words(a, typed(*draft)));
        // The session is there only once the words are confirmed. It is synced before the root is
        // asked for, as the value is taken without a check.
        session = session_of(*a->shell());
        ASSERT_TRUE(session && session->sync());
        root = session->ridez_root().value();
        // Only the commands speak from here on.
        std::vector<std::jthread> stopped;
        // The threads are handed out to be joined here, not just told to stop. Clearing the page
        // before the last one has ended could leave a late event among those a test counts.
        a->shell()->stop_background(&stopped);
        for (auto& t : stopped) t.join();
        a->clear();
    }

    // New connections are refused until `go_online`; the server's state stays.
    void go_offline() {
        // The flag goes up first, so from here on the clock hook no longer tries to post to a
        // server that is about to refuse connections.
        offline = true;
        test_switch("/test/offline", Json::object());
    }
    void go_online() {
        // The server must listen again before the clock can be posted. Lowering the flag before
        // reading the skipped total loses no sleep: an earlier skip is in the total, and a later
        // one is posted by the hook itself.
        ASSERT_TRUE(server.online());
        offline = false;
        test_switch("/test/clock", Json{{"offsetMs", clock->skipped()}});
    }

    // The command as the page calls it: {"ok": …} or {"err": text}.
    Json call(const std::shared_ptr<RecordingPage>& page, const std::string& cmd,
              Json args = Json::object()) {
        return page_answer(table, page, cmd, std::move(args));
    }

    // Goes straight to the upload engine, not through a command. The file's content is the bytes
    // of its own name. A failure is recorded without stopping the test, and the caller gets an
    // all-zero id.
    Id upload(const std::string& name, const Id& parent) {
        upload::Options options;
        auto made = upload::upload_new(session, write_file(files.path / name, bytes_of(name)),
                                       parent, nullptr, options);
        EXPECT_TRUE(made) << upload::explain(made.error());
        return made.value_or(Id{});
    }

    // The create_folder answer holds counts but no id, so the folder is found by comparing the
    // parent's names before and after. This also finds a folder whose name got a number: asking
    // for "docs" beside "Docs" would yield the id of "docs (2)". Nothing else may add to the
    // parent between the two listings.
    Id new_folder(const std::string& name, const std::optional<Id>& parent = std::nullopt) {
        Json args{{"name", name}};
        if (parent) args["parent"] = id_text(*parent);
        const auto before = names(
            call(a, "folder", parent ? Json{{"id", id_text(*parent)}} : Json::object())["ok"]);
        EXPECT_TRUE(call(a, "create_folder", args).contains("ok"));
        const Json after =
            call(a, "folder", parent ? Json{{"id", id_text(*parent)}} : Json::object());
        for (const auto& e : after["ok"]["entries"])
            if (std::find(before.begin(), before.end(), e["name"]) == before.end())
                return b64::id(e["id"].get<std::string>()).value();
        ADD_FAILURE() << "no new folder " << name;
        return Id{};
    }

    // Sorted by byte value, so expected lists must be written in that order: capitals come before
    // small letters, and a space before a dot, which puts "a (3).txt" ahead of "a.txt".
    static std::vector<std::string> names(const Json& view) {
        std::vector<std::string> out;
        for (const auto& e : view["entries"]) out.push_back(e["name"]);
        std::sort(out.begin(), out.end());
        return out;
    }

    // Matches any part of a request line, so one helper can count by method ("PATCH"), by path
    // ending ("/move") or by an item's id.
    static std::size_t count_of(const std::vector<std::string>& seen, std::string_view part) {
        return std::count_if(seen.begin(), seen.end(), [&](const std::string& s) {
            return s.find(part) != std::string::npos;
        });
    }

    // The account on a second computer, recovered by its words.
    std::shared_ptr<RecordingPage> second_computer() {
        // A separate Computer has no local state of the first one, so what this page lists after
        // its sync came through the server. Signing in with the password alone stops at pairing;
        // the recovery words take it on to ready.
        auto page = start(second);
        EXPECT_EQ(commands::sign_in(page, "alice", secret(password)).value()["stage"],
                  "needs-pairing");
        EXPECT_EQ(
            commands::recover(page, core::SecretBytes(words.begin(), words.end())).value()["stage"],
            "ready");
        auto s = session_of(*page->shell());
        EXPECT_TRUE(s && s->sync());
        return page;
    }

    // The held-change counts in the order the page was told them. Clear the page first when only
    // the later ones matter.
    std::vector<Json> pending_counts(RecordingPage& page) {
        std::vector<Json> out;
        for (const auto& e : page.events())
            if (e.name == "pending") out.push_back(e.payload["count"]);
        return out;
    }

    const main::Commands table = main::command_table();
    Computer first, second;
    std::shared_ptr<RecordingPage> a;
    // The same session object the commands work on, so a test can read its state or add to it
    // directly and compare that with what a command answers.
    std::shared_ptr<session::RidezSession> session;
    Id root{};
    std::string words;
    // Atomic because the clock hook reads it, possibly on another thread than the one running the
    // test.
    std::atomic<bool> offline{false};
    TempDir files;
};

TEST_F(ItemCommands, BrowseMoveRenameAndCreateAsTheSecondComputerSeesThem) {
    EXPECT_EQ(call(start(Computer{}), "folder")["err"], text_of("common.sign_in_first"));
    const Id file = upload("a.txt", root);
    (void)requests();

    // Without an id the drive root is listed.
    const Json top = call(a, "folder")["ok"];
    EXPECT_EQ(top["id"], id_text(root));
    EXPECT_EQ(names(top), std::vector<std::string>{"a.txt"});
    // Text that is no id is refused, while a null id counts as none given and lists the root.
    EXPECT_EQ(call(a, "folder", Json{{"id", "not an id"}})["err"], text_of("common.bad_item"));
    EXPECT_EQ(call(a, "folder", Json{{"id", nullptr}})["ok"]["id"], id_text(root));

    // A taken name is numbered, and the report lists no rename for it.
    EXPECT_EQ(call(a, "create_folder", Json{{"name", "  Docs "}})["ok"].dump(),
              R"({"done":1,"queued":0,"dropped":[],"renamed":[]})");
    // Names are compared without regard to case: "docs" meets the existing "Docs" and becomes
    // "docs (2)", keeping the case it was typed in. A null parent means the root.
    EXPECT_EQ(call(a, "create_folder", Json{{"name", "docs"}, {"parent", nullptr}})["ok"].dump(),
              R"({"done":1,"queued":0,"dropped":[],"renamed":[]})");
    EXPECT_EQ(names(call(a, "folder")["ok"]),
              (std::vector<std::string>{"Docs", "a.txt", "docs (2)"}));
    EXPECT_EQ(call(a, "create_folder", Json{{"name", "a/b"}})["err"], text_of("api.bad_name"));
    Id docs{};
    // Kept in a variable because the loop walks references into it; looping over the call's result
    // directly would leave them pointing into a destroyed temporary.
    const Json listed = call(a, "folder");
    for (const auto& e : listed["ok"]["entries"])
        if (e["name"] == "Docs") docs = b64::id(e["id"].get<std::string>()).value();

    auto moved = call(a, "move_items", Json{{"ids", {id_text(file)}}, {"target", id_text(docs)}});
    EXPECT_EQ(moved["ok"].dump(), R"({"done":1,"queued":0,"dropped":[],"renamed":[]})");
    // Already there: done, nothing sent.
    (void)requests();
    moved = call(a, "move_items", Json{{"ids", {id_text(file)}}, {"target", id_text(docs)}});
    EXPECT_EQ(moved["ok"]["done"], 1);
    // requests() hands over what arrived since it was last called. The discarded call before the
    // move is what keeps the first, real move out of this count.
    EXPECT_EQ(count_of(requests(), "/move"), 0u);

    // Spaces around the same name: done without a request.
    EXPECT_EQ(call(a, "rename", Json{{"id", id_text(file)}, {"name", " a.txt\t"}})["ok"]["done"],
              1);
    EXPECT_EQ(count_of(requests(), "PATCH"), 0u);
    EXPECT_EQ(call(a, "rename", Json{{"id", id_text(file)}, {"name", " b.txt "}})["ok"].dump(),
              R"({"done":1,"queued":0,"dropped":[],"renamed":[]})");
    // Unlike creating or moving, renaming onto a taken name is refused and not numbered. "DOCS
    // (2)" clashes with the sibling "docs (2)", again without regard to case.
    EXPECT_EQ(call(a, "rename", Json{{"id", id_text(docs)}, {"name", "DOCS (2)"}})["err"],
              text_of("changes.name_taken"));
    EXPECT_EQ(call(a, "rename", Json{{"id", id_text(root)}, {"name", "x"}})["err"],
              text_of("changes.root"));

    // Into the trash and out again.
    EXPECT_EQ(call(a, "change", Json{{"action", "trash"}, {"ids", {id_text(file)}}})["ok"]["done"],
              1);
    // The trash shows the name the item had when it was trashed, here the one from the rename
    // above.
    const Json trash = call(a, "trash_list")["ok"];
    ASSERT_EQ(trash.size(), 1u);
    EXPECT_EQ(trash[0]["name"], "b.txt");
    (void)requests();
    // Trashing what is already in the trash counts as done and sends nothing, like the move to the
    // same folder.
    EXPECT_EQ(call(a, "change", Json{{"action", "trash"}, {"ids", {id_text(file)}}})["ok"]["done"],
              1);
    EXPECT_EQ(count_of(requests(), "/trash"), 0u);
    EXPECT_EQ(
        call(a, "change", Json{{"action", "restore"}, {"ids", {id_text(file)}}})["ok"]["done"], 1);
    EXPECT_EQ(call(a, "change", Json{{"action", "shred"}, {"ids", {id_text(file)}}})["err"],
              text_of("common.unknown_action"));
    // With no ids even an unknown action gets an empty report; the same action with one id is an
    // error.
    EXPECT_EQ(call(a, "change", Json{{"action", "shred"}, {"ids", Json::array()}})["ok"].dump(),
              R"({"done":0,"queued":0,"dropped":[],"renamed":[]})");
    // Only the start is compared: the message must name the argument of the wrong type, and the
    // rest of its wording is left open.
    EXPECT_TRUE(call(a, "change", Json{{"action", "trash"}, {"ids", 5}})["err"]
                    .get<std::string>()
                    .starts_with("invalid args `ids`"));

    // The answer carries the view's own record, key for key.
    EXPECT_EQ(call(a, "folder", Json{{"id", id_text(docs)}})["ok"].dump(),
              session->folder_view(docs).value().to_json().dump());
    EXPECT_EQ(call(a, "folder")["ok"].dump(),
              session->folder_view(std::nullopt).value().to_json().dump());

    // Every change told the page that nothing is held.
    for (const auto& c : pending_counts(*a)) EXPECT_EQ(c, 0);
    // Keeps the loop above from passing on an empty list. Nine calls before this point answered
    // with one change done.
    EXPECT_GE(pending_counts(*a).size(), 8u);

    auto b = second_computer();
    EXPECT_EQ(names(call(b, "folder")["ok"]), (std::vector<std::string>{"Docs", "docs (2)"}));
    EXPECT_EQ(names(call(b, "folder", Json{{"id", id_text(docs)}})["ok"]),
              std::vector<std::string>{"b.txt"});
    EXPECT_TRUE(call(b, "trash_list")["ok"].empty());
}

TEST_F(ItemCommands, ChangesAreHeldWhileTheServerCannotBeReachedAndSentLater) {
    const Id file = upload("a.txt", root);
    const Id docs = new_folder("Docs");
    // The set-up calls told the page that nothing was held. Without this, counts[0] below would be
    // one of their zeros instead of the 1 from the held move.
    a->clear();
    go_offline();
    auto moved = call(a, "move_items", Json{{"ids", {id_text(file)}}, {"target", id_text(docs)}});
    EXPECT_EQ(moved["ok"].dump(), R"({"done":0,"queued":1,"dropped":[],"renamed":[]})");
    auto made = call(a, "create_folder", Json{{"name", "Later"}});
    EXPECT_EQ(made["ok"].dump(), R"({"done":0,"queued":1,"dropped":[],"renamed":[]})");
    auto renamed = call(a, "rename", Json{{"id", id_text(file)}, {"name", "b.txt"}});
    EXPECT_EQ(renamed["ok"]["queued"], 1);
    // The first answer's count comes before any later send could run.
    const auto counts = pending_counts(*a);
    ASSERT_GE(counts.size(), 3u);
    EXPECT_EQ(counts[0], 1);
    // One entry for each of the three calls: the rename of the file is held as a change of its own
    // and not folded into its held move.
    EXPECT_EQ(session->pending_count(), 3u);
    // The page shows the held changes at once.
    EXPECT_EQ(names(call(a, "folder", Json{{"id", id_text(docs)}})["ok"]),
              std::vector<std::string>{"b.txt"});
    // "Later" exists only in the queue at this point, yet it is listed beside the folder the
    // server knows, and a.txt has already left the root.
    EXPECT_EQ(names(call(a, "folder")["ok"]), (std::vector<std::string>{"Docs", "Later"}));
    EXPECT_EQ(call(a, "folder")["ok"].dump(),
              session->folder_view(std::nullopt).value().to_json().dump());
    // Nothing is deleted for good while changes wait.
    EXPECT_EQ(call(a, "change", Json{{"action", "delete"}, {"ids", {id_text(docs)}}})["err"],
              text_of("changes.offline_delete"));

    // The later send goes out once the server answers again.
    go_online();
    // Nothing in the test asks for the send. The wait ends when the session reports an empty queue
    // by itself, so an early read of pending_count would race with it.
    ASSERT_TRUE(a->wait_for([](const RecordingPage::Event& e) {
        return e.name == "pending" && e.payload["count"] == 0;
    }));
    EXPECT_EQ(session->pending_count(), 0u);

    auto b = second_computer();
    EXPECT_EQ(names(call(b, "folder")["ok"]), (std::vector<std::string>{"Docs", "Later"}));
    EXPECT_EQ(names(call(b, "folder", Json{{"id", id_text(docs)}})["ok"]),
              std::vector<std::string>{"b.txt"});
}

TEST_F(ItemCommands, MoveRefusalsChangeNothing) {
    const Id outer = new_folder("Outer");
    const Id inner = new_folder("Inner", outer);
    const Id file = upload("a.txt", root);
    (void)requests();

    // An empty batch is answered with an empty report, even though no target is given.
    EXPECT_EQ(call(a, "move_items", Json{{"ids", Json::array()}})["ok"].dump(),
              R"({"done":0,"queued":0,"dropped":[],"renamed":[]})");
    struct Row {
        const char* what;
        Json args;
        std::string_view key;
    };
    // In the second and fourth rows a file that could be moved stands first and the bad id after
    // it. The whole batch must be checked before anything is sent, or a.txt would already have
    // moved when the refusal comes.
    const Row rows[] = {
        {"into itself", Json{{"ids", {id_text(outer)}}, {"target", id_text(outer)}},
         "changes.cycle"},
        {"into its own child",
         Json{{"ids", {id_text(file), id_text(outer)}}, {"target", id_text(inner)}},
         "changes.cycle"},
        {"the drive root", Json{{"ids", {id_text(root)}}, {"target", id_text(inner)}},
         "changes.root"},
        {"one bad id", Json{{"ids", {id_text(file), "nope"}}, {"target", id_text(inner)}},
         "common.bad_item"},
        {"an unknown target",
         Json{{"ids", {id_text(file)}}, {"target", id_text(core::tree::new_id().value())}},
         "changes.not_found"},
        {"a file as target", Json{{"ids", {id_text(outer)}}, {"target", id_text(file)}},
         "changes.not_found"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(call(a, "move_items", row.args)["err"], text_of(row.key)) << row.what;
    }
    // Taken once and kept, since a second requests() call would hand over only what came after the
    // first. It covers the rows together.
    const auto seen = requests();
    EXPECT_EQ(count_of(seen, "/move") + count_of(seen, "PATCH"), 0u);
    EXPECT_EQ(names(call(a, "folder", Json{{"id", id_text(inner)}})["ok"]),
              std::vector<std::string>{});
}

TEST_F(ItemCommands, SameNamesAreNumberedAndRenamedInTheirOldFoldersFirst) {
    // Docs already holds an "a.txt", so both incoming files need a new name. X also holds an "a
    // (2).txt", which rules out a number that Docs alone would allow.
    const Id docs = new_folder("Docs");
    const Id x = new_folder("X");
    const Id y = new_folder("Y");
    upload("a.txt", docs);
    const Id from_x = upload("a.txt", x);
    // The first free number is taken in the folder the item leaves.
    upload("a (2).txt", x);
    const Id from_y = upload("a.txt", y);
    (void)requests();

    // For the file from X, "a.txt" is taken in Docs, "a (2).txt" is free there but taken in X, and
    // "a (3).txt" is free in both.
    auto moved = call(a, "move_items",
                      Json{{"ids", {id_text(from_x), id_text(from_y)}}, {"target", id_text(docs)}});
    EXPECT_EQ(moved["ok"].dump(),
              R"({"done":2,"queued":0,"dropped":[],"renamed":[)"
              R"({"from":"a.txt","to":"a (3).txt"},{"from":"a.txt","to":"a (4).txt"}]})");
    std::vector<std::string> changes;
    for (const auto& r : requests())
        if (r.starts_with("PATCH") || r.ends_with("/move")) changes.push_back(r);
    const std::string node = "/v1/nodes/";
    // Order matters as well as content: each item is renamed while still in its old folder and
    // moved next, before the following item is touched. That is why the new name has to be free in
    // the old folder too.
    EXPECT_EQ(changes, (std::vector<std::string>{
                           "PATCH " + node + id_text(from_x),
                           "POST " + node + id_text(from_x) + "/move",
                           "PATCH " + node + id_text(from_y),
                           "POST " + node + id_text(from_y) + "/move",
                       }));
    EXPECT_EQ(names(call(a, "folder", Json{{"id", id_text(docs)}})["ok"]),
              (std::vector<std::string>{"a (3).txt", "a (4).txt", "a.txt"}));
}

TEST_F(ItemCommands, AnErrorMidBatchAnswersWhatWasDone) {
    const Id docs = new_folder("Docs");
    // This file makes the q.txt of the batch take another name before its move, so the fault hits
    // an item that is already half changed.
    upload("q.txt", docs);
    const Id p = upload("p.txt", root);
    const Id q = upload("q.txt", root);
    const Id r = upload("r.txt", root);
    // q takes a free name first, then its move fails for good.
    test_switch("/test/faults", Json{{"path", "/v1/nodes/" + id_text(q) + "/move"},
                                     {"status", 500},
                                     {"error", "internal"},
                                     {"count", 3}});
    (void)requests();
    auto moved =
        call(a, "move_items",
             Json{{"ids", {id_text(p), id_text(q), id_text(r)}}, {"target", id_text(docs)}});
    // An error after the batch has begun is still answered with a report, so the page learns what
    // was done; an error answer would hide the move of p.
    ASSERT_TRUE(moved.contains("ok")) << moved.dump();
    const Json report = moved["ok"];
    EXPECT_EQ(report["done"], 1);
    EXPECT_EQ(report["queued"], 0);
    // The rename of q reached the server before its move failed, so it is reported although the
    // move was dropped. The extra parentheses keep the commas inside the braces from splitting the
    // macro's arguments.
    EXPECT_EQ(report["renamed"], (Json::array({Json{{"from", "q.txt"}, {"to", "q (2).txt"}}})));
    ASSERT_EQ(report["dropped"].size(), 2u);
    EXPECT_EQ(report["dropped"][0]["kind"], "move");
    // A dropped entry carries the name the item had when the command was called, not the "q
    // (2).txt" it has by now.
    EXPECT_EQ(report["dropped"][0]["name"], "q.txt");
    EXPECT_EQ(report["dropped"][1]["name"], "r.txt");
    EXPECT_FALSE(report["dropped"][0]["reason"].get<std::string>().empty());
    // r was not tried. It is dropped for the error that ended the batch and so shares q's reason.
    EXPECT_EQ(report["dropped"][1]["reason"], report["dropped"][0]["reason"]);
    // The untried item was not touched.
    EXPECT_EQ(count_of(requests(), id_text(r)), 0u);
    EXPECT_EQ(names(call(a, "folder")["ok"]),
              (std::vector<std::string>{"Docs", "q (2).txt", "r.txt"}));
}

TEST_F(ItemCommands, CollectedDropsWaitForAReportThatIsAnswered) {
    const Id folder = new_folder("F");
    const ridez_desktop::changes::DroppedChange lost{ridez_desktop::changes::ChangeKind::Rename,
                                                     "old.txt", "gone"};
    // Puts a drop straight into the session's list, as if left by an earlier send. The lock ends
    // with the lambda, so it is free again before a command needs the list.
    const auto collect = [&] {
        auto list = session->dropped_changes().lock();
        ASSERT_TRUE(list);
        (**list).push_back(lost);
    };
    struct Row {
        const char* cmd;
        Json args;
    };
    // Both commands fail as a whole, one on a folder moved into itself and the other on an id that
    // does not exist, so neither has a report to carry the drop.
    const Row failing[] = {
        {"move_items", Json{{"ids", {id_text(folder)}}, {"target", id_text(folder)}}},
        {"change", Json{{"action", "trash"}, {"ids", {id_text(core::tree::new_id().value())}}}},
    };
    for (const auto& row : failing) {
        SCOPED_TRACE(row.cmd);
        collect();
        EXPECT_TRUE(call(a, row.cmd, row.args).contains("err"));
        // The next answered report carries it, after the command's own entries.
        auto next = call(a, "move_items", Json{{"ids", Json::array()}});
        EXPECT_EQ(next["ok"]["dropped"], Json::array({lost.to_json()}));
        // A report takes the drops out of the list, so the page hears of each one once.
        EXPECT_TRUE(call(a, "move_items", Json{{"ids", Json::array()}})["ok"]["dropped"].empty());
    }
}

TEST_F(ItemCommands, EmptyTrashNeedsTheStepUpAndGoesOnPastOneRefusal) {
    std::vector<Id> items;
    for (const char* name : {"t1.txt", "t2.txt", "t3.txt"}) items.push_back(upload(name, root));
    const Id kept = upload("kept.txt", root);
    // Same order as `items`: texts[1] is t2.txt, the item the faults below are aimed at.
    std::vector<std::string> texts;
    for (const auto& id : items) texts.push_back(id_text(id));
    ASSERT_TRUE(call(a, "change", Json{{"action", "trash"}, {"ids", texts}}).contains("ok"));
    texts.push_back(id_text(kept));  // not in the trash: skipped
    a->clear();

    // The ids are checked before the token: with no step-up done yet, the bad id is what gets
    // reported.
    EXPECT_EQ(call(a, "empty_trash", Json{{"ids", {id_text(kept), "bad"}}})["err"],
              text_of("common.bad_item"));
    (void)requests();
    // The bare code, not a translated text like the other refusals.
    EXPECT_EQ(call(a, "empty_trash", Json{{"ids", texts}})["err"], "step_up_required");
    // Without a token no delete leaves this computer.
    EXPECT_EQ(count_of(requests(), "DELETE"), 0u);
    EXPECT_EQ(call(a, "trash_list")["ok"].size(), 3u);

    ASSERT_TRUE(commands::step_up(*a->shell(), secret(password)));
    // This command answers with the number of items deleted, not with a report. The one step-up
    // above serves the remaining calls of the test.
    EXPECT_EQ(call(a, "empty_trash", Json{{"ids", Json::array()}})["ok"], 0);
    // The second item fails on the server; the others still go.
    test_switch("/test/faults", Json{{"path", "/v1/nodes/" + texts[1]},
                                     {"status", 500},
                                     {"error", "internal"},
                                     {"count", 3}});
    // One failure turns the whole answer into an error, even though t1.txt and t3.txt are deleted.
    // What really went has to be read from the trash list.
    const Json failed = call(a, "empty_trash", Json{{"ids", texts}});
    ASSERT_TRUE(failed.contains("err")) << failed.dump();
    EXPECT_FALSE(failed["err"].get<std::string>().empty());
    const Json left = call(a, "trash_list")["ok"];
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]["id"], texts[1]);

    // Gone on the server already: not counted and no failure.
    test_switch("/test/faults",
                Json{{"path", "/v1/nodes/" + texts[1]}, {"status", 404}, {"error", "not_found"}});
    // The same ids can be passed again: t1.txt and t3.txt have left the trash and are skipped like
    // kept.txt, so only t2.txt is sent. The server answers that it is not found, which gives 0 and
    // no error.
    const Json gone = call(a, "empty_trash", Json{{"ids", texts}});
    ASSERT_TRUE(gone.contains("ok")) << gone.dump();
    EXPECT_EQ(gone["ok"], 0);
    EXPECT_TRUE(call(a, "empty_trash", Json{{"ids", texts}}).contains("ok"));
    EXPECT_TRUE(call(a, "trash_list")["ok"].empty());
    // The command tells the page nothing of held changes.
    EXPECT_TRUE(pending_counts(*a).empty());
}

}  // namespace
}  // namespace shell_test::items_test_unit
