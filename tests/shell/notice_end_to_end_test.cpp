// Notices end to end: alice's "Trip" shared with bob, who took it; what
// alice puts there through the page's commands or her sync pair goes out
// from her own sender once due, and bob's live loop shows it on the desktop
// with his window behind.
#include <fstream>

#include "b64/b64.hpp"
#include "i18n/i18n.hpp"
#include "notify/directory.hpp"
#include "notify/notifications.hpp"
#include "notify/rebuild.hpp"
#include "share/cards.hpp"
#include "share/error.hpp"
#include "share/inbox.hpp"
#include "share/invite.hpp"
#include "share/owner.hpp"
#include "share/people.hpp"
#include "syncfolder/pairs.hpp"
#include "shell/commands/items.hpp"
#include "shell/folder/registry.hpp"
#include "shell/notices/click.hpp"
#include "shell/page_fixture.hpp"

namespace shell_test::notice_end_to_end_test_unit {
namespace {

namespace fs = std::filesystem;
namespace main = kovra_ridez::main;
namespace b64 = ridez_desktop::b64;
namespace folder = kovra_ridez::shell::folder;
namespace sf = ridez_desktop::syncfolder;
using core::Id;

// Bob's window is not in front, the state in which his notices go to the desktop.
constexpr shell::AppHandle::WindowState behind{false, true, false};

// Two signed-in computers against one server, with a notifier on bob's side that records what
// would be shown. Each test lets alice add something, waits until her batch for Trip counts it,
// moves the clock past the quiet time and reads the sentence on bob's desktop.
class NoticeEndToEnd : public ShellTest {
  protected:
    void SetUp() override {
        ShellTest::SetUp();
        // The tests compare whole English sentences, so the language must not depend on the
        // machine.
        ridez_desktop::i18n::set(ridez_desktop::i18n::Lang::English);
        bob_page = start(bobs);
        bob_page->manage(std::static_pointer_cast<shell::Notifier>(notifier));
        ASSERT_NO_FATAL_FAILURE(sign_up(bob_page, "bob"));
        page = start(alices);
        ASSERT_NO_FATAL_FAILURE(sign_up(page, "alice"));
        bob = session_of(*bob_page->shell());
        alice = session_of(*page->shell());
        ASSERT_TRUE(bob && alice);
        // The flag is set in the background after the sign-up, so it has to be waited for.
        ASSERT_TRUE(eventually([&] { return bob->notifications().card_published().load(); }));
        // Turns notices on for bob, as a yes to the question on his page would.
        bob->notifications().answer(true);
        bob_page->set_window(behind);

        // The drive's roots come with the live loop's first catch-up.
        ASSERT_TRUE(page->wait_for(
            [](const auto& e) { return e.name == "sync" && e.payload["state"] == "idle"; }));
        root = alice->ridez_root().value();
        trip = alice->create_folder(root, "Trip").value();
        day1 = alice->create_folder(trip, "Day 1").value();

        // Bob's identity card goes out when his live loop starts.
        auto book = share::book_access(*alice);
        // Alice can find bob only once his card has reached the server, so the lookup is repeated
        // until it succeeds; sharing needs that contact.
        ASSERT_TRUE(eventually([&] {
            return share::find(book, alice->shares().found_people(), "bob", clock->now_ms())
                .has_value();
        }));
        auto made = share::share_with(*alice, trip, bob->context().id, share::Role::Viewer);
        ASSERT_TRUE(made) << share::explain(made.error());
        trip_share = *made;
        // Bob takes it as the accept command does; his directory then holds
        // alice, so her notices open.
        ASSERT_TRUE(share::refresh(bob->api(), bob->shares()));
        // The order matters from here: the invite is checked after the refresh has brought it in,
        // the view is set to accepted, and only then is the card written with the root key and key
        // version kept for the share. The directory is rebuilt last, from what those steps left
        // behind.
        auto invite = share::check_invite(*bob, trip_share);
        ASSERT_TRUE(invite && !invite->problem);
        ASSERT_TRUE(share::set_view(bob->api(), bob->shares(), trip_share, "accepted"));
        const auto kept = bob->shares().share(trip_share).value();
        ASSERT_TRUE(share::write_card(*bob, trip_share, kept.root_key.value(), kept.key_version));
        ridez_desktop::notify::rebuild_directory(*bob);
        // The directory may not be there yet, in which case `with_directory` gives no value; that
        // counts as false and the wait goes on.
        ASSERT_TRUE(eventually([&] {
            return bob->notifications()
                .with_directory([&](const auto& d) { return d.accounts.contains(alice->context().id); })
                .value_or(false);
        }));
    }

