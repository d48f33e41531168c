// Writes the answers and events of the pre-window screens, taken from the real
// commands through the dispatcher against the loopback test server, as the
// records that the page's tests answer from: one file a record, its text as
// the bridge gets it. Runs when KOVRA_UI_RECORDS names the folder.
#include <cstdlib>
#include <fstream>
#include <future>
#include <set>

#include "albums/favorites.hpp"
#include "card.hpp"
#include "contacts.hpp"
#include "share.hpp"
#include "share/contacts.hpp"
#include "share/invite.hpp"
#include "shell/notices/click.hpp"
#include "b64/b64.hpp"
#include "backup/engine.hpp"
#include "backup/stand_in.hpp"
#include "changes/pending.hpp"
#include "family.hpp"
#include "family/families.hpp"
#include "family/owner.hpp"
#include "family/refresh.hpp"
#include "member_card.hpp"
#include "photos/albums.hpp"
#include "photos/mod.hpp"
#include "prim/base64.hpp"
#include "random.hpp"
#include "roots.hpp"
#include "share/cards.hpp"
#include "share/refresh.hpp"
#include "share_chain.hpp"
#include "desktop/support/scripted_transport.hpp"
#include "desktop/support/tree_world.hpp"
#include "devices.hpp"
#include "favorites/favorites.hpp"
#include "i18n/i18n.hpp"
#include "icloud/scan.hpp"
#include "index/index.hpp"
#include "keys.hpp"
#include "main/dispatch.hpp"
#include "manifest.hpp"
#include "notify/notifications.hpp"
#include "package/unpack.hpp"
#include "share/people.hpp"

#include "share/cards.hpp"

#include "prim/base64.hpp"
#include "shell/commands/signed_in.hpp"
#include "shell/backup.hpp"
#include "shell/commands/versions.hpp"
#include "shell/family_pages.hpp"

#include "share/cards.hpp"
#include "shell/desktop.hpp"
#include "shell/folder/registry.hpp"
#include "shell/page_fixture.hpp"
#include "shell/phase.hpp"
#include "shell/updates_fixture.hpp"
#include "syncfolder/engine.hpp"
#include "syncfolder/pairs.hpp"
#include "syncfolder/store.hpp"
#include "thumbhash.hpp"
#include "tree.hpp"
#include "upload/engine.hpp"
#include "upload/photo.hpp"
#include "versions/opened.hpp"

namespace shell_test::records_test_unit {
namespace {

namespace main = kovra_ridez::main;

// Downloads, versions and opening: a desktop that opens nothing and shows
// everything in place of the system's.
class QuietDesktop final : public kovra_ridez::shell::Desktop {
  public:
    // The app answer picks the path a command takes. With the default, Yes, a command answers
    // "opening" and then fails in open(); with No it answers "no_app" and does not get that far.
    explicit QuietDesktop(std::filesystem::path downloads,
                          osicon::DefaultApp app = osicon::DefaultApp::Yes)
        : downloads_(std::move(downloads)), app_(app) {}
    osicon::DefaultApp default_app(std::string_view) override { return app_; }
    // Fails for each path, so no program starts on the machine that runs the tests, and the page
    // gets the failed transfer and the fallback event that follow a refused opening.
    std::expected<void, osicon::IoError> open(const std::filesystem::path&) override {
        return std::unexpected(osicon::IoError{{}, "no app opened the file"});
    }
    // Accepts whatever path it is given. The error in the record "reveal.cannot_show" is therefore
    // the command's own refusal and not the desktop's.
    std::expected<void, std::string> reveal(const std::filesystem::path&) override { return {}; }
    std::optional<std::filesystem::path> downloads() override { return downloads_; }

  private:
    std::filesystem::path downloads_;
    osicon::DefaultApp app_;
};

// The fixture of the tests below. A test drives real commands through call(), which stores the
// answer's text and hands back the same text parsed, so an expectation checks what the record
// holds. Events are stored with write() as bare payloads, without the "ok" or "err" around a
// command's answer.
class Records : public ShellTest {
  protected:
    // GTEST_SKIP returns from here, so without the variable neither the base class's set-up nor a
    // test body runs. An empty value counts as unset.
    void SetUp() override {
        const char* dir = std::getenv("KOVRA_UI_RECORDS");
        if (dir == nullptr || *dir == '\0') GTEST_SKIP() << "KOVRA_UI_RECORDS names no folder";
        folder = dir;
        std::filesystem::create_directories(folder);
        // No record of an earlier run outlives a command that is gone; once
        // a run, so one block's records do not wipe another's.
        static bool cleared = false;
        // The flag lives as long as the process. The records of several tests stay together only
        // if those tests run in one process; a second process would clear the folder again. Files
        // with another extension are left alone.
        if (!cleared)
            for (const auto& f : std::filesystem::directory_iterator(folder))
                if (f.path().extension() == ".json") std::filesystem::remove(f.path());
        cleared = true;
        ShellTest::SetUp();
        // Messages in the records are in the language set here, so it is fixed before a test body
        // starts. A test that needs another language switches and switches back itself.
        i18n::set(i18n::Lang::English);
    }

    // Calls the command as the page does and keeps its answer as `record`.
    Json call(const std::shared_ptr<RecordingPage>& page, const std::string& cmd,
              const std::string& record, Json args = Json::object()) {
        // The answer passes through the envelope that wraps a result as "ok" or an error as "err".
        // That is why a refused command can be recorded and checked just like one that succeeds.
        const std::string text =
            std::string(main::envelope(page_call(table, page, cmd, std::move(args))));
        write(record, text);
        return Json::parse(text);
    }
    // Opening the stream truncates the file, so a later write under the same name replaces an
    // earlier one. Loops that write each matching event without a break thus leave the last one as
    // the record.
    void write(const std::string& record, const std::string& text) {
        std::ofstream(folder / (record + ".json"), std::ios::binary) << text;
    }

