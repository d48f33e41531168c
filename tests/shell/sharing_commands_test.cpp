// The sharing screens' commands through the dispatcher against the test
// server: alice shares "Trip" with bob, who takes it, browses, changes,
// uploads, opens and downloads; alice manages the members; bob answers.
#include <sys/stat.h>

#include <fstream>

#include "b64/b64.hpp"
#include "i18n/i18n.hpp"
#include "card.hpp"
#include "manifest.hpp"
#include "notify/notifications.hpp"
#include "contacts.hpp"
#include "share/contacts.hpp"
#include "share/error.hpp"
#include "share/invite.hpp"
#include "share/owner.hpp"
#include "share/people.hpp"
#include "share/shares.hpp"
#include "shell/desktop.hpp"
#include "shell/page_fixture.hpp"
#include "upload/engine.hpp"
#include "versions/opened.hpp"

namespace shell_test::sharing_commands_test_unit {
namespace {

namespace fs = std::filesystem;
namespace main = kovra_ridez::main;
namespace b64 = ridez_desktop::b64;
namespace share = ridez_desktop::share;
using core::Id;

// Expected texts come from the same translation table the commands answer from, so the checks
// follow the wording of the current language. SetUp selects English before any test compares.
std::string text_of(std::string_view key) { return std::string(i18n::t(key)); }

// Answers as told and records what it opened, in place of the desktop.
class OpeningDesktop final : public shell::Desktop {
  public:
    osicon::DefaultApp default_app(std::string_view) override { return osicon::DefaultApp::Yes; }
    // The path is recorded before `opens` is looked at, so an open that fails still shows up in
    // opened(). The lock is there because the open can run on another thread while the test reads
    // the list.
    std::expected<void, osicon::IoError> open(const fs::path& path) override {
        std::lock_guard g(m_);
        opened_.push_back(path);
        if (!opens) return std::unexpected(osicon::IoError{{}, "no app opened the file"});
        return {};
    }
    std::expected<void, std::string> reveal(const fs::path&) override { return {}; }
    // SetUp points this at a temporary folder, so a download that skips the picker lands where the
    // test can read it.
    std::optional<fs::path> downloads() override { return folder; }

    // Gives a copy made under the lock, so a test can index the result while further opens are
    // being recorded.
    std::vector<fs::path> opened() {
        std::lock_guard g(m_);
        return opened_;
    }

    // Atomic because a test flips it without taking the lock, while open() may be reading it on
    // another thread.
    std::atomic<bool> opens = true;
    std::optional<fs::path> folder;

  private:
    std::mutex m_;
    std::vector<fs::path> opened_;
};

// A file that can't be opened reads as empty instead of failing, so a missing download shows up as
// a mismatch with the expected content.
core::Bytes read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return core::Bytes(std::istreambuf_iterator<char>(in), {});
}

class SharingCommands : public ShellTest {
  protected:
    // Both accounts are signed up before anything is shared, since alice has to find bob by name.
    // Bob's desktop is replaced before he signs up, so his page never works with another one
    // during a test.
    void SetUp() override {
        ShellTest::SetUp();
        i18n::set(i18n::Lang::English);
        bob_page = start(bobs);
        bob_page->shell()->desktop = desk;
        desk->folder = downloads.path;
        // A fatal assertion inside a helper only returns from that helper. This wrapper makes the
        // caller stop as well, and later steps can't run on a half-made account.
        ASSERT_NO_FATAL_FAILURE(sign_up(bob_page, "bob"));
        page = start(alices);
        ASSERT_NO_FATAL_FAILURE(sign_up(page, "alice"));
        bob = session_of(*bob_page->shell());
        alice = session_of(*page->shell());
        ASSERT_TRUE(bob && alice);
        // Alice's first sync has to be idle before her root is read: the value() calls below throw
        // when there is nothing to give.
        ASSERT_TRUE(page->wait_for(
            [](const auto& e) { return e.name == "sync" && e.payload["state"] == "idle"; }));
        root = alice->ridez_root().value();
        trip = alice->create_folder(root, "Trip").value();
        upload::Options options;
        // The share holds 3000 bytes made with seed 1. The tests compare opened and downloaded
        // copies with content(3000, 1), so the two places have to stay in step.
        notes = upload::upload_new(alice, write_file(files.path / "notes.txt", content(3000, 1)),
                                   trip, nullptr, options)
                    .value();
        // Accounts travel as UUID text with hyphens, while nodes and shares use b64::encode. The
        // two forms can't stand in for each other in command arguments.
        bob_id = b64::uuid(bob->context().id);
    }
    void TearDown() override {
        ShellTest::TearDown();
        // A session is null when SetUp stopped early, so each is checked before its work folder is
        // looked up and removed.
        for (const auto& s : {alice, bob})
            if (s) package::remove(versions::work_dir(*s));
    }

    // Registering leaves a draft on the page's shell, and typing the draft's words back completes
    // the account. The draft can only be read between the two commands.
    void sign_up(const std::shared_ptr<RecordingPage>& on, const std::string& name) {
        ASSERT_TRUE(shell::commands::register_account(on, name, secret(password)));
        const auto draft = draft_of(*on->shell());
        ASSERT_TRUE(draft);
        auto ready = shell::commands::confirm_words(on, typed(*draft));
        ASSERT_TRUE(ready) << ready.error();
    }

    Json call(const std::shared_ptr<RecordingPage>& on, const std::string& name,
              Json args = Json::object()) {
        // Goes through the command table by name, so argument reading and error texts are tested
        // along with the work. An answer is an object with either "ok" or "err".
        return page_answer(table, on, name, std::move(args));
    }
    static Json err(const std::string& key) { return Json{{"err", text_of(key)}}; }

