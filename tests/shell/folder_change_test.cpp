// The commands that add, remove and release sync folders and answer held
// deletions, through the dispatcher against the loopback test server: the
// pairs they make, the refusals that come before anything is made, and the
// pairs' watch loops carrying files both ways.
#include <stdlib.h>

#include <future>
#include <regex>
#include <thread>

#include "b64/b64.hpp"
#include "i18n/i18n.hpp"
#include "index/index.hpp"
#include "main/dispatch.hpp"
#include "shell/folder/add.hpp"
#include "shell/folder/registry.hpp"
#include "shell/page_fixture.hpp"
#include "syncfolder/engine.hpp"
#include "syncfolder/pairs.hpp"
#include "syncfolder/store.hpp"
#include "upload/engine.hpp"
#include "upload/resumable.hpp"

namespace shell_test::folder_change_test_unit {
namespace {

namespace fs = std::filesystem;
namespace main = kovra_ridez::main;
namespace folder = kovra_ridez::shell::folder;
namespace sf = ridez_desktop::syncfolder;
using core::Id;

// Looks the key up on each call, so the text follows the language set at that moment. The refusal
// checks compare with this lookup instead of a copied sentence, so rewording a message does not
// break them.
std::string text_of(std::string_view key) {
    return std::string(i18n::t(key));
}

// Calls the word readers directly, with no page or server. Matching is exact: a capital letter or
// a leading space is enough for a refusal, and the empty string is refused too.
TEST(FolderChangeArguments, OnlyTheExactWordsCount) {
    const Id some = core::tree::new_id().value();
    struct Row {
        const char* text;
        int kind;  // 0 default, 1 whole, 2 an id, -1 refused
    };
    // Encoding a fresh id and reading it back proves the round trip. The string needs its own
    // variable because the third row keeps only a pointer into it, which must stay valid through
    // the loop.
    const std::string id_text = b64::encode(some);
    const Row rows[] = {{"default", 0}, {"whole", 1}, {id_text.c_str(), 2}, {"Default", -1},
                        {"WHOLE", -1},  {"", -1},     {"root", -1},         {" whole", -1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        auto got = folder::read_target(row.text);
        // Refused rows stop here, since the checks further down dereference the result and may
        // only run when it holds a target.
        if (row.kind < 0) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), text_of("sync.bad_folder"));
            continue;
        }
        ASSERT_TRUE(got);
        // The kind numbers mirror the order of the alternatives in the returned variant: "whole"
        // must come back with index 1, and an encoded id with index 2. Reordering the variant
        // means renumbering the rows.
        EXPECT_EQ(static_cast<int>(got->index()), row.kind);
        if (row.kind == 2) {
            EXPECT_EQ(std::get<Id>(*got), some);
        }
    }

    EXPECT_EQ(folder::read_side("local"), sf::guard::Side::local);
    EXPECT_EQ(folder::read_side("ridez"), sf::guard::Side::ridez);
    EXPECT_EQ(folder::read_choice("delete"), sf::guard::Answer::Delete);
    EXPECT_EQ(folder::read_choice("restore"), sf::guard::Answer::Restore);
    EXPECT_EQ(folder::read_choice("later"), sf::guard::Answer::Later);
    for (const char* bad : {"Local", "RIDEZ", "both", ""})
        EXPECT_EQ(folder::read_side(bad).error(), text_of("common.bad_choice")) << bad;
    // "both" is no answer to a held deletion, although folder_sync_resolve accepts that same word
    // for a conflict.
    for (const char* bad : {"Delete", "keep", "both", ""})
        EXPECT_EQ(folder::read_choice(bad).error(), text_of("common.bad_choice")) << bad;
}