    // Registers, then confirms the recovery words by typing the draft back. It returns nothing
    // because the ASSERT macros need a void function, so callers wrap it to stop on a failure.
    void sign_up(const std::shared_ptr<RecordingPage>& on, const std::string& name) {
        ASSERT_TRUE(shell::commands::register_account(on, name, secret(password)));
        const auto draft = draft_of(*on->shell());
        ASSERT_TRUE(draft);
        auto ready = shell::commands::confirm_words(on, typed(*draft));
        ASSERT_TRUE(ready) << ready.error();
    }

    // Alice drops the files onto the folder; gives once all went up.
    void upload(const std::vector<std::string>& names, const Id& folder) {
        std::vector<fs::path> paths;
        for (const auto& n : names) {
            paths.push_back(files.path / n);
            std::ofstream(paths.back(), std::ios::binary) << std::string(3000, 'p');
        }
        const auto shell = page->shell();
        // The paths are stored in the `Shell` under a fresh token first, and the command is then
        // given only the token and the folder.
        const std::uint64_t token = shell->next_drop++;
        shell->put_dropped(token, paths);
        auto answer = page_call(table, page, "upload_dropped",
                                Json{{"token", token}, {"folder", b64::encode(folder)}});
        ASSERT_TRUE(answer) << answer.error();
        // The page keeps its events from the start, so finished transfers are counted from the
        // beginning each time and compared with the running total. After three photos
        // `done_before` is 3, and one more upload waits for a fourth "done".
        ASSERT_TRUE(eventually([&] {
            std::size_t done = 0;
            for (const auto& e : page->events())
                if (e.name == "transfer" && e.payload["state"] == "done") ++done;
            return done >= done_before + names.size();
        }));
        done_before += names.size();
    }

    // Trip's batch at alice.
    std::optional<notify::sender::Batch> trip_batch() {
        // Empty as long as nothing in Trip has been counted, which the tests use to show that
        // other folders make no batch.
        std::optional<notify::sender::Batch> batch;
        for (auto& b : alice->notifications().kept().batches.list)
            if (b.target.share == trip_share) batch = b;
        return batch;
    }

    // What bob's desktop showed with `text` in it; none within the wait.
    std::optional<RecordingNotifier::Shown> shown_with(std::string_view text) {
        // The result of the wait is not needed, as `out` stays empty when the time runs out. With
        // several matches the latest one is given.
        std::optional<RecordingNotifier::Shown> out;
        eventually([&] {
            for (const auto& s : notifier->shown())
                if (s.body.find(text) != std::string::npos) out = s;
            return out.has_value();
        });
        return out;
    }

    // Looking at the requests also clears them, so each call counts only the posts since the one
    // before.
    std::size_t notice_posts() {
        std::size_t n = 0;
        for (const auto& r : requests())
            if (r == "POST /v1/notify") ++n;
        return n;
    }