    // Alice looks bob up by name, as the share dialog does before it shares.
    void find_bob() {
        // share_create is given only an account id, so the lookup by name has to succeed first.
        // The lookup is repeated until it gives a person, because the first tries may find none.
        auto book = share::book_access(*alice);
        ASSERT_TRUE(eventually([&] {
            return share::find(book, alice->shares().found_people(), "bob", clock->now_ms())
                .has_value();
        }));
    }
    // Trip shared with bob as `role`; gives the share id text.
    std::string share_trip(const std::string& role) {
        find_bob();
        const auto made = call(page, "share_create",
                               Json{{"node", b64::encode(trip)}, {"account", bob_id}, {"role", role}});
        // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that
        // returns a value. On failure the result is an empty string, which callers can test for.
        EXPECT_TRUE(made.contains("ok")) << made.dump();
        return made.value("ok", std::string());
    }
    // Bob takes the invitation through the overview and "accept".
    void bob_accepts(const std::string& id) {
        // The refresh fetches bob's list now, without waiting for his live loop. Exactly one
        // invitation is expected, so this helper suits only a bob with no other invitation open.
        const auto overview = call(bob_page, "shares_overview", Json{{"refresh", true}});
        ASSERT_TRUE(overview.contains("ok")) << overview.dump();
        ASSERT_EQ(overview["ok"]["invitations"].size(), 1u) << overview.dump();
        ASSERT_EQ(call(bob_page, "share_answer", Json{{"share", id}, {"action", "accept"}}),
                  Json({{"ok", nullptr}}));
    }

    // Stops the page's background work (its live loop among it).
    void quiet(const std::shared_ptr<RecordingPage>& on) {
        // One pass may not be enough, since work that is being stopped can start more. The loop
        // takes and joins whatever threads are handed over until a pass gives none.
        for (;;) {
            std::vector<std::jthread> stopped;
            on->shell()->stop_background(&stopped);
            if (stopped.empty()) break;
            for (auto& t : stopped) t.join();
        }
    }
    // Counts what was recorded since the page's last clear(), so a test that wants an exact number
    // has to clear first.
    std::size_t events_named(const std::shared_ptr<RecordingPage>& on, std::string_view name) {
        std::size_t n = 0;
        for (const auto& e : on->events())
            if (e.name == name) ++n;
        return n;
    }
    // Waits until `count` "transfer" records of `kind` ended.
    bool transfers_ended(const std::shared_ptr<RecordingPage>& on, std::string_view kind,
                         std::size_t count) {
        // Counts failed transfers as ended too, so a wait finishes either way and success needs
        // its own check. Events pile up until clear(): after one finished download, waiting for
        // the next one means asking for 2.
        return eventually([&] {
            std::size_t ended = 0;
            for (const auto& e : on->events())
                if (e.name == "transfer" && e.payload["kind"] == kind &&
                    (e.payload["state"] == "done" || e.payload["state"] == "failed"))
                    ++ended;
            return ended >= count;
        });
    }
    // The entry of that name in the shared folder's listing; null when none.
    Json entry_named(const Json& listing, const std::string& name) {
        // Expects the value under "ok", not the whole answer. Names are compared exactly and the
        // first match wins.
        for (const auto& e : listing["entries"])
            if (e["name"] == name) return e;
        return Json();
    }