// Keeps the state of one upload in a pair's journal and stops the upload
// once the server has opened it, as a stopped pass leaves it.
class HaltingJournal final : public upload::UploadJournal {
  public:
    // Takes a share in the engine, so the engine lives at least as long as this journal. A test
    // that waits for the engine to go must let the journal go first.
    HaltingJournal(std::shared_ptr<sf::SyncFolder> engine, std::string key)
        : engine_(std::move(engine)), key_(std::move(key)) {}
    // The state is written to the store before the stop is requested, so by the time the upload
    // notices the stop, its record is already there. A save that carries no upload id yet is
    // stored as well but lets the upload run on.
    void save(const upload::Resumable& state) override {
        (void)engine_->with_store([&](sf::SyncStore& s) { return s.upload_saved(key_, state); });
        if (state.upload) stop_.request_stop();
    }
    // Progress is dropped, so the journal entry holds just what the last save wrote.
    void progress(const Id&, core::ByteView) override {}
    // Nothing is removed here, so the entry stays in the store after the upload call returns. The
    // removal test depends on finding it there.
    void closed(const Id&) override {}
    // The token shares its state with stop_, so a stop requested inside save() reaches the upload
    // that was handed this token.
    std::stop_token token() const { return stop_.get_token(); }

  private:
    std::shared_ptr<sf::SyncFolder> engine_;
    std::string key_;
    std::stop_source stop_;
};

// Holds one computer, its temporary home folder and the signed-in session. Commands go through the
// real command table, while the helpers look at the shell's shared slots and the drive index
// directly, so a test can compare the answer with what actually happened.
class FolderChange : public ShellTest {
  protected:
    // The home folder is set before any page exists, because the tests start their pages in their
    // own bodies. A fatal failure in here makes GoogleTest skip the test body, so no test runs
    // without a home folder.
    void SetUp() override {
        ShellTest::SetUp();
        ASSERT_FALSE(home.path.empty());
        home_of_pages = home.path;
        i18n::set(i18n::Lang::English);
    }
    // GoogleTest destroys the fixture object only after this returns, so the home folder is still
    // on disk while the base class shuts things down.
    void TearDown() override {
        // The watch loops end before their folders go.
        ShellTest::TearDown();
    }

    // The command as the page calls it: {"ok": ...} or {"err": ...}.
    Json call(const std::shared_ptr<RecordingPage>& page, const std::string& cmd,
              Json args = Json::object()) {
        return page_answer(table, page, cmd, std::move(args));
    }

    // Starts a page, signs it up and leaves its session in the fixture. A function that returns a
    // value cannot use ASSERT macros, so a missing session is only recorded here, and each caller
    // asserts on the session before using it.
    std::shared_ptr<RecordingPage> ready_page() {
        auto page = start(computer);
        sign_up_ready(page);
        session = session_of(*page->shell());
        EXPECT_TRUE(session && session->sync());
        return page;
    }

    // Writes the slot directly, without the dialog or the checks of folder_sync_choose. The lock
    // is let go on return, before a command wants it. The ASSERT leaves only this helper, which is
    // why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void pick(const std::shared_ptr<RecordingPage>& page, const fs::path& local) {
        auto held = page->shell()->folders->picked.lock();
        ASSERT_TRUE(held);
        **held = local;
    }
    // Gives nullopt both for an empty slot and for one whose lock can no longer be taken, so this
    // alone does not tell the two apart.
    std::optional<fs::path> picked(const std::shared_ptr<RecordingPage>& page) {
        auto held = page->shell()->folders->picked.lock();
        return held ? **held : std::nullopt;
    }

    // Lists the ids in runner order, which the tests compare with the order in which pairs were
    // added. An unusable lock or a registry not yet set up gives an empty list.
    std::vector<std::string> runner_ids(const std::shared_ptr<RecordingPage>& page) {
        std::vector<std::string> out;
        auto held = page->shell()->folders->folders.lock();
        if (held && **held)
            for (const auto& r : (**held)->runners) out.push_back(r.folder->id());
        return out;
    }

    // Finds a pair by id instead of by position, and gives a null value when the view has no such
    // pair.
    static Json pair_in(const Json& view, const std::string& id) {
        for (const auto& p : view["pairs"])
            if (p["id"] == id) return p;
        return Json();
    }

    // The live child of `parent` named `name` once the drive has it, read
    // again from the server every 100 ms; bounded only to end a broken test.
    std::optional<Id> drive_child(const Id& parent, const std::string& name, bool folder) {
        // 600 rounds with a 100 ms sleep make at least a minute before giving up. A failed sync is
        // not reported, since the next round simply tries again.
        for (int i = 0; i < 600; ++i) {
            (void)session->sync();
            auto found = session->with_index([&](index::Index& index) -> std::optional<Id> {
                // The folder flag and the trashed flag count as much as the name: a trashed file,
                // or a folder with the wanted file's name, is passed over.
                for (const auto& c : index.children(parent))
                    if (c.folder == folder && !c.trashed && c.metadata.name == name) return c.id;
                return std::nullopt;
            });
            // There are two layers to open: the outer one says whether the index could be read,
            // the inner one whether a child matched. Either being empty leads to another round.
            if (found && *found) return *found;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return std::nullopt;
    }

    // Declared first and therefore destroyed last of these members, so the folder outlasts the
    // computer and the session.
    TempDir home;  // the pages' home folder
    Computer computer;
    // Empty until ready_page() fills it.
    std::shared_ptr<session::RidezSession> session;
    const main::Commands table = main::command_table();
};