    std::filesystem::path folder;
    // Built anew for each test, as gtest makes a fixture object a test. The calls of one test
    // share it, so they go through the same command table.
    const main::Commands table = main::command_table();
};

// The program's command names: the fake core refuses any other.
TEST_F(Records, OfTheCommandTable) {
    const auto names = table.names();
    ASSERT_FALSE(names.empty());
    // A plain JSON array of names, not wrapped as an answer, because no command produced it.
    write("commands", Json(names).dump());
}

// One scenario in a fixed order: the second computer needs the account and the recovery words made
// on the first, and the later blocks need the second one to be "ready". An early failure therefore
// ends the test with ASSERT where later steps would have nothing to work on.
TEST_F(Records, OfThePreWindowScreens) {
    // Asked with no page at all, the language command still answers, which is what a window needs
    // before there is an account. English is set back because the messages recorded later depend
    // on it.
    i18n::set(i18n::Lang::Turkish);
    EXPECT_EQ(call(nullptr, "ui_language", "ui_language.tr")["ok"], "tr");
    i18n::set(i18n::Lang::English);
    EXPECT_EQ(call(nullptr, "ui_language", "ui_language.en")["ok"], "en");

    // The first computer signs up and confirms its words.
    Computer first;
    auto a = start(first);
    EXPECT_EQ(call(a, "stage", "stage.signed-out")["ok"]["stage"], "signed-out");
    // The refused attempt comes first and uses the same user name as the real one. Since the next
    // call succeeds, a refused registration does not take the name.
    EXPECT_TRUE(
        call(a, "register", "register.refused", Json{{"username", "alice"}, {"password", "short"}})
            .contains("err"));
    auto registered = call(a, "register", "register.first-device",
                           Json{{"username", "alice"}, {"password", password}});
    ASSERT_EQ(registered["ok"]["stage"], "first-device") << registered.dump();
    auto words = call(a, "recovery_words", "recovery_words")["ok"];
    ASSERT_EQ(words["words"].size(), 24u);
    std::vector<std::string> right;
    // Positions count from 1 and the list from 0. For position 5 the word is words[4]; without the
    // subtraction each answer would be the following word.
    for (const auto& p : words["positions"]) right.push_back(words["words"][p.get<int>() - 1]);
    auto wrong = right;
    // The replacement must differ from the right word for certain. "abandon" does unless it is
    // itself the right word, and then "ability" takes its place.
    wrong[1] = right[1] == "abandon" ? "ability" : "abandon";
    EXPECT_TRUE(
        call(a, "confirm_words", "confirm_words.wrong", Json{{"answers", wrong}}).contains("err"));
    // The right answers are accepted after a wrong attempt, so a failed confirmation keeps the
    // words and their positions as they were.
    EXPECT_EQ(
        call(a, "confirm_words", "confirm_words.ready", Json{{"answers", right}})["ok"]["stage"],
        "ready");

    // A second computer signs in, waits for pairing and recovers by the words.
    Computer second;
    auto b = start(second);
    EXPECT_TRUE(call(b, "sign_in", "sign_in.wrong",
                     Json{{"username", "alice"}, {"password", "a wrong but long password"}})
                    .contains("err"));
    EXPECT_EQ(call(b, "sign_in", "sign_in.needs-pairing",
                   Json{{"username", "alice"}, {"password", password}})["ok"]["stage"],
              "needs-pairing");
    EXPECT_EQ(call(b, "device_name", "device_name")["ok"], "Test computer");
    // The record is made only when the command table holds this command; without it the rest of
    // the test runs on unchanged.
    if (table.has("start_pairing")) {
        EXPECT_TRUE(call(b, "start_pairing", "start_pairing")["ok"].contains("qrImage"));
    }
    EXPECT_TRUE(call(b, "recover", "recover.wrong", Json{{"words", "abandon abandon abandon"}})
                    .contains("err"));
    // The words are joined with a space after each, the last one included, so the recovery also
    // shows that a trailing space is accepted.
    std::string all;
    for (const auto& w : words["words"]) all += w.get<std::string>() + " ";
    EXPECT_EQ(call(b, "recover", "recover.ready", Json{{"words", all}})["ok"]["stage"], "ready");

    // The first computer hears that it was removed.
    ASSERT_TRUE(a->wait_for_stage("removed"));
    for (const auto& e : a->events())
        if (e.name == "stage" && e.payload["stage"] == "removed")
            write("event.stage.removed", e.payload.dump());
    // "Add it again" takes it to pairing.
    EXPECT_EQ(call(a, "retry", "retry.add-again")["ok"]["stage"], "needs-pairing");

    // The drive's item commands, on the computer that is ready.
    {
        const auto made = call(b, "create_folder", "create_folder", Json{{"name", "Docs"}});
        EXPECT_TRUE(made.contains("ok")) << made.dump();
        // The same name a second time is no error: the command answers "ok" and the root then
        // lists two folders.
        const auto numbered =
            call(b, "create_folder", "create_folder.numbered", Json{{"name", "Docs"}});
        EXPECT_TRUE(numbered.contains("ok")) << numbered.dump();
        const auto root = call(b, "folder", "folder.root")["ok"];
        ASSERT_EQ(root["entries"].size(), 2u);
        // Both entries are folders, so it does not matter for the steps below which of the two
        // comes first. The second is moved into the first and is the one renamed and trashed
        // later.
        const std::string docs = root["entries"][0]["id"];
        const std::string other = root["entries"][1]["id"];
        EXPECT_TRUE(call(b, "move_items", "move_items", Json{{"ids", {other}}, {"target", docs}})
                        .contains("ok"));
        // A folder cannot be moved into itself. The refusal leaves the tree as it was, which the
        // folder listing recorded next relies on.
        EXPECT_TRUE(
            call(b, "move_items", "move_items.cycle", Json{{"ids", {docs}}, {"target", docs}})
                .contains("err"));
        EXPECT_TRUE(call(b, "folder", "folder", Json{{"id", docs}}).contains("ok"));
        EXPECT_TRUE(
            call(b, "rename", "rename", Json{{"id", other}, {"name", "Old"}}).contains("ok"));
        EXPECT_TRUE(call(b, "change", "change.trash", Json{{"action", "trash"}, {"ids", {other}}})
                        .contains("ok"));
        EXPECT_EQ(call(b, "trash_list", "trash_list")["ok"].size(), 1u);
        // Deleting for good asks for the password again. The block stops at that answer, so the
        // item is still in the trash afterwards.
        EXPECT_EQ(call(b, "empty_trash", "empty_trash.step_up", Json{{"ids", {other}}})["err"],
                  "step_up_required");
        // Several changes were made, each of which may have brought such an event; the last one
        // written stands as the record.
        for (const auto& e : b->events())
            if (e.name == "pending") write("event.pending", e.payload.dump());
    }

    // A stage that failed, as the shell shows it.
    kovra_ridez::shell::Phase failed =
        kovra_ridez::shell::phase::Failed{std::string(i18n::t("api.network")), nullptr};
    write("stage.failed", std::string(main::envelope(kovra_ridez::shell::view(failed).to_json())));

    // ---- uploads on the recovered computer: the picker, a drop, the pull of
    // the feed, and the transfers panel's lines they bring.
    {
        TempDir picked;
        std::ofstream(picked.path / "photo.jpg", std::ios::binary) << "a photo";
        std::ofstream(picked.path / "notes.txt", std::ios::binary) << "notes";
        // A file name on Linux is a string of bytes, so this one can exist although \xff is not
        // valid UTF-8. It is the one that has to fail later.
        std::ofstream(picked.path / "bad\xff.txt", std::ios::binary) << "no usable name";
        // The dialogs are scripted: this sets what the next file dialog answers. No value stands
        // for a cancelled dialog, and the command then answers 0 uploads and no error.
        dialogs->files(std::nullopt);
        EXPECT_EQ(call(b, "pick_upload", "pick_upload.cancelled")["ok"], 0);
        dialogs->files(std::vector<kovra_ridez::shell::Picked>{
            {"file://" + (picked.path / "photo.jpg").string(), picked.path / "photo.jpg"}});
        EXPECT_EQ(call(b, "pick_upload", "pick_upload")["ok"], 1);
        EXPECT_TRUE(call(b, "pick_upload", "pick_upload.bad_folder", Json{{"folder", "not an id"}})
                        .contains("err"));
        const auto shell = b->shell();
        // Dropped paths stay on the shell's side under a token, and the page passes only the token
        // back. put_dropped has to come before the command that redeems it.
        const std::uint64_t token = shell->next_drop++;
        shell->put_dropped(token, {picked.path / "notes.txt", picked.path / "bad\xff.txt"});
        // The answer counts the files taken in, the one with the unusable name too; that one fails
        // later as an event. The second call with the same token gives 0, so a token works once.
        EXPECT_EQ(call(b, "upload_dropped", "upload_dropped", Json{{"token", token}})["ok"], 2);
        EXPECT_EQ(call(b, "upload_dropped", "upload_dropped.used", Json{{"token", token}})["ok"],
                  0);
        // Two files can finish, photo.jpg and notes.txt. Their events are counted because the
        // uploads go on after the commands have answered.
        ASSERT_TRUE(eventually([&] {
            int done = 0;
            for (const auto& e : b->events())
                if (e.name == "transfer" && e.payload["state"] == "done") ++done;
            return done >= 2;
        }));
        EXPECT_TRUE(call(b, "sync_now", "sync_now")["ok"].is_boolean());
        // The first line of each kind the page shows.
        std::set<std::string> kept;
        // A record name is made from the event and its state, and insert() reports whether it is
        // new, so the first event of each name is the one kept. A "running" event gets the ending
        // "-progress" once its total is not 0.
        for (const auto& e : b->events()) {
            std::string record;
            if (e.name == "tree") record = "event.tree";
            if (e.name == "transfer") {
                const auto state = e.payload["state"].get<std::string>();
                record = "event.transfer." + state;
                if (state == "running" && e.payload["total"] != 0) record += "-progress";
            }
            if (!record.empty() && kept.insert(record).second) write(record, e.payload.dump());
        }
        // Without this check a kind of event that stopped coming would simply leave no file. The
        // failed one comes from the name with the \xff byte.
        for (const char* r :
             {"event.tree", "event.transfer.queued", "event.transfer.running",
              "event.transfer.running-progress", "event.transfer.done", "event.transfer.failed"})
            EXPECT_TRUE(kept.contains(r)) << r;
    }

    // ---- downloads, versions and opening on the recovered computer.
    {
        TempDir downloads, files;
        // Put in place before the first opening command, so that nothing below reaches the real
        // desktop or the real downloads folder.
        b->shell()->desktop = std::make_shared<QuietDesktop>(downloads.path);
        auto session = session_of(*b->shell());
        ASSERT_TRUE(session && session->sync());
        const auto root = session->ridez_root().value();
        upload::Options options;
        // Uploaded through the engine and not by a command, since the test needs the node's id,
        // and its version from the local index, to build the arguments below.
        const auto node =
            upload::upload_new(session, write_file(files.path / "letter.txt", content(3000, 1)),
                               root, nullptr, options);
        ASSERT_TRUE(node);
        const auto version = session->local(*node).value().current_version.value();
        const auto drive_folder = session->create_folder(root, "Folder").value();
        const std::string id = b64::encode(*node);
        // The arguments shared by the version commands: the file and the exact version wanted of
        // it.
        const Json pair = {{"id", id}, {"version", b64::encode(version)}};
        // Each kind of event once, as the page gets it; upload lines are
        // recorded above.
        const auto matches = [](const RecordingPage::Event& e, const std::string& name,
                                const std::string& state) {
            // An empty state means that any will do, and it is tested first so that payloads
            // without a state are not asked for one. value() gives "" when there is no kind, so
            // such events are not mistaken for uploads.
            return e.name == name && (state.empty() || e.payload["state"] == state) &&
                   e.payload.value("kind", "") != "upload";
        };
        const auto keep_events = [&](const std::string& name, const std::string& state,
                                     const std::string& record) {
            // Waits for a match, then writes the first one and stops. A failing ASSERT here
            // returns from the lambda only, so the test itself goes on; the streamed record name
            // tells which wait it was.
            ASSERT_TRUE(b->wait_for([&](const RecordingPage::Event& e) {
                return matches(e, name, state);
            })) << record;
            for (const auto& e : b->events())
                if (matches(e, name, state)) {
                    write(record, e.payload.dump());
                    break;
                }
        };

        EXPECT_TRUE(
            call(b, "download", "download.folders", Json{{"ids", {b64::encode(drive_folder)}}})
                .contains("err"));
        dialogs->folder(std::nullopt);
        EXPECT_EQ(call(b, "download", "download.cancelled", Json{{"ids", {id}}})["ok"], 0);
        // Forgets the events so far, so the waits that follow can only be met by the download
        // started next.
        b->clear();
        // With "ask" false no dialog is shown and the file goes to the folder that
        // QuietDesktop::downloads() gives.
        EXPECT_EQ(call(b, "download", "download", Json{{"ids", {id}}, {"ask", false}})["ok"], 1);
        keep_events("transfer", "running", "event.transfer.download-running");
        keep_events("transfer", "done", "event.transfer.download-done");
        std::string saved;
        // The path under which the file was saved is taken from the finished event, as a page
        // would do, and handed to "reveal". A path such as "/home", which no download made, is
        // refused.
        for (const auto& e : b->events())
            if (matches(e, "transfer", "done")) saved = e.payload["saved"];
        EXPECT_TRUE(call(b, "reveal", "reveal", Json{{"path", saved}})["ok"].is_null());
        EXPECT_TRUE(
            call(b, "reveal", "reveal.cannot_show", Json{{"path", "/home"}}).contains("err"));

        dialogs->folder(std::nullopt);
        // Cancelling a save is a normal answer, false, and not an error. The dialog has to be
        // given its next answer before each call that opens one.
        EXPECT_EQ(call(b, "version_save", "version_save.cancelled", pair)["ok"], false);
        dialogs->folder(downloads.path);
        EXPECT_EQ(call(b, "version_save", "version_save", pair)["ok"], true);
        EXPECT_TRUE(call(b, "versions", "versions", Json{{"id", id}})["ok"].contains("versions"));
        EXPECT_TRUE(call(b, "versions", "versions.folder", Json{{"id", b64::encode(drive_folder)}})
                        .contains("err"));
        // A file that has no thumbnail gives null. The page can tell this from an "err", which
        // stands for a refused request.
        EXPECT_TRUE(call(b, "thumbnail", "thumbnail.none", Json{{"id", id}})["ok"].is_null());
        // Size 40 is refused where 32 is accepted below, so the command takes certain sizes and
        // not any number.
        EXPECT_TRUE(call(b, "file_icon", "file_icon.bad_size",
                         Json{{"ext", "pdf"}, {"size", 40}, {"scale", 1}})
                        .contains("err"));
        EXPECT_TRUE(
            call(b, "file_icon", "file_icon", Json{{"ext", "pdf"}, {"size", 32}, {"scale", 2}})
                .contains("ok"));

        // Nothing opens it: the page hears "open-fallback".
        b->clear();
        // The command answers "opening" at once, and the failure of QuietDesktop::open() arrives
        // afterwards as events. Hence the cleared page before it and the two waits after it.
        EXPECT_EQ(call(b, "open_item", "open_item.opening", Json{{"id", id}})["ok"], "opening");
        keep_events("open-fallback", "", "event.open-fallback");
        keep_events("transfer", "failed", "event.transfer.open-failed");
        // The desktop here claims an app for each file, yet the answer for this name is "no_app".
        // The refusal comes from the command, which does not offer such a file to the desktop.
        const auto script = upload::upload_new(
            session, write_file(files.path / "x.command", content(10, 2)), root, nullptr, options);
        ASSERT_TRUE(script);
        EXPECT_EQ(
            call(b, "open_item", "open_item.no_app", Json{{"id", b64::encode(*script)}})["ok"],
            "no_app");
        EXPECT_TRUE(call(b, "version_open", "version_open", pair)["ok"].is_null());
        ASSERT_TRUE(b->wait_for([](const RecordingPage::Event& e) {
            return e.name == "transfer" && e.payload["kind"] == "download" &&
                   e.payload["state"] == "failed";
        }));
        package::remove(versions::work_dir(*session));
    }
}

// ---- sync folders --------------------------------------------------------------

// The move commands' answers and events over a stand-in for the other
// provider's cloud folder: a file that moves and one whose name the drive
// refuses.
TEST_F(Records, OfTheMoveCommands) {
    namespace fs = std::filesystem;
    TempDir provider;
    // Points the scan at a folder of the test's own, so nothing of the computer's real cloud
    // folder is read or moved.
    ridez_desktop::icloud::scan::set_move_from(provider.path);
    Computer c;
    auto page = start(c);
    // The folder exists but holds no root yet, and that counts as not available. The same question
    // is answered true once the roots are made below.
    EXPECT_FALSE(call(page, "icloud_available", "icloud_available.none")["ok"].get<bool>());
    // Signed out, the status is refused while cancelling a scan still answers null. A page may
    // therefore cancel without knowing whether anything was under way.
    EXPECT_TRUE(call(page, "icloud_status", "icloud_status.signed-out").contains("err"));
    EXPECT_TRUE(call(page, "icloud_scan_cancel", "icloud_scan_cancel")["ok"].is_null());
    // An ASSERT that fails inside a helper ends the helper only. This wrapper ends the test as
    // well, so the steps after it can count on a signed-in account.
    ASSERT_NO_FATAL_FAILURE(sign_up_ready(page));
    EXPECT_EQ(call(page, "icloud_status", "icloud_status.none")["ok"]["phase"], "none");
    EXPECT_EQ(call(page, "icloud_scan", "icloud_scan.empty")["ok"]["roots"].size(), 0u);

    // Two roots with three files in total: two under the first and one under the "Documents"
    // folder of the second. The backslash is an ordinary character in a Linux file name, but the
    // drive refuses it, so this file is counted at the start and ends as the one failure.
    const fs::path own = provider.path / "com~apple~CloudDocs";
    fs::create_directories(own / "Docs");
    std::ofstream(own / "Docs" / "a.txt", std::ios::binary) << "alpha";
    std::ofstream(own / "back\\slash.txt", std::ios::binary) << "refused";
    fs::create_directories(provider.path / "iCloud~com~example~Pages" / "Documents");
    std::ofstream(provider.path / "iCloud~com~example~Pages" / "Documents" / "b.pages",
                  std::ios::binary)
        << "pages";
    EXPECT_TRUE(call(page, "icloud_available", "icloud_available")["ok"].get<bool>());
    page->clear();
    EXPECT_EQ(call(page, "icloud_scan", "icloud_scan")["ok"]["roots"].size(), 2u);
    for (const auto& e : page->events())
        if (e.name == "icloud-scan") write("event.icloud-scan", e.payload.dump());
    // A start without a single root is refused, so nothing is under way when the real start comes
    // next.
    EXPECT_TRUE(call(page, "icloud_start", "icloud_start.bad_item", Json{{"ids", Json::array()}})
                    .contains("err"));
    page->clear();
    // Counts all three files, the refused one too. Whether the drive takes a name is found out
    // during the move and not before it.
    EXPECT_EQ(call(page, "icloud_start", "icloud_start",
                   Json{{"ids", {"com~apple~CloudDocs", "iCloud~com~example~Pages"}}})["ok"]["totals"]
                  ["files"],
              3);
    ASSERT_TRUE(page->wait_for([&](const RecordingPage::Event& e) {
        // The predicate writes the record itself when it meets the finished event, so the payload
        // does not have to be searched for again afterwards.
        if (e.name != "icloud" || e.payload["phase"] != "done") return false;
        write("event.icloud.done", e.payload.dump());
        return true;
    }));
    EXPECT_EQ(call(page, "icloud_status", "icloud_status.done")["ok"]["totals"]["failed"], 1);
    // Pausing a finished move leaves its phase at "done", but the wish is kept: the retry below,
    // which gives the move work again, answers "paused" and does not run.
    EXPECT_EQ(call(page, "icloud_pause", "icloud_pause.done", Json{{"paused", true}})["ok"]["phase"],
              "done");
    EXPECT_EQ(call(page, "icloud_retry", "icloud_retry.paused")["ok"]["phase"], "paused");
    // With a move under way a second start does not begin another; the answer is the state of the
    // present one.
    EXPECT_EQ(call(page, "icloud_start", "icloud_start.under_way",
                   Json{{"ids", {"com~apple~CloudDocs"}}})["ok"]["phase"],
              "paused");
    // Forgetting is held back too while work is left. Only after the move has been resumed and
    // finished does the same command answer "none" further down.
    EXPECT_EQ(call(page, "icloud_forget", "icloud_forget.under_way")["ok"]["phase"], "paused");
    // An earlier "done" event would satisfy the wait below at once, so the events are cleared
    // before the move is resumed.
    page->clear();
    (void)call(page, "icloud_pause", "icloud_pause.resumed", Json{{"paused", false}});
    ASSERT_TRUE(page->wait_for([](const RecordingPage::Event& e) {
        return e.name == "icloud" && e.payload["phase"] == "done";
    }));
    EXPECT_EQ(call(page, "icloud_forget", "icloud_forget")["ok"]["phase"], "none");
    (void)kovra_ridez::shell::commands::sign_out(*page->shell());
    EXPECT_TRUE(call(page, "icloud_start", "icloud_start.signed-out",
                     Json{{"ids", {"com~apple~CloudDocs"}}})
                    .contains("err"));
}

// ---- the move page ---------------------------------------------------------

// What the move page draws: a scan where every root is empty; one with a sync
// folder left out, an empty app root and one holding a placeholder only in
// the cloud; the move of the first root to done with a file whose name the
// drive refuses, and that file tried again.
TEST_F(Records, OfTheMovePage) {
    namespace fs = std::filesystem;
    TempDir provider;
    ridez_desktop::icloud::scan::set_move_from(provider.path);
    Computer c;
    auto page = start(c);
    ASSERT_NO_FATAL_FAILURE(sign_up_ready(page));
    auto shell = page->shell();
    auto session = session_of(*shell);
    ASSERT_TRUE(session);
    // The drive's root comes with the feed some time after sign-up. Reading it without the wait
    // could find no value.
    ASSERT_TRUE(eventually([&] { return session->ridez_root().has_value(); }));

    const fs::path own = provider.path / "com~apple~CloudDocs";
    const fs::path numbers = provider.path / "iCloud~com~example~Numbers" / "Documents";
    const fs::path pages = provider.path / "iCloud~com~example~Pages" / "Documents";
    // The roots are made without files at first. A scan lists them all the same, each with 0
    // files, which is the first of the views recorded here.
    fs::create_directories(own);
    fs::create_directories(numbers);
    fs::create_directories(pages);
    const auto zero = call(page, "icloud_scan", "icloud_scan.zero")["ok"]["roots"];
    EXPECT_EQ(zero.size(), 3u);
    for (const auto& r : zero) EXPECT_EQ(r["files"], 0) << r.dump();

    fs::create_directories(own / "Docs");
    std::ofstream(own / "Docs" / "a.txt", std::ios::binary) << "alpha";
    std::ofstream(own / "Docs" / "b.txt", std::ios::binary) << "bravo";
    std::ofstream(own / "back\\slash.txt", std::ios::binary) << "refused";
    // A file left in the cloud, standing as its placeholder.
    std::ofstream(pages / ".Film.mov.icloud", std::ios::binary)
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>NSURLFileSizeKey</key><integer>31000000</integer></dict></plist>";
    // This folder becomes a sync pair below. The scan must then leave it out and name it, so its
    // file is in neither the count nor the move.
    fs::create_directories(own / "Sync");
    std::ofstream(own / "Sync" / "kept.txt", std::ios::binary) << "synced already";
    namespace folder = kovra_ridez::shell::folder;
    auto places = ridez_desktop::syncfolder::settings::Places::this_computer(
        provider.path / "elsewhere", shell->env->data_dir);
    // The test's folder lies under /tmp, which this computer's list of system places covers. With
    // the list emptied the pair can be made there.
    places.system.clear();
    const auto synced = session->create_folder(session->ridez_root().value(), "Synced").value();
    // The pair is added to the set first and then gets its runner by append(). Both are needed
    // before the scan, which has to know the pair in order to skip its folder.
    auto engine = folder::pairs(*shell).value()->add_with_release(own / "Sync", synced, false, false,
                                                                  places);
    ASSERT_TRUE(engine) << engine.error();
    ASSERT_TRUE(folder::append(*shell, folder::runner(page, *engine)));

    const auto roots = call(page, "icloud_scan", "icloud_scan.skipped")["ok"]["roots"];
    ASSERT_EQ(roots.size(), 3u);
    EXPECT_EQ(roots[0]["skipped"], Json::array({"Sync"}));
    EXPECT_EQ(roots[1]["files"], 0);
    // The file is not on disk, so its size is read from the placeholder's text, where the integer
    // says 31000000.
    EXPECT_EQ(roots[2]["cloudBytes"], 31000000);
    page->clear();
    // Three files: a.txt, b.txt and the one with the backslash. "Sync/kept.txt" would make four if
    // the pair were not left out.
    EXPECT_EQ(call(page, "icloud_start", "icloud_start.skipped",
                   Json{{"ids", {"com~apple~CloudDocs"}}})["ok"]["totals"]["files"],
              3);
    ASSERT_TRUE(page->wait_for([&](const RecordingPage::Event& e) {
        if (e.name != "icloud" || e.payload["phase"] != "done") return false;
        write("event.icloud.done_cloud", e.payload.dump());
        return true;
    }));
    const auto done = call(page, "icloud_status", "icloud_status.done_cloud")["ok"];
    EXPECT_EQ(done["totals"]["failed"], 1);
    ASSERT_EQ(done["failures"].size(), 1u);
    // Takes the failure's own index from the status and retries that one alone, where an earlier
    // test retries without naming any.
    EXPECT_TRUE(call(page, "icloud_retry", "icloud_retry.one",
                     Json{{"which", {done["failures"][0]["index"]}}})
                    .contains("ok"));
}

TEST_F(Records, OfTheSyncFolders) {
    Computer c;
    auto page = start(c);
    sign_up_ready(page);
    auto shell = page->shell();
    auto session = session_of(*shell);
    ASSERT_TRUE(session);
    ASSERT_TRUE(eventually([&] { return session->ridez_root().has_value(); }));
    const auto root = session->ridez_root().value();
    TempDir files;
    auto places = ridez_desktop::syncfolder::settings::Places::this_computer(files.path / "home",
                                                                             shell->env->data_dir);
    places.system.clear();  // the pair lies in /tmp

    EXPECT_EQ(call(page, "folder_sync", "folder_sync.empty")["ok"]["pairs"].size(), 0u);
    (void)call(page, "folder_sync_choose", "folder_sync_choose.cancelled");
    // Here the command checks the picked folder against the real list of system places. The
    // emptied list above belongs to the pair this test adds by hand, so /usr is still refused.
    dialogs->folder(std::filesystem::path("/usr/share/picked"));
    EXPECT_EQ(call(page, "folder_sync_choose", "folder_sync_choose.refused")["err"],
              std::string(i18n::t("sync.system")));
    // "Live" lies inside "Music" and the answer still has two entries, so the command lists
    // folders at all depths and not just those in the root.
    const auto music = session->create_folder(root, "Music").value();
    (void)session->create_folder(music, "Live").value();
    EXPECT_EQ(call(page, "folder_sync_folders", "folder_sync_folders")["ok"].size(), 2u);

    // A pair made as the add command makes one, with its runner.
    namespace folder = kovra_ridez::shell::folder;
    // The pair starts with both switches off, so turning "ask" on below changes something that the
    // record can show.
    auto engine = folder::pairs(*shell).value()->add_with_release(files.path / "home" / "Music",
                                                                  music, false, false, places);
    ASSERT_TRUE(engine) << engine.error();
    ASSERT_TRUE(folder::append(*shell, folder::runner(page, *engine)));
    const std::string id = (*engine)->id();
    // The pair is added in one step and reaches "idle" in later ones, with an event for more than
    // one of them. The wait is for a list of one pair that has already settled.
    ASSERT_TRUE(page->wait_for([&](const RecordingPage::Event& e) {
        return e.name == "folder-sync" && e.payload["pairs"].size() == 1 &&
               e.payload["pairs"][0]["status"]["state"] == "idle";
    }));
    for (const auto& e : page->events())
        if (e.name == "folder-sync" && e.payload["pairs"][0]["status"]["state"] == "idle") {
            write("event.folder-sync", e.payload.dump());
            break;
        }
    EXPECT_EQ(
        call(page, "folder_sync", "folder_sync.pair", Json{{"resetChoice", true}})["ok"]["pairs"]
            .size(),
        1u);
    EXPECT_EQ(call(page, "folder_sync_ask", "folder_sync_ask",
                   Json{{"id", id}, {"ask", true}})["ok"]["pairs"][0]["ask"],
              true);
    EXPECT_EQ(call(page, "folder_sync_pause", "folder_sync_pause.paused",
                   Json{{"id", id}, {"paused", true}})["ok"]["pairs"][0]["status"]["state"],
              "paused");
    // An id that belongs to no pair is an error, as a page may still show a pair that has just
    // been removed.
    EXPECT_TRUE(call(page, "folder_sync_pause", "folder_sync_pause.gone",
                     Json{{"id", "0badc0de"}, {"paused", true}})
                    .contains("err"));
    EXPECT_EQ(call(page, "folder_sync_pause", "folder_sync_pause.resumed",
                   Json{{"id", id}, {"paused", false}})["ok"]["pairs"][0]["status"]["state"],
              "idle");
    EXPECT_TRUE(call(page, "folder_sync_now", "folder_sync_now")["ok"].is_null());
    // Deleting the local folder is what makes the opening fail. It is done late, since the pause
    // and resume above expect a pair that is in order.
    std::filesystem::remove_all(files.path / "home" / "Music");
    EXPECT_TRUE(call(page, "folder_sync_open", "folder_sync_open.failed", Json{{"id", id}})
                    .contains("err"));
    // Answers are matched exactly: "Both" is refused where "both" is accepted in another test
    // below.
    EXPECT_TRUE(call(page, "folder_sync_resolve", "folder_sync_resolve.bad_choice",
                     Json{{"id", id}, {"answer", "Both"}})
                    .contains("err"));
    // A conflict named by an id that is gone is an error, while the call after it names none and
    // succeeds although the pair has no conflict. One asks about a certain conflict, the other
    // about whatever there is.
    EXPECT_TRUE(call(page, "folder_sync_resolve", "folder_sync_resolve.changed",
                     Json{{"id", id}, {"conflict", "gone"}, {"answer", "here"}})
                    .contains("err"));
    EXPECT_TRUE(call(page, "folder_sync_resolve", "folder_sync_resolve",
                     Json{{"id", id}, {"answer", "ridez"}})
                    .contains("ok"));
}

// The answers of the commands that add, release, answer and remove sync
// folders, with a home folder of the test's own.
TEST_F(Records, OfTheSyncFolderChanges) {
    // Declared before the computer, so it is destroyed after it: locals go in reverse order, and
    // the home folder must outlast what works in it.
    TempDir home;
    home_of_pages = home.path;

    Computer first;
    auto a = start(first);
    ASSERT_NO_FATAL_FAILURE(sign_up_ready(a));
    // "Default" with a capital is not the word "default", so it is taken for a folder's id and
    // refused. Nothing has been added when the real call follows.
    EXPECT_TRUE(
        call(a, "folder_sync_add", "folder_sync_add.bad_folder", Json{{"target", "Default"}})
            .contains("err"));
    auto added = call(a, "folder_sync_add", "folder_sync_add.default",
                      Json{{"target", "default"}, {"useSuggested", true}});
    ASSERT_TRUE(added.contains("ok")) << added.dump();
    const std::string id = added["ok"]["pairs"][0]["id"];
    // Switched on and off again through the same command, with the answer showing the new state of
    // the pair each time.
    EXPECT_EQ(call(a, "folder_sync_release", "folder_sync_release.on",
                   Json{{"id", id}, {"enabled", true}})["ok"]["pairs"][0]["releaseLocal"],
              true);
    EXPECT_EQ(call(a, "folder_sync_release", "folder_sync_release.off",
                   Json{{"id", id}, {"enabled", false}})["ok"]["pairs"][0]["releaseLocal"],
              false);
    // No deletion is held here, so the id in the call matches none. The answer must be an error
    // and must not fall on some other held deletion.
    EXPECT_TRUE(
        call(
            a, "folder_sync_decide", "folder_sync_decide.held_changed",
            Json{{"id", id}, {"side", "ridez"}, {"held", "0000000000000000"}, {"choice", "delete"}})
            .contains("err"));
    EXPECT_TRUE(call(a, "folder_sync_remove", "folder_sync_remove", Json{{"id", id}})["ok"]["pairs"]
                    .empty());
    // Removing a pair twice is an error the second time, unlike removing a device twice, which has
    // an answer of its own.
    EXPECT_TRUE(
        call(a, "folder_sync_remove", "folder_sync_remove.gone", Json{{"id", id}}).contains("err"));

    // The loops end before the home folder goes.
    TearDown();
}

// ---- the questions of sync folders: held deletions, conflicts and issues ------

TEST_F(Records, OfTheSyncFolderQuestions) {
    namespace folder = kovra_ridez::shell::folder;
    namespace sf = ridez_desktop::syncfolder;
    namespace fs = std::filesystem;
    Computer c;
    auto page = start(c);
    ASSERT_NO_FATAL_FAILURE(sign_up_ready(page));
    auto shell = page->shell();
    auto session = session_of(*shell);
    ASSERT_TRUE(session);
    ASSERT_TRUE(eventually([&] { return session->ridez_root().has_value(); }));
    const auto root = session->ridez_root().value();
    TempDir files;
    auto places =
        sf::settings::Places::this_computer(files.path / "home", shell->env->data_dir);
    places.system.clear();  // the pairs lie in /tmp
    const auto local = [&](const std::string& name) { return files.path / "home" / name; };
    // A pair that asks about conflicts, on a new drive folder of its name.
    const auto add = [&](const std::string& name) -> folder::Engine {
        // The same name serves for the folder on disk and the one in the drive. A failed add gives
        // a null engine instead of ending the test from inside the lambda; the caller asserts on
        // all three engines together.
        auto made = folder::pairs(*shell).value()->add_with_release(
            local(name), session->create_folder(root, name).value(), true, false, places);
        EXPECT_TRUE(made) << (made ? "" : made.error());
        if (!made) return nullptr;
        EXPECT_TRUE(folder::append(*shell, folder::runner(page, *made)));
        return *made;
    };
    const auto idle = [](const folder::Engine& e) {
        return eventually([&] { return e->status().state == sf::PairState::Idle; });
    };
    // Written long enough ago to count as settled on disk.
    const auto put = [](const fs::path& file, const std::string& text, int minutes_ago) {
        std::ofstream(file, std::ios::trunc) << text;
        fs::last_write_time(file,
                            fs::file_time_type::clock::now() - std::chrono::minutes(minutes_ago));
    };
    // Waits until the pair's store knows at least n files. value_or(0) treats a store that cannot
    // be read as empty, so the wait goes on and no error is thrown.
    const auto recorded = [](const folder::Engine& e, std::size_t n) {
        return eventually([&] {
            return e->with_store([](sf::SyncStore& s) { return s.records().size(); })
                       .value_or(0) >= n;
        });
    };
    const auto view = [&](const std::string& record) { return call(page, "folder_sync", record); };
    // Goes through page_answer and not call(), so these helper steps leave no record.
    const auto pause = [&](const folder::Engine& e, bool paused) {
        ASSERT_TRUE(
            page_answer(table, page, "folder_sync_pause", Json{{"id", e->id()}, {"paused", paused}})
                .contains("ok"));
    };

    // Three pairs: one up to date, one whose upload the server holds, one paused.
    auto photos = add("Photos");
    auto docs = add("Docs");
    auto notes = add("Notes");
    ASSERT_TRUE(photos && docs && notes);
    ASSERT_TRUE(idle(photos) && idle(docs) && idle(notes));
    pause(notes, true);
    // One upload request is made to hang at the server. Without it the second pair could be done
    // before the view is read, and its "syncing" would be a matter of luck.
    test_switch("/test/faults",
                Json{{"path", "/v1/uploads"}, {"status", 0}, {"stallMs", 60000}, {"count", 1}});
    put(local("Docs") / "slow.txt", "held at the server", 60);
    // The server reports that it is holding the request, so the pair is known to be in the middle
    // of an upload when the view is taken.
    ASSERT_TRUE(eventually([&] { return stalled() == 1; }));
    const auto three = view("folder_sync.three")["ok"]["pairs"];
    // The pairs are listed in the order in which they were added: Photos, Docs, Notes. The indexes
    // used below rest on that.
    EXPECT_EQ(three[0]["status"]["state"], "idle");
    EXPECT_EQ(three[1]["status"]["state"], "syncing");
    EXPECT_EQ(three[2]["status"]["state"], "paused");
    test_switch("/test/faults", Json{{"release", true}, {"clear", true}});
    ASSERT_TRUE(idle(docs));
    pause(notes, false);
    ASSERT_TRUE(idle(notes));

    // A file changed on both sides of each of two pairs.
    for (const auto& [pair, name] : {std::pair{docs, "Docs"}, std::pair{notes, "Notes"}}) {
        // The file must have been synced once before the two sides part. Only then do both have a
        // common earlier version to differ from, which is what makes a conflict and not two
        // unrelated files.
        put(local(name) / "plan.txt", "first", 60);
        ASSERT_TRUE(eventually([&] {
            return pair->with_store([](sf::SyncStore& s) { return s.at("plan.txt").has_value(); })
                .value_or(false);
        }));
        // Paused, the pair cannot pass on the local change before the drive has its own. Both
        // changes are in place when it is resumed.
        pause(pair, true);
        // Thirty minutes old is still long enough ago to count as settled, and it differs from the
        // sixty of the first text, so the modification time changes with the content.
        put(local(name) / "plan.txt", "changed here", 30);
        const core::Id node =
            pair->with_store([](sf::SyncStore& s) { return s.at("plan.txt")->node; }).value();
        const fs::path there = files.path / (std::string(name) + "-there.txt");
        // Written outside the pair's folder, so the pair does not see it as a local file. It
        // serves as the source of the drive's new version only.
        put(there, "changed in the drive, longer", 60);
        upload::Options options;
        ASSERT_TRUE(upload::upload_version(session, there, session->local(node).value(), nullptr,
                                           options));
        pause(pair, false);
        // The pair was made to ask about conflicts, so this one stays open in its status until it
        // is answered.
        ASSERT_TRUE(eventually([&] { return !pair->status().conflicts.empty(); })) << name;
    }
    // Seven names the drive cannot take: four in one pair, three in another.
    for (int i = 0; i < 4; ++i)
        put(local("Docs") / ("bad" + std::to_string(i) + "\xff.txt"), "x", 60);
    for (int i = 0; i < 3; ++i)
        put(local("Notes") / ("bad" + std::to_string(i) + "\xfe.txt"), "x", 60);
    // Tells the runners to look now, so the test does not hang on when they would next look by
    // themselves.
    folder::wake(*page);
    ASSERT_TRUE(eventually([&] {
        return docs->status().issues.size() == 4 && notes->status().issues.size() == 3;
    }));
    // Five of 25 deleted here at once are held before the drive deletes them.
    for (int i = 0; i < 25; ++i)
        put(local("Photos") / ("p" + std::to_string(i) + ".jpg"), "photo " + std::to_string(i), 60);
    // The pair must know all 25 files before five go. A file that was never recorded would vanish
    // without there being anything to delete in the drive, and nothing would be held.
    ASSERT_TRUE(recorded(photos, 25));
    for (int i = 0; i < 5; ++i) fs::remove(local("Photos") / ("p" + std::to_string(i) + ".jpg"));
    folder::wake(*page);
    ASSERT_TRUE(eventually([&] { return !photos->status().held.empty(); }));

    // The view as the core last announced it: read again while a settle
    // under way (not announced as it starts) still shows in it.
    const auto announced = [&](const Json& v) {
        // Compares the whole view with the whole payload. Agreement in one field would not show
        // that nothing else was still changing.
        for (const auto& e : page->events())
            if (e.name == "folder-sync" && e.payload == v) return true;
        return false;
    };
    Json questions;
    ASSERT_TRUE(eventually([&] {
        // Each attempt overwrites the record, so the file holds the reading that matched an
        // announced event and not an earlier one.
        questions = view("folder_sync.questions")["ok"];
        return announced(questions);
    })) << questions.dump();
    ASSERT_EQ(questions["pairs"].size(), 3u);
    EXPECT_EQ(questions["pairs"][0]["status"]["held"].size(), 1u);
    EXPECT_EQ(questions["pairs"][1]["status"]["conflicts"].size(), 1u);
    EXPECT_EQ(questions["pairs"][2]["status"]["conflicts"].size(), 1u);
    write("event.folder-sync.questions", questions.dump());

    const auto held = questions["pairs"][0]["status"]["held"][0];
    // Answers the held deletion seen in the view by its side and id, so the decision belongs to
    // just what was shown.
    const auto decide = [&](const std::string& choice, const std::string& record) {
        return call(page, "folder_sync_decide", record,
                    Json{{"id", photos->id()},
                         {"side", held["side"]},
                         {"held", held["id"]},
                         {"choice", choice}});
    };
    // "later" keeps the question and marks it, while "restore" takes it off the list. That is why
    // they are tried in this order.
    EXPECT_EQ(decide("later", "folder_sync_decide.later")["ok"]["pairs"][0]["status"]["held"][0]
                  ["later"],
              true);
    EXPECT_TRUE(decide("restore", "folder_sync_decide.restore")["ok"]["pairs"][0]["status"]["held"]
                    .empty());

    // Every conflict of one pair, then of the other.
    const auto all = [&](const folder::Engine& pair, const std::string& record) {
        // A null conflict stands for all open ones of the pair. "both" is the answer given to each
        // of them.
        return call(page, "folder_sync_resolve", record,
                    Json{{"id", pair->id()}, {"conflict", nullptr}, {"answer", "both"}})["ok"];
    };
    // Settling Docs leaves the conflict of Notes in place: index 1 becomes empty and index 2 still
    // has one. The second call clears that as well.
    const auto first = all(docs, "folder_sync_resolve.first");
    EXPECT_TRUE(first["pairs"][1]["status"]["conflicts"].empty());
    EXPECT_EQ(first["pairs"][2]["status"]["conflicts"].size(), 1u);
    EXPECT_TRUE(all(notes, "folder_sync_resolve.last")["pairs"][2]["status"]["conflicts"].empty());

    // A folder picked for a new pair.
    const auto picked = *shell->env->home / "Papers";
    fs::create_directories(picked);
    dialogs->folder(picked);
    const auto chosen = call(page, "folder_sync_choose", "folder_sync_choose")["ok"];
    // A folder under the user's home is shown with "~" in place of the home's path.
    EXPECT_EQ(chosen["local"], "~/Papers");
}

// ---- devices: the list, removing one, approving a new one -----------------------

TEST_F(Records, OfTheDevices) {
    // Both computers on one clock that the test moves, the server's with it,
    // so a request's waits end without real time passing.
    auto fake = std::make_shared<lanes::FakeClock>(lanes::SystemClock().now_ms());
    // Works on a copy of the computer's environment, so only the page started here gets the moved
    // clock and the given device name.
    const auto on_fake = [&](const Computer& computer, std::string kind, std::string name) {
        auto env = std::make_shared<setup::Env>(*env_of(computer));
        env->clock = fake;
        env->device_name = device::DeviceName{std::move(kind), std::move(name)};
        return start(std::move(env));
    };
    const auto has_event = [](RecordingPage& page, std::string_view name) {
        for (const auto& e : page.events())
            if (e.name == name) return true;
        return false;
    };
    // Moves the clock to the next parked deadline whenever `parked()` tasks
    // sleep, until `done()`.
    const auto drive = [&](const std::function<bool()>& done,
                           const std::function<std::size_t()>& parked) {
        // A real-time limit of 60 seconds. The moved clock could not serve for it, since this loop
        // itself is what makes it jump.
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done()) {
            ASSERT_LT(std::chrono::steady_clock::now(), guard) << "the waits never ended";
            const auto want = parked();
            // The clock may jump only when the tasks that are to wait have gone to sleep, counted
            // together with those that watch anyway. With one task wanted and two watching, it
            // needs three sleepers. A jump before that would miss a task that had not yet set its
            // deadline.
            if (want > 0 && fake->sleepers() >= want + watching()) {
                if (fake->advance_to_next()) {
                    // The server is told the difference between the moved clock and the real one,
                    // so both sides judge a request's age alike. Without it the server would still
                    // take an expired request for a fresh one.
                    const auto offset = static_cast<std::int64_t>(fake->now_ms()) -
                                        static_cast<std::int64_t>(lanes::SystemClock().now_ms());
                    test_switch("/test/clock", Json{{"offsetMs", offset}});
                }
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    };

    Computer first, second;
    auto a = on_fake(first, "mac", "Ofis Mac");
    ASSERT_NO_FATAL_FAILURE(sign_up_ready(a));
    auto b = on_fake(second, "linux", "Mutfak PC");
    ASSERT_EQ(page_answer(table, b, "sign_in", Json{{"username", "alice"}, {"password", password}})
                  ["ok"]["stage"],
              "needs-pairing");
    // Starts a new request on the second computer and returns its code. A refused start is
    // reported and gives an empty text instead of an exception.
    const auto ticket = [&] {
        const auto got = page_answer(table, b, "start_pairing");
        EXPECT_TRUE(got.contains("ok")) << got.dump();
        return got.value("ok", Json::object()).value("qr", std::string());
    };

    // A request nobody approves runs out: the new computer hears it.
    (void)ticket();
    // One sleeper is wanted, the request that waits for approval. The clock is moved from deadline
    // to deadline until the new computer says that pairing failed.
    ASSERT_NO_FATAL_FAILURE(
        drive([&] { return has_event(*b, "pairing-failed"); }, [] { return std::size_t{1}; }));
    for (const auto& e : b->events())
        if (e.name == "pairing-failed") write("event.pairing-failed", e.payload.dump());

    // Confirms on a thread of its own while the test moves the clock.
    const auto confirm = [&](const std::string& record) {
        // The command returns after its own waits, and those end only when this thread moves the
        // clock. Called directly, it would block the thread that has to free it.
        auto answer = std::async(std::launch::async,
                                 [&] { return call(a, "approve_confirm", record); });
        // The new computer is through once it has a new stage or a failure, or has no kept task
        // left. Both sides have to end, so that no sleeper of this round is counted in a later
        // one.
        const auto b_ended = [&] {
            return has_event(*b, "stage") || has_event(*b, "pairing-failed") ||
                   b->shell()->kept() == 0;
        };
        drive(
            [&] {
                return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
                       b_ended();
            },
            [&] {
                // The approval counts as one sleeper until its answer is ready, and the new
                // computer's kept tasks are added while it has not ended. With the approval
                // waiting and one kept task the clock needs two, besides the watchers.
                const bool a_waits =
                    answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
                return std::size_t{a_waits} + (b_ended() ? 0 : b->shell()->kept());
            });
        return answer.get();
    };

    EXPECT_TRUE(call(a, "approve_check", "approve_check.not_a_code", Json{{"code", "QELP1:nope"}})
                    .contains("err"));
    // With no code checked before it, a confirmation has nothing to confirm. The rejected code in
    // the call above left nothing behind either.
    EXPECT_TRUE(call(a, "approve_confirm", "approve_confirm.none").contains("err"));

    // The new computer gives up after the check: the approval runs out.
    b->clear();
    const auto given_up = ticket();
    ASSERT_TRUE(call(a, "approve_check", "approve_check.given-up", Json{{"code", given_up}})
                    .contains("ok"));
    // The check has already succeeded when the other side gives up, so the approval can only find
    // out by waiting in vain. That is the expired case recorded next.
    ASSERT_TRUE(page_answer(table, b, "cancel_pairing").contains("ok"));
    EXPECT_TRUE(confirm("approve_confirm.expired").contains("err"));

    // Checked, put aside, checked again and approved.
    b->clear();
    const auto code = ticket();
    // The code is given with a space before it and a line break after it, as pasted text often
    // has, and is accepted.
    const auto incoming =
        call(a, "approve_check", "approve_check", Json{{"code", " " + code + "\n"}})["ok"];
    EXPECT_EQ(incoming["name"], "Mutfak PC");
    EXPECT_EQ(incoming["kind"], "linux");
    // Putting a check aside does not use up the code: the same one is checked again on the next
    // line and then approved.
    EXPECT_TRUE(call(a, "approve_cancel", "approve_cancel")["ok"].is_null());
    ASSERT_TRUE(call(a, "approve_check", "approve_check.again", Json{{"code", code}}).contains("ok"));
    a->clear();
    EXPECT_TRUE(confirm("approve_confirm")["ok"].is_null());
    // The stage is part of the record's name, so the stages of one approval are kept side by side
    // and do not replace each other.
    for (const auto& e : a->events())
        if (e.name == "approve-stage")
            write("event.approve-stage." + e.payload["stage"].get<std::string>(), e.payload.dump());
    ASSERT_TRUE(b->wait_for_stage("ready"));

    // Both listed; the other one removed, once.
    const auto rows = call(a, "devices", "devices")["ok"];
    ASSERT_EQ(rows.size(), 2u);
    // The computer that asks is listed first. The removals below use row 0 as "this device" and
    // row 1 as the other.
    EXPECT_EQ(rows[0]["thisDevice"], true);
    EXPECT_EQ(rows[1]["name"], "Mutfak PC");
    const Json other = {{"id", rows[1]["id"]}};
    EXPECT_TRUE(call(a, "device_remove", "device_remove.this_device", Json{{"id", rows[0]["id"]}})
                    .contains("err"));
    // A second removal of the same device answers "already" and not an error, so two windows that
    // remove it at once both get a usable answer.
    EXPECT_EQ(call(a, "device_remove", "device_remove.removed", other)["ok"], "removed");
    EXPECT_EQ(call(a, "device_remove", "device_remove.already", other)["ok"], "already");
    EXPECT_EQ(call(a, "devices", "devices.alone")["ok"].size(), 1u);

    // A device whose name was sealed under another key: listed without one.
    auto session = session_of(*a->shell());
    ASSERT_TRUE(session && session->refresh_devices());
    // Builds a new link on the current list by hand. The device's label is sealed under a key made
    // up here and not under the account's, while the link itself carries this computer's valid
    // signature. The list therefore verifies and only the name cannot be read.
    auto link = session->with_list([&](const core::devices::DeviceList& list) {
        core::Key seed, other_key;
        seed.span()[0] = 7;
        other_key.span()[0] = 9;
        core::Id id{};
        id[0] = 0xDE;
        const auto signing = core::manifest::SigningIdentity::from_seed(seed);
        auto label = core::devices::seal_label(other_key, session->context().id, id,
                                               device::DeviceName{"android", "Lost"}.encoded());
        const core::devices::DeviceEntry entry{id, signing.public_key(), label.value()};
        return core::devices::append(list, session->context().id, core::devices::Add{entry},
                                     session->connection().device().signing)
            .value();
    });
    ASSERT_TRUE(link);
    // Sent straight to the server, since the app's own way of adding a device would seal the name
    // properly.
    ASSERT_TRUE(session->api().send_json(
        "POST", "/v1/devices", ridez_desktop::json::Value{{"link", b64::encode(*link)}}, 3));
    const auto unnamed = call(a, "devices", "devices.unnamed")["ok"];
    ASSERT_EQ(unnamed.size(), 2u) << unnamed.dump();
    // A name that cannot be opened is null and the device is still listed, so the user can see it
    // and, as the next call shows, remove it.
    EXPECT_TRUE(unnamed[1]["name"].is_null());
    EXPECT_EQ(call(a, "device_remove", "device_remove.unnamed", Json{{"id", unnamed[1]["id"]}})["ok"],
              "removed");
}

// The drive window: a folder of folders and files, a folder inside it, the
// trash, the summary, change reports and refusals, as the window reads them.
TEST_F(Records, OfTheDriveWindow) {
    Computer c;
    auto page = start(c);
    ASSERT_NO_FATAL_FAILURE(sign_up_ready(page));
    auto session = session_of(*page->shell());
    ASSERT_TRUE(session && session->sync());
    ASSERT_TRUE(eventually([&] { return session->ridez_root().has_value(); }));
    const auto root = session->ridez_root().value();

    const auto made = call(page, "create_folder", "window.create_folder", Json{{"name", "Arşiv"}});
    ASSERT_TRUE(made.contains("ok")) << made.dump();
    EXPECT_TRUE(call(page, "create_folder", "window.create_folder.numbered", Json{{"name", "Arşiv"}})
                    .contains("ok"));
    // The parent is not an id at all, which is refused before a folder could land somewhere the
    // user did not choose.
    EXPECT_TRUE(call(page, "create_folder", "window.create_folder.bad_parent",
                     Json{{"parent", "not an id"}, {"name", "Zarf"}})
                    .contains("err"));
    // Photos for the thumbnail queue, a name with a dot inside, and a name
    // that looks like markup.
    TempDir files;
    upload::Options options;
    int seed = 1;
    // Eight files, each with a seed of its own so that their contents differ. Together with the
    // two folders made above they are the ten entries expected below.
    for (const char* name : {"Rapor.final.pdf", "<img src=x onerror=alert(1)>.txt", "p1.jpg", "p2.jpg",
                             "p3.jpg", "p4.jpg", "p5.jpg", "p6.jpg"}) {
        ASSERT_TRUE(upload::upload_new(session, write_file(files.path / name, content(1500, seed++)),
                                       root, nullptr, options))
            << name;
    }
    const auto listing = call(page, "folder", "window.folder.root")["ok"];
    ASSERT_EQ(listing["entries"].size(), 10u) << listing.dump();
    std::string folder_id, file_id;
    // Looks the items up by name, as the order of the listing is not what is tested here. The
    // second folder has got another name from the numbering, so the match is unambiguous.
    for (const auto& e : listing["entries"]) {
        if (e["folder"] == true && e["name"] == "Arşiv") folder_id = e["id"];
        if (e["name"] == "p6.jpg") file_id = e["id"];
    }
    ASSERT_FALSE(folder_id.empty());
    // The path to a folder directly under the root has two parts, the root and the folder itself.
    EXPECT_EQ(call(page, "folder", "window.folder.inner", Json{{"id", folder_id}})["ok"]["path"].size(),
              2u);
    // An id of the right form that names nothing in this drive. The record for an id of the wrong
    // form is made by other calls.
    EXPECT_TRUE(call(page, "folder", "window.folder.gone", Json{{"id", "AAAAAAAAAAAAAAAAAAAAAQ"}})
                    .contains("err"));
    EXPECT_TRUE(call(page, "change", "window.change.trash", Json{{"action", "trash"}, {"ids", {file_id}}})
                    .contains("ok"));
    EXPECT_EQ(call(page, "trash_list", "window.trash_list")["ok"].size(), 1u);
    EXPECT_TRUE(call(page, "summary", "window.summary")["ok"].contains("files"));
    EXPECT_TRUE(call(page, "upload_dropped", "window.upload_dropped.bad_folder",
                     Json{{"token", 1}, {"folder", "not an id"}})
                    .contains("err"));
    EXPECT_EQ(call(page, "open_item", "window.open_item.gone", Json{{"id", "AAAAAAAAAAAAAAAAAAAAAQ"}})
                  .contains("err"),
              true);
    // Comes last because the calls above need the session that it ends.
    EXPECT_EQ(call(page, "sign_out", "window.sign_out")["ok"]["stage"], "signed-out");
}

// ---- the sharing screens --------------------------------------------------------

// Alice shares "Trip" with bob: her share dialog and member list; bob's
// overview, the invitation answered, the shared folder, its trash and a
// file's versions, a viewer's refused change and the "share-tree" event.
TEST_F(Records, OfTheSharingScreens) {
    Computer bobs, alices;
    auto bob_page = start(bobs);
    // Signs up through the shell's own functions and not by call(), so the sharing records are not
    // mixed with sign-up ones. The draft holds the recovery words, from which typed() makes the
    // answers.
    auto sign_up = [&](const std::shared_ptr<RecordingPage>& on, const std::string& name) {
        ASSERT_TRUE(kovra_ridez::shell::commands::register_account(on, name, secret(password)));
        const auto draft = draft_of(*on->shell());
        ASSERT_TRUE(draft);
        ASSERT_TRUE(kovra_ridez::shell::commands::confirm_words(on, typed(*draft)));
    };
    ASSERT_NO_FATAL_FAILURE(sign_up(bob_page, "bob"));
    auto page = start(alices);
    ASSERT_NO_FATAL_FAILURE(sign_up(page, "alice"));
    auto bob = session_of(*bob_page->shell());
    auto alice = session_of(*page->shell());
    ASSERT_TRUE(bob && alice && alice->sync());
    ASSERT_TRUE(eventually([&] { return alice->ridez_root().has_value(); }));
    const auto trip = alice->create_folder(alice->ridez_root().value(), "Trip").value();
    TempDir files;
    upload::Options options;
    const auto notes =
        upload::upload_new(alice, write_file(files.path / "notes.txt", content(1200, 7)), trip,
                           nullptr, options)
            .value();
    const std::string bob_id = b64::uuid(bob->context().id);
    auto book = ridez_desktop::share::book_access(*alice);
    // The search finds bob only once his card is in the directory, and that happens some time
    // after his sign-up. A share made earlier would have nobody to go to.
    ASSERT_TRUE(eventually([&] {
        return ridez_desktop::share::find(book, alice->shares().found_people(), "bob", clock->now_ms())
            .has_value();
    }));

    // A folder that is not shared gives null and no error, so a share dialog can open on it.
    EXPECT_EQ(call(page, "share_for", "sharing.share_for.none", Json{{"node", b64::encode(trip)}})["ok"],
              nullptr);
    const auto made = call(page, "share_create", "sharing.share_create",
                           Json{{"node", b64::encode(trip)}, {"account", bob_id}, {"role", "viewer"}});
    ASSERT_TRUE(made.contains("ok")) << made.dump();
    const std::string id = made["ok"];
    // Nothing is expected of this call or of others here like it: the answer is recorded as it is,
    // and the tests that read the record judge it. This one asks for a role that is not offered to
    // a member.
    call(page, "share_create", "sharing.share_create.bad_role",
         Json{{"node", b64::encode(trip)}, {"account", bob_id}, {"role", "owner"}});
    call(page, "share_for", "sharing.share_for", Json{{"node", b64::encode(trip)}});
    call(page, "share_members", "sharing.share_members", Json{{"share", id}});
    call(page, "share_member_change", "sharing.share_member_change.already_member",
         Json{{"share", id}, {"action", "role"}, {"account", bob_id}, {"role", "viewer"}});
    call(page, "shares_overview", "sharing.shares_overview.mine", Json{{"refresh", false}});

    // Has to come before the acceptance below, since the record shows the folder asked for while
    // the invitation is still open.
    call(bob_page, "share_folder", "sharing.share_folder.not_accepted", Json{{"share", id}});
    const auto invited =
        call(bob_page, "shares_overview", "sharing.shares_overview.invited", Json{{"refresh", true}});
    EXPECT_EQ(invited["ok"]["invitations"].size(), 1u) << invited.dump();
    // The capital makes this an unknown action. It must leave the invitation unanswered, as the
    // real acceptance follows it.
    call(bob_page, "share_answer", "sharing.share_answer.unknown_action",
         Json{{"share", id}, {"action", "Accept"}});
    EXPECT_TRUE(call(bob_page, "share_answer", "sharing.share_answer.accept",
                     Json{{"share", id}, {"action", "accept"}})
                    .contains("ok"));
    call(bob_page, "shares_overview", "sharing.shares_overview.with_me", Json{{"refresh", false}});
    const auto folder = call(bob_page, "share_folder", "sharing.share_folder", Json{{"share", id}});
    ASSERT_TRUE(folder.contains("ok")) << folder.dump();
    call(bob_page, "share_folder", "sharing.share_folder.bad_item", Json{{"share", "not an id"}});
    call(bob_page, "share_versions", "sharing.share_versions",
         Json{{"share", id}, {"id", b64::encode(notes)}});
    call(bob_page, "share_trash", "sharing.share_trash.empty", Json{{"share", id}});
    call(bob_page, "share_download", "sharing.share_download.folders",
         Json{{"share", id}, {"ids", {b64::encode(trip)}}});
    // Opening through the share: a file no program takes is to be saved;
    // a folder is refused.
    TempDir downloads;
    // With no app for the file, the command answers at once and there is no transfer to wait for.
    bob_page->shell()->desktop = std::make_shared<QuietDesktop>(downloads.path, osicon::DefaultApp::No);
    EXPECT_EQ(call(bob_page, "share_open", "sharing.share_open.no_app",
                   Json{{"share", id}, {"id", b64::encode(notes)}})["ok"],
              "no_app");
    EXPECT_TRUE(call(bob_page, "share_open", "sharing.share_open.folder",
                     Json{{"share", id}, {"id", b64::encode(trip)}})
                    .contains("err"));
    // Swapped for a desktop that claims an app, so the same file now goes as far as "opening".
    bob_page->shell()->desktop = std::make_shared<QuietDesktop>(downloads.path);
    EXPECT_EQ(call(bob_page, "share_open", "sharing.share_open",
                   Json{{"share", id}, {"id", b64::encode(notes)}})["ok"],
              "opening");
    // The opening goes on after the answer. Waiting for its end, whichever it is, keeps its events
    // from coming in after the page is cleared for the next step.
    ASSERT_TRUE(bob_page->wait_for([](const RecordingPage::Event& e) {
        return e.name == "transfer" && (e.payload["state"] == "failed" || e.payload["state"] == "done");
    }));
    // The record of "share-tree" must come from what follows, so the earlier events are dropped
    // first. Bob is a viewer, so his change itself is refused.
    bob_page->clear();
    call(bob_page, "share_change", "sharing.share_change.viewer",
         Json{{"share", id}, {"action", "folder"}, {"ids", Json::array()}, {"name", "New"}});
    for (const auto& e : bob_page->events())
        if (e.name == "share-tree") write("event.share-tree", e.payload.dump());
}

// ---- photos and albums ---------------------------------------------------------

// The photo screens' records from the real views over an account's photos,
// albums and family album, each as the answer {"ok": record}.
TEST_F(Records, OfThePhotoViews) {
    namespace core = kovra_ridez_core;
    using core::changes::Pending;
    using core::roots::Root;
    Computer c;
    auto page = start(c);
    ASSERT_NO_FATAL_FAILURE(sign_up_ready(page));
    auto session = session_of(*page->shell());
    ASSERT_TRUE(session && session->sync());
    ASSERT_TRUE(eventually([&] { return session->ridez_root().has_value(); }));
    // Wraps a value as a command's answer. These records are read from the views directly, and the
    // wrapping makes them look the same to a reader as those of call().
    auto keep = [&](const std::string& record, Json value) {
        write(record, Json{{"ok", std::move(value)}}.dump());
    };
    // Holds the permit from begin() until the change has been sent, as submit_held() expects. The
    // result must be "done": a change that was merely queued would not yet show in the views read
    // next.
    auto submit = [&](Pending change) {
        auto permit = session->begin();
        ASSERT_TRUE(permit);
        auto sent = session->submit_held(std::nullopt, std::move(change));
        ASSERT_TRUE(sent && *sent == changes::Submitted::done());
    };
    // A fresh account's library: nothing in it yet.
    const Json fresh = call(page, "photos_library", "photos.library.empty");
    EXPECT_TRUE(fresh["ok"]["own"].empty()) << fresh.dump();
    auto roots = session->roots().value();
    ASSERT_TRUE(roots[Root::Photos].chosen);
    const core::Id photos_root = *roots[Root::Photos].chosen;
    // The Albums root is not there from the start in each case, so it is made when missing. The
    // roots are read again afterwards because the first reading was a copy from before the change.
    if (!roots[Root::Albums].chosen) {
        auto made = Pending::create_root(
            core::feed::NodeKey::for_account(session->context().id, session->account_key()),
            Root::Albums, 1'000);
        ASSERT_TRUE(made);
        ASSERT_NO_FATAL_FAILURE(submit(std::move(*made)));
        ASSERT_TRUE(session->sync());
        roots = session->roots().value();
    }
    ASSERT_TRUE(roots[Root::Albums].chosen);
    const core::Id albums_root = *roots[Root::Albums].chosen;

    // A still with its video, a photo with a place, and a plain one.
    TempDir files;
    // A failed upload is reported and gives an empty id, so the calls go on. HasFailure() after
    // the last one stops the test before such an id is used.
    auto upload = [&](const std::string& name, std::optional<upload::photo::PhotoFacts> facts,
                      int seed) {
        upload::Options options;
        options.facts = std::move(facts);
        auto node = upload::upload_new(session, write_file(files.path / name, content(900, seed)),
                                       photos_root, nullptr, options);
        EXPECT_TRUE(node) << name;
        return node.value_or(core::Id{});
    };
    upload::photo::PhotoFacts still;
    still.captured_ms = 1'717'000'000'000;
    still.width = 4032;
    still.height = 3024;
    still.camera = "Pixel 8";
    still.motion = 1;
    // The video copies the still's facts, so both have the same time and size, and takes the
    // second part of the pair with its own length. The common file name and the shared time are
    // what a phone leaves for one shot.
    auto video = still;
    video.motion = 2;
    video.duration_ms = 2'400;
    video.camera.reset();
    upload::photo::PhotoFacts placed;
    placed.captured_ms = 1'718'000'000'000;
    placed.location = core::meta::Location{41.0082, 28.9784};
    const auto live = upload("PXL_20240529_101500123.jpg", still, 1);
    const auto clip = upload("PXL_20240529_101500123.mp4", video, 2);
    const auto sea = upload("Deniz.jpg", placed, 3);
    const auto plain = upload("notlar.png", std::nullopt, 4);
    ASSERT_FALSE(HasFailure());

    const auto key_of = [&](const core::Id& id) { return session->node_key(id).value(); };
    auto album = Pending::create_album(key_of(albums_root), "Yaz tatili", false, 1'719'000'000'000);
    ASSERT_TRUE(album);
    // Read before the change is moved into submit() on the next line; afterwards `album` no longer
    // holds it reliably.
    const core::Id summer = album->node;
    ASSERT_NO_FATAL_FAILURE(submit(std::move(*album)));
    auto empty = Pending::create_album(key_of(albums_root), "Boş", false, 1'719'500'000'000);
    ASSERT_TRUE(empty);
    ASSERT_NO_FATAL_FAILURE(submit(std::move(*empty)));
    for (const auto& id : {live, clip, sea}) {
        // The index is read anew for each photo, because each change before it altered who is in
        // which album.
        auto index = photos::albums::index(*session);
        ASSERT_TRUE(index);
        const std::vector<core::Id> add{summer};
        auto change = Pending::change_albums(key_of(photos_root), session->local(id).value(), add,
                                             {}, *index);
        // Two layers: the call can fail, and it can succeed with nothing to change. A photo that
        // was already in the album would give the second, so both are checked before the value is
        // moved out.
        ASSERT_TRUE(change && *change);
        ASSERT_NO_FATAL_FAILURE(submit(std::move(**change)));
    }
    // The cover is a photo put into the album just above. "cover_chosen" below then tells a chosen
    // cover from one picked by default.
    auto cover = Pending::change_cover(key_of(albums_root), session->local(summer).value(), sea);
    ASSERT_TRUE(cover && *cover);
    ASSERT_NO_FATAL_FAILURE(submit(std::move(**cover)));
    (void)plain;

    auto own = photos::own(*session);
    ASSERT_TRUE(own);
    // All four uploads are counted here one by one, whereas the album further down counts the
    // still and its video as one.
    ASSERT_EQ(own->size(), 4u);
    Json library = Json::array();
    for (const auto& v : *own) library.push_back(v.to_json());
    keep("photos.own", std::move(library));
    auto listed = photos::albums::list(*session);
    ASSERT_TRUE(listed);
    // The empty album is listed too, so the page gets an album with no photo to draw as its cover.
    ASSERT_EQ(listed->size(), 2u);
    Json albums = Json::array();
    for (const auto& a : *listed) albums.push_back(a.to_json());
    keep("albums.list", std::move(albums));
    auto members = photos::albums::members(*session, summer);
    // The result is a pair: the album's own line first and its photos second.
    ASSERT_TRUE(members);
    EXPECT_EQ(members->first.count, 2u);  // the video is the still's second part
    EXPECT_TRUE(members->first.cover_chosen);
    Json page_items = Json::array();
    for (const auto& v : members->second) page_items.push_back(v.to_json());
    keep("albums.members", Json{{"album", members->first.to_json()}, {"photos", page_items}});
    auto origin = photos::origin(*session, sea);
    ASSERT_TRUE(origin);
    keep("photos.origin", origin->to_json());

    auto no_family = photos::family(*session);
    // Outer and inner are checked apart: the reading must succeed, and its value must be missing.
    // A failed reading would otherwise pass for "no family".
    ASSERT_TRUE(no_family);
    EXPECT_FALSE(*no_family);
    keep("photos.family.none", nullptr);
    // The whole library of an account without a family album.
    call(page, "photos_library", "photos.library.mine");

    // A family of this account alone: the album space in its own drive.
    auto access = family::owner_access(*session);
    auto album_root = family::family_root(access, Root::FamilyPhotos);
    ASSERT_TRUE(album_root);
    auto folder_root = family::family_root(access, Root::FamilyRidez);
    ASSERT_TRUE(folder_root);
    auto keys = share::account_keys(*session);
    ASSERT_TRUE(keys);
    const auto& signer = *keys->signing;
    core::Id family_id{}, album_share{}, folder_share{};
    // The ids of the family and its two shares are random, so they cannot meet ids that exist
    // already.
    for (auto* id : {&family_id, &album_share, &folder_share}) ASSERT_TRUE(core::random::fill(*id));
    const core::Id me = session->context().id;
    // The family's chain has three links: its start, the album space and the folder space. Each
    // new link is signed over the state of those before it.
    std::vector<core::Bytes> links{core::family::start(family_id, me, signer).value()};
    for (const auto& space :
         {core::family::AddSpace{core::family::SpaceKind::Album, album_share},
          core::family::AddSpace{core::family::SpaceKind::Folder, folder_share}}) {
        // append() needs the state after the links so far, so the growing chain is verified again
        // in each round. A state from before the loop would not know the album when the folder is
        // added.
        const auto state = core::family::verify(family_id, links, std::nullopt).value();
        links.push_back(core::family::append(state, space, signer).value());
    }
    const auto chain = core::family::verify(family_id, links, std::nullopt).value();
    auto card = share::my_card(*session);
    ASSERT_TRUE(card);
    Json spaces = Json::array();
    for (const auto& [kind, share_id, root] :
         {std::tuple{"album", album_share, *album_root},
          std::tuple{"folder", folder_share, *folder_root}}) {
        // Each space is a share with a chain of its own, which begins at the space's root folder.
        // Verifying the single first link gives the key version that the sealed card must name.
        const auto genesis = core::share_chain::start(share_id, me, signer, root).value();
        const std::vector<core::Bytes> one{genesis};
        const auto state = core::share_chain::verify(share_id, one, std::nullopt).value();
        // The member card is sealed under the key of the space's root, so whoever holds that
        // folder's key can read it.
        const auto sealed = core::member_card::seal(session->node_key(root).value().key, share_id,
                                                    me, state.key_version, 1, *card, signer)
                                .value();
        spaces.push_back(Json{{"kind", kind},
                              {"share", core::prim::base64url(share_id)},
                              {"root", core::prim::base64url(root)},
                              {"links", Json::array({core::prim::base64url(genesis)})},
                              {"card",
                               {{"revision", 1},
                                {"sealed", core::prim::base64url(sealed.sealed)},
                                {"signature", core::prim::base64url(sealed.signature)}}}});
    }
    Json link_texts = Json::array();
    for (const auto& l : links) link_texts.push_back(core::prim::base64url(l));
    // The family is sent to the server in one request: the chain's links and, for both spaces, the
    // first link and the sealed card. It is accepted or refused as a whole.
    auto made = session->api().exchange_json(
        "POST", "/v1/family",
        nlohmann::json::parse(Json{{"id", core::prim::base64url(family_id)},
                                   {"links", link_texts},
                                   {"spaces", spaces}}
                                  .dump()),
        3);
    ASSERT_TRUE(made);
    ASSERT_EQ(made->status, 200);
    // The head of the chain is kept as the point that later readings are checked against. It is
    // stored after the server has accepted the family and before the refresh that reads it back.
    session->families().keep_checkpoint(family_id, chain.head);
    ASSERT_TRUE(share::refresh(session->api(), session->shares()));
    // The first card of each space is noted before the family is refreshed, together with the
    // devices it speaks for.
    for (const auto& id : {album_share, folder_share})
        family::note_first_card(session->shares(), id, family::card_devices(*card));
    ASSERT_TRUE(family::refresh(*session));
    upload::Options options;
    ASSERT_TRUE(upload::upload_new(session, write_file(files.path / "aile.jpg", content(700, 9)),
                                   *album_root, nullptr, options));
    auto family_album = photos::family(*session);
    // The reading succeeded, and then there is a family this time. The one photo may be trashed by
    // this account, which owns the space.
    ASSERT_TRUE(family_album);
    ASSERT_TRUE(*family_album);
    ASSERT_EQ((*family_album)->items.size(), 1u);
    EXPECT_TRUE((*family_album)->items[0].trashable);
    keep("photos.family", (*family_album)->to_json());

    // The photo commands' answers, and the viewer's copy's progress.
    const Json loaded = call(page, "photos_library", "photos.library");
    EXPECT_TRUE(loaded["ok"]["family"].is_object()) << loaded.dump();
    call(page, "photo_origin", "photo.origin", Json{{"id", b64::encode(sea)}});
    // A real picture from the fixtures. The files made with content() are generated bytes, from
    // which no thumbnail or preview can be drawn.
    const auto shot = upload::upload_new(
        session, std::filesystem::path(KOVRA_FIXTURES_DIR) / "media" / "photo.jpg", photos_root,
        nullptr, options);
    ASSERT_TRUE(shot);
    const Json item{{"id", b64::encode(*shot)}, {"family", false}};
    call(page, "photo_placeholders", "photo.placeholders", Json{{"items", Json::array({item})}});
    call(page, "photo_thumbnail", "photo.thumbnail", Json{{"item", item}});
    call(page, "photo_preview", "photo.preview", Json{{"item", item}});
    // "Deniz.jpg" has a picture's name but generated bytes inside, so there is no preview to give.
    call(page, "photo_preview", "photo.preview.none",
         Json{{"item", Json{{"id", b64::encode(sea)}}}});
    page->clear();
    const Json token = call(page, "photo_media", "photo.media", Json{{"item", item}});
    EXPECT_TRUE(token["ok"].is_string()) << token.dump();
    for (const auto& e : page->events())
        if (e.name == "photo-media") write("event.photo-media", e.payload.dump());
    // The id exists but belongs to a folder, the Photos root, so there is no media to fetch.
    call(page, "photo_media", "photo.media.not_a_file",
         Json{{"item", Json{{"id", b64::encode(photos_root)}}}});

    // Favorites of this library: the Live Photo's video and the family's photo.
    const std::string family_photo = loaded["ok"]["family"]["items"][0]["id"];
    // One mark goes to the account's own video and the other to a photo of the family album, so
    // the view must end with two ids. "told" is null, and the view then has no notice.
    EXPECT_EQ(call(page, "favorites_set", "favorites_set.library",
                   Json{{"ids", {b64::encode(clip), family_photo}}, {"on", true}, {"told", nullptr}})
                  ["ok"]["outcome"],
              "changed");
    const Json marked = call(page, "favorites_view", "favorites_view.library")["ok"];
    EXPECT_EQ(marked["ids"].size(), 2u) << marked.dump();
    EXPECT_EQ(marked["notice"], nullptr);
}

// One photo row written straight into an account's index, as the feed would
// leave it: `n` numbers its ids, the metadata is the caller's.
void put_photo(const std::shared_ptr<ridez_desktop::session::RidezSession>& session,
               const kovra_ridez_core::Id& parent, std::uint32_t n,
               kovra_ridez_core::meta::Metadata metadata) {
    using ridez_desktop::testing::TreeWorld;
    // Puts the row in place without an upload, so a large library costs next to no time. No file
    // content exists behind it; the row is good for listings.
    auto written = session->with_index([&](ridez_desktop::index::Index& index) {
        ridez_desktop::index::NodeRow r;
        // The three ids of a row start from different high parts, so they differ among themselves
        // and from those of other rows. For n = 5 they end in 0x40000005, 0x50000005 and
        // 0x60000005.
        r.id = TreeWorld::id(0x40000000 + n);
        r.parent = parent;
        r.wrapped_key = kovra_ridez_core::Bytes(72, static_cast<std::uint8_t>(n));
        r.meta_version = TreeWorld::id(0x50000000 + n);
        r.current_version = TreeWorld::id(0x60000000 + n);
        r.metadata = std::move(metadata);
        // Changes count from 1, so the first row, with n = 0, does not get the number 0.
        r.change = n + 1;
        r.changed_by.fill(0xCB);
        r.created_ms = 1'790'000'000'000 + n;
        index.put(std::move(r));
        return true;
    });
    ASSERT_TRUE(written);
}

// Each kind of shot, written straight into the index: a Live Photo with its
// video and an edited video, a Motion Photo, an edit with its unedited
// photo, a JPEG with its RAW, a plain photo, a video of 12 s and a text file.
TEST_F(Records, OfEachKindOfShot) {
    namespace core = kovra_ridez_core;
    using core::roots::Root;
    Computer c;
    auto page = start(c);
    ASSERT_NO_FATAL_FAILURE(sign_up_ready(page));
    auto session = session_of(*page->shell());
    ASSERT_TRUE(session && session->sync());
    const core::Id photos_root = session->roots().value()[Root::Photos].chosen.value();
    // The background threads are stopped and joined before rows are written. The server knows
    // nothing of these rows, and a feed pass could otherwise change the index under the test.
    std::vector<std::jthread> stopped;
    page->shell()->stop_background(&stopped);
    for (auto& t : stopped) t.join();

    // 16 November 2026 14:20 UTC, and a minute apart before it.
    constexpr std::int64_t at = 1'794'838'800'000;
    struct Shot {
        const char* name;
        const char* type;
        std::int64_t taken;
        std::optional<std::uint32_t> motion;
        std::optional<std::uint64_t> duration;
    };
    // Files that belong together have the same time and a common number in their names; each group
    // lies a minute before the one above it. The clip alone has the latest time.
    const Shot shots[] = {
        {"IMG_1.HEIC", "image/heic", at - 60'000, 1, std::nullopt},
        {"IMG_1.MOV", "video/quicktime", at - 60'000, std::nullopt, 3'000},
        {"IMG_E1.MOV", "video/quicktime", at - 60'000, std::nullopt, 3'000},
        {"PXL_20261116_101500123.MP.jpg", "image/jpeg", at - 120'000, 3, std::nullopt},
        {"IMG_2.JPG", "image/jpeg", at - 180'000, std::nullopt, std::nullopt},
        {"IMG_E2.JPG", "image/jpeg", at - 180'000, std::nullopt, std::nullopt},
        {"DSC_3.JPG", "image/jpeg", at - 240'000, std::nullopt, std::nullopt},
        {"DSC_3.DNG", "image/x-adobe-dng", at - 240'000, std::nullopt, std::nullopt},
        {"Deniz.jpg", "image/jpeg", at - 300'000, std::nullopt, std::nullopt},
        {"clip.mp4", "video/mp4", at, std::nullopt, 12'000},
        {"notes.txt", "text/plain", at - 360'000, std::nullopt, std::nullopt},
    };
    std::uint32_t n = 0;
    for (const auto& shot : shots) {
        // Starts from the metadata that the test world makes for number n and replaces the fields
        // that decide what kind of shot it is.
        auto m = ridez_desktop::testing::TreeWorld::metadata(n, false);
        m.name = shot.name;
        m.media_type = shot.type;
        m.captured_ms = shot.taken;
        m.motion = shot.motion;
        m.duration_ms = shot.duration;
        // n goes on counting after this loop, so the rows added later get ids of their own.
        ASSERT_NO_FATAL_FAILURE(put_photo(session, photos_root, n++, std::move(m)));
    }
    const Json library = call(page, "photos_library", "photos.library.shots");
    // Eleven files were put in and ten are expected: the text file is no photo and is left out.
    ASSERT_EQ(library["ok"]["own"].size(), std::size(shots) - 1) << library.dump().substr(0, 400);

    // For the viewer: two HEIC photos after them, one too large to be fetched
    // whole for a look and one just small enough.
    const std::pair<const char*, std::uint64_t> heics[] = {{"IMG_8.HEIC", 50'000'000},
                                                           {"IMG_9.HEIC", 100'000'000}};
    // One minute before the oldest file above, so the two new photos come after all the others in
    // a list that runs from new to old.
    std::int64_t taken = at - 420'000;
    for (const auto& [name, size] : heics) {
        auto m = ridez_desktop::testing::TreeWorld::metadata(n, false);
        m.name = name;
        m.media_type = "image/heic";
        m.size = size;
        m.captured_ms = taken;
        taken -= 60'000;
        ASSERT_NO_FATAL_FAILURE(put_photo(session, photos_root, n++, std::move(m)));
    }
    const Json viewer = call(page, "photos_library", "photos.library.viewer");
    // Ten from before and the two added now make twelve, which is the table's eleven and one.
    ASSERT_EQ(viewer["ok"]["own"].size(), std::size(shots) + 1);
}

// Libraries too large to upload, over photos written straight into the
// account's index under its Photos root: a day of 700 photos that all have a
// placeholder, then 10,000 photos over about fourteen months.
TEST_F(Records, OfLargePhotoLibraries) {
    namespace core = kovra_ridez_core;
    using core::roots::Root;
    Computer c;
    auto page = start(c);
    ASSERT_NO_FATAL_FAILURE(sign_up_ready(page));
    auto session = session_of(*page->shell());
    ASSERT_TRUE(session && session->sync());
    const core::Id photos_root = session->roots().value()[Root::Photos].chosen.value();
    // Only the commands speak from here on: no feed pass undoes the rows.
    std::vector<std::jthread> stopped;
    page->shell()->stop_background(&stopped);
    for (auto& t : stopped) t.join();

    // Sixteen pixels of one colour, four bytes each, make a 4 by 4 picture. The rows share its
    // hash, since it matters that there is one and not what it shows.
    std::vector<std::uint8_t> rgba;
    for (int i = 0; i < 16; ++i) rgba.insert(rgba.end(), {0x3a, 0x9f, 0xbe, 0xff});
    const auto hash = core::thumbhash::encode(4, 4, rgba);
    ASSERT_TRUE(hash);
    // Fills the numbers from `from` up to but not including `to`. The caller's function gives the
    // time for each, so one helper serves both libraries.
    auto put = [&](std::uint32_t from, std::uint32_t to, auto taken) {
        for (std::uint32_t n = from; n < to; ++n) {
            auto m = ridez_desktop::testing::TreeWorld::metadata(n, false);
            m.captured_ms = taken(n);
            m.thumbhash = *hash;
            put_photo(session, photos_root, n, std::move(m));
        }
    };
    // 19 November 2026, from 08:00 UTC, a minute apart.
    constexpr std::int64_t day = 1'795'075'200'000;
    // The last photo, number 699, is taken 699 minutes after the first, which is 11 hours and 39
    // minutes. Starting at 08:00, all 700 stay within one day.
    ASSERT_NO_FATAL_FAILURE(put(0, 700, [&](std::uint32_t n) { return day + n * 60'000LL; }));
    const Json one_day = call(page, "photos_library", "photos.library.day");
    ASSERT_EQ(one_day["ok"]["own"].size(), 700u) << one_day.dump().substr(0, 400);
    EXPECT_TRUE(one_day["ok"]["own"][0]["blur"].get<bool>());
    // An hour apart going back from that day.
    ASSERT_NO_FATAL_FAILURE(put(700, 10'000, [&](std::uint32_t n) { return day - (n - 699) * 3'600'000LL; }));
    const Json large = call(page, "photos_library", "photos.library.large");
    ASSERT_EQ(large["ok"]["own"].size(), 10'000u);
}

// The album commands' answers and their "pending" event, from the commands
// themselves: the first album making the Albums root, a second of the same
// name, members, the cover, a rename held offline and a refused creation.
TEST_F(Records, OfTheAlbumCommands) {
    namespace core = kovra_ridez_core;
    using core::roots::Root;
    // Atomic because waits can be skipped on other threads than the test's.
    std::atomic<bool> offline{false};
    // When the test clock skips a wait, the server's clock is moved to the same total. While
    // offline the hook stays quiet, as the server cannot be told then; the last line of the test
    // makes up for it.
    clock->on_skip = [&](std::uint64_t total) {
        if (!offline) test_switch("/test/clock", Json{{"offsetMs", total}});
    };
    Computer c;
    auto page = start(c);
    ASSERT_NO_FATAL_FAILURE(sign_up_ready(page));
    auto session = session_of(*page->shell());
    ASSERT_TRUE(session && session->sync());
    const core::Id photos_root = session->roots().value()[Root::Photos].chosen.value();
    // Only the commands speak from here on.
    std::vector<std::jthread> stopped;
    page->shell()->stop_background(&stopped);
    for (auto& t : stopped) t.join();
    TempDir files;
    auto upload = [&](const std::string& name, int seed) {
        upload::Options options;
        upload::photo::PhotoFacts facts;
        // The seed shifts the time by milliseconds, so the photos have distinct times and a fixed
        // order.
        facts.captured_ms = 1'717'000'000'000 + seed;
        options.facts = facts;
        auto node = upload::upload_new(session, write_file(files.path / name, content(900, seed)),
                                       photos_root, nullptr, options);
        EXPECT_TRUE(node) << name;
        return b64::encode(node.value_or(core::Id{}));
    };
    const std::string sea = upload("Deniz.jpg", 1);
    const std::string hill = upload("Tepe.jpg", 2);
    ASSERT_FALSE(HasFailure());
    page->clear();

    EXPECT_EQ(call(page, "albums_list", "albums_list.empty")["ok"], Json::array());
    const Json made = call(page, "album_create", "album_create", Json{{"name", "Yaz tatili"}});
    ASSERT_TRUE(made.contains("ok")) << made.dump();
    const std::string summer = made["ok"]["id"];
    // A name that differs in case alone counts as the same, with the Turkish dotted İ matched to
    // i. The album is made all the same, and "sameName" just tells the page.
    EXPECT_EQ(call(page, "album_create", "album_create.same_name",
                   Json{{"name", "yaz TATİLİ"}})["ok"]["sameName"],
              true);
    // Spaces alone are no name. The exact message is compared because the page shows it as it is.
    EXPECT_EQ(call(page, "album_create", "album_create.no_name", Json{{"name", "  "}})["err"],
              std::string(i18n::t("albums.no_name")));
    // Three ids are given and the third is the album itself, which is no photo. Two are done and
    // one refused, and the bad one does not stop the others. Comparing the whole text also fixes
    // the order of the keys.
    EXPECT_EQ(call(page, "album_members", "album_members",
                   Json{{"album", summer}, {"photos", {sea, hill, summer}}, {"add", true}})["ok"]
                  .dump(),
              R"({"done":2,"queued":0,"refused":1,"dropped":[]})");
    EXPECT_EQ(call(page, "album_cover", "album_cover", Json{{"album", summer}, {"photo", hill}})["ok"],
              "done");
    EXPECT_EQ(call(page, "album_cover", "album_cover.bad_item",
                   Json{{"album", summer}, {"photo", "x"}})["err"],
              std::string(i18n::t("common.bad_item")));
    EXPECT_EQ(call(page, "albums_list", "albums_list")["ok"].size(), 2u);
    EXPECT_EQ(call(page, "album_open", "album_open", Json{{"album", summer}})["ok"]["items"].size(),
              2u);
    EXPECT_EQ(call(page, "album_rename", "album_rename",
                   Json{{"album", summer}, {"name", "Yaz 2024"}})["ok"],
              "done");

    // Changes the server keeps refusing as changed under them: given up, the
    // answer is the reason.
    const std::string node_path = "/nodes/" + core::prim::base64url(b64::id(summer).value());
    const auto refused = [&](const std::string& path, const std::string& cmd,
                             const std::string& record, Json args) {
        // The fault is set for 100 requests, more than the command tries, so it gives up instead
        // of getting through at last. It is cleared right after the call, or the next command
        // would meet it.
        test_switch("/test/faults", Json{{"path", path},
                                         {"pathEnds", true},
                                         {"status", 409},
                                         {"error", "changed"},
                                         {"count", 100}});
        // A change that was given up is an answer and not an error: "ok" holds the reason,
        // "changed".
        EXPECT_EQ(call(page, cmd, record, std::move(args)), (Json{{"ok", "changed"}})) << record;
        test_switch("/test/faults", Json{{"clear", true}});
    };
    refused(node_path, "album_rename", "album_rename.dropped",
            Json{{"album", summer}, {"name", "Yaz"}});
    refused(node_path, "album_cover", "album_cover.dropped",
            Json{{"album", summer}, {"photo", nullptr}});
    // The deletion is dropped as well, so the album still exists; the list further down counts it
    // among its three.
    refused(node_path + "/trash", "album_delete", "album_delete.dropped", Json{{"album", summer}});

    // "Tatil" of 12 photos, its first put in alone.
    std::vector<std::string> twelve{sea, hill};
    // Seeds 10 to 19, apart from the 1 and 2 of the first two photos, so no two files have the
    // same content or time.
    for (int n = 0; n < 10; ++n) twelve.push_back(upload("Tatil_" + std::to_string(n) + ".jpg", 10 + n));
    ASSERT_FALSE(HasFailure());
    const Json tatil = call(page, "album_create", "album_create.tatil", Json{{"name", "Tatil"}});
    ASSERT_TRUE(tatil.contains("ok")) << tatil.dump();
    EXPECT_EQ(call(page, "album_members", "album_members.one",
                   Json{{"album", tatil["ok"]["id"]}, {"photos", {twelve[0]}}, {"add", true}})["ok"]
                  .dump(),
              R"({"done":1,"queued":0,"refused":0,"dropped":[]})");
    // Begins at the second id, since the first was put in alone just before. One and eleven make
    // the count of 12 checked below.
    EXPECT_EQ(call(page, "album_members", "album_members.eleven",
                   Json{{"album", tatil["ok"]["id"]},
                        {"photos", std::vector<std::string>(twelve.begin() + 1, twelve.end())},
                        {"add", true}})["ok"]["done"],
              11);
    const Json listed = call(page, "albums_list", "albums_list.tatil")["ok"];
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0]["name"], "Tatil");
    EXPECT_EQ(listed[0]["count"], 12);

    // Set before the server goes offline. The other way round, a wait skipped in between would try
    // to reach it.
    offline = true;
    test_switch("/test/offline", Json::object());
    // Making an album needs the connection and is refused with the network's message. The rename
    // and the deletion after it are kept for later and answer "queued".
    EXPECT_EQ(call(page, "album_create", "album_create.offline", Json{{"name", "Sonra"}})["err"],
              std::string(i18n::t("api.network")));
    EXPECT_EQ(call(page, "album_rename", "album_rename.queued",
                   Json{{"album", summer}, {"name", "Yaz"}})["ok"],
              "queued");
    EXPECT_EQ(call(page, "album_delete", "album_delete.queued", Json{{"album", summer}})["ok"],
              "queued");
    // A photo moved to the trash from the Photos screen while offline.
    EXPECT_EQ(call(page, "change", "photos.change.trash.queued",
                   Json{{"action", "trash"}, {"ids", {hill}}})["ok"]["queued"],
              1);
    // Optional, so that no event at all is told apart from an event with an empty payload.
    std::optional<Json> last;
    for (const auto& e : page->events())
        if (e.name == "pending") last = e.payload;
    ASSERT_TRUE(last);
    EXPECT_GE((*last)["count"].get<int>(), 1);
    write("event.pending.albums", last->dump());
    // The server comes back first, then the hook is let loose again, and then the clock is told
    // the waits that were skipped in the meantime.
    ASSERT_TRUE(server.online());
    offline = false;
    test_switch("/test/clock", Json{{"offsetMs", clock->skipped()}});
}

// ---- the selection's actions, the move dialog and versions --------------------

// The answers behind the context menu, the toolbar's actions, deleting for
// good with the password asked again, the move dialog's folder walk and a
// file's versions: one unverified, one made by a restore.
TEST_F(Records, OfTheSelectionActions) {
    Computer c;
    auto page = start(c);
    ASSERT_NO_FATAL_FAILURE(sign_up_ready(page));
    auto session = session_of(*page->shell());
    ASSERT_TRUE(session && session->sync());
    ASSERT_TRUE(eventually([&] { return session->ridez_root().has_value(); }));
    const auto root = session->ridez_root().value();
    {
        // Only the commands speak from here on.
        std::vector<std::jthread> stopped;
        page->shell()->stop_background(&stopped);
        for (auto& t : stopped) t.join();
    }
    TempDir files, downloads;
    page->shell()->desktop = std::make_shared<QuietDesktop>(downloads.path);
    upload::Options options;
    // Like upload_new, but with the target folder given, and an empty id after a failure that has
    // been reported.
    const auto put = [&](const std::string& name, std::uint64_t size, std::uint64_t seed,
                         const core::Id& into) {
        auto node =
            upload::upload_new(session, write_file(files.path / name, content(size, seed)), into,
                               nullptr, options);
        EXPECT_TRUE(node) << name;
        return node.value_or(core::Id{});
    };
    const auto text = [](const core::Id& id) { return b64::encode(id); };

    const auto docs = session->create_folder(root, "Docs").value();
    const auto work = session->create_folder(root, "Work").value();
    // "Old" is made inside "Work", so the root has Docs, Work and three files: the five entries
    // expected below.
    const auto old = session->create_folder(work, "Old").value();
    const auto report = put("Rapor.final.pdf", 2400, 1, root);
    const auto notes = put("notes.txt", 300, 2, root);
    const auto letter = put("letter.txt", 5000, 3, root);

    EXPECT_EQ(call(page, "stage", "actions.stage")["ok"]["stage"], "ready");
    EXPECT_TRUE(call(page, "summary", "actions.summary").contains("ok"));
    EXPECT_EQ(call(page, "folder", "actions.folder.root")["ok"]["entries"].size(), 5u);
    EXPECT_TRUE(
        call(page, "folder", "actions.folder.old", Json{{"id", text(old)}})["ok"]["entries"].empty());
    // A fresh random id, well formed but unknown to this drive.
    EXPECT_TRUE(call(page, "folder", "actions.folder.gone", Json{{"id", text(core::tree::new_id().value())}})
                    .contains("err"));
    EXPECT_EQ(call(page, "download", "actions.download",
                   Json{{"ids", {text(report), text(notes)}}, {"ask", false}})["ok"],
              2);
    dialogs->folder(downloads.path);
    EXPECT_EQ(call(page, "download", "actions.download.ask",
                   Json{{"ids", {text(report)}}, {"ask", true}})["ok"],
              1);
    EXPECT_EQ(call(page, "rename", "actions.rename",
                   Json{{"id", text(notes)}, {"name", "notes 2.txt"}})["ok"]["done"],
              1);
    // A slash parts folders from each other in a path, so it cannot stand in a name.
    EXPECT_TRUE(call(page, "rename", "actions.rename.refused", Json{{"id", text(notes)}, {"name", "a/b"}})
                    .contains("err"));
    // A folder and a file are moved together, and the answer counts both. "Old" lies in "Work" and
    // not in "Docs", so this is no cycle.
    EXPECT_EQ(call(page, "move_items", "actions.move_items",
                   Json{{"ids", {text(docs), text(report)}}, {"target", text(old)}})["ok"]["done"],
              2);

    // Versions: the first restored over the second, the second unverified.
    const auto first = session->local(letter).value().current_version.value();
    ASSERT_TRUE(upload::upload_version(session, write_file(files.path / "letter 2.txt", content(6000, 4)),
                                       session->local(letter).value(), nullptr, options));
    const auto second = session->local(letter).value().current_version.value();
    const Json pair = {{"id", text(letter)}, {"version", text(first)}};
    test_switch("/test/versions", Json{{"version", text(first)}, {"metadataOf", text(second)}});
    EXPECT_EQ(call(page, "version_restore", "actions.version_restore.done", pair)["ok"]["outcome"],
              "done");
    test_switch("/test/versions", Json{{"clear", true}});
    // A restore does not go back to the old version but makes a new one from it. The letter now
    // has three, and the newest is both "current" and "restored".
    const auto third = session->local(letter).value().current_version.value();
    EXPECT_EQ(call(page, "version_restore", "actions.version_restore.already_current",
                   Json{{"id", text(letter)}, {"version", text(third)}})["ok"]["outcome"],
              "already_current");
    // The server now gives the second version the manifest of the first. They do not belong
    // together, so the list marks that version as unverified and still shows it.
    test_switch("/test/versions", Json{{"version", text(second)}, {"manifestOf", text(first)}});
    const auto listed = call(page, "versions", "actions.versions", Json{{"id", text(letter)}})["ok"];
    // Newest first: index 0 is the version made by the restore, index 1 the one with the wrong
    // manifest.
    ASSERT_EQ(listed["versions"].size(), 3u) << listed.dump();
    EXPECT_TRUE(listed["versions"][0]["current"] && listed["versions"][0]["restored"]);
    EXPECT_FALSE(listed["versions"][1]["verified"]);
    test_switch("/test/versions", Json{{"clear", true}});
    test_switch("/test/faults", Json{{"path", "/v1/nodes/" + text(letter) + "/versions"},
                                     {"status", 403},
                                     {"error", "forbidden"}});
    EXPECT_TRUE(call(page, "versions", "actions.versions.refused", Json{{"id", text(letter)}})
                    .contains("err"));
    EXPECT_TRUE(call(page, "version_open", "actions.version_open", pair)["ok"].is_null());
    dialogs->folder(downloads.path);
    EXPECT_EQ(call(page, "version_save", "actions.version_save", pair)["ok"], true);
    for (const auto& e : page->events())
        if (e.name == "version-progress") write("actions.event.version-progress", e.payload.dump());
    {
        // A read part of the way, as the restore's progress reports it.
        auto quiet = std::make_shared<RecordingPage>();
        lanes::FakeClock at;
        kovra_ridez::shell::commands::VersionProgress progress(quiet, at);
        // The clock is moved before the report, so the object sees 100 ms gone by since it was
        // made when 42 of 100 comes in.
        at.advance(100);
        progress(42, 100);
        ASSERT_EQ(quiet->events().size(), 1u);
        write("actions.event.version-progress.part", quiet->events()[0].payload.dump());
    }

    // The trash, and deleting for good once the password is given again.
    const auto a = put("a.txt", 10, 5, root), b = put("b.txt", 10, 6, root),
               d = put("d.txt", 10, 7, root), e = put("e.txt", 10, 8, root);
    EXPECT_EQ(call(page, "change", "actions.change.trash",
                   Json{{"action", "trash"}, {"ids", {text(a), text(b), text(d), text(e)}}})["ok"]["done"],
              4);
    // The fourth file is taken back out, which leaves three in the trash for the steps below.
    EXPECT_EQ(call(page, "change", "actions.change.restore",
                   Json{{"action", "restore"}, {"ids", {text(e)}}})["ok"]["done"],
              1);
    EXPECT_EQ(call(page, "trash_list", "actions.trash_list")["ok"].size(), 3u);
    // Forgets that the password was given a short while ago. Otherwise the deletions could go
    // through without the question these records are for.
    session->api().step_ups().forget();
    // Refused as a whole: no item is deleted before the password is given, so the same ids can be
    // asked for again.
    EXPECT_EQ(call(page, "change", "actions.change.step_up",
                   Json{{"action", "delete"}, {"ids", {text(a), text(b), text(d)}}})["err"],
              "step_up_required");
    EXPECT_EQ(call(page, "empty_trash", "actions.empty_trash.step_up",
                   Json{{"ids", {text(a), text(b), text(d)}}})["err"],
              "step_up_required");
    EXPECT_TRUE(call(page, "step_up", "actions.step_up.wrong",
                     Json{{"password", "a wrong but long password"}})
                    .contains("err"));
    EXPECT_TRUE(call(page, "step_up", "actions.step_up", Json{{"password", password}})["ok"].is_null());
    // One went before the server asked again; two are left.
    EXPECT_TRUE(session->delete_forever(a));
    EXPECT_EQ(call(page, "trash_list", "actions.trash_list.two")["ok"].size(), 2u);
    // Asks for the two that are left and no longer for the third, which has gone in the meantime.
    EXPECT_EQ(call(page, "change", "actions.change.delete",
                   Json{{"action", "delete"}, {"ids", {text(b), text(d)}}})["ok"]["done"],
              2);
    EXPECT_TRUE(call(page, "trash_list", "actions.trash_list.empty")["ok"].empty());
    // Emptying a trash that is already empty answers 0 and is no error.
    EXPECT_EQ(call(page, "empty_trash", "actions.empty_trash", Json{{"ids", Json::array()}})["ok"], 0);

    // A folder made without a connection lies in "Work" beside "Old".
    clock->on_skip = [](std::uint64_t) {};
    test_switch("/test/offline", Json::object());
    EXPECT_EQ(call(page, "create_folder", "actions.create_folder.offline",
                   Json{{"parent", text(work)}, {"name", "Later"}})["ok"]["queued"],
              1);
    const auto held = call(page, "folder", "actions.folder.work", Json{{"id", text(work)}})["ok"];
    ASSERT_EQ(held["entries"].size(), 2u) << held.dump();
    // One of the two entries exists on this computer only and the other does not. Comparing them
    // with each other leaves their order open.
    EXPECT_NE(held["entries"][0]["localOnly"], held["entries"][1]["localOnly"]);
    ASSERT_TRUE(server.online());
    test_switch("/test/clock", Json{{"offsetMs", clock->skipped()}});
}

// ---- updates ------------------------------------------------------------------

// The update views as the commands and the "update" event give them: the
// running program is 0.1.1, the host offers 0.1.2 (and later 0.1.3), signed
// with a key of the test's own.
// The favorites View as the event "favorites" brings it: each notice, and
// each reason changes wait.
TEST_F(Records, OfTheFavoritesViews) {
    Computer c;
    auto page = start(c);
    ASSERT_NO_FATAL_FAILURE(sign_up_ready(page));
    auto session = session_of(*page->shell());
    ASSERT_TRUE(session);
    {
        // Only the calls below change the favorites; the listener stays.
        std::vector<std::jthread> stopped;
        page->shell()->stop_background(&stopped);
        for (auto& t : stopped) t.join();
    }
    auto& favs = session->favorites();
    // Spreads n over the last four bytes, highest first, so different numbers give different ids.
    // 15,009 is 0x3AA1 and ends in 0x3A, 0xA1. The first byte is the same for all of them.
    const auto id = [](std::uint32_t n) {
        core::Id out{};
        out[0] = 0x42;
        out[12] = static_cast<std::uint8_t>(n >> 24);
        out[13] = static_cast<std::uint8_t>(n >> 16);
        out[14] = static_cast<std::uint8_t>(n >> 8);
        out[15] = static_cast<std::uint8_t>(n);
        return out;
    };
    // Takes the last event, as a change may bring several and the last shows where it ended. The
    // page is cleared afterwards, so the next call cannot pick up an old event and must find a new
    // one.
    const auto last = [&](const std::string& record) {
        Json found;
        for (const auto& e : page->events())
            if (e.name == "favorites") found = e.payload;
        ASSERT_FALSE(found.is_null()) << record;
        write("event.favorites." + record, found.dump());
        page->clear();
    };
    // Controls the server's favorites for this account. The trailing underscore is there because
    // `switch` is a word of the language.
    const auto switch_ = [&](Json body) {
        body["username"] = "alice";
        net::HttpRequest req("POST", server.base() + "/test/favorites");
        req.header("Content-Type", "application/json");
        req.with_body(bytes_of(body.dump()));
        ASSERT_TRUE(transport->send(std::move(req)));
    };

    ASSERT_EQ(favs.set(*session, std::vector{id(2), id(1)}, true, 2), favorites::Change::Changed);
    last("added");
    ASSERT_EQ(favs.set(*session, std::vector{id(2)}, false, 1), favorites::Change::Changed);
    last("removed");
    // Takes the notice of the removal away first, so that the view recorded next shows the reason
    // for waiting alone.
    favs.dismiss();
    page->clear();
    // The server's next answer will be "too many requests" with 30 seconds to wait. flush() then
    // keeps the changes and the view gives the rate as the reason.
    switch_(Json{{"answers", {{{"status", 429}, {"body", {{"retryAfter", 30}}}}}}});
    favs.flush(*session);
    last("rate");
    test_switch("/test/offline", Json::object());
    favs.flush(*session);
    ASSERT_TRUE(server.online());
    last("offline");
    // resume() lets the held changes be tried again, and with the server back the flush gets them
    // through, so no reason for waiting is left.
    favs.resume(*session);
    favs.flush(*session);
    last("none");
    // 15,000 new ids on top of the one still marked make 15,001, one above the limit. The whole
    // call is refused and not filled up to the limit.
    std::vector<core::Id> many;
    for (std::uint32_t n = 10; n < 15'010; ++n) many.push_back(id(n));
    ASSERT_EQ(favs.set(*session, many, true, std::nullopt), favorites::Change::Limit);
    last("limit");
    favs.dismiss();
    page->clear();
    // A newer record sealed under another key.
    core::favorites::Favorites other;
    other.ids.insert(id(5));
    // Sealed under a random key instead of the account's, with a higher revision. The account
    // learns of a newer record that it cannot open, and must report this instead of taking it for
    // an empty list.
    const auto sealed = other.seal(core::keys::random_key().value(), session->context().id, 9).value();
    switch_(Json{{"record", {{"revision", 9}, {"sealed", core::prim::base64url(sealed)}}}});
    favs.refresh(*session, 9);
    last("integrity");
}

// The favorites commands' answers, and the event each change brings.
TEST_F(Records, OfTheFavoritesCommands) {
    Computer c;
    auto page = start(c);
    EXPECT_TRUE(call(page, "favorites_view", "favorites_view.signed-out").contains("err"));
    ASSERT_NO_FATAL_FAILURE(sign_up_ready(page));
    {
        // Only the commands below change the favorites; the listener stays.
        std::vector<std::jthread> stopped;
        page->shell()->stop_background(&stopped);
        for (auto& t : stopped) t.join();
    }
    page->clear();
    // Ids as the page sends them, in text form. The first byte differs from the one used in the
    // test above, the rest is built the same way.
    const auto id = [](std::uint32_t n) {
        core::Id out{};
        out[0] = 0x43;
        out[12] = static_cast<std::uint8_t>(n >> 24);
        out[13] = static_cast<std::uint8_t>(n >> 16);
        out[14] = static_cast<std::uint8_t>(n >> 8);
        out[15] = static_cast<std::uint8_t>(n);
        return b64::encode(out);
    };
    const auto last = [&](const std::string& record) {
        Json found;
        for (const auto& e : page->events())
            if (e.name == "favorites") found = e.payload;
        ASSERT_FALSE(found.is_null()) << record;
        write("event.favorites." + record, found.dump());
        page->clear();
    };

    EXPECT_EQ(call(page, "favorites_view", "favorites_view.empty")["ok"]["max"], 15000);
    EXPECT_EQ(call(page, "favorites_set", "favorites_set.changed",
                   Json{{"ids", {id(1), id(2)}}, {"on", true}, {"told", 2}})["ok"]["outcome"],
              "changed");
    last("set-changed");
    // An empty list changes nothing, so the answer is "same", and the check after it makes sure
    // that the page was not told of a change.
    EXPECT_EQ(call(page, "favorites_set", "favorites_set.same",
                   Json{{"ids", Json::array()}, {"on", true}})["ok"]["outcome"],
              "same");
    EXPECT_TRUE(page->events().empty());
    // One id that is not accepted fails the whole call, and the good one beside it is not changed
    // either.
    EXPECT_TRUE(call(page, "favorites_set", "favorites_set.bad_item",
                     Json{{"ids", {id(1), "AAAAAAAAAAAAAAAAAAAAAA"}}, {"on", false}})
                    .contains("err"));
    EXPECT_EQ(call(page, "favorites_dismiss", "favorites_dismiss")["ok"]["notice"], nullptr);
    last("dismiss");
    Json many = Json::array();
    // Two ids are marked already, so 15,000 more would make 15,002 where 15,000 are allowed.
    for (std::uint32_t n = 10; n < 15'010; ++n) many.push_back(id(n));
    EXPECT_EQ(call(page, "favorites_set", "favorites_set.limit",
                   Json{{"ids", std::move(many)}, {"on", true}})["ok"]["outcome"],
              "limit");
    last("set-limit");
    EXPECT_EQ(call(page, "favorites_view", "favorites_view.limit")["ok"]["notice"],
              (Json{{"k", "limit"}}));
}

// The backup's status as the event "backup" carries it, from an engine of
// the signed-in account in each of its phases.
TEST_F(Records, OfTheBackupStatus) {
    Computer c;
    auto page = start(c);
    ASSERT_NO_FATAL_FAILURE(sign_up_ready(page));
    auto session = session_of(*page->shell());
    ASSERT_TRUE(session);
    // An engine of the test's own, apart from the shell's. Its phases are set by hand below, so
    // each status can be recorded without a backup that runs.
    auto engine = backup::Backup::open(session, nullptr);
    const auto keep = [&](const std::string& record) {
        write("event.backup." + record, backup::to_json(engine->status()));
    };
    keep("off");
    ASSERT_TRUE(engine->change([](backup::Settings& st) { st.folders = {"/home/alice/Pictures"}; }));
    engine->set_phase(backup::phase::scanning, std::nullopt);
    keep("scanning");
    {
        // The ledger is shared with the engine, so its mutex is held while entries are written.
        // The block ends before the engine's own methods are called again.
        std::lock_guard g(engine->ledger_m);
        const auto add = [&](std::string name, backup::ledger::State state,
                             std::optional<std::string> error = std::nullopt) {
            backup::ledger::Entry e;
            // The key is built from the name before the name is moved away on the next line. The
            // time depends on the key's length: for IMG_0001.JPG that is 28 and 12 characters, so
            // 40 ms past the base.
            e.key = "folder:/home/alice/Pictures/" + name;
            e.name = std::move(name);
            e.state = state;
            e.error = std::move(error);
            e.taken_ms = 1'700'000'000'000 + e.key.size();
            engine->ledger.put(e);
        };
        add("IMG_0001.JPG", backup::ledger::State::Done);
        add("IMG_0002.HEIC", backup::ledger::State::Duplicate);
        add("IMG_0003.MOV", backup::ledger::State::Queued);
        add("IMG_0004.JPG", backup::ledger::State::Queued);
        add("broken.jpg", backup::ledger::State::Failed, std::string(i18n::t("backup.icloud_slow")));
        // Failed without a reason given, next to one that has a reason, so the record holds both
        // forms.
        add("odd.png", backup::ledger::State::Failed);
    }
    const auto item = [](std::string name) {
        backup::ledger::Entry e;
        e.key = "folder:/home/alice/Pictures/" + name;
        e.name = std::move(name);
        return e;
    };
    // Both files count as under way at once. The keys made by item() must be the same as those in
    // the ledger, or the progress below would not find its file.
    engine->began(item("IMG_0003.MOV"));
    engine->began(item("IMG_0004.JPG"));
    // The second file is still being fetched from the cloud, 42 % of it, while the first is not;
    // the record shows the two side by side.
    engine->coming_down("folder:/home/alice/Pictures/IMG_0004.JPG", true, backup::percent_of(0.42));
    keep("running");
    // Ends the current work before the phase changes, so the records that follow show no file
    // under way.
    engine->ended(std::nullopt);
    engine->set_phase(backup::phase::waiting, std::string(i18n::t("backup.offline")));
    keep("waiting");
    engine->set_phase(backup::phase::stopped, std::string(i18n::t("backup.low_space")));
    keep("stopped");
    engine->set_phase(backup::phase::denied, std::string(i18n::t("backup.library_denied")));
    keep("denied");
    engine->set_phase(backup::phase::done, std::nullopt);
    keep("done");
    ASSERT_TRUE(engine->change([](backup::Settings& st) { st.paused = true; }));
    engine->set_phase(backup::phase::paused, std::nullopt);
    keep("paused");
}

// The backup commands' answers on a home holding Pictures and Movies: the
// switches, folders from the suggestions and the picker, removal, retry, the
// refusals, and the view with a photo library standing in.
TEST_F(Records, OfTheBackupCommands) {
    namespace fs = std::filesystem;
    TempDir home;
    fs::create_directories(home.path / "Pictures" / "Trips");
    fs::create_directories(home.path / "Movies");
    // The suggestions come from HOME; put back however the test ends.
    struct HomeBack {
        // Holds the HOME of before, or nothing when it was unset, and the destructor restores
        // either case. It also runs when an ASSERT returns early, so later tests do not inherit a
        // folder that is gone.
        std::optional<std::string> old;
        ~HomeBack() {
            if (old)
                ::setenv("HOME", old->c_str(), 1);
            else
                ::unsetenv("HOME");
        }
    } home_back;
    // Read before the next line replaces it. The text is copied into the struct, as the pointer
    // from getenv need not stay valid after setenv.
    if (const char* h = std::getenv("HOME")) home_back.old = h;
    ::setenv("HOME", home.path.c_str(), 1);
    home_of_pages = home.path;
    Computer c;
    auto page = start(c);
    EXPECT_TRUE(call(page, "backup_view", "backup_view.signed-out").contains("err"));
    ASSERT_NO_FATAL_FAILURE(sign_up_ready(page));
    // Both folders made above are suggested; the folder inside Pictures is not one of them.
    EXPECT_EQ(call(page, "backup_view", "backup_view")["ok"]["suggested"].size(), 2u);
    // Keys are matched exactly, so "Videos" is unknown where "videos" works.
    EXPECT_TRUE(call(page, "backup_set", "backup_set.unknown_action",
                     Json{{"key", "Videos"}, {"on", false}})
                    .contains("err"));
    EXPECT_FALSE(
        call(page, "backup_set", "backup_set", Json{{"key", "videos"}, {"on", false}})["ok"]["videos"]);
    {
        // A settings file that cannot be written: the system's own words.
        const auto settings =
            backup::Store::dir_for(page->shell()->env->data_dir,
                                   session_of(*page->shell())->context().account) /
            "settings.qel";
        fs::remove(settings);
        // A folder with something in it now stands where the settings file belongs, so saving
        // cannot replace it.
        fs::create_directories(settings / "in the way");
        const auto refused = call(page, "backup_set", "backup_set.unwritable",
                                  Json{{"key", "videos"}, {"on", true}});
        // The system's text for "is a directory" reaches the page unchanged. It is made from the
        // error code here, so the check does not depend on the wording.
        EXPECT_EQ(refused.value("err", ""),
                  std::error_code(EISDIR, std::system_category()).message());
        fs::remove_all(settings);
        // With the folder out of the way the same command works again, so the failure left nothing
        // broken behind.
        EXPECT_TRUE(call(page, "backup_set", "backup_set.written_again",
                         Json{{"key", "videos"}, {"on", false}})
                        .contains("ok"));
    }
    dialogs->folder(home.path / "Pictures" / "Trips");
    EXPECT_EQ(call(page, "backup_folder_add", "backup_folder_add.picked")["ok"]["folders"].size(),
              1u);
    dialogs->folder(std::nullopt);
    EXPECT_TRUE(call(page, "backup_folder_add", "backup_folder_add.cancelled").contains("ok"));
    // By id a page can add just what was suggested to it. "Trips" was not, so it needs the folder
    // dialog, as above.
    EXPECT_TRUE(call(page, "backup_folder_add", "backup_folder_add.bad_item",
                     Json{{"id", (home.path / "Pictures" / "Trips").string()}})
                    .contains("err"));
    std::ofstream(home.path / "note.txt", std::ios::binary) << "x";
    // The dialog's answer is checked too: a file is refused even though the user picked it.
    dialogs->folder(home.path / "note.txt");
    EXPECT_TRUE(call(page, "backup_folder_add", "backup_folder_add.not_a_folder").contains("err"));
    // "Pictures" leaves the suggestions once it is chosen, so one of the two is left.
    EXPECT_EQ(call(page, "backup_folder_add", "backup_folder_add.suggested",
                   Json{{"id", (home.path / "Pictures").string()}})["ok"]["suggested"]
                  .size(),
              1u);
    auto engine = kovra_ridez::shell::backup::engine(*page->shell());
    ASSERT_TRUE(engine);
    // Paused, the run loop leaves the failed entry below to the retry alone.
    EXPECT_TRUE(call(page, "backup_set", "backup_set.paused", Json{{"key", "paused"}, {"on", true}})
                    ["ok"]["paused"]);
    // The pause takes effect in the run loop some time after the command has answered. The entry
    // is put in only when the loop has reached that phase.
    ASSERT_TRUE(eventually([&] { return (*engine)->status().phase == backup::phase::paused; }));
    {
        // Puts a failure in by hand under the engine's own lock, since a real failed upload would
        // be hard to bring about at will.
        std::lock_guard g((*engine)->ledger_m);
        backup::ledger::Entry e;
        e.key = "folder:" + (home.path / "Pictures" / "broken.jpg").string();
        e.name = "broken.jpg";
        e.state = backup::ledger::State::Failed;
        e.error = std::string(i18n::t("backup.icloud_slow"));
        (*engine)->ledger.put(e);
    }
    EXPECT_EQ(call(page, "backup_view", "backup_view.failed")["ok"]["status"]["failures"].size(), 1u);
    // The retry turns the failed entry into a waiting one. It stays there, as the backup is
    // paused.
    EXPECT_EQ(call(page, "backup_retry", "backup_retry")["ok"]["status"]["counts"]["waiting"], 1);
    // Nothing is left although "Trips" had been picked as well: choosing "Pictures", which
    // contains it, had already taken its place.
    EXPECT_EQ(call(page, "backup_folder_remove", "backup_folder_remove",
                   Json{{"id", (home.path / "Pictures").string()}})["ok"]["folders"]
                  .size(),
              0u);
    // A plain folder stands in for the photo library, and the switch then reports a library as
    // available.
    backup::stand_in::set_folder(home.path / "Pictures");
    EXPECT_TRUE(call(page, "backup_set", "backup_set.library", Json{{"key", "library"}, {"on", true}})
                    ["ok"]["libraryAvailable"]);
    backup::stand_in::set_folder(std::nullopt);
    (void)kovra_ridez::shell::commands::sign_out(*page->shell());
}

// The backup page's views: the photo library standing in with each access
// and switched off, the library gone with its switch on, a chosen folder
// with 120 failures of which 50 are listed, and the retries.
TEST_F(Records, OfTheBackupPage) {
    namespace fs = std::filesystem;
    TempDir home;
    fs::create_directories(home.path / "Pictures");
    fs::create_directories(home.path / "Movies");
    fs::create_directories(home.path / "Library");
    struct Back {
        std::optional<std::string> old;
        ~Back() {
            backup::stand_in::set_folder(std::nullopt);
            if (old)
                ::setenv("HOME", old->c_str(), 1);
            else
                ::unsetenv("HOME");
        }
    } back;
    if (const char* h = std::getenv("HOME")) back.old = h;
    ::setenv("HOME", home.path.c_str(), 1);
    home_of_pages = home.path;
    Computer c;
    auto page = start(c);
    ASSERT_NO_FATAL_FAILURE(sign_up_ready(page));
    auto engine = kovra_ridez::shell::backup::engine(*page->shell());
    ASSERT_TRUE(engine);
    // Paused, the run loop leaves the failed entries below alone.
    ASSERT_TRUE(call(page, "backup_set", "backup_page.paused", Json{{"key", "paused"}, {"on", true}})
                    ["ok"]["paused"]);
    ASSERT_TRUE(eventually([&] { return (*engine)->status().phase == backup::phase::paused; }));

    // The stand-in library can be listed, so its access is full; the other
    // words are the engine's own for the same view.
    backup::stand_in::set_folder(home.path / "Library");
    const Json on = call(page, "backup_set", "backup_page.library_on", Json{{"key", "library"}, {"on", true}})["ok"];
    ASSERT_TRUE(on["libraryAvailable"]);
    EXPECT_EQ(on["libraryAccess"], "full");
    // The view is passed by value, so the changed access stays in this copy and the next call
    // starts from the original again. The word itself comes from the engine's own conversion and
    // is not written out here.
    const auto with_access = [&](Json view, backup::library::Access access, const std::string& record) {
        view["libraryAccess"] = Json::parse(backup::to_json(access));
        write(record, Json{{"ok", std::move(view)}}.dump());
    };
    using Access = backup::library::Access;
    // The file name ends in the access word, which gives one record for each of the four.
    for (const auto access : {Access::NotDetermined, Access::Denied, Access::Restricted, Access::Limited})
        with_access(on, access, "backup_page.library_on." + std::string(backup::library::access_text(access)));
    const Json off = call(page, "backup_set", "backup_page.library_off", Json{{"key", "library"}, {"on", false}})["ok"];
    EXPECT_FALSE(off["library"]);
    with_access(off, Access::Restricted, "backup_page.library_off.restricted");
    // Without a library the switches are still kept, on or not.
    (void)call(page, "backup_set", "backup_page.library_on_again", Json{{"key", "library"}, {"on", true}});
    backup::stand_in::set_folder(std::nullopt);
    const Json gone = call(page, "backup_view", "backup_page.no_library")["ok"];
    // The library is gone, but the switch still stands at on: the wish is kept apart from what is
    // possible at the moment. The access is null, as there is nothing to have access to.
    EXPECT_FALSE(gone["libraryAvailable"]);
    EXPECT_TRUE(gone["library"]);
    EXPECT_EQ(gone["libraryAccess"], nullptr);
    (void)call(page, "backup_set", "backup_page.no_library_off", Json{{"key", "library"}, {"on", false}});

    const Json chosen = call(page, "backup_folder_add", "backup_page.pictures",
                             Json{{"id", (home.path / "Pictures").string()}})["ok"];
    ASSERT_EQ(chosen["folders"].size(), 1u);
    // Two folders were suggested and one is now chosen, so one remains.
    ASSERT_EQ(chosen["suggested"].size(), 1u);
    {
        std::lock_guard g((*engine)->ledger_m);
        for (int n = 0; n < 120; ++n) {
            // The name is set first because the key is built from it. The times rise by 1 ms with
            // n, so the entries have a fixed order.
            backup::ledger::Entry e;
            e.name = "IMG_" + std::to_string(1000 + n) + ".HEIC";
            e.key = "folder:" + (home.path / "Pictures" / e.name).string();
            e.state = backup::ledger::State::Failed;
            e.error = std::string(i18n::t("backup.icloud_slow"));
            e.taken_ms = 1'700'000'000'000 + n;
            (*engine)->ledger.put(e);
        }
    }
    const Json failed = call(page, "backup_view", "backup_page.failures")["ok"];
    EXPECT_EQ(failed["status"]["counts"]["failed"], 120);
    // The count covers all 120 failures and the list stops at 50. A page must take the number from
    // the counts and not from the length of the list.
    ASSERT_EQ(failed["status"]["failures"].size(), 50u);
    const std::string first = failed["status"]["failures"][0]["key"];
    // With one key given, one failure is tried again and 119 stay. The call after it gives no
    // keys, which means all of them.
    EXPECT_EQ(call(page, "backup_retry", "backup_page.retry_one",
                   Json{{"keys", Json::array({first})}})["ok"]["status"]["counts"]["failed"],
              119);
    EXPECT_EQ(call(page, "backup_retry", "backup_page.retry_all")["ok"]["status"]["counts"]["failed"], 0);
    (void)kovra_ridez::shell::commands::sign_out(*page->shell());
}

// The engine's status mid-pass and at its end over a folder of 5,300 items:
// 1,240 backed up, three failed, one uploading, then the rest done.
TEST_F(Records, OfTheBackupProgress) {
    Computer c;
    auto page = start(c);
    ASSERT_NO_FATAL_FAILURE(sign_up_ready(page));
    auto session = session_of(*page->shell());
    ASSERT_TRUE(session);
    auto engine = backup::Backup::open(session, nullptr);
    ASSERT_TRUE(engine->change([](backup::Settings& st) { st.folders = {"/home/alice/Pictures"}; }));
    {
        std::lock_guard g(engine->ledger_m);
        for (int n = 0; n < 5300; ++n) {
            backup::ledger::Entry e;
            e.name = "IMG_" + std::to_string(10000 + n) + ".HEIC";
            e.key = "folder:/home/alice/Pictures/" + e.name;
            // Entries 0 to 1,239 are done, 1,240 to 1,242 failed, and the other 4,057 are queued.
            // Together they are the 5,300 checked below.
            e.state = n < 1240   ? backup::ledger::State::Done
                      : n < 1243 ? backup::ledger::State::Failed
                                 : backup::ledger::State::Queued;
            if (e.state == backup::ledger::State::Failed) e.error = std::string(i18n::t("backup.icloud_slow"));
            e.taken_ms = 1'700'000'000'000 + n;
            engine->ledger.put(e);
        }
    }
    backup::ledger::Entry current;
    // This key is not in the ledger, whose names start at IMG_10000. The file counts as the
    // current one without adding to the total, which stays at 5,300.
    current.key = "folder:/home/alice/Pictures/IMG_1234.HEIC";
    current.name = "IMG_1234.HEIC";
    engine->set_phase(backup::phase::running, std::nullopt);
    engine->began(current);
    const auto running = engine->status();
    EXPECT_EQ(running.counts.done, 1240u);
    EXPECT_EQ(running.counts.total, 5300u);
    EXPECT_EQ(running.counts.failed, 3u);
    EXPECT_EQ(running.current, "IMG_1234.HEIC");
    write("event.backup.running_1240", backup::to_json(running));
    engine->ended(std::nullopt);
    {
        std::lock_guard g(engine->ledger_m);
        // The queued entries are copied out first and written back afterwards, because put()
        // changes the container that the loop walks through.
        std::vector<backup::ledger::Entry> queued;
        for (const auto& [key, e] : engine->ledger.entries)
            if (e.state == backup::ledger::State::Queued) queued.push_back(e);
        for (auto& e : queued) {
            e.state = backup::ledger::State::Done;
            engine->ledger.put(std::move(e));
        }
    }
    engine->set_phase(backup::phase::done, std::nullopt);
    const auto done = engine->status();
    // The pass is done and the three failures are still there, so "done" does not mean that each
    // file was backed up.
    EXPECT_EQ(done.counts.failed, 3u);
    EXPECT_EQ(done.failures.size(), 3u);
    write("event.backup.done_3_failed", backup::to_json(done));
}

TEST_F(Records, OfTheUpdateViews) {
    namespace updates = kovra_ridez::shell::updates;
    namespace st = ridez_desktop::testing;
    namespace signer = ridez_testserver::minisign;
    // A new key in each run. The same one signs the packages and is given to the updater as the
    // one to trust, so the signatures are checked in earnest.
    const auto key = signer::SigningKey::generate();
    auto transport = std::make_shared<st::ScriptedTransport>();
    const auto package = updates_test::program(3'000);
    // Lines up one manifest as the next answer of the scripted transport. The answers are used up
    // in the order in which they are pushed, so a manifest has to be pushed before its package.
    auto serve_manifest = [&](const std::string& version) {
        // The signature covers the package, and its signed comment names the version. The updater
        // can thus tell a package that was signed for another version.
        const auto sig = signer::sign(key, updates_test::bytes_of(package),
                                      "timestamp:1\tversion:" + version);
        Json m{{"version", version}, {"notes", "Faster uploads."}};
        m["platforms"]["linux-x86_64"] = {
            {"url", "https://updates.test/updates/package/" + version},
            {"signature", signer::base64(sig)}};
        transport->push(st::Answer::of(200, m.dump()));
    };
    // Sends the package in pieces of 500 bytes with its full length announced, so there is
    // progress to report before the download is complete.
    auto serve_package = [&] {
        st::Answer a;
        for (std::size_t off = 0; off < package.size(); off += 500)
            a.pieces.push_back(updates_test::bytes_of(std::string_view(package).substr(off, 500)));
        a.headers.emplace_back("content-length", std::to_string(package.size()));
        transport->push(std::move(a));
    };
    // Each service in a folder of its own, beside a program file it may replace.
    std::vector<std::unique_ptr<updates_test::TempDir>> dirs;
    auto service = [&](bool auto_on) {
        // The vector holds pointers, so this reference to the path stays valid when another
        // service is added and the vector grows.
        const auto& dir = dirs.emplace_back(std::make_unique<updates_test::TempDir>())->path;
        // The settings file is written before Settings::read() below looks for it. Without a file,
        // automatic installs are on.
        if (!auto_on) updates_test::spill(dir / "updates.json", R"({"auto":false})");
        updates::Platform p;
        p.updater.endpoint = "https://updates.test/updates/latest.json";
        p.updater.public_key = signer::base64(key.public_key_file());
        p.updater.current_version = "0.1.1";
        p.updater.executable = updates_test::fake_program(dir);
        p.updater.transport = transport;
        p.clock = std::make_shared<ridez_desktop::lanes::FakeClock>();
        auto page = std::make_shared<updates_test::Page>();
        page->manage(std::make_shared<updates::Updates>(
            dir / "updates.json", updates::Settings::read(dir / "updates.json"), p));
        return page;
    };
    // Does for the update page what call() does for the others, as that page has a type of its
    // own.
    auto view = [&](const std::shared_ptr<updates_test::Page>& page, const std::string& cmd,
                    const std::string& record, Json args = Json::object()) {
        const std::string text =
            std::string(main::envelope(page_call(table, page, cmd, std::move(args))));
        write(record, text);
        return Json::parse(text);
    };
    // The first "update" event in `phase` (with bytes come, for a download).
    auto keep_event = [&](const std::shared_ptr<updates_test::Page>& page,
                          const std::string& phase, const std::string& record) {
        // For a download, events without bytes are passed over, so the record shows one that is
        // under way. The return value lets the caller check that there was such an event at all.
        for (const auto& v : page->views())
            if (v["phase"] == phase && (phase != "downloading" || v["done"] != 0)) {
                write(record, v.dump());
                return true;
            }
        return false;
    };

    // Automatic installs: nothing known, a failed and an empty check, then a
    // version that comes down and is put in place by itself.
    auto automatic = service(true);
    auto idle = view(automatic, "update_state", "update_state.idle")["ok"];
    EXPECT_EQ(idle["phase"], "idle");
    EXPECT_TRUE(idle["lastCheckMs"].is_null());
    // The check finds no connection. The answer is still "ok", with the error inside the view,
    // because the page goes on showing that view.
    transport->push(ridez_desktop::net::NetError::Failed);
    EXPECT_FALSE(view(automatic, "update_check", "update_check.offline")["ok"]["error"].is_null());
    // The offered version is the running one, so there is nothing to install. The time of the last
    // check is now set, which a failed check alone is not shown to do here.
    serve_manifest("0.1.1");
    auto latest = view(automatic, "update_check", "update_check.latest")["ok"];
    EXPECT_EQ(latest["phase"], "idle");
    EXPECT_TRUE(latest["error"].is_null());
    EXPECT_FALSE(latest["lastCheckMs"].is_null());
    // Nothing has been found or installed yet, so both commands are refused. They must come before
    // the manifest of the newer version is served.
    EXPECT_TRUE(view(automatic, "update_install", "update_install.none").contains("err"));
    EXPECT_TRUE(view(automatic, "update_restart", "update_restart.none").contains("err"));
    // The check reads the manifest, and the automatic install then fetches the package by itself.
    // Both answers are lined up before the check starts.
    serve_manifest("0.1.2");
    serve_package();
    (void)view(automatic, "update_check", "update_check.auto");
    ASSERT_TRUE(automatic->wait_for_phase("installed"));
    EXPECT_TRUE(keep_event(automatic, "checking", "event.update.checking"));
    EXPECT_TRUE(keep_event(automatic, "downloading", "event.update.downloading.auto"));
    EXPECT_TRUE(keep_event(automatic, "installed", "event.update.installed"));
    // The page can hear "installed" while the job behind it is still winding up. The commands
    // below wait for its end, so they do not meet a service that is busy.
    ASSERT_TRUE(updates_test::wait_until_free(*automatic->updates()));
    EXPECT_EQ(view(automatic, "update_state", "update_state.installed")["ok"]["version"], "0.1.2");
    EXPECT_TRUE(view(automatic, "update_restart", "update_restart")["ok"].is_null());
    // The test's page counts restarts instead of carrying them out.
    EXPECT_EQ(automatic->restarts(), 1);

    // Installs by a click: the version is only offered until the user asks.
    auto by_hand = service(false);
    EXPECT_EQ(view(by_hand, "update_state", "update_state.manual")["ok"]["auto"], false);
    serve_manifest("0.1.2");
    auto available = view(by_hand, "update_check", "update_check.available")["ok"];
    EXPECT_EQ(available["phase"], "available");
    EXPECT_EQ(available["notes"], "Faster uploads.");
    // Turning automatic installs off leaves an offer that has been found as it is; the phase is
    // still "available".
    EXPECT_EQ(view(by_hand, "update_set_auto", "update_set_auto.off", Json{{"on", false}})["ok"]
                  ["phase"],
              "available");
    serve_package();
    (void)view(by_hand, "update_install", "update_install");
    ASSERT_TRUE(by_hand->wait_for_phase("installed"));
    EXPECT_TRUE(keep_event(by_hand, "downloading", "event.update.downloading.hand"));
    EXPECT_TRUE(keep_event(by_hand, "installing", "event.update.installing.hand"));
    ASSERT_TRUE(updates_test::wait_until_free(*by_hand->updates()));
    EXPECT_EQ(view(by_hand, "update_set_auto", "update_set_auto.on", Json{{"on", true}})["ok"]
                  ["auto"],
              true);
    // A setting that cannot be saved is refused.
    std::filesystem::create_directories(dirs.back()->path / "updates.json.tmp");
    EXPECT_TRUE(
        view(by_hand, "update_set_auto", "update_set_auto.failed", Json{{"on", false}})
            .contains("err"));

    // A later version put in place by itself.
    auto later = service(true);
    serve_manifest("0.1.3");
    serve_package();
    (void)view(later, "update_check", "update_check.later");
    ASSERT_TRUE(later->wait_for_phase("installed"));
    EXPECT_TRUE(keep_event(later, "installed", "event.update.installed.later"));
    ASSERT_TRUE(updates_test::wait_until_free(*later->updates()));
}

// ---- the family's spaces ------------------------------------------------------------

// Bob in alice's family: the album and folder listed, an item's details,
// changes, the trash, copies and moves with their events, the leave dialog,
// the copies in the copy window and alice's old album once the family ended.
TEST_F(Records, OfTheFamilySpaces) {
    Computer ca, cb;
    auto pa = start(ca);
    ASSERT_NO_FATAL_FAILURE(sign_up_ready(pa, "alice"));
    auto pb = start(cb);
    ASSERT_NO_FATAL_FAILURE(sign_up_ready(pb, "bob"));
    auto a = session_of(*pa->shell());
    auto b = session_of(*pb->shell());
    ASSERT_TRUE(a && a->sync() && b && b->sync());
    ASSERT_TRUE(eventually([&] { return a->ridez_root() && b->ridez_root(); }));
    family_pages::PageFamily family;
    ASSERT_NO_FATAL_FAILURE(family.set_up(*a));
    ASSERT_NO_FATAL_FAILURE(family.join(*a, *b));
    TempDir files;
    upload::Options options;
    // true asks for the album, whose root folder is where family photos go.
    const auto album_root = a->families().checked().space(true).value().root;
    const auto photo = upload::upload_new(a, write_file(files.path / "Deniz.jpg", content(900, 1)),
                                          album_root, nullptr, options);
    ASSERT_TRUE(photo);
    // Alice's upload reaches bob through his own feed. His commands on this photo would fail
    // before that.
    ASSERT_TRUE(eventually([&] { return family.album_holds(*b, *photo); }));
    const auto drive = b->ridez_root().value();
    const auto notes = upload::upload_new(b, write_file(files.path / "notlar.txt", content(80, 2)),
                                          drive, nullptr, options);
    ASSERT_TRUE(notes);
    const std::string photo_id = b64::encode(*photo);
    const std::string notes_id = b64::encode(*notes);

    // Bob's own photo, and his library while the family album's links are
    // refused: his photos with the reason in place of the album.
    using core::roots::Root;
    const auto bob_roots = b->roots().value();
    ASSERT_TRUE(bob_roots[Root::Photos].chosen);
    ASSERT_TRUE(upload::upload_new(b, std::filesystem::path(KOVRA_FIXTURES_DIR) / "media" / "photo.jpg",
                                   *bob_roots[Root::Photos].chosen, nullptr, options));
    const auto album_share = a->families().checked().space(true).value().share;
    // The fault hits the links of the album's share and nothing else. Bob's own photos do not need
    // them, so his library can still be shown with the reason in place of the album.
    test_switch("/test/faults",
                Json{{"path", "/v1/shares/" + core::prim::base64url(album_share) + "/links"},
                     {"status", 500},
                     {"count", 100}});
    const Json unread = call(pb, "photos_library", "photos.library.family_error");
    // Cleared before the results are checked, so a failed check does not leave the fault in the
    // way of the calls that follow.
    test_switch("/test/faults", Json{{"clear", true}});
    EXPECT_EQ(unread["ok"]["own"].size(), 1u) << unread.dump();
    EXPECT_TRUE(unread["ok"]["family"].is_null()) << unread.dump();
    EXPECT_TRUE(unread["ok"]["familyError"].is_string()) << unread.dump();
    EXPECT_TRUE(call(pb, "photos_library", "photos.library.member")["ok"]["family"].is_object());

    // Writes each event of that name, so the last one stays. The page is cleared before the
    // command in question, which leaves out the events of earlier steps.
    auto keep_event = [&](const std::shared_ptr<RecordingPage>& page, const std::string& name,
                          const std::string& record) {
        for (const auto& e : page->events())
            if (e.name == name) write(record, e.payload.dump());
    };

    EXPECT_TRUE(call(pb, "family_folder", "family.folder.album", Json{{"space", "album"}})
                    .contains("ok"));
    // The names of the spaces are matched exactly; "Album" is not "album".
    EXPECT_TRUE(call(pb, "family_folder", "family.folder.none", Json{{"space", "Album"}})
                    .contains("err"));
    EXPECT_TRUE(call(pb, "family_info", "family.info", Json{{"space", "album"}, {"id", photo_id}})
                    .contains("ok"));
    // The root of the space is the space itself and not an item in it, so it has no details to
    // show.
    EXPECT_TRUE(call(pb, "family_info", "family.info.root",
                     Json{{"space", "album"}, {"id", b64::encode(album_root)}})
                    .contains("err"));
    EXPECT_TRUE(call(pb, "family_change", "family.change.folder",
                     Json{{"space", "album"}, {"action", "folder"}, {"ids", Json::array()},
                          {"name", "Yaz 2026"}})
                    .contains("ok"));
    EXPECT_TRUE(call(pb, "family_change", "family.change.bad_name",
                     Json{{"space", "folder"}, {"action", "folder"}, {"ids", Json::array()},
                          {"name", "  "}})
                    .contains("err"));
    pb->clear();
    EXPECT_TRUE(call(pb, "family_copy_out", "family.copy_out",
                     Json{{"space", "album"}, {"ids", {photo_id}}})
                    .contains("ok"));
    keep_event(pb, "family-copy", "event.family-copy");
    pb->clear();
    // Bob's own file goes into the family folder here. The trash, the restore and the move out
    // below use the same id, so the order of these steps matters.
    EXPECT_TRUE(call(pb, "family_move_in", "family.move_in",
                     Json{{"space", "folder"}, {"ids", {notes_id}}, {"target", nullptr}})
                    .contains("ok"));
    keep_event(pb, "family", "event.family");
    EXPECT_TRUE(call(pb, "family_change", "family.change.trash",
                     Json{{"space", "folder"}, {"action", "trash"}, {"ids", {notes_id}}})
                    .contains("ok"));
    EXPECT_TRUE(call(pb, "family_trash", "family.trash", Json{{"space", "folder"}}).contains("ok"));
    EXPECT_EQ(call(pb, "stage", "family.stage.member")["ok"]["stage"], "ready");
    // Brought back from the trash because it has to be in the folder again for the move out below.
    EXPECT_TRUE(call(pb, "family_change", "family.change.restore",
                     Json{{"space", "folder"}, {"action", "restore"}, {"ids", {notes_id}}})
                    .contains("ok"));
    EXPECT_TRUE(call(pb, "family_leave_view", "family.leave_view").contains("ok"));
    // The family's pool as the server tells it: 620 GB of 1 TB used.
    test_switch("/test/quota",
                Json{{"username", "bob"},
                     {"quota", {{"limit", 10'000'000'000LL}, {"used", 0}, {"readOnly", false}, {"plan", "free"},
                                {"reserved", 0},
                                {"family", {{"id", "family"}, {"role", "member"}, {"limit", 1'000'000'000'000LL},
                                            {"used", 620'000'000'000LL}, {"reserved", 0}, {"readOnly", false}}}}}});
    // The limit shown is that of the family's pool and not bob's own, which the same answer of the
    // server puts at 10 GB.
    EXPECT_EQ(call(pb, "summary", "family.summary")["ok"]["familyLimit"], 1'000'000'000'000LL);
    EXPECT_TRUE(call(pb, "family_move_out", "family.move_out",
                     Json{{"space", "folder"}, {"ids", {notes_id}}})
                    .contains("ok"));
    // The owner cannot leave the family; ending it is a command of its own, used further down.
    EXPECT_TRUE(call(pa, "family_leave", "family.leave.owner", Json{{"album", true}, {"folder", true}})
                    .contains("err"));

    // Carol joins and leaves again.
    Computer cc;
    auto pc = start(cc);
    ASSERT_NO_FATAL_FAILURE(sign_up_ready(pc, "carol"));
    auto c = session_of(*pc->shell());
    ASSERT_TRUE(c && c->sync());
    ASSERT_NO_FATAL_FAILURE(family.join(*a, *c));
    EXPECT_TRUE(call(pc, "family_leave", "family.leave", Json{{"album", true}, {"folder", true}})
                    .contains("ok"));

    // Ended with a window for copies, which is why bob's view below says "leaving" and not that
    // there is no family.
    ASSERT_NO_FATAL_FAILURE(family.dissolve(*a, true));
    ASSERT_NO_FATAL_FAILURE(family_pages::PageFamily::refreshed(*b));
    const auto leaving = call(pb, "family_folder", "family.folder.leaving", Json{{"space", "album"}});
    EXPECT_TRUE(leaving.contains("ok")) << leaving.dump();
    EXPECT_EQ(call(pb, "family_view", "family_view.leaving", Json{{"refresh", true}})["ok"]["status"],
              "leaving");
    EXPECT_TRUE(call(pb, "family_leave_view", "family.leave_view.leaving").contains("ok"));
    const auto copied = call(pb, "family_copy_own", "family.copy_own", Json{{"album", true}, {"folder", true}});
    EXPECT_TRUE(copied.contains("ok")) << copied.dump();
    // In that window bob can still read and copy, but nothing new goes into the folder.
    EXPECT_TRUE(call(pb, "family_move_in", "family.move_in.read_only",
                     Json{{"space", "folder"}, {"ids", {notes_id}}})
                    .contains("err"));
    // The former owner reaches the old album under a name of its own, as there is no family space
    // left to ask for.
    EXPECT_TRUE(call(pa, "family_folder", "family.folder.old", Json{{"space", "old-album"}})
                    .contains("ok"));
}

// Spaces for chosen members: alice makes a folder for bob and carol, who
// each see it in their role; a folder taken back from a space is dropped by
// name and reason; carol leaves the family and stays in the space as stale
// until alice closes it, when bob's list shows its closing.
TEST_F(Records, OfTheSpacesForChosenMembers) {
    Computer ca, cb, cc;
    auto pa = start(ca);
    ASSERT_NO_FATAL_FAILURE(sign_up_ready(pa, "alice"));
    auto pb = start(cb);
    ASSERT_NO_FATAL_FAILURE(sign_up_ready(pb, "bob"));
    auto pc = start(cc);
    ASSERT_NO_FATAL_FAILURE(sign_up_ready(pc, "carol"));
    auto a = session_of(*pa->shell());
    auto b = session_of(*pb->shell());
    auto c = session_of(*pc->shell());
    ASSERT_TRUE(a && a->sync() && b && b->sync() && c && c->sync());
    // The three accounts get their roots at different times, so they are waited for together.
    ASSERT_TRUE(eventually([&] { return a->ridez_root() && b->ridez_root() && c->ridez_root(); }));
    family_pages::PageFamily family;
    ASSERT_NO_FATAL_FAILURE(family.set_up(*a));
    ASSERT_NO_FATAL_FAILURE(family.join(*a, *b));
    ASSERT_NO_FATAL_FAILURE(family.join(*a, *c));
    const std::string bob = b->context().account;
    const std::string carol = c->context().account;

    // Bob and carol: the account that asks is not offered itself.
    EXPECT_EQ(call(pa, "space_choices", "spaces.space_choices")["ok"].size(), 2u);
    pa->clear();
    // A space for chosen members answers with the id of its share. For one that is open to the
    // whole family, made below, the same field is null.
    const Json made = call(pa, "space_create", "spaces.space_create.chosen",
                           Json{{"kind", "folder"},
                                {"scope", "chosen"},
                                {"name", "Plans"},
                                {"members", {bob, carol}}});
    ASSERT_TRUE(made.contains("ok")) << made.dump();
    const std::string share = made["ok"]["share"];
    for (const auto& e : pa->events())
        if (e.name == "spaces") write("event.spaces", e.payload.dump());
    EXPECT_TRUE(call(pa, "space_create", "spaces.space_create.whole",
                     Json{{"kind", "album"}, {"scope", "whole"}, {"name", "Trip"}, {"members", Json::array()}})
                    ["ok"]["share"]
                        .is_null());
    // Bob leaves an album made for him alone.
    const Json notes = call(pa, "space_create", "spaces.space_create.notes",
                            Json{{"kind", "album"}, {"scope", "chosen"}, {"name", "Notes"}, {"members", {bob}}});
    ASSERT_TRUE(notes.contains("ok")) << notes.dump();
    // Bob has to learn of the new share before he can leave it. The refresh after his leaving
    // brings his list up to date for the checks below.
    ASSERT_TRUE(share::refresh(b->api(), b->shares()));
    EXPECT_TRUE(call(pb, "space_member", "spaces.space_member.leave",
                     Json{{"share", notes["ok"]["share"]}, {"account", ""}, {"action", "leave"}, {"copyWindow", nullptr}})
                    ["ok"]
                        .is_null());
    ASSERT_TRUE(share::refresh(b->api(), b->shares()));
    // Plans and Notes. Alice hosts both, so Notes stays in her list although bob has left it, and
    // the album for the whole family is not listed here.
    EXPECT_EQ(call(pa, "chosen_spaces", "spaces.chosen_spaces.host")["ok"].size(), 2u);
    // The host is among the people too: alice, bob and carol.
    EXPECT_EQ(call(pa, "space_people", "spaces.space_people.host", Json{{"share", share}})["ok"]
                  ["people"]
                      .size(),
              3u);
    // A space is addressed as "space:" and the id of its share, where the family's common ones go
    // by a plain word.
    EXPECT_EQ(call(pa, "family_folder", "family.folder.space.owner",
                   Json{{"space", "space:" + share}, {"folder", nullptr}})["ok"]["role"],
              "owner");
    ASSERT_TRUE(share::refresh(b->api(), b->shares()));
    EXPECT_GE(call(pb, "chosen_spaces", "spaces.chosen_spaces.member")["ok"].size(), 1u);
    // Only the host may add people, so a member is offered nobody.
    EXPECT_TRUE(call(pb, "space_people", "spaces.space_people.member", Json{{"share", share}})["ok"]
                    ["addable"]
                        .empty());
    EXPECT_EQ(call(pb, "family_folder", "family.folder.space.member",
                   Json{{"space", "space:" + share}, {"folder", nullptr}})["ok"]["role"],
              "member");

    // Only files leave a space bob does not host: his folder is dropped.
    EXPECT_TRUE(call(pb, "family_change", "family.change.folder.whole",
                     Json{{"space", "album"}, {"action", "folder"}, {"ids", Json::array()},
                          {"parent", nullptr}, {"name", "Yaz"}})
                    .contains("ok"));
    std::string yaz;
    const Json album = call(pb, "family_folder", "family.folder.album.whole",
                            Json{{"space", "album"}, {"folder", nullptr}});
    // The answer to the creation is not used for the id; the folder is looked up by its name in
    // the listing.
    for (const auto& e : album["ok"]["entries"])
        if (e["name"] == "Yaz") yaz = e["id"];
    ASSERT_FALSE(yaz.empty());
    // The command succeeds and names what it did not move. One entry in "dropped" stands for the
    // folder, with its reason.
    EXPECT_EQ(call(pb, "family_move_out", "family.move_out.dropped",
                   Json{{"space", "album"}, {"ids", {yaz}}})["ok"]["dropped"]
                  .size(),
              1u);

    // Alice takes carol out of the family: still in the space, stale.
    EXPECT_TRUE(call(pa, "family_member", "family_member.remove",
                     Json{{"account", carol}, {"action", "remove"}, {"copyWindow", false}, {"limit", nullptr}})
                    ["ok"]
                        .is_null());
    // Alice's own view has to take in the removal before the space can show carol as stale.
    ASSERT_NO_FATAL_FAILURE(family_pages::PageFamily::refreshed(*a));
    // Stays false if carol is not in the list at all, so the check below fails in that case too.
    bool stale = false;
    const Json people = call(pa, "space_people", "spaces.space_people.stale", Json{{"share", share}});
    for (const auto& p : people["ok"]["people"])
        if (p["account"] == carol) stale = p["stale"];
    EXPECT_TRUE(stale);

    // Bob taken out with 7 days to take back what he added: his list shows
    // the space closing for him; closed by its host, alice's shows its end.
    EXPECT_TRUE(call(pa, "space_member", "spaces.space_member.remove",
                     Json{{"share", share}, {"account", bob}, {"action", "remove"}, {"copyWindow", true}})
                    ["ok"]
                        .is_null());
    ASSERT_TRUE(share::refresh(b->api(), b->shares()));
    // One space is left in bob's list, and it carries the time at which it closes for him.
    const Json closing = call(pb, "chosen_spaces", "spaces.chosen_spaces.closing")["ok"];
    ASSERT_EQ(closing.size(), 1u);
    EXPECT_FALSE(closing[0]["closingUntil"].is_null());
    // Releasing works on a closed space only. Tried before the closing, it is refused and the
    // space stays as it is.
    EXPECT_TRUE(call(pa, "space_release", "spaces.space_release.open", Json{{"share", share}})
                    .contains("err"));
    EXPECT_TRUE(call(pa, "space_close", "spaces.space_close", Json{{"share", share}})["ok"].is_null());
    const Json closed = call(pa, "chosen_spaces", "spaces.chosen_spaces.closed");
    // Goes through the list by id, because the closed space is not the only one in it.
    for (const auto& space : closed["ok"])
        if (space["share"] == share) {
            EXPECT_EQ(space["closed"], true);
        }
    EXPECT_EQ(call(pa, "family_folder", "family.folder.space.old",
                   Json{{"space", "space:" + share}, {"folder", nullptr}})["ok"]["role"],
              "old");
    // Released, the closed space's folder is an ordinary folder of My Ridez.
    EXPECT_TRUE(call(pa, "space_release", "spaces.space_release", Json{{"share", share}})["ok"].is_null());
    call(pa, "chosen_spaces", "spaces.chosen_spaces.released");
}

TEST_F(Records, OfThePeopleAndChosenSpaces) {
    Computer alice_computer, bob_computer;
    auto alice = start(alice_computer);
    ASSERT_NO_FATAL_FAILURE(sign_up_ready(alice));
    auto bob = start(bob_computer);
    ASSERT_TRUE(shell::commands::register_account(bob, "bob", secret(password)));
    const auto draft = draft_of(*bob->shell());
    ASSERT_TRUE(draft);
    ASSERT_TRUE(shell::commands::confirm_words(bob, typed(*draft)));
    // Both are in the directory before anyone looks them up.
    for (const auto& page : {alice, bob}) {
        const auto held = session_of(*page->shell());
        ASSERT_TRUE(held);
        // Published by hand and not waited for, so the look-ups below find both at once.
        ASSERT_TRUE(share::publish_card(*held));
    }

    // Comes before the first look-up, which is what puts somebody into the contact book.
    EXPECT_TRUE(call(alice, "contacts_list", "sharing.contacts_list.empty")["ok"].empty());
    // "Bob" finds the user "bob": the case of the letters does not matter here, unlike in the
    // action words.
    const Json found = call(alice, "share_find", "sharing.share_find", Json{{"username", "Bob"}});
    ASSERT_TRUE(found.contains("ok")) << found.dump();
    EXPECT_TRUE(call(alice, "share_find", "sharing.share_find.yourself", Json{{"username", "alice"}})
                    .contains("err"));
    EXPECT_TRUE(call(alice, "share_find", "sharing.share_find.not_on_ridez", Json{{"username", "nobody"}})
                    .contains("err"));
    const std::string account = found["ok"]["account"];
    // One entry after three look-ups. The two that were refused left nothing in the book.
    EXPECT_EQ(call(alice, "contacts_list", "sharing.contacts_list")["ok"].size(), 1u);
    // A person's key is "pinned" from the first look and becomes "verified" only when the user
    // says that the numbers match, which the call below does.
    EXPECT_EQ(call(alice, "contact_safety", "sharing.contact_safety", Json{{"account", account}})["ok"]
                  ["trust"],
              "pinned");
    alice->clear();
    // Names which key was compared. For a contact with changed keys there would be two to tell
    // apart.
    EXPECT_TRUE(call(alice, "contact_verify", "sharing.contact_verify",
                     Json{{"account", account}, {"which", "pinned"}})["ok"]
                    .is_null());
    for (const auto& e : alice->events())
        if (e.name == "shares") write("event.shares", e.payload.dump());
    EXPECT_EQ(call(alice, "contact_safety", "sharing.contact_safety.verified", Json{{"account", account}})
                  ["ok"]["trust"],
              "verified");
    EXPECT_TRUE(call(alice, "share_report", "sharing.share_report.unknown_reason",
                     Json{{"share", "AAAAAAAAAAAAAAAAAAAAAQ"}, {"reason", "Other"}})
                    .contains("err"));

    // Without a family: no spaces and nobody to choose.
    EXPECT_TRUE(call(alice, "chosen_spaces", "spaces.chosen_spaces.empty")["ok"].empty());
    EXPECT_TRUE(call(alice, "space_choices", "spaces.space_choices.no_family").contains("err"));
    EXPECT_TRUE(call(alice, "space_create", "spaces.space_create.no_family",
                     Json{{"kind", "album"},
                          {"scope", "chosen"},
                          {"name", "Trip"},
                          {"members", {account}}})
                    .contains("err"));
}

}  // namespace
// The family sheet: alice sets up a family and invites bob, who answers; the
// answers of each command and the family event as the page gets them.
TEST_F(Records, OfTheFamilySheet) {
    Computer first, second;
    auto a = start(first);
    auto b = start(second);
    for (auto& [page, name] : {std::pair{a, "alice"}, std::pair{b, "bob"}}) {
        // The helper can fail without ending this test, so the next line looks for a fatal failure
        // and stops the loop.
        sign_up_ready(page, name);
        ASSERT_FALSE(HasFatalFailure());
        std::vector<std::jthread> stopped;
        page->shell()->stop_background(&stopped);
        for (auto& t : stopped) t.join();
        auto session = session_of(*page->shell());
        ASSERT_TRUE(session);
        // With the background work stopped, nobody else publishes the cards for sharing and for
        // notifications. Both are sent here by hand, or alice could not find bob.
        ASSERT_TRUE(share::publish_card(*session));
        ASSERT_TRUE(notify::publish_card(*session));
    }
    const auto bob = session_of(*b->shell())->context().account;

    EXPECT_EQ(call(a, "family_view", "family_view.none", Json{{"refresh", true}})["ok"]["status"],
              "none");
    EXPECT_TRUE(call(a, "family_plan", "family_plan")["ok"].is_object());
    EXPECT_TRUE(call(a, "storage", "storage")["ok"].is_object());
    EXPECT_EQ(call(a, "family_find", "family_find.found", Json{{"username", "bob"}})["ok"]
                  ["candidate"]["account"],
              bob);
    // A user name that nobody has is an answer with "notOnRidez" and no error, so the sheet can
    // say so in its place.
    EXPECT_EQ(call(a, "family_find", "family_find.not-on-ridez", Json{{"username", "nobody"}})
                  ["ok"]["notOnRidez"],
              true);
    a->clear();
    const Json made = call(a, "family_setup", "family_setup");
    ASSERT_EQ(made["ok"]["status"], "owner") << made.dump();
    // The family's id comes from the set-up's answer. Bob's commands need it, as an account can
    // have several invitations.
    const std::string family = made["ok"]["family"];
    for (const auto& e : a->events())
        if (e.name == "family") write("event.family", e.payload.dump());
    EXPECT_TRUE(call(a, "family_invite", "family_invite", Json{{"account", bob}})["ok"].is_null());
    EXPECT_TRUE(call(a, "family_invite", "family_invite.bad-account", Json{{"account", "x"}})
                    .contains("err"));
    EXPECT_EQ(call(a, "family_view", "family_view.owner", Json{{"refresh", true}})["ok"]["status"],
              "owner");

    EXPECT_EQ(call(b, "family_view", "family_view.invited", Json{{"refresh", true}})["ok"]
                  ["invitations"]
                      .size(),
              1u);
    EXPECT_TRUE(call(b, "family_invitation", "family_invitation", Json{{"family", family}})["ok"]
                    .is_object());
    // Hiding does not answer the invitation: it moves to the hidden ones, and "show" brings it
    // back. Neither changes anything for alice.
    EXPECT_TRUE(call(b, "family_answer", "family_answer.hide",
                     Json{{"family", family}, {"action", "hide"}})["ok"]
                    .is_null());
    EXPECT_EQ(call(b, "family_view", "family_view.hidden", Json{{"refresh", false}})["ok"]
                  ["hiddenInvitations"]
                      .size(),
              1u);
    EXPECT_TRUE(call(b, "family_answer", "family_answer.show",
                     Json{{"family", family}, {"action", "show"}})["ok"]
                    .is_null());
    EXPECT_TRUE(call(b, "family_answer", "family_answer.unknown",
                     Json{{"family", family}, {"action", "Accept"}})
                    .contains("err"));
    // Reported first and accepted afterwards, which shows that a report leaves the invitation
    // open.
    EXPECT_TRUE(call(b, "family_report", "family_report",
                     Json{{"family", family}, {"reason", "other"}, {"note", "spam"}})["ok"]
                    .is_null());
    EXPECT_TRUE(call(b, "family_answer", "family_answer.accept",
                     Json{{"family", family}, {"action", "accept"}})["ok"]
                    .is_null());
    EXPECT_EQ(call(b, "family_view", "family_view.member", Json{{"refresh", true}})["ok"]["status"],
              "member");
    EXPECT_EQ(call(a, "family_view", "family_view.owner.joined", Json{{"refresh", true}})["ok"]["members"]
                  .size(),
              2u);
    // A family chain that does not verify, a plan that lapsed, a pool of 200 GB.
    test_switch("/test/family", Json{{"family", family}, {"rewrite", 1}});
    // Bob's own check of the chain finds the rewritten link, so the status changes without the
    // server having said that anything is wrong.
    EXPECT_EQ(call(b, "family_view", "family_view.unverified", Json{{"refresh", true}})["ok"]["status"],
              "unverified");
    // Takes the rewriting back before the next state is set up, so the records show one trouble at
    // a time.
    test_switch("/test/family", Json{{"family", family}, {"links", nullptr}});
    test_switch("/test/family", Json{{"family", family}, {"lapsed", true}});
    EXPECT_EQ(call(a, "family_view", "family_view.lapsed", Json{{"refresh", true}})["ok"]["state"], "lapsed");
    test_switch("/test/family", Json{{"family", family}, {"lapsed", false}, {"pool", {{"limit", 200'000'000'000LL}}}});
    EXPECT_EQ(call(a, "family_view", "family_view.pool200", Json{{"refresh", true}})["ok"]["pool"]["limit"],
              200'000'000'000LL);
    // With the chain as it was, bob is a member again: "unverified" was a state of his view and
    // not a lasting loss of membership.
    EXPECT_EQ(call(b, "family_view", "family_view.member.again", Json{{"refresh", true}})["ok"]["status"],
              "member");
    // Ending the family is for the owner. Refused here, it leaves the family in place for the
    // calls below.
    EXPECT_TRUE(call(b, "family_dissolve", "family_dissolve.not-owner", Json{{"copyWindow", true}})
                    .contains("err"));

    EXPECT_TRUE(call(a, "family_member", "family_member.limit",
                     Json{{"account", bob}, {"action", "limit"}, {"limit", 1'000'000}})["ok"]
                    .is_null());
    EXPECT_TRUE(call(a, "family_dissolve", "family_dissolve", Json{{"copyWindow", true}})["ok"]
                    .is_null());
    EXPECT_EQ(call(a, "family_view", "family_view.dissolved", Json{{"refresh", true}})["ok"]
                  ["status"],
              "dissolved");
    // The commands leave work behind that goes on after their answers. The test waits for all of
    // it before the accounts and the server go.
    EXPECT_TRUE(a->shell()->follow_ups_done(UINT64_MAX, *clock));
}

// A family with no seat left (bob and carol joined, three people invited);
// the pool nearly full as the owner and a member hear of it; bob's leave
// while the pool has no room for his copies; carol removed with nothing of
// hers to copy; a look-up of someone whose keys the directory swapped.
TEST_F(Records, OfAFullFamily) {
    namespace core = kovra_ridez_core;
    const std::vector<std::string> names{"alice", "bob", "carol", "dave", "erin", "frank"};
    // Made in full size at once. The pages are started on its elements, and a vector that grew
    // would move them.
    std::vector<Computer> computers(names.size());
    std::vector<std::shared_ptr<RecordingPage>> pages;
    std::vector<std::shared_ptr<session::RidezSession>> sessions;
    for (std::size_t i = 0; i < names.size(); ++i) {
        pages.push_back(start(computers[i]));
        ASSERT_NO_FATAL_FAILURE(sign_up_ready(pages.back(), names[i]));
        sessions.push_back(session_of(*pages.back()->shell()));
        ASSERT_TRUE(sessions.back() && sessions.back()->sync());
        ASSERT_TRUE(share::publish_card(*sessions.back()));
    }
    const auto& pa = pages[0];
    const auto& pb = pages[1];
    const auto& pc = pages[2];
    auto& a = *sessions[0];
    auto& b = *sessions[1];
    ASSERT_TRUE(eventually([&] { return b.ridez_root().has_value(); }));
    // A command without a record, for the steps that just prepare the family.
    auto run = [&](const std::shared_ptr<RecordingPage>& page, const std::string& cmd, Json args) {
        return Json::parse(std::string(main::envelope(page_call(table, page, cmd, std::move(args)))));
    };

    family_pages::PageFamily family;
    ASSERT_NO_FATAL_FAILURE(family.set_up(a));
    ASSERT_NO_FATAL_FAILURE(family.join(a, b));
    ASSERT_NO_FATAL_FAILURE(family.join(a, *sessions[2]));
    for (std::size_t i = 3; i < names.size(); ++i) {
        // An invitation needs the person's keys, and the look-up is what pins them in alice's
        // book. It therefore comes before the invitation in each round.
        ASSERT_TRUE(run(pa, "family_find", Json{{"username", names[i]}})["ok"]["candidate"].is_object());
        const Json invited =
            run(pa, "family_invite", Json{{"account", sessions[i]->context().account}});
        ASSERT_TRUE(invited.contains("ok")) << invited.dump();
    }
    const Json full = call(pa, "family_view", "family_view.full", Json{{"refresh", true}});
    // Two members besides the owner and three open invitations take up all five seats.
    ASSERT_EQ(full["ok"]["seats"], 5) << full.dump();

    // Bob's notes in the family folder.
    TempDir files;
    upload::Options options;
    const auto notes = upload::upload_new(sessions[1], write_file(files.path / "notlar.txt", content(80, 2)),
                                          b.ridez_root().value(), nullptr, options);
    ASSERT_TRUE(notes);
    ASSERT_TRUE(run(pb, "family_move_in",
                    Json{{"space", "folder"}, {"ids", {b64::encode(*notes)}}, {"target", nullptr}})
                    .contains("ok"));

    // The pool at 95 %: the owner and a member each hear "nearly_full".
    const Json& pool = full["ok"]["pool"];
    // The pool's limit may be missing or 0 in the answer, and a full terabyte is then taken
    // instead. The shares of the limit computed below would otherwise be 0.
    std::uint64_t limit = pool.is_object() ? pool.value("limit", std::uint64_t{0}) : 0;
    if (limit == 0) limit = 1'000'000'000'000ULL;
    // True for a family event that has this notice among others, so the order of the notices does
    // not matter.
    auto nearly_full = [](const RecordingPage::Event& e) {
        if (e.name != "family") return false;
        for (const auto& n : e.payload["notices"])
            if (n["kind"] == "nearly_full") return true;
        return false;
    };
    // Both pages are cleared before the pool changes, so the waits below are met by events that
    // came after it.
    pa->clear();
    pb->clear();
    // Divided first and multiplied afterwards, which keeps the number small: a limit of
    // 1,000,000,000,000 gives 950,000,000,000 used.
    test_switch("/test/family",
                Json{{"family", family.fid()}, {"pool", {{"limit", limit}, {"used", limit / 100 * 95}}}});
    for (const auto& [page, record] : {std::pair{pa, "event.family.nearly_full.owner"},
                                       std::pair{pb, "event.family.nearly_full.member"}}) {
        ASSERT_TRUE(page->wait_for(nearly_full)) << record;
        for (const auto& e : page->events())
            if (nearly_full(e)) write(record, e.payload.dump());
    }

    // The pool full: bob's copies have no room.
    test_switch("/test/family", Json{{"family", family.fid()}, {"pool", {{"used", limit}}}});
    ASSERT_NO_FATAL_FAILURE(family_pages::PageFamily::refreshed(b));
    const Json no_room = call(pb, "family_leave_view", "family.leave_view.no_room")["ok"];
    ASSERT_TRUE(no_room["room"].is_number()) << no_room.dump();
    // Bob's file is in the family folder and the pool has less room than the file needs. The album
    // holds nothing of his, so its number is 0.
    EXPECT_GT(no_room["folderBytes"].get<std::uint64_t>(), no_room["room"].get<std::uint64_t>())
        << no_room.dump();
    EXPECT_EQ(no_room["albumBytes"], 0) << no_room.dump();
    // Emptied again so that a full pool does not show in carol's leave view, which is to be about
    // having nothing to copy.
    test_switch("/test/family", Json{{"family", family.fid()}, {"pool", {{"used", 0}}}});

    // Carol removed with a copy window, having added nothing.
    EXPECT_TRUE(run(pa, "family_member",
                    Json{{"account", sessions[2]->context().account}, {"action", "remove"},
                         {"copyWindow", true}, {"limit", nullptr}})
                    .contains("ok"));
    ASSERT_NO_FATAL_FAILURE(family_pages::PageFamily::refreshed(*sessions[2]));
    EXPECT_EQ(call(pc, "family_view", "family_view.leaving.empty", Json{{"refresh", true}})["ok"]["status"],
              "leaving");
    const Json empty = call(pc, "family_leave_view", "family.leave_view.empty")["ok"];
    EXPECT_EQ(empty["albumBytes"], 0) << empty.dump();
    EXPECT_EQ(empty["folderBytes"], 0) << empty.dump();

    // Frank's keys, pinned at alice's first look, swapped in the directory.
    auto& frank = *sessions[5];
    // A second look-up with the same keys as at the first one: the trust is "pinned", and the swap
    // below is the only thing that changes it.
    ASSERT_EQ(run(pa, "family_find", Json{{"username", "frank"}})["ok"]["candidate"]["trust"], "pinned");
    {
        // New keys with a card that fits them, so the entry is sound in itself. Only the
        // comparison with the keys alice pinned earlier can show that they are not frank's.
        const auto other = core::manifest::SigningIdentity::from_seed(core::keys::random_key().value());
        const auto receiving =
            core::share::ReceivingKey::from_seed(core::keys::random_key().value()).public_key();
        const auto card = core::card::make_card(frank.context().id, other, receiving).value();
        const nlohmann::json entry{{"account", frank.context().account},
                                   {"signingKey", core::prim::base64url(other.public_key())},
                                   {"receivingKey", core::prim::base64url(receiving)},
                                   {"card", core::prim::base64url(card)}};
        test_switch("/test/sharing",
                    Json{{"directory", {{"account", frank.context().account}, {"entry", entry}}}});
    }
    const Json changed = call(pa, "family_find", "family_find.changed", Json{{"username", "frank"}});
    EXPECT_EQ(changed["ok"]["candidate"]["trust"], "changed") << changed.dump();
}


// ---- people: trust, safety numbers, ended shares and notices ----------------------

// Alice's look-ups of bob (pinned, then verified) and of carol (whose keys
// the directory swaps: changed), her contact book; bob's invitation whose
// owner key is not the one he pinned; dave's ended share, his report and the
// invitation's notice while his window is in front, then its desktop click.
TEST_F(Records, OfTheSharingStates) {
    namespace core = kovra_ridez_core;
    Computer alices, bobs, carols, daves;
    // Gives back the page even after a failed step, since a function that returns a value cannot
    // use ASSERT. The check for failures after the four sign-ups stops the test instead.
    auto sign_up = [&](const Computer& on, const std::string& name) {
        auto page = start(on);
        EXPECT_TRUE(kovra_ridez::shell::commands::register_account(page, name, secret(password)));
        const auto draft = draft_of(*page->shell());
        EXPECT_TRUE(draft);
        if (draft) {
            EXPECT_TRUE(kovra_ridez::shell::commands::confirm_words(page, typed(*draft)));
        }
        return page;
    };
    auto bob_page = sign_up(bobs, "bob");
    auto carol_page = sign_up(carols, "carol");
    auto dave_page = sign_up(daves, "dave");
    auto page = sign_up(alices, "alice");
    ASSERT_FALSE(HasFailure());
    auto alice = session_of(*page->shell());
    auto bob = session_of(*bob_page->shell());
    auto carol = session_of(*carol_page->shell());
    auto dave = session_of(*dave_page->shell());
    ASSERT_TRUE(alice && bob && carol && dave && alice->sync());
    ASSERT_TRUE(eventually([&] { return alice->ridez_root().has_value(); }));
    const auto root = alice->ridez_root().value();

    // Bob: pinned on first look, verified after the comparison.
    const auto pinned = call(page, "share_find", "people.share_find.pinned", Json{{"username", "bob"}});
    ASSERT_EQ(pinned["ok"]["trust"], "pinned") << pinned.dump();
    const std::string bob_id = pinned["ok"]["account"];
    call(page, "contact_safety", "people.contact_safety.pinned", Json{{"account", bob_id}});
    EXPECT_TRUE(call(page, "contact_verify", "people.contact_verify",
                     Json{{"account", bob_id}, {"which", "pinned"}})
                    .contains("ok"));
    // The same look-up as before now gives "verified": the trust is kept in alice's book and not
    // in the directory's answer.
    EXPECT_EQ(call(page, "share_find", "people.share_find.verified", Json{{"username", "bob"}})["ok"]
                  ["trust"],
              "verified");
    call(page, "contact_safety", "people.contact_safety.verified", Json{{"account", bob_id}});
    call(page, "share_find", "people.share_find.not_on_ridez", Json{{"username", "nobody-here"}});

    // Carol: her keys swapped in the directory after alice pinned them.
    const auto first = call(page, "share_find", "people.share_find.carol", Json{{"username", "carol"}});
    // Her account id is needed for the swap, and this first look is also what pins her real keys.
    ASSERT_TRUE(first.contains("ok")) << first.dump();
    const std::string carol_id = first["ok"]["account"];
    {
        const auto other = core::manifest::SigningIdentity::from_seed(core::keys::random_key().value());
        const auto receiving =
            core::share::ReceivingKey::from_seed(core::keys::random_key().value()).public_key();
        const auto card = core::card::make_card(carol->context().id, other, receiving).value();
        const nlohmann::json entry{{"account", carol_id},
                                   {"signingKey", core::prim::base64url(other.public_key())},
                                   {"receivingKey", core::prim::base64url(receiving)},
                                   {"card", core::prim::base64url(card)}};
        test_switch("/test/sharing", Json{{"directory", {{"account", carol_id}, {"entry", entry}}}});
    }
    const auto changed = call(page, "share_find", "people.share_find.changed", Json{{"username", "carol"}});
    EXPECT_EQ(changed["ok"]["trust"], "changed") << changed.dump();
    // The answer holds the keys found now beside the pinned ones, so the page can show both and
    // let the user compare.
    EXPECT_TRUE(changed["ok"]["newer"].is_object());
    call(page, "contact_safety", "people.contact_safety.changed", Json{{"account", carol_id}});
    call(page, "contacts_list", "people.contacts_list");
    Computer erins;
    auto erin_page = sign_up(erins, "erin");
    call(erin_page, "contacts_list", "people.contacts_list.empty");
    call(erin_page, "contact_safety", "people.contact_safety.bad", Json{{"account", "not-an-account"}});

    // Bob pinned another key for alice before her invitation came.
    {
        // Puts a made-up key for alice into bob's book. Her real invitation then comes with a key
        // that differs from the pinned one, and it is listed with this problem instead of being
        // offered as usual.
        auto bobs_book = ridez_desktop::share::book_access(*bob);
        kovra_ridez_core::Key seed{};
        for (std::size_t i = 0; i < 32; ++i) seed[i] = 7;
        core::card::IdentityCard other{alice->context().id,
                                       core::manifest::SigningIdentity::from_seed(seed).public_key(),
                                       {}};
        other.receiving_digest.fill(9);
        ASSERT_TRUE(ridez_desktop::share::edit_book_with(
            bobs_book, [&](core::contacts::ContactBook& book) -> core::Result<void> {
                auto seen = book.observe(other, "alice", clock->now_ms());
                // The edit passes an error on, so a card that the book refuses would fail the
                // assertion around it.
                if (!seen) return std::unexpected(seen.error());
                return {};
            }));
    }
    const auto trip = alice->create_folder(root, "Trip").value();
    const auto to_bob = call(page, "share_create", "people.share_create.bob",
                             Json{{"node", b64::encode(trip)}, {"account", bob_id}, {"role", "editor"}});
    ASSERT_TRUE(to_bob.contains("ok")) << to_bob.dump();
    const auto problem =
        call(bob_page, "shares_overview", "people.shares_overview.key_changed", Json{{"refresh", true}});
    ASSERT_EQ(problem["ok"]["invitations"].size(), 1u) << problem.dump();
    EXPECT_EQ(problem["ok"]["invitations"][0]["problem"], "key_changed");

    // Dave, his window in front with notifications on, is told of Plans.
    const auto dave_found = call(page, "share_find", "people.share_find.dave", Json{{"username", "dave"}});
    ASSERT_TRUE(dave_found.contains("ok")) << dave_found.dump();
    const std::string dave_id = dave_found["ok"]["account"];
    // Notices can reach dave only once his card for them has been published, which happens in the
    // background.
    ASSERT_TRUE(eventually([&] { return dave->notifications().card_published().load(); }));
    dave->notifications().answer(true);
    // This state has the window in front, and the notice comes as an event to the page. Further
    // down the first flag is false, and the notice goes to the desktop instead.
    dave_page->set_window(kovra_ridez::shell::AppHandle::WindowState{true, true, false});
    const auto plans = alice->create_folder(root, "Plans").value();
    TempDir files;
    upload::Options options;
    ASSERT_TRUE(upload::upload_new(alice, write_file(files.path / "list.txt", content(900, 3)), plans,
                                   nullptr, options));
    const auto to_dave = call(page, "share_create", "people.share_create.dave",
                              Json{{"node", b64::encode(plans)}, {"account", dave_id}, {"role", "viewer"}});
    ASSERT_TRUE(to_dave.contains("ok")) << to_dave.dump();
    const std::string plans_share = to_dave["ok"];
    // Waited for, because the invitation travels over the server and dave's own feed.
    ASSERT_TRUE(dave_page->wait_for([](const RecordingPage::Event& e) { return e.name == "notice"; }));
    for (const auto& e : dave_page->events())
        if (e.name == "notice") write("event.notice.invitation", e.payload.dump());
    call(dave_page, "notify_should_ask", "people.notify_should_ask.invited");
    call(dave_page, "shares_overview", "people.shares_overview.invited", Json{{"refresh", true}});
    // Cleared so that the "shares" event recorded below is the one his acceptance brings.
    dave_page->clear();
    EXPECT_TRUE(call(dave_page, "share_answer", "people.share_answer.accept",
                     Json{{"share", plans_share}, {"action", "accept"}})
                    .contains("ok"));
    for (const auto& e : dave_page->events())
        if (e.name == "shares") write("event.shares", e.payload.dump());
    call(dave_page, "share_folder", "people.share_folder.viewer", Json{{"share", plans_share}});
    call(dave_page, "share_report", "people.share_report",
         Json{{"share", plans_share}, {"reason", "other"}, {"note", nullptr}});
    // The same share reported a second time by the same person, now with another reason. The
    // record keeps the refusal.
    call(dave_page, "share_report", "people.share_report.refused",
         Json{{"share", plans_share}, {"reason", "spam"}, {"note", nullptr}});
    call(page, "share_members", "people.share_members.dave", Json{{"share", plans_share}});
    // Removed after dave had accepted, so he has a line in "withMe" that can turn to "removed".
    EXPECT_TRUE(call(page, "share_member_change", "people.share_member_change.remove",
                     Json{{"share", plans_share}, {"action", "remove"}, {"account", dave_id}})
                    .contains("ok"));
    call(page, "share_members", "people.share_members.none", Json{{"share", plans_share}});
    const auto removed =
        call(dave_page, "shares_overview", "people.shares_overview.removed", Json{{"refresh", true}});
    // The share does not vanish from his list: it stays with its state, so he can see what became
    // of it.
    ASSERT_EQ(removed["ok"]["withMe"].size(), 1u) << removed.dump();
    EXPECT_EQ(removed["ok"]["withMe"][0]["state"], "removed");

    // Erin, who never answered the question, is asked once she takes a share.
    const std::string erin_id = call(page, "share_find", "people.share_find.erin", Json{{"username", "erin"}})["ok"]
                        ["account"]
                            .get<std::string>();
    const auto gifts = alice->create_folder(root, "Gifts").value();
    const auto to_erin = call(page, "share_create", "people.share_create.erin",
                         Json{{"node", b64::encode(gifts)}, {"account", erin_id}, {"role", "editor"}});
    ASSERT_TRUE(to_erin.contains("ok")) << to_erin.dump();
    ASSERT_EQ(call(erin_page, "shares_overview", "people.shares_overview.erin", Json{{"refresh", true}})["ok"]
                  ["invitations"]
                      .size(),
              1u);
    EXPECT_TRUE(call(erin_page, "share_answer", "people.share_answer.erin",
                     Json{{"share", to_erin["ok"]}, {"action", "accept"}})
                    .contains("ok"));
    // Dave had answered the question on notifications and erin has not, so taking a share makes
    // the command say yes for her.
    EXPECT_EQ(call(erin_page, "notify_should_ask", "people.notify_should_ask.yes")["ok"], true);
    // Files alice adds to Gifts reach erin as one notice; its click opens the folder.
    {
        auto erin = session_of(*erin_page->shell());
        ASSERT_TRUE(erin);
        ASSERT_TRUE(eventually([&] { return erin->notifications().card_published().load(); }));
        erin->notifications().answer(true);
        auto erins_desktop = std::make_shared<RecordingNotifier>();
        erin_page->manage(std::static_pointer_cast<kovra_ridez::shell::Notifier>(erins_desktop));
        // Not in front, so the notices about alice's files go to the recording notifier set just
        // above.
        erin_page->set_window(kovra_ridez::shell::AppHandle::WindowState{false, true, false});
        const auto day = alice->create_folder(gifts, "Day 1").value();
        const auto photo = write_file(files.path / "beach.jpg", content(3000, 11));
        // This time the drop belongs to alice's shell, whose counter gives the token. The files go
        // into the folder shared with erin.
        const auto shell = page->shell();
        const std::uint64_t token = shell->next_drop++;
        shell->put_dropped(token, {photo});
        page->clear();
        ASSERT_TRUE(page_call(table, page, "upload_dropped", Json{{"token", token}, {"folder", b64::encode(day)}}));
        ASSERT_TRUE(page->wait_for([](const RecordingPage::Event& e) {
            return e.name == "transfer" && e.payload["state"] == "done";
        }));
        // The added files are gathered for a while before erin is told. Sleeping on the test's
        // clock lets that time pass without a real wait of 20 seconds.
        clock->sleep(20'000, {});
        ASSERT_TRUE(eventually([&] {
            // Looks for the word in the notice's text, as other notices may have been shown before
            // it.
            for (const auto& shown : erins_desktop->shown())
                if (shown.body.find("added") != std::string::npos) return true;
            return false;
        }));
        erin_page->clear();
        // The click knows the notice by its id alone, and the event tells the page which folder to
        // open.
        kovra_ridez::shell::notices::on_click(erin_page, erins_desktop->shown().back().id);
        for (const auto& e : erin_page->events())
            if (e.name == "notice-open") write("event.notice-open.space", e.payload.dump());
        call(erin_page, "share_folder", "people.share_folder.space",
             Json{{"share", to_erin["ok"]}, {"folder", b64::encode(day)}});

        // Erin's uploads into the open folder: picked, cancelled, dropped,
        // and a folder that is no id.
        const Json into = {{"share", to_erin["ok"]}, {"folder", b64::encode(day)}};
        const auto done = [](const RecordingPage::Event& e) {
            return e.name == "transfer" && e.payload["state"] == "done";
        };
        const auto picked = write_file(files.path / "wishes.txt", content(900, 12));
        dialogs->files(std::vector<kovra_ridez::shell::Picked>{{"file://" + picked.string(), picked}});
        // An earlier "done" would end the wait below before this upload has finished.
        erin_page->clear();
        EXPECT_EQ(call(erin_page, "share_upload", "people.share_upload", into)["ok"], 1);
        ASSERT_TRUE(erin_page->wait_for(done));
        dialogs->files(std::nullopt);
        EXPECT_EQ(call(erin_page, "share_upload", "people.share_upload.cancelled", into)["ok"], 0);
        EXPECT_TRUE(call(erin_page, "share_upload", "people.share_upload.bad_item",
                         Json{{"share", to_erin["ok"]}, {"folder", "not an id"}})
                        .contains("err"));
        const auto erins_shell = erin_page->shell();
        // Tokens belong to the shell that made them, so this one comes from erin's and not from
        // alice's.
        const std::uint64_t drop = erins_shell->next_drop++;
        erins_shell->put_dropped(drop, {write_file(files.path / "card.txt", content(700, 13))});
        erin_page->clear();
        EXPECT_EQ(call(erin_page, "share_upload_dropped", "people.share_upload_dropped",
                       Json{{"share", to_erin["ok"]}, {"token", drop}, {"folder", b64::encode(day)}})["ok"],
                  1);
        ASSERT_TRUE(erin_page->wait_for(done));
        // The folder is no id, and the call is refused although the token has been used already;
        // the record is about the folder.
        EXPECT_TRUE(call(erin_page, "share_upload_dropped", "people.share_upload_dropped.bad_item",
                         Json{{"share", to_erin["ok"]}, {"token", drop}, {"folder", "not an id"}})
                        .contains("err"));
    }

    // Dave, whom erin never looked up: no key of his is pinned in her book.
    call(erin_page, "contact_safety", "people.contact_safety.unknown", Json{{"account", dave_id}});

    // Behind other windows the notice is a desktop one; its click opens it.
    auto notifier = std::make_shared<RecordingNotifier>();
    dave_page->manage(std::static_pointer_cast<kovra_ridez::shell::Notifier>(notifier));
    dave_page->set_window(kovra_ridez::shell::AppHandle::WindowState{false, true, false});
    const auto again = alice->create_folder(root, "Again").value();
    // A new share for dave, who was removed from the first one. It brings a new invitation and
    // with it a new notice.
    ASSERT_TRUE(call(page, "share_create", "people.share_create.again",
                     Json{{"node", b64::encode(again)}, {"account", dave_id}, {"role", "viewer"}})
                    .contains("ok"));
    // The notifier has been set for him just now, so whatever it shows comes from this invitation.
    ASSERT_TRUE(eventually([&] { return !notifier->shown().empty(); }));
    dave_page->clear();
    kovra_ridez::shell::notices::on_click(dave_page, notifier->shown().back().id);
    ASSERT_TRUE(dave_page->wait_for([](const RecordingPage::Event& e) { return e.name == "notice-open"; }));
    for (const auto& e : dave_page->events())
        if (e.name == "notice-open") write("event.notice-open.shared", e.payload.dump());
    dave_page->clear();
    // A click that names no notice still brings an event, one that has no share to open and just
    // calls up the window.
    kovra_ridez::shell::notices::on_click(dave_page, std::nullopt);
    for (const auto& e : dave_page->events())
        if (e.name == "notice-open") write("event.notice-open.window", e.payload.dump());
}

// The notification settings: read while the server fails and then, the
// switches, mutes and their refusal, the question and what the window shows.
TEST_F(Records, OfTheNotices) {
    namespace core = kovra_ridez_core;
    Computer c;
    auto page = start(c);
    ASSERT_NO_FATAL_FAILURE(sign_up_ready(page));
    // The settings fail on the server for up to 50 requests, which outlasts the retries of the two
    // calls below.
    test_switch("/test/faults", Json{{"path", "/v1/push/settings"}, {"status", 503}, {"count", 50}});
    // The view is still given, with "offline" set, so the page can show what it knows. The error
    // of the server does not become an "err".
    EXPECT_EQ(call(page, "notify_view", "notify.notify_view.offline", Json{{"refresh", true}})["ok"]
                  ["offline"],
              true);
    // An answer given while the server fails. Its record lets the page's tests cover this case as
    // well.
    call(page, "notify_answer", "notify.notify_answer.offline", Json{{"on", true}});
    test_switch("/test/faults", Json{{"clear", true}});
    EXPECT_EQ(call(page, "notify_view", "notify.notify_view", Json{{"refresh", true}})["ok"]["offline"],
              false);
    call(page, "notify_should_ask", "notify.notify_should_ask.no");
    call(page, "notify_answer", "notify.notify_answer.on", Json{{"on", true}});
    call(page, "notify_answer", "notify.notify_answer.off", Json{{"on", false}});
    call(page, "notify_kinds", "notify.notify_kinds.content_off", Json{{"kind", "content"}, {"on", false}});
    // An id made of 16 equal bytes. No share with it was made in this test, and muting it works
    // all the same.
    const std::string share = b64::encode(core::Bytes(16, 7));
    const auto muted =
        call(page, "notify_mute", "notify.notify_mute.muted", Json{{"share", share}, {"muted", true}});
    EXPECT_EQ(muted["ok"]["muted"].size(), 1u) << muted.dump();
    call(page, "notify_mute", "notify.notify_mute.unmuted", Json{{"share", share}, {"muted", false}});
    // With a limit of 0 even the first mute is one too many. The share was unmuted just before, so
    // the refusal is due to the limit.
    test_switch("/test/push", Json{{"muteLimit", 0}});
    EXPECT_TRUE(call(page, "notify_mute", "notify.notify_mute.refused",
                     Json{{"share", share}, {"muted", true}})
                    .contains("err"));
    call(page, "notice_viewing", "notify.notice_viewing", Json{{"share", share}});
}

}  // namespace shell_test::records_test_unit