    // Members are destroyed in reverse order, so being declared first keeps the computers alive
    // until the pages and sessions below have been released.
    Computer alices, bobs;
    // `page` is alice's and `bob_page` is bob's.
    std::shared_ptr<RecordingPage> page, bob_page;
    std::shared_ptr<session::RidezSession> alice, bob;
    // The same object is handed to bob's shell and kept here under its own type, which is what
    // lets a test read opened() and flip `opens`.
    std::shared_ptr<OpeningDesktop> desk = std::make_shared<OpeningDesktop>();
    TempDir files, downloads;
    Id root{}, trip{}, notes{};
    std::string bob_id;
    const main::Commands table = main::command_table();
};

// The whole of a share's life as bob sees it: invited as viewer, refused a
// change, made editor, then every action inside the folder.
TEST_F(SharingCommands, BobTakesTripAndWorksInIt) {
    upload::Options options;
    // This file is there for the share_open check further down, where its name decides the answer.
    ASSERT_TRUE(upload::upload_new(alice, write_file(files.path / "setup.exe", content(400, 9)), trip,
                                   nullptr, options));
    const auto trip_share = share_trip("viewer");
    ASSERT_FALSE(trip_share.empty());
    EXPECT_EQ(call(page, "share_for", Json{{"node", b64::encode(trip)}}),
              Json({{"ok", trip_share}}));
    // The share is found by its own root only: notes.txt lies inside the shared folder and still
    // gives null.
    EXPECT_EQ(call(page, "share_for", Json{{"node", b64::encode(notes)}}), Json({{"ok", nullptr}}));
    // The invitation goes out on a thread of its own, sealed to bob.
    EXPECT_TRUE(eventually([&] {
        // requests() gives what the server received since it was last read, so each try looks at a
        // new batch and the post may turn up in any of them.
        for (const auto& r : requests())
            if (r == "POST /v1/notify") return true;
        return false;
    }));

    ASSERT_NO_FATAL_FAILURE(bob_accepts(trip_share));
    auto listing = call(bob_page, "share_folder", Json{{"share", trip_share}});
    ASSERT_TRUE(listing.contains("ok")) << listing.dump();
    EXPECT_EQ(listing["ok"]["share"], trip_share);
    EXPECT_EQ(listing["ok"]["role"], "viewer");
    EXPECT_EQ(listing["ok"]["ownerName"], "alice");
    EXPECT_EQ(listing["ok"]["available"], true);
    EXPECT_FALSE(entry_named(listing["ok"], "notes.txt").is_null()) << listing.dump();

    // Making a folder is refused in the command's own answer. The viewer's upload below is
    // accepted first and fails later, in its transfer record.
    EXPECT_EQ(call(bob_page, "share_change",
                   Json{{"share", trip_share}, {"action", "folder"}, {"ids", Json::array()}, {"name", "x"}}),
              err("share.viewer"));
    // A viewer's upload is the server's to refuse; the panel shows it. A
    // folder that could not be made has its record, its contents none.
    const std::uint64_t early = bob_page->shell()->next_drop++;
    fs::create_directories(files.path / "Early");
    write_file(files.path / "Early" / "inside.bin", content(200, 8));
    // The paths wait under a token, and the command is given only that token. Taking it from
    // next_drop++ keeps it apart from the tokens of other drops.
    bob_page->shell()->put_dropped(
        early, {write_file(files.path / "early.bin", content(300, 6)), files.path / "Early"});
    // The answer counts the dropped items, not the files in them: early.bin and the folder Early
    // make 2, although Early holds a file of its own.
    EXPECT_EQ(call(bob_page, "share_upload_dropped", Json{{"share", trip_share}, {"token", early}}),
              Json({{"ok", 2}}));
    ASSERT_TRUE(transfers_ended(bob_page, "upload", 2));
    std::set<std::string> failed;
    // Each ended record has to carry the viewer text. If the file inside Early had been tried as
    // well, "inside.bin" would appear as a third name and the set comparison would fail.
    for (const auto& e : bob_page->events()) {
        if (e.name == "transfer" && e.payload["kind"] == "upload" && e.payload["state"] != "running") {
            EXPECT_EQ(e.payload["message"], text_of("share.viewer")) << e.payload.dump();
            failed.insert(e.payload["name"].get<std::string>());
        }
    }
    EXPECT_EQ(failed, (std::set<std::string>{"early.bin", "Early"}));
    bob_page->clear();

    ASSERT_EQ(call(page, "share_member_change",
                   Json{{"share", trip_share}, {"action", "role"}, {"account", bob_id}, {"role", "editor"}}),
              Json({{"ok", nullptr}}));
    (void)requests();
    // Bob is an editor by now, so asking for editor again changes nothing and is refused. The
    // requests read just before this call empty the record, so the loop below sees only later
    // ones.
    EXPECT_EQ(call(page, "share_member_change",
                   Json{{"share", trip_share}, {"action", "role"}, {"account", bob_id}, {"role", "editor"}}),
              err("share.already_member"));
    // The refusal has to be decided without posting to the share. Only that prefix is checked,
    // because background work may send other requests meanwhile.
    for (const auto& r : requests()) EXPECT_FALSE(r.starts_with("POST /v1/shares/")) << r;

    // The refresh reloads the membership of the shares the server listed.
    ASSERT_TRUE(call(bob_page, "shares_overview", Json{{"refresh", true}}).contains("ok"));
    // Bob's role comes from the membership he holds, so the listing is read again after the
    // refresh to see the change from viewer to editor.
    listing = call(bob_page, "share_folder", Json{{"share", trip_share}});
    EXPECT_EQ(listing["ok"]["role"], "editor") << listing.dump();

    bob_page->clear();
    // Names are trimmed: "  x " is stored as "x", while three spaces trim to nothing and are
    // refused. With no ids given, the folder is made at the top of the share.
    ASSERT_EQ(call(bob_page, "share_change",
                   Json{{"share", trip_share}, {"action", "folder"}, {"ids", Json::array()}, {"name", "  x "}}),
              Json({{"ok", nullptr}}));
    EXPECT_EQ(call(bob_page, "share_change",
                   Json{{"share", trip_share}, {"action", "folder"}, {"ids", Json::array()}, {"name", "   "}}),
              err("api.bad_name"));
    listing = call(bob_page, "share_folder", Json{{"share", trip_share}});
    // A copy of the entry, whose id is used to the end of the test. The id outlives the rename,
    // the trashing and the restore, while the name "x" does not.
    const Json x = entry_named(listing["ok"], "x");
    ASSERT_FALSE(x.is_null()) << listing.dump();
    // A rename reads only the first id. The second one is not a valid id at all, and the command
    // still succeeds.
    EXPECT_EQ(call(bob_page, "share_change",
                   Json{{"share", trip_share}, {"action", "rename"}, {"ids", {x["id"], "ignored"}}, {"name", "Photos"}}),
              Json({{"ok", nullptr}}));
    EXPECT_EQ(call(bob_page, "share_change",
                   Json{{"share", trip_share}, {"action", "trash"}, {"ids", {x["id"]}}}),
              Json({{"ok", nullptr}}));
    // The trash shows the item under its name at the time of trashing, "Photos", which also proves
    // that the rename took effect.
    const auto trash = call(bob_page, "share_trash", Json{{"share", trip_share}});
    ASSERT_EQ(trash["ok"].size(), 1u) << trash.dump();
    EXPECT_EQ(trash["ok"][0]["name"], "Photos");
    EXPECT_EQ(call(bob_page, "share_change",
                   Json{{"share", trip_share}, {"action", "restore"}, {"ids", {x["id"]}}}),
              Json({{"ok", nullptr}}));
    EXPECT_EQ(call(bob_page, "share_trash", Json{{"share", trip_share}}), Json({{"ok", Json::array()}}));

    // Uploads by the picker and by a drop, one "share-tree" after each file.
    bob_page->clear();
    const auto picked = write_file(files.path / "picked.bin", content(2000, 2));
    // Queues the answer for the next file dialog, so this has to come before the command that
    // opens it.
    dialogs->files(std::vector<shell::Picked>{{"file://" + picked.string(), picked}});
    EXPECT_EQ(call(bob_page, "share_upload", Json{{"share", trip_share}}), Json({{"ok", 1}}));
    // This overwrites the local file alice uploaded from, now with 1000 other bytes. Opening and
    // downloading must still give the 3000 bytes in the share, so the local file can't be what is
    // read.
    const auto dropped = write_file(files.path / "notes.txt", content(1000, 3));
    const std::uint64_t token = bob_page->shell()->next_drop++;
    bob_page->shell()->put_dropped(token, {dropped});
    EXPECT_EQ(call(bob_page, "share_upload_dropped", Json{{"share", trip_share}, {"token", token}}),
              Json({{"ok", 1}}));
    // A token works once. The first call took the paths, so the second finds none and answers 0
    // instead of an error.
    EXPECT_EQ(call(bob_page, "share_upload_dropped", Json{{"share", trip_share}, {"token", token}}),
              Json({{"ok", 0}}));
    ASSERT_TRUE(transfers_ended(bob_page, "upload", 2));
    // The tree event is waited for separately, since the end of a transfer doesn't prove that the
    // event has been recorded yet.
    ASSERT_TRUE(eventually([&] { return events_named(bob_page, "share-tree") >= 2; }));
    // The wait above accepts failed transfers as ended, so this loop is what proves that both
    // uploads went through.
    for (const auto& e : bob_page->events()) {
        if (e.name == "transfer" && e.payload["kind"] == "upload") {
            EXPECT_NE(e.payload["state"], "failed") << e.payload.dump();
        }
    }
    listing = call(bob_page, "share_folder", Json{{"share", trip_share}});
    EXPECT_FALSE(entry_named(listing["ok"], "picked.bin").is_null()) << listing.dump();
    // The dropped file's name was taken: it is numbered.
    EXPECT_FALSE(entry_named(listing["ok"], "notes (2).txt").is_null()) << listing.dump(1);
    const std::string notes_id = b64::encode(notes);

    // Opening: a folder has no versions; a file opens from a private copy.
    const std::string photos = x["id"];
    EXPECT_EQ(call(bob_page, "share_open", Json{{"share", trip_share}, {"id", photos}}),
              err("versions.not_a_file"));
    // The desktop here says Yes for every default app, so "no_app" can't come from it: the command
    // itself declines to open this file.
    const std::string tool = entry_named(listing["ok"], "setup.exe")["id"];
    EXPECT_EQ(call(bob_page, "share_open", Json{{"share", trip_share}, {"id", tool}}),
              Json({{"ok", "no_app"}}));
    EXPECT_EQ(call(bob_page, "share_open", Json{{"share", trip_share}, {"id", notes_id}}),
              Json({{"ok", "opening"}}));
    // "opening" is answered before the desktop is called, so the test waits for the recorded path.
    // The size must be exactly 1, which also shows that setup.exe never got to the desktop.
    ASSERT_TRUE(eventually([&] { return desk->opened().size() == 1; }));
    EXPECT_EQ(read_all(desk->opened()[0]), content(3000, 1));
    // From here the desktop refuses to open. The command still answers "opening", and the failure
    // arrives later as an event that names the file and the share, so the page can offer something
    // else.
    desk->opens = false;
    bob_page->clear();
    EXPECT_EQ(call(bob_page, "share_open", Json{{"share", trip_share}, {"id", notes_id}}),
              Json({{"ok", "opening"}}));
    ASSERT_TRUE(bob_page->wait_for([](const auto& e) { return e.name == "open-fallback"; }));
    for (const auto& e : bob_page->events()) {
        if (e.name == "open-fallback") {
            EXPECT_EQ(e.payload, Json({{"ids", {notes_id}}, {"share", trip_share}}));
        }
    }

    // Versions, each checked against the members: alice's file, bob's file.
    const auto versions = call(bob_page, "share_versions", Json{{"share", trip_share}, {"id", notes_id}});
    ASSERT_TRUE(versions.contains("ok")) << versions.dump();
    EXPECT_EQ(versions["ok"]["name"], "notes.txt");
    ASSERT_EQ(versions["ok"]["versions"].size(), 1u);
    EXPECT_EQ(versions["ok"]["versions"][0]["verified"], true);
    EXPECT_EQ(versions["ok"]["versions"][0]["current"], true);
    EXPECT_EQ(versions["ok"]["versions"][0]["person"], "alice");
    // Bob uploaded picked.bin from this computer, so its version carries his name and the mark for
    // this device.
    const std::string picked_id = entry_named(listing["ok"], "picked.bin")["id"];
    const auto bobs_versions =
        call(bob_page, "share_versions", Json{{"share", trip_share}, {"id", picked_id}});
    ASSERT_EQ(bobs_versions["ok"]["versions"].size(), 1u) << bobs_versions.dump();
    EXPECT_EQ(bobs_versions["ok"]["versions"][0]["verified"], true);
    EXPECT_EQ(bobs_versions["ok"]["versions"][0]["person"], "bob");
    EXPECT_EQ(bobs_versions["ok"]["versions"][0]["thisDevice"], true);
    // Here the server makes the refusal, and its detail is wrapped in the general text. share_open
    // turned the same folder down with a text of its own, so the two commands have different
    // errors for one cause.
    EXPECT_EQ(call(bob_page, "share_versions", Json{{"share", trip_share}, {"id", photos}}),
              Json({{"err", i18n::tf("api.refused", {{"detail", "409 not_a_file"}})}}));

    // Downloads: only files, into the downloads folder without a picker, or
    // a chosen version through the picker.
    EXPECT_EQ(call(bob_page, "share_download",
                   Json{{"share", trip_share}, {"ids", {photos}}, {"ask", false}}),
              err("download.folders"));
    // The dialog count is kept so the next calls can show whether a picker was opened: it must
    // stay the same with "ask" false and grow by one without it.
    const auto asked = dialogs->asked().size();
    // In a mixed selection the folder is skipped and the file goes through, which gives 1. Only a
    // selection with no file in it is an error.
    EXPECT_EQ(call(bob_page, "share_download",
                   Json{{"share", trip_share}, {"ids", {photos, notes_id}}, {"ask", false}}),
              Json({{"ok", 1}}));
    EXPECT_EQ(dialogs->asked().size(), asked);
    ASSERT_TRUE(transfers_ended(bob_page, "download", 1));
    EXPECT_EQ(read_all(downloads.path / "notes.txt"), content(3000, 1));

    TempDir chosen;
    // Queues one folder for one dialog. The later call without "ask" finds no answer waiting, and
    // that is how the test plays a cancelled picker.
    dialogs->folder(chosen.path);
    const std::string version = versions["ok"]["versions"][0]["id"];
    EXPECT_EQ(call(bob_page, "share_download",
                   Json{{"share", trip_share}, {"ids", {notes_id}}, {"version", version}}),
              Json({{"ok", 1}}));
    ASSERT_EQ(dialogs->asked().size(), asked + 1);
    EXPECT_EQ(dialogs->asked().back().title, text_of("download.pick_title"));
    // The first download is still among the recorded events, so the second has ended only when two
    // have.
    ASSERT_TRUE(transfers_ended(bob_page, "download", 2));
    EXPECT_EQ(read_all(chosen.path / "notes.txt"), content(3000, 1));
    // Cancelled: nothing.
    EXPECT_EQ(call(bob_page, "share_download", Json{{"share", trip_share}, {"ids", {notes_id}}}),
              Json({{"ok", 0}}));
    // An id the tree does not hold stops the whole download.
    EXPECT_EQ(call(bob_page, "share_download",
                   Json{{"share", trip_share}, {"ids", {notes_id, b64::encode(root)}}, {"ask", false}}),
              err("share.gone"));
}


// The owner's member list and changes, and bob's answers to an invitation.
TEST_F(SharingCommands, AliceManagesMembersAndBobAnswers) {
    const auto trip_share = share_trip("viewer");
    ASSERT_NO_FATAL_FAILURE(bob_accepts(trip_share));

    auto members = call(page, "share_members", Json{{"share", trip_share}});
    ASSERT_TRUE(members.contains("ok")) << members.dump();
    EXPECT_EQ(members["ok"]["share"], trip_share);
    EXPECT_EQ(members["ok"]["root"], b64::encode(trip));
    EXPECT_EQ(members["ok"]["name"], "Trip");
    EXPECT_EQ(members["ok"]["folder"], true);
    EXPECT_EQ(members["ok"]["state"], "active");
    // The owner is not listed among the members, so bob alone makes the list one long. He is no
    // longer pending, because he accepted.
    ASSERT_EQ(members["ok"]["members"].size(), 1u);
    EXPECT_EQ(members["ok"]["members"][0]["account"], bob_id);
    EXPECT_EQ(members["ok"]["members"][0]["role"], "viewer");
    EXPECT_EQ(members["ok"]["members"][0]["pending"], false);

    // Action and account must agree; a bad account is refused first.
    const Json changes[][2] = {
        {Json{{"action", "close"}, {"account", bob_id}}, err("common.unknown_action")},
        {Json{{"action", "role"}, {"role", "editor"}}, err("common.unknown_action")},
        {Json{{"action", "remove"}}, err("common.unknown_action")},
        {Json{{"action", "Close"}}, err("common.unknown_action")},
        {Json{{"action", "close"}, {"account", "not-an-account"}}, err("common.bad_item")},
        {Json{{"action", "role"}, {"account", bob_id}, {"role", "Editor"}}, err("share.unknown")},
        {Json{{"action", "role"}, {"account", bob_id}}, err("share.unknown")},
        {Json{{"action", "role"}, {"account", bob_id}, {"role", "viewer"}}, err("share.already_member")},
    };
    // Actions and roles are matched by exact case, so "Close" and "Editor" are unknown. The last
    // row relies on bob still being a viewer, so none of the rows before it may have changed
    // anything.
    for (const auto& [args, answer] : changes) {
        // The share is added to a copy, which keeps the failure message down to the arguments that
        // differ between rows.
        Json with = args;
        with["share"] = trip_share;
        EXPECT_EQ(call(page, "share_member_change", with), answer) << args.dump();
    }

    // The chain moved on once: the link is made again and goes through.
    const std::string links = "/v1/shares/" + trip_share + "/links";
    // Only the posts: the chain's own reads of the links, which the client
    // makes or skips as its copy of the chain stands, go through.
    const Json refused{{"path", links}, {"method", "POST"}, {"status", 409}, {"error", "refused"}};
    // One switch makes one matching post fail. The command has to answer that 409 by trying again,
    // which the count below shows as two posts: the refused one and the one that went through.
    test_switch("/test/faults", refused);
    (void)requests();
    EXPECT_EQ(call(page, "share_member_change",
                   Json{{"share", trip_share}, {"action", "role"}, {"account", bob_id}, {"role", "editor"}}),
              Json({{"ok", nullptr}}));
    std::size_t posted = 0;
    // Adds 1 for each request that is exactly the links post. The comparison is done before the
    // addition, so the reads of the same path don't count.
    for (const auto& r : requests()) posted += r == "POST " + links;
    EXPECT_EQ(posted, 2u);
    EXPECT_EQ(call(page, "share_members", Json{{"share", trip_share}})["ok"]["members"][0]["role"],
              "editor");
    // Twice: the refusal is the answer.
    test_switch("/test/faults", refused);
    // Two faults use up both tries, the first and its single repeat, so the error reaches the
    // caller.
    test_switch("/test/faults", refused);
    EXPECT_EQ(call(page, "share_member_change",
                   Json{{"share", trip_share}, {"action", "remove"}, {"account", bob_id}}),
              Json({{"err", i18n::t("share.chain_moved")}}));
    // Drops faults that are still waiting. A leftover one would hit the removal that follows and
    // hide what is being tested there.
    test_switch("/test/faults", Json{{"clear", true}});

    // Removed by alice: bob's "leave" finds no seat of his and keeps the share.
    EXPECT_EQ(call(page, "share_member_change",
                   Json{{"share", trip_share}, {"action", "remove"}, {"account", bob_id}}),
              Json({{"ok", nullptr}}));
    EXPECT_EQ(call(page, "share_members", Json{{"share", trip_share}})["ok"]["members"], Json::array());
    // The decoded id is for asking bob's session directly. Commands take the text form.
    const auto id = b64::id(trip_share).value();
    EXPECT_EQ(call(bob_page, "share_answer", Json{{"share", trip_share}, {"action", "leave"}}),
              err("share.unknown"));
    EXPECT_TRUE(bob->shares().share(id));

    // Invited again: hidden, its owner blocked and unblocked, then taken and left.
    ASSERT_EQ(share_trip("editor"), trip_share);
    ASSERT_TRUE(call(bob_page, "shares_overview", Json{{"refresh", true}}).contains("ok"));
    ASSERT_EQ(call(bob_page, "share_answer", Json{{"share", trip_share}, {"action", "hide"}}),
              Json({{"ok", nullptr}}));
    // Without a refresh this reads what bob's session holds, so the move from "invitations" to
    // "hidden" is already visible there.
    auto overview = call(bob_page, "shares_overview", Json{{"refresh", false}})["ok"];
    ASSERT_EQ(overview["hidden"].size(), 1u) << overview.dump();
    EXPECT_EQ(overview["invitations"].size(), 0u);
    // The order matters: the block has to be lifted before the share can be accepted. The accept
    // works straight from the hidden state, with no step to show the invitation again.
    for (const char* action : {"block", "unblock", "accept"})
        EXPECT_EQ(call(bob_page, "share_answer", Json{{"share", trip_share}, {"action", action}}),
                  Json({{"ok", nullptr}}))
            << action;
    ASSERT_EQ(call(bob_page, "share_folder", Json{{"share", trip_share}})["ok"]["role"], "editor");
    // The path is taken while the share is still held, so that its removal can be checked after
    // bob leaves. Checking that it exists first keeps the later check from passing on a folder
    // that was never there.
    const auto tree_folder = bob->shares().tree_dir(id);
    ASSERT_TRUE(fs::exists(tree_folder));
    // The server still lists a share that was left, as ended: neither bob's
    // running loop nor a refresh of the list takes it in again.
    EXPECT_EQ(call(bob_page, "share_answer", Json{{"share", trip_share}, {"action", "leave"}}),
              Json({{"ok", nullptr}}));
    EXPECT_FALSE(bob->shares().share(id));
    EXPECT_FALSE(fs::exists(tree_folder));
    overview = call(bob_page, "shares_overview", Json{{"refresh", true}})["ok"];
    EXPECT_FALSE(bob->shares().share(id));
    // Searching the printed list finds the id wherever an entry might hold it, without relying on
    // the shape of each list's entries.
    for (const char* list : {"invitations", "withMe", "mine", "hidden"})
        EXPECT_EQ(overview[list].dump().find(trip_share), std::string::npos) << list;
    // Leaving is not repeatable: once the share is dropped, a second try is answered like any
    // share bob doesn't have.
    EXPECT_EQ(call(bob_page, "share_answer", Json{{"share", trip_share}, {"action", "leave"}}),
              err("share.unknown"));

    // Closed: no share of alice's holds Trip any more.
    EXPECT_EQ(call(page, "share_member_change", Json{{"share", trip_share}, {"action", "close"}}),
              Json({{"ok", nullptr}}));
    // share_for is how the page learns that a folder is shared, so null here means Trip can be
    // shared anew.
    EXPECT_EQ(call(page, "share_for", Json{{"node", b64::encode(trip)}}), Json({{"ok", nullptr}}));
}

// What the frame refuses before any work: ids, accounts, roles, actions, and
// shares that are no tree of this account's.
TEST_F(SharingCommands, RefusalsBeforeAnyWork) {
    const std::string zero = "AAAAAAAAAAAAAAAAAAAAAA";
    // The bad ids are a value of plain form that is still refused, one with padding, one that is
    // too short and one that isn't encoded text. All get the same answer from a read and from a
    // change.
    for (const std::string& bad : std::vector<std::string>{zero, "AAAAAAAAAAAAAAAAAAAAAQ==",
                                                          "AAAAAAAAAAAAAAAAAAAA", "not an id"}) {
        EXPECT_EQ(call(page, "share_folder", Json{{"share", bad}}), err("common.bad_item")) << bad;
        EXPECT_EQ(call(page, "share_answer", Json{{"share", bad}, {"action", "accept"}}),
                  err("common.bad_item"))
            << bad;
    }
    // The role comes first, even before a malformed node.
    EXPECT_EQ(call(page, "share_create", Json{{"node", "bad"}, {"account", bob_id}, {"role", "Editor"}}),
              err("share.unknown"));
    std::string no_hyphens = bob_id;
    std::erase(no_hyphens, '-');
    // The account must have its hyphens: the same digits without them are refused, while the
    // letter case below makes no difference.
    EXPECT_EQ(call(page, "share_create",
                   Json{{"node", b64::encode(trip)}, {"account", no_hyphens}, {"role", "viewer"}}),
              err("common.bad_item"));

    // An upper-case account reads; the share is made.
    find_bob();
    std::string upper = bob_id;
    // The cast to unsigned char is needed because std::toupper is undefined for negative values,
    // which a plain char may hold.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto made = call(page, "share_create",
                           Json{{"node", b64::encode(trip)}, {"account", upper}, {"role", "viewer"}});
    ASSERT_TRUE(made.contains("ok")) << made.dump();
    const std::string trip_share = made["ok"];