// Covers two refusals in their order: before sign-up even a valid target is answered with the
// sign-in message, and after it the bad words get their own error. The end of the test checks that
// no folder and no pair came of any of these calls.
TEST_F(FolderChange, AddRefusesWordsThatAreNotExactlyTheKeywords) {
    auto page = start(computer);
    EXPECT_EQ(call(page, "folder_sync_add", Json{{"target", "default"}})["err"],
              text_of("common.sign_in_first"));
    ASSERT_NO_FATAL_FAILURE(sign_up_ready(page));
    for (const char* word : {"Default", "WHOLE", "", "everything"}) {
        SCOPED_TRACE(word);
        EXPECT_EQ(call(page, "folder_sync_add", Json{{"target", word}})["err"],
                  text_of("sync.bad_folder"));
    }
    // A flag of another type is the shell's argument error, before anything.
    EXPECT_TRUE(
        call(page, "folder_sync_add", Json{{"target", "default"}, {"ask", "yes"}}).contains("err"));
    EXPECT_FALSE(fs::exists(home.path / "kovra Ridez"));
    // Read straight from the shell, so the check does not depend on another command's answer.
    auto view = folder::current(*page, *page->shell());
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->pairs.empty());
}

// Builds three pairs in a row on one page. Each later step relies on the earlier ones: the view
// lists pairs in the order they were added, so the new pair is expected at index 0, then 1, then
// 2.
TEST_F(FolderChange, AddMakesPairsOnTheDefaultFolderTheWholeDriveAndAFolderId) {
    auto page = ready_page();
    ASSERT_TRUE(session);
    const Id root = session->ridez_root().value();

    // A folder was picked, but the suggested one is asked for: it is taken
    // and the picked one forgotten.
    ASSERT_NO_FATAL_FAILURE(pick(page, home.path / "Picked"));
    auto first = call(page, "folder_sync_add", Json{{"target", "default"}, {"useSuggested", true}});
    ASSERT_TRUE(first.contains("ok")) << first.dump();
    const Json view = first["ok"];
    ASSERT_EQ(view["pairs"].size(), 1u);
    const Json suggested = view["pairs"][0];
    const std::string id = suggested["id"];
    // regex_match must cover the whole string, so an id is exactly eight lowercase hex digits. The
    // same id goes into the name of the state file checked below.
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}"))) << id;
    EXPECT_EQ(suggested["local"], "~/kovra Ridez");
    const std::string computer_name = view["computer"];
    EXPECT_EQ(suggested["ridezPath"], computer_name + "/kovra Ridez");
    EXPECT_EQ(suggested["ask"], false);
    EXPECT_EQ(suggested["releaseLocal"], false);
    // Once a pair sits on the suggested folder, the view has no suggestion left to offer.
    EXPECT_TRUE(view["suggested"].is_null());
    EXPECT_FALSE(picked(page));
    EXPECT_TRUE(fs::is_directory(home.path / "kovra Ridez"));
    EXPECT_FALSE(fs::exists(home.path / "Picked"));
    auto pairs = folder::pairs(*page->shell());
    ASSERT_TRUE(pairs);
    EXPECT_TRUE(fs::is_regular_file((*pairs)->folder() / ("sync-" + id + ".qel")));
    EXPECT_EQ(runner_ids(page), std::vector<std::string>{id});

    // The drive folder "<computer>/kovra Ridez" is what a second computer sees.
    const auto computer_folder = drive_child(root, computer_name, true);
    ASSERT_TRUE(computer_folder);
    // The view's id is compared with the one found by walking the drive by name, which ties the
    // shown path to a real folder.
    EXPECT_EQ(suggested["ridez"],
              b64::encode(drive_child(*computer_folder, "kovra Ridez", true).value()));

    // A picked folder on a drive folder given by its id.
    const Id music = session->create_folder(*computer_folder, "Songs").value();
    ASSERT_NO_FATAL_FAILURE(pick(page, home.path / "Music"));
    auto second = call(page, "folder_sync_add", Json{{"target", b64::encode(music)}});
    ASSERT_TRUE(second.contains("ok")) << second.dump();
    ASSERT_EQ(second["ok"]["pairs"].size(), 2u);
    const Json by_id = second["ok"]["pairs"][1];
    EXPECT_EQ(by_id["local"], "~/Music");
    EXPECT_EQ(by_id["ridez"], b64::encode(music));
    EXPECT_EQ(by_id["ridezPath"], computer_name + "/Songs");
    EXPECT_FALSE(picked(page));

    // With nothing picked the suggested folder would be taken again: refused.
    EXPECT_EQ(call(page, "folder_sync_add", Json{{"target", "whole"}})["err"],
              text_of("sync.already"));

    // The whole drive beside the pairs in the computer folder.
    ASSERT_NO_FATAL_FAILURE(pick(page, home.path / "All"));
    auto third = call(page, "folder_sync_add", Json{{"target", "whole"}, {"ask", true}});
    ASSERT_TRUE(third.contains("ok")) << third.dump();
    const Json whole = third["ok"]["pairs"][2];
    // A pair on the whole drive has no drive folder of its own, so both the id and the path are
    // null instead of naming the root.
    EXPECT_TRUE(whole["ridez"].is_null());
    EXPECT_TRUE(whole["ridezPath"].is_null());
    EXPECT_EQ(whole["ask"], true);
    EXPECT_EQ(runner_ids(page), (std::vector<std::string>{id, by_id["id"], whole["id"]}));
}