    const main::Commands table = main::command_table();
    Computer bobs, alices;
    // Declared before the pages and sessions, so the directory outlives them when the members are
    // destroyed.
    TempDir files;
    std::shared_ptr<RecordingPage> page, bob_page;
    std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
    std::shared_ptr<session::RidezSession> alice, bob;
    Id root{}, trip{}, day1{}, trip_share{};
    std::size_t done_before = 0;
};

}  // namespace

TEST_F(NoticeEndToEnd, ThreePhotosIntoDayOneReachBobAsOneNoticeThatOpensDayOne) {
    (void)requests();
    ASSERT_NO_FATAL_FAILURE(upload({"a.jpg", "b.jpg", "c.jpg"}, day1));
    // The batch is brought up to date in the background and may lag behind the finished transfers,
    // hence the wait for all three before the clock moves.
    ASSERT_TRUE(eventually([&] {
        const auto b = trip_batch();
        return b && b->photos == 3;
    }));
    // The batch counts its revisions in `seq`: 0 before anything is sent, and 2 below once two
    // have gone out.
    EXPECT_EQ(trip_batch()->seq, 0u);

    // Twenty seconds after the last photo the batch is due.
    clock->sleep(20'000, {});
    const auto shown = shown_with("added");
    ASSERT_TRUE(shown) << notifier->shown().size();
    EXPECT_EQ(shown->title, "kovra Ridez");
    EXPECT_EQ(shown->body, "alice added 3 files to the 'Day 1' folder.");
    EXPECT_EQ(notice_posts(), 1u);

    // Marks where the click's own events begin, so an earlier "notice-open" cannot be taken for
    // its answer.
    const auto before = bob_page->events().size();
    shell::notices::on_click(bob_page, shown->id);
    Json opened;
    const auto events = bob_page->events();
    for (auto i = before; i < events.size(); ++i)
        if (events[i].name == "notice-open") opened = events[i].payload;
    // The route names the share and, inside it, the folder that got the photos, so bob lands in
    // Day 1 and not at the top of Trip.
    EXPECT_EQ(opened, (Json{{"to", "space"},
                            {"share", b64::encode(trip_share)},
                            {"node", b64::encode(day1)}}));

    // One more within ten minutes: the same batch's second revision, counting
    // all four.
    ASSERT_NO_FATAL_FAILURE(upload({"d.jpg"}, day1));
    clock->sleep(20'000, {});
    // Looks for "4 files" because the first notice also contains "added" and would be found at
    // once, before the second has arrived.
    const auto again = shown_with("4 files");
    ASSERT_TRUE(again) << notifier->shown().back().body;
    EXPECT_EQ(again->body, "alice added 4 files to the 'Day 1' folder.");
    // The second revision is shown as a notice of its own, not under the first one's id.
    EXPECT_NE(again->id, shown->id);
    EXPECT_EQ(trip_batch()->seq, 2u);
    // One post since the last count, so the later photo cost a single further request.
    EXPECT_EQ(notice_posts(), 1u);
}

TEST_F(NoticeEndToEnd, AFileMovedFromAlicesDriveIntoTripJoinsItsBatch) {
    ASSERT_NO_FATAL_FAILURE(upload({"notes.txt"}, root));
    EXPECT_FALSE(trip_batch()) << "her own drive is nobody's news";
    // The upload gives no ids back, so the file's id is looked up by name in the listing.
    auto listed = shell::commands::folder(page, b64::encode(root));
    ASSERT_TRUE(listed) << listed.error();
    std::string moved;
    for (const auto& e : listed->entries)
        if (e.name == "notes.txt") moved = e.id;
    ASSERT_FALSE(moved.empty());

    auto answer = page_call(table, page, "move_items",
                            Json{{"ids", {moved}}, {"target", b64::encode(trip)}});
    ASSERT_TRUE(answer) << answer.error();
    // Read without waiting, unlike after an upload: the move has to be in the batch by the time
    // the command answers.
    const auto batch = trip_batch();
    ASSERT_TRUE(batch);
    // A text file counts under `files`, not `photos`. As it is the only item, the batch keeps its
    // name, and the notice gives that name where several items would give a number.
    EXPECT_EQ(batch->files, 1u);
    EXPECT_EQ(batch->item, "notes.txt");

    clock->sleep(20'000, {});
    const auto shown = shown_with("notes.txt");
    ASSERT_TRUE(shown) << notifier->shown().size();
    EXPECT_EQ(shown->body, "alice added 'notes.txt' to the 'Trip' folder.");
}

TEST_F(NoticeEndToEnd, APhotoPutInASyncedTripFolderReachesBob) {
    auto places = sf::settings::Places::this_computer(files.path / "home",
                                                      page->shell()->env->data_dir);
    places.system.clear();  // the test's folders lie in /tmp
    auto all = folder::pairs(*page->shell());
    ASSERT_TRUE(all) << all.error();
    const fs::path local = files.path / "home" / "Trip";
    auto pair = (*all)->add_with_release(local, trip, false, false, places);
    ASSERT_TRUE(pair) << pair.error();
    ASSERT_TRUE(folder::append(*page->shell(), folder::runner(page, *pair)));
    // The first settle runs as the loop starts and announces the pair.
    ASSERT_TRUE(eventually([&] {
        std::optional<std::string> state;
        for (const auto& e : page->events())
            if (e.name == "folder-sync")
                for (const auto& p : e.payload["pairs"])
                    if (p["id"] == (*pair)->id()) state = p["status"]["state"].get<std::string>();
        return state == "idle";
    }));

    const fs::path photo = local / "sunset.jpg";
    std::ofstream(photo, std::ios::binary) << std::string(3000, 's');
    // Old enough to count as settled on disk.
    fs::last_write_time(photo, fs::last_write_time(photo) - std::chrono::hours(1));
    // No command of the page is involved here; the pair's own upload must feed the same batch.
    ASSERT_TRUE(eventually([&] {
        const auto b = trip_batch();
        return b && b->photos == 1;
    })) << "the pair's upload counts the photo";
    EXPECT_EQ(trip_batch()->item, "sunset.jpg");

    clock->sleep(20'000, {});
    const auto shown = shown_with("sunset.jpg");
    ASSERT_TRUE(shown) << notifier->shown().size();
    EXPECT_EQ(shown->body, "alice added 'sunset.jpg' to the 'Trip' folder.");
}

}  // namespace shell_test::notice_end_to_end_test_unit