    // Alice's own share and bob's unaccepted invitation are no trees.
    ASSERT_TRUE(call(bob_page, "shares_overview", Json{{"refresh", true}}).contains("ok"));
    // Each row carries its command under "cmd", which is taken out again before the call, plus
    // whatever else that command needs. A new command that works inside a shared tree belongs in
    // this list.
    const Json tree_calls[] = {
        Json{{"cmd", "share_folder"}},
        Json{{"cmd", "share_trash"}},
        Json{{"cmd", "share_versions"}, {"id", b64::encode(notes)}},
        Json{{"cmd", "share_open"}, {"id", b64::encode(notes)}},
        Json{{"cmd", "share_download"}, {"ids", {b64::encode(notes)}}},
        Json{{"cmd", "share_upload"}},
        Json{{"cmd", "share_upload_dropped"}, {"token", 1}},
        Json{{"cmd", "share_change"}, {"action", "trash"}, {"ids", Json::array()}},
    };
    // Both pages must get the same refusal: alice because the share is her own, bob because he
    // hasn't accepted it yet.
    for (const auto& on : {page, bob_page})
        for (Json args : tree_calls) {
            // The name is copied out before the key is erased. The row itself is a copy too, so
            // bob's pass still finds "cmd" in every row.
            const std::string cmd = args["cmd"];
            args.erase("cmd");
            args["share"] = trip_share;
            EXPECT_EQ(call(on, cmd, args), err("share.unknown")) << cmd;
        }