TEST_F(FolderChange, ABrokenPickedFolderSlotNeverHidesTheNewPair) {
    auto page = ready_page();
    ASSERT_TRUE(session);
    try {
        // The guard is destroyed while the exception unwinds, and that marks the slot as poisoned.
        // From then on a lock attempt fails, which is the state the rest of the test needs.
        auto held = page->shell()->folders->picked.lock();
        throw std::runtime_error("a task fails while it holds the slot");
    } catch (const std::runtime_error&) {
    }
    // Reading the slot is the command's first need: refused, nothing made.
    EXPECT_EQ(call(page, "folder_sync_add", Json{{"target", "default"}})["err"],
              folder::poisoned_text);
    EXPECT_FALSE(fs::exists(home.path / "kovra Ridez"));

    // The suggested folder needs no reading; the slot cannot be emptied
    // afterwards, yet the pair is answered and its loop runs.
    auto added = call(page, "folder_sync_add", Json{{"target", "default"}, {"useSuggested", true}});
    ASSERT_TRUE(added.contains("ok")) << added.dump();
    ASSERT_EQ(added["ok"]["pairs"].size(), 1u);
    const std::string id = added["ok"]["pairs"][0]["id"];
    EXPECT_EQ(runner_ids(page), std::vector<std::string>{id});
    // The drive id comes from the command's own answer, so the upload check below looks in the
    // very folder the new pair was given.
    const Id there = b64::id(added["ok"]["pairs"][0]["ridez"].get<std::string>()).value();
    write_file(home.path / "kovra Ridez" / "note.txt", content(200, 1));
    EXPECT_TRUE(drive_child(there, "note.txt", false));
}