    // An unknown share before an unknown action; a known one with a wrong action.
    EXPECT_EQ(call(bob_page, "share_answer", Json{{"share", b64::encode(trip)}, {"action", "Bogus"}}),
              err("share.unknown"));
    // Actions are matched by exact case here as well, so "Accept" does not take the invitation.
    EXPECT_EQ(call(bob_page, "share_answer", Json{{"share", trip_share}, {"action", "Accept"}}),
              err("common.unknown_action"));

    // Without a refresh the overview asks nothing; with one it reads the
    // list from its start.
    quiet(bob_page);
    (void)requests();
    // Bob's live loop was stopped and the record emptied just before, so any request seen now
    // would be the overview's own.
    const auto overview = call(bob_page, "shares_overview", Json{{"refresh", false}});
    EXPECT_EQ(overview["ok"]["invitations"].size(), 1u) << overview.dump();
    EXPECT_EQ(requests(), std::vector<std::string>{});
    ASSERT_TRUE(call(bob_page, "shares_overview", Json{{"refresh", true}}).contains("ok"));
    // The fuller record is read here because requests() gives only method and path, and this check
    // needs the query. Only the first request is fixed, so the refresh may ask for more
    // afterwards.
    const Json asked = test_read("/test/requests")["requests"];
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked[0]["method"], "GET");
    EXPECT_EQ(asked[0]["path"], "/v1/shares");
    // Starting after 0 means the whole list is read again and not just what came after the last
    // known place.
    EXPECT_EQ(asked[0]["query"], "after=0&limit=500");
}

// A trash run ends at the first bad item: a malformed id without the event,
// an item the tree lacks with it; what came before stays trashed.
TEST_F(SharingCommands, TrashRunsStopAtTheFirstBadItem) {
    const auto trip_share = share_trip("editor");
    ASSERT_NO_FATAL_FAILURE(bob_accepts(trip_share));
    ASSERT_TRUE(call(bob_page, "share_folder", Json{{"share", trip_share}}).contains("ok"));
    std::vector<std::string> made;
    for (const char* name : {"A", "B", "C", "D"}) {
        ASSERT_EQ(call(bob_page, "share_change",
                       Json{{"share", trip_share}, {"action", "folder"}, {"ids", Json::array()}, {"name", name}}),
                  Json({{"ok", nullptr}}));
        // The ids are collected in the order A, B, C, D, so made[0] is A and made[3] is D in the
        // runs below.
        made.push_back(entry_named(call(bob_page, "share_folder", Json{{"share", trip_share}})["ok"], name)["id"]);
    }
    // The new folders wait in one batch of "added" notices for alice.
    const auto share_id = b64::id(trip_share).value();
    std::optional<ridez_desktop::notify::sender::Batch> batch;
    // Batches are looked up by share, since bob's notices may hold batches for other targets.
    for (const auto& b : bob->notifications().kept().batches.list)
        if (b.target.share == share_id) batch = b;
    ASSERT_TRUE(batch);
    // The four folders were made by separate commands and still share one batch: the count rises
    // to 4 while the named item stays the first, "A".
    EXPECT_EQ(batch->folders, 4u);
    EXPECT_EQ(batch->item, "A");

    const auto trashed = [&] {
        std::set<std::string> names;
        // The answer is kept in a variable because the loop walks a part of it. Looping over a
        // part of a temporary would leave the loop with a destroyed object.
        const auto rows = call(bob_page, "share_trash", Json{{"share", trip_share}});
        for (const auto& e : rows["ok"]) names.insert(e["name"]);
        return names;
    };

    // Bob's live loop also tells of changes; only the command's are counted.
    quiet(bob_page);
    bob_page->clear();
    // A is trashed, "bad" stops the run, and C is never reached although its id is good. No event
    // goes out even though A moved, so a page can't rely on the event alone after an error.
    EXPECT_EQ(call(bob_page, "share_change",
                   Json{{"share", trip_share}, {"action", "trash"}, {"ids", {made[0], "bad", made[2]}}}),
              err("common.bad_item"));
    EXPECT_EQ(trashed(), (std::set<std::string>{"A"}));
    EXPECT_EQ(events_named(bob_page, "share-tree"), 0u);

    // B is trashed, then alice's root, which is no item of this share, stops the run before D. The
    // trash now holds A from the first run and B from this one.
    EXPECT_EQ(call(bob_page, "share_change",
                   Json{{"share", trip_share}, {"action", "trash"},
                        {"ids", {made[1], b64::encode(root), made[3]}}}),
              err("share.gone"));
    EXPECT_EQ(trashed(), (std::set<std::string>{"A", "B"}));
    std::vector<Json> told;
    for (const auto& e : bob_page->events())
        if (e.name == "share-tree") told.push_back(e.payload);
    // One event for the whole run, naming only the share: the page has to read the tree again to
    // learn what changed.
    EXPECT_EQ(told, std::vector<Json>{Json({{"share", trip_share}})});

    // An empty list of ids is a success with nothing done, but the action is still checked:
    // "Trash" with a capital is refused even with no items to work on.
    EXPECT_EQ(call(bob_page, "share_change",
                   Json{{"share", trip_share}, {"action", "restore"}, {"ids", Json::array()}}),
              Json({{"ok", nullptr}}));
    EXPECT_EQ(call(bob_page, "share_change",
                   Json{{"share", trip_share}, {"action", "Trash"}, {"ids", Json::array()}}),
              err("common.unknown_action"));
}