TEST_F(FolderChange, TheFiftyFirstPairIsRefusedBeforeAnythingIsMade) {
    auto page = ready_page();
    ASSERT_TRUE(session);
    auto pairs = folder::pairs(*page->shell());
    ASSERT_TRUE(pairs);
    const auto places = folder::places(*page, *page->shell());
    // The pairs F0 to F49 are added through the pair list itself, not by fifty commands, so only
    // the fifty-first goes through the dispatcher. The error text after the assertion is evaluated
    // only when the assertion fails, so reading it there is fine for a good result.
    for (int i = 0; i < 50; ++i) {
        auto made =
            (*pairs)->add_with_release(home.path / ("F" + std::to_string(i)),
                                       sf::pairs::DefaultTarget{}, std::nullopt, false, places);
        ASSERT_TRUE(made) << i << ": " << made.error();
    }
    // Keeps the whole list and not just its size, so a pair that was swapped or moved would show
    // up as well.
    const auto list_before = (*pairs)->ids();
    (void)requests();

    ASSERT_NO_FATAL_FAILURE(pick(page, home.path / "One more"));
    EXPECT_EQ(call(page, "folder_sync_add", Json{{"target", "default"}})["err"],
              text_of("sync.too_many_pairs"));
    EXPECT_FALSE(fs::exists(home.path / "One more"));
    EXPECT_EQ((*pairs)->ids(), list_before);
    // The fifty pairs' loops may read the change feed meanwhile; nothing is written.
    for (const auto& r : requests()) EXPECT_TRUE(r.starts_with("GET ")) << r;
    // Still picked for a try once a pair is gone.
    EXPECT_EQ(picked(page), home.path / "One more");
}

// Follows one pair through a full round: 25 files go up, five local deletions are held, every
// wrong answer is turned away, and the right one brings the files back.
TEST_F(FolderChange, ANewPairsLoopCarriesAFileUpAndAHeldBatchIsAnswered) {
    auto page = ready_page();
    ASSERT_TRUE(session);
    auto added = call(page, "folder_sync_add", Json{{"target", "default"}});
    ASSERT_TRUE(added.contains("ok")) << added.dump();
    const std::string id = added["ok"]["pairs"][0]["id"];
    const Id there = b64::id(added["ok"]["pairs"][0]["ridez"].get<std::string>()).value();
    const fs::path local = home.path / "kovra Ridez";

    // Files put into the folder reach the drive through the pair's runner.
    for (int i = 0; i < 25; ++i)
        write_file(local / ("f" + std::to_string(i) + ".txt"), content(100 + i, i));
    for (int i = 0; i < 25; ++i)
        ASSERT_TRUE(drive_child(there, "f" + std::to_string(i) + ".txt", false)) << i;
    auto engine = folder::engine(*page->shell(), id);
    ASSERT_TRUE(engine);
    // A file visible in the drive and a file recorded by the pair are two separate events, so the
    // store is awaited too before anything is deleted. A failed read counts as 0 records and is
    // tried again.
    ASSERT_TRUE(eventually([&] {
        return (*engine)
                   ->with_store([](sf::SyncStore& s) { return s.records().size(); })
                   .value_or(0) >= 25;
    }));

    // Five deleted here at once is too many: held on the drive's side.
    for (int i = 0; i < 5; ++i) fs::remove(local / ("f" + std::to_string(i) + ".txt"));
    folder::wake(*page);
    Json held;
    ASSERT_TRUE(eventually([&] {
        const auto status = (*engine)->status().to_json();
        // The held entry is copied only once there is one, so after the wait the variable holds
        // the batch whose id the decisions below need.
        if (status["held"].empty()) return false;
        held = status["held"][0];
        return true;
    }));
    EXPECT_EQ(held["side"], "ridez");
    EXPECT_EQ(held["count"], 5);

    const auto decide = [&](const std::string& side, const std::string& token,
                            const std::string& choice) {
        return call(page, "folder_sync_decide",
                    Json{{"id", id}, {"side", side}, {"held", token}, {"choice", choice}});
    };
    // The first two calls fail on spelling alone. The next two are well formed but match no held
    // batch: one has the right token on the wrong side, the other an unknown token. None of them
    // uses the batch up, as the same token still works afterwards.
    EXPECT_EQ(decide("Ridez", held["id"], "restore")["err"], text_of("common.bad_choice"));
    EXPECT_EQ(decide("ridez", held["id"], "Restore")["err"], text_of("common.bad_choice"));
    EXPECT_EQ(decide("local", held["id"], "restore")["err"], text_of("sync.held_changed"));
    EXPECT_EQ(decide("ridez", "0000000000000000", "restore")["err"], text_of("sync.held_changed"));

    // "later" keeps it held, marked.
    auto later = decide("ridez", held["id"], "later");
    ASSERT_TRUE(later.contains("ok")) << later.dump();
    EXPECT_EQ(pair_in(later["ok"], id)["status"]["held"][0]["later"], true);

    // Restored: the drive copies come down again and nothing went from the drive.
    auto restored = decide("ridez", held["id"], "restore");
    // The token used for "later" is still valid here, so postponing a batch does not give it a new
    // id.
    ASSERT_TRUE(restored.contains("ok")) << restored.dump();
    EXPECT_TRUE(pair_in(restored["ok"], id)["status"]["held"].empty());
    ASSERT_TRUE(eventually([&] {
        for (int i = 0; i < 5; ++i)
            if (!fs::exists(local / ("f" + std::to_string(i) + ".txt"))) return false;
        return true;
    }));
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(drive_child(there, "f" + std::to_string(i) + ".txt", false));
}

// Release is tried at adding and on existing pairs, and is accepted only where the view says
// canRelease. It is a setting of each pair, so switching one on must leave the other as it was.
TEST_F(FolderChange, ReleaseGoesOnOnlyForTheSuggestedFolderAndOffAgain) {
    auto page = ready_page();
    ASSERT_TRUE(session);
    auto first = call(page, "folder_sync_add", Json{{"target", "default"}});
    ASSERT_TRUE(first.contains("ok")) << first.dump();
    const std::string suggested = first["ok"]["pairs"][0]["id"];
    EXPECT_EQ(first["ok"]["pairs"][0]["canRelease"], true);
    // Asked for at adding, release outside the suggested folder is refused
    // before the folder is made.
    ASSERT_NO_FATAL_FAILURE(pick(page, home.path / "Music"));
    EXPECT_EQ(
        call(page, "folder_sync_add", Json{{"target", "default"}, {"releaseLocal", true}})["err"],
        text_of("sync.release_folder"));
    EXPECT_FALSE(fs::exists(home.path / "Music"));
    // The refused call kept the picked folder, so the same pick serves again here without being
    // repeated, this time without asking for release.
    auto second = call(page, "folder_sync_add", Json{{"target", "default"}});
    ASSERT_TRUE(second.contains("ok")) << second.dump();
    const std::string music = second["ok"]["pairs"][1]["id"];
    EXPECT_EQ(second["ok"]["pairs"][1]["canRelease"], false);

    const auto release = [&](const std::string& id, bool on) {
        return call(page, "folder_sync_release", Json{{"id", id}, {"enabled", on}});
    };
    EXPECT_EQ(release(music, true)["err"], text_of("sync.release_folder"));
    // The id has the right form but belongs to no pair, so the refusal is about the missing pair
    // and not about the folder.
    EXPECT_EQ(release("0a0b0c0d", true)["err"], text_of("sync.pair_gone"));

    auto on = release(suggested, true);
    ASSERT_TRUE(on.contains("ok")) << on.dump();
    EXPECT_EQ(pair_in(on["ok"], suggested)["releaseLocal"], true);
    EXPECT_EQ(pair_in(on["ok"], music)["releaseLocal"], false);
    auto engine = folder::engine(*page->shell(), suggested);
    ASSERT_TRUE(engine);
    // Checks the engine as well as the view, since the engine is what carries out the release.
    EXPECT_TRUE((*engine)->pair()->release_local);
    // From now on a file put here goes up and its local copy is let go of.
    const Id there = b64::id(pair_in(on["ok"], suggested)["ridez"].get<std::string>()).value();
    const fs::path kept = home.path / "kovra Ridez" / "kept.txt";
    write_file(kept, content(400, 4));
    // The drive copy is looked for before the local file is expected to vanish, so the content is
    // known to have arrived by then.
    EXPECT_TRUE(drive_child(there, "kept.txt", false));
    EXPECT_TRUE(eventually([&] { return !fs::exists(kept); }));

    auto off = release(suggested, false);
    ASSERT_TRUE(off.contains("ok")) << off.dump();
    EXPECT_EQ(pair_in(off["ok"], suggested)["releaseLocal"], false);
    // This engine was fetched before the switch, so the change reached the running engine and did
    // not need a new one.
    EXPECT_FALSE((*engine)->pair()->release_local);
}