// A folder that links back to itself is walked once: its file goes up, the
// link is not entered again.
TEST_F(SharingCommands, UploadedFolderLinkingToItselfIsWalkedOnce) {
    const auto trip_share = share_trip("editor");
    ASSERT_NO_FATAL_FAILURE(bob_accepts(trip_share));
    const fs::path album = files.path / "Album";
    // The tree is Album/inner/one.bin, with a link from inner back to Album and a link "down" from
    // Album to inner. The first closes a loop, the second is just another way to the same folder.
    fs::create_directories(album / "inner");
    write_file(album / "inner" / "one.bin", content(700, 5));
    fs::create_directory_symlink(album, album / "inner" / "back");
    fs::create_directory_symlink(album / "inner", album / "down");

    bob_page->clear();
    const std::uint64_t token = bob_page->shell()->next_drop++;
    bob_page->shell()->put_dropped(token, {album});
    // One item was dropped, so the answer is 1, while two uploads follow. The walk goes Album,
    // inner, one.bin and skips "back"; then Album, down, one.bin and skips "back" again.
    EXPECT_EQ(call(bob_page, "share_upload_dropped", Json{{"share", trip_share}, {"token", token}}),
              Json({{"ok", 1}}));
    // "down" is a link to a folder not yet on the way, so it is walked too.
    ASSERT_TRUE(transfers_ended(bob_page, "upload", 2));
    ASSERT_TRUE(eventually([&] { return events_named(bob_page, "share-tree") >= 2; }));
    const auto listed = call(bob_page, "share_folder", Json{{"share", trip_share}})["ok"];
    const Json made = entry_named(listed, "Album");
    ASSERT_FALSE(made.is_null()) << listed.dump();
    // With "folder" given, the listing is of that folder instead of the top of the share.
    const auto inside = call(bob_page, "share_folder", Json{{"share", trip_share}, {"folder", made["id"]}})["ok"];
    // The two entries are "inner" and "down": the link to a folder arrives as a folder of its own,
    // not as a link.
    ASSERT_EQ(inside["entries"].size(), 2u) << inside.dump();
    const auto inner = call(bob_page, "share_folder",
                            Json{{"share", trip_share}, {"folder", entry_named(inside, "inner")["id"]}})["ok"];
    // Only one.bin is here. An entry for "back" would mean that the walk had made the folder
    // before noticing the loop.
    ASSERT_EQ(inner["entries"].size(), 1u) << inner.dump();
    EXPECT_EQ(inner["entries"][0]["name"], "one.bin");
    std::size_t records = 0;
    for (const auto& e : bob_page->events())
        if (e.name == "transfer" && e.payload["kind"] == "upload" && e.payload["state"] != "running")
            ++records;
    // The wait above is content with two or more, so this exact count is what rules out a third
    // pass through the loop. It also shows that folders made without trouble leave no record.
    EXPECT_EQ(records, 2u);
}