// Leaves one upload open at the server, removes its pair, and then checks each trace in turn: the
// runner, the request that cancels the upload, the state files, the engine itself and the user's
// own files.
TEST_F(FolderChange, RemoveCancelsOpenUploadsDeletesTheStateAndStopsTheLoop) {
    auto page = ready_page();
    ASSERT_TRUE(session);
    ASSERT_NO_FATAL_FAILURE(pick(page, home.path / "Music"));
    auto first = call(page, "folder_sync_add", Json{{"target", "default"}});
    ASSERT_TRUE(first.contains("ok")) << first.dump();
    // The first add used up the pick, so this one falls back to the suggested folder.
    auto second = call(page, "folder_sync_add", Json{{"target", "default"}});
    ASSERT_TRUE(second.contains("ok")) << second.dump();
    const std::string gone = first["ok"]["pairs"][0]["id"];
    const std::string kept = second["ok"]["pairs"][1]["id"];
    write_file(home.path / "Music" / "song.txt", content(300, 3));

    auto engine = folder::engine(*page->shell(), gone);
    ASSERT_TRUE(engine);
    // An upload the pair's journal keeps open at the server.
    ASSERT_TRUE((*engine)->set_paused(true));
    {
        // The journal holds a share of the engine, so it lives in its own block and is gone before
        // the wait for the engine to expire. The upload's result is ignored because the journal
        // stops it on purpose.
        HaltingJournal journal(*engine, "half.bin");
        upload::Options options;
        options.journal = &journal;
        (void)upload::upload_new(session, write_file(home.path / "half.bin", content(3000, 7)),
                                 session->ridez_root().value(), nullptr, options, journal.token());
    }
    const auto open = (*engine)->with_store([](sf::SyncStore& s) { return s.uploads(); }).value();
    ASSERT_EQ(open.size(), 1u);
    // The server's upload id must be present: without it there would be nothing to look for among
    // the later DELETE requests.
    ASSERT_TRUE(open[0].upload.upload);
    const std::string upload_id = *open[0].upload.upload;
    const fs::path state = folder::pairs(*page->shell()).value()->folder();
    ASSERT_TRUE(fs::exists(state / ("sync-" + gone + ".qel")));
    std::weak_ptr<sf::SyncFolder> watched = *engine;
    // Gives up the test's own share of the engine. With it kept, the weak pointer could never
    // expire and the last wait would fail however well the loop ended.
    engine->reset();
    (void)requests();

    auto removed = call(page, "folder_sync_remove", Json{{"id", gone}});
    ASSERT_TRUE(removed.contains("ok")) << removed.dump();
    ASSERT_EQ(removed["ok"]["pairs"].size(), 1u);
    EXPECT_EQ(removed["ok"]["pairs"][0]["id"], kept);
    EXPECT_EQ(runner_ids(page), std::vector<std::string>{kept});
    bool cancelled = false;
    // Looks for the method and the upload id anywhere in the logged request, so the check does not
    // depend on the exact path.
    for (const auto& r : requests())
        if (r.starts_with("DELETE ") && r.find(upload_id) != std::string::npos) cancelled = true;
    EXPECT_TRUE(cancelled) << "the open upload " << upload_id << " was not deleted";
    // Compares by prefix, so any other file named after the pair counts as left behind too, not
    // only the .qel file.
    for (const auto& f : fs::directory_iterator(state))
        EXPECT_FALSE(f.path().filename().string().starts_with("sync-" + gone)) << f.path();
    // The loop ended and let go of the engine.
    EXPECT_TRUE(eventually([&] { return watched.expired(); }));
    // The folders and their files stay.
    EXPECT_TRUE(fs::exists(home.path / "kovra Ridez"));
    EXPECT_TRUE(fs::exists(home.path / "Music" / "song.txt"));

    // A second removal is answered as an unknown pair, not as a success.
    EXPECT_EQ(call(page, "folder_sync_remove", Json{{"id", gone}})["err"],
              text_of("sync.pair_gone"));
}

}  // namespace
}  // namespace shell_test::folder_change_test_unit