// Bob pinned another key for alice before her invitation came: it is not
// taken, and it stays an invitation.
TEST_F(SharingCommands, AnOwnerKeyOtherThanThePinnedOneIsNotTaken) {
    auto bobs_book = share::book_access(*bob);
    // A fixed seed gives a key pair that has nothing to do with alice's, so the card below carries
    // her account id with somebody else's public key.
    kovra_ridez_core::Key seed{};
    for (std::size_t i = 0; i < 32; ++i) seed[i] = 7;
    kovra_ridez_core::card::IdentityCard other{
        alice->context().id,
        kovra_ridez_core::manifest::SigningIdentity::from_seed(seed).public_key(), {}};
    other.receiving_digest.fill(9);
    // This has to happen before alice shares, so that the false key is the one bob already holds
    // when her invitation arrives. An error from observe is passed on and fails the assertion.
    ASSERT_TRUE(share::edit_book_with(bobs_book, [&](kovra_ridez_core::contacts::ContactBook& book)
                                                     -> kovra_ridez_core::Result<void> {
        auto seen = book.observe(other, "alice", clock->now_ms());
        if (!seen) return std::unexpected(seen.error());
        return {};
    }));
    const auto trip_share = share_trip("viewer");
    ASSERT_TRUE(call(bob_page, "shares_overview", Json{{"refresh", true}}).contains("ok"));
    EXPECT_EQ(call(bob_page, "share_answer", Json{{"share", trip_share}, {"action", "accept"}}),
              err("share.key_changed"));
    // Read without a refresh, so this shows what the refused accept left in bob's session, not
    // what a new fetch would bring.
    const auto overview = call(bob_page, "shares_overview", Json{{"refresh", false}})["ok"];
    ASSERT_EQ(overview["invitations"].size(), 1u) << overview.dump();
    // The refused share has no tree for bob, so opening it is answered like any share he hasn't
    // taken.
    EXPECT_EQ(call(bob_page, "share_folder", Json{{"share", trip_share}}), err("share.unknown"));
}

// The invitation reaches bob's desktop as a sealed notice, sent on a thread
// of its own once the share is made.
TEST_F(SharingCommands, TheInvitationReachesBobsDesktop) {
    const auto notifier = std::make_shared<RecordingNotifier>();
    // The page is given the notifier as its base type, while the test keeps the recording type to
    // read shown().
    bob_page->manage(std::static_pointer_cast<shell::Notifier>(notifier));
    // The notice is sealed to bob, so the test waits for his card to be published before alice
    // shares.
    ASSERT_TRUE(eventually([&] { return bob->notifications().card_published().load(); }));
    bob->notifications().answer(true);
    bob_page->set_window(shell::AppHandle::WindowState{false, true, false});
    ASSERT_FALSE(share_trip("viewer").empty());
    // The full English sentence is compared, so the test depends on the language set in SetUp and
    // on the names "alice" and "Trip". On failure the last text shown is printed, or nothing when
    // none was shown.
    EXPECT_TRUE(eventually([&] {
        for (const auto& shown : notifier->shown())
            if (shown.body == "alice shared the folder 'Trip' with you.") return true;
        return false;
    })) << (notifier->shown().empty() ? "" : notifier->shown().back().body);
}

}  // namespace
}  // namespace shell_test::sharing_commands_test_unit
