// The family's space commands through the dispatcher, between signed-in pages
// against the loopback server: a member browsing, changing, copying and
// moving in the album and folder; the throttle of "family-copy"; a member who
// hosts a chosen space leaving with copies of its own files; and the copy
// window after the family was dissolved, with the owner's old album.
#include <algorithm>

#include "b64/b64.hpp"
#include "i18n/i18n.hpp"
#include "main/dispatch.hpp"
#include "notify/notifications.hpp"
#include "notify/rebuild.hpp"
#include "shell/family_pages.hpp"
#include "shell/family/spaces.hpp"
#include "shell/page_fixture.hpp"
#include "spaces/chosen.hpp"
#include "spaces/transfer.hpp"
#include "upload/engine.hpp"

namespace shell_test::family_spaces_test_unit {
namespace {

namespace main = kovra_ridez::main;
using family_pages::PageFamily;

// Fixture for the tests below. person() makes a signed-in page, ask() sends a command as that page
// through the real command table, and the outcome is checked from both sides: the events the page
// recorded, and the state held by its session, which of() fetches.
class FamilySpaces : public ShellTest {
  protected:
    void SetUp() override {
        ShellTest::SetUp();
        // err() looks the expected text up at the moment of the check, so both sides of a
        // comparison follow the language set here.
        i18n::set(i18n::Lang::English);
    }

    // A page signed up as `name`, its drive ready.
    std::shared_ptr<RecordingPage> person(const std::string& name) {
        // The computer lives in the fixture because the caller gets just the page back.
        computers.emplace_back();
        auto page = start(computers.back());
        sign_up_ready(page, name);
        auto s = session_of(*page->shell());
        // These checks are EXPECT because ASSERT needs a function that returns void. The drive's
        // root may appear some time after the sync, hence the wait; the tests read
        // ridez_root().value() straight away.
        EXPECT_TRUE(s && s->sync());
        EXPECT_TRUE(eventually([&] { return s->ridez_root().has_value(); }));
        return page;
    }
    static std::shared_ptr<session::RidezSession> of(const std::shared_ptr<RecordingPage>& page) {
        return session_of(*page->shell());
    }

    Json ask(const std::shared_ptr<RecordingPage>& page, const std::string& cmd, Json args) {
        return page_answer(table, page, cmd, std::move(args));
    }
    static std::string err(const std::string& key) { return std::string(i18n::t(key)); }

    core::Id upload(const std::shared_ptr<session::RidezSession>& s, const core::Id& parent,
                    const std::string& name, std::uint64_t size) {
        // The counter gives each upload a directory of its own, so the file can carry exactly
        // `name` without meeting an earlier one. A test's first upload of "a.txt" would be written
        // to 1/a.txt, its second to 2/a.txt.
        const auto at = files.path / std::to_string(++uploads) / name;
        std::filesystem::create_directories(at.parent_path());
        upload::Options options;
        auto node =
            upload::upload_new(s, write_file(at, content(size, size)), parent, nullptr, options);
        EXPECT_TRUE(node) << (node ? "" : upload::explain(node.error()));
        // A failed upload is reported above and gives a default id, so the test runs on to its
        // next check.
        return node ? *node : core::Id{};
    }

    // Whether the page heard `wanted` in this order; the live loop's own
    // events may come between.
    static bool heard_in_order(const std::vector<RecordingPage::Event>& events,
                               const std::vector<std::string>& wanted) {
        std::size_t next = 0;
        // One event advances the match by at most one place, so a word wanted twice needs two
        // events. For {"family-copy", "family-copy", "tree"}, the events family-copy, shares,
        // family-copy, tree move `next` through 1, 1, 2 and 3, which is a match. An empty `wanted`
        // matches whatever was heard.
        for (const auto& e : events)
            if (next < wanted.size() && e.name == wanted[next]) ++next;
        return next == wanted.size();
    }
    static std::size_t count_of(const std::vector<RecordingPage::Event>& events,
                                std::string_view name) {
        return static_cast<std::size_t>(std::count_if(
            events.begin(), events.end(), [&](const auto& e) { return e.name == name; }));
    }
    static std::vector<std::string> names(const std::vector<RecordingPage::Event>& events) {
        std::vector<std::string> out;
        for (const auto& e : events) out.push_back(e.name);
        return out;
    }
    static std::vector<std::string> own_names(session::RidezSession& s, const core::Id& folder) {
        std::vector<std::string> out;
        // A folder that cannot be listed gives the same empty result as a folder with nothing in
        // it.
        for (const auto& c : family::space::own_children(s, folder).value_or(
                 std::vector<core::feed::LocalNode>{}))
            out.push_back(c.metadata.name);
        // Sorted by bytes, so expectations don't depend on the order of the listing and capitals
        // come before small letters.
        std::sort(out.begin(), out.end());
        return out;
    }
    static std::string id_text(const core::Id& id) { return b64::encode(id); }

    // The notices sealed for `to` since they were last cleared, as `to`
    // opens them; one that does not open counts as none.
    std::vector<std::optional<core::notify::Notice>> notices_for(session::RidezSession& to) {
        net::HttpRequest req("GET", server.base() + "/test/notify");
        req.header("Content-Type", "application/json");
        auto res = transport->send(std::move(req));
        EXPECT_TRUE(res && res->status == 200);
        std::vector<std::optional<core::notify::Notice>> out;
        // A failed request gives an empty list, which the callers' checks on the number of notices
        // then catch.
        if (!res || res->status != 200) return out;
        auto body = std::move(*res).bytes(1 << 22);
        if (!body) return out;
        const Json got = Json::parse(body->begin(), body->end());
        notify::rebuild_directory(to);
        for (const auto& post : got["posts"])
            for (const auto& copy : post["notices"])
                if (copy["account"] == to.context().account) {
                    const auto sealed =
                        *core::prim::from_base64url(copy["payload"].get<std::string>());
                    out.push_back(notify::open_notice(to, sealed, clock->now_ms()));
                }
        return out;
    }
    // Counts since the last look at the log, because requests() hands over its entries once. Two
    // leave requests counted here are gone by the next call, which is why a later pair counts as 2
    // again and not 4. Anything else in the log is dropped along with them.
    std::size_t sent(std::string_view what) {
        const auto all = requests();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), what));
    }

    std::vector<Computer> computers = std::vector<Computer>();
    const main::Commands table = main::command_table();
    TempDir files;
    int uploads = 0;
};

}  // namespace

TEST_F(FamilySpaces, EveryCommandWantsASignedInAccount) {
    Computer c;
    auto page = start(c);
    const Json ticked{{"album", true}, {"folder", true}};
    // One object holds the fields for the whole second loop, so a missing argument can't be what
    // stops a command and the missing sign-in is what remains.
    const Json any{{"space", "album"}, {"ids", Json::array()}, {"action", "trash"},
                   {"id", "AAAAAAAAAAAAAAAAAAAAAQ"}};
    for (const char* cmd : {"family_leave_view", "family_copy_own", "family_leave"})
        EXPECT_EQ(ask(page, cmd, ticked)["err"], err("common.sign_in_first")) << cmd;
    for (const char* cmd : {"family_folder", "family_info", "family_change", "family_trash",
                            "family_copy_out", "family_move_out", "family_move_in"})
        EXPECT_EQ(ask(page, cmd, any)["err"], err("common.sign_in_first")) << cmd;
}

TEST_F(FamilySpaces, ProgressGoesOutFirstLastAndOncePerGap) {
    Computer c;
    // The environment is copied and given the fake clock before the page starts on it, so the
    // throttle measures time by the clock this test moves.
    auto env = std::make_shared<setup::Env>(*env_of(c));
    auto fake = std::make_shared<lanes::FakeClock>();
    env->clock = fake;
    auto page = start(std::move(env));
    auto progress = kovra_ridez::shell::family::copying(page);
    progress(0, 3);  // the first: a second has passed already
    fake->advance(50);
    progress(1, 3);  // within the gap: nothing
    progress(3, 3);  // the last always
    fake->advance(100);
    // This is neither the first report nor a last one (2 of 4), so it goes out because the gap has
    // passed. Together with the silence after 50 above, it places the gap over 50 and within the
    // 150 that have gone by since the first report.
    progress(2, 4);
    const auto events = page->events();
    // Four reports, three events. The ASSERT also guards the indexing below, which needs all
    // three.
    ASSERT_EQ(names(events), (std::vector<std::string>{"family-copy", "family-copy", "family-copy"}));
    EXPECT_EQ(events[0].payload.dump(), R"({"done":0,"total":3})");
    EXPECT_EQ(events[1].payload.dump(), R"({"done":3,"total":3})");
    EXPECT_EQ(events[2].payload.dump(), R"({"done":2,"total":4})");
}

TEST_F(FamilySpaces, BobBrowsesChangesCopiesAndMovesInTheSpaces) {
    auto pa = person("alice");
    auto pb = person("bob");
    ASSERT_FALSE(HasFatalFailure());
    auto a = of(pa);
    auto b = of(pb);
    PageFamily family;
    ASSERT_NO_FATAL_FAILURE(family.set_up(*a));
    ASSERT_NO_FATAL_FAILURE(family.join(*a, *b));
    // space(true) is the album and space(false) the folder. Their roots lie in alice's drive, as
    // she owns the family, so she uploads into the album like into a folder of her own.
    const core::Id album_root = a->families().checked().space(true).value().root;
    const core::Id photo = upload(a, album_root, "alice.jpg", 300);
    // Alice's upload reaches bob's session with a delay. Without the wait the listing below could
    // still be empty.
    ASSERT_TRUE(eventually([&] { return family.album_holds(*b, photo); }));

    // Only the exact words open a space.
    core::Id short_id{};
    // The third word has the right prefix and readable base64, but 15 bytes where an id has 16. It
    // gets the same answer as a word with a wrong capital or a trailing space.
    const std::string fifteen = "space:" + b64::encode(core::ByteView(short_id.data(), 15));
    for (const std::string& word : {std::string("Album"), std::string("album "), fifteen})
        EXPECT_EQ(ask(pb, "family_folder", Json{{"space", word}})["err"], err("family.none")) << word;

    const Json listing = ask(pb, "family_folder", Json{{"space", "album"}, {"folder", nullptr}});
    ASSERT_TRUE(listing.contains("ok")) << listing.dump();
    EXPECT_EQ(listing["ok"]["role"], "member");
    EXPECT_EQ(listing["ok"]["writes"], true);
    ASSERT_EQ(listing["ok"]["entries"].size(), 1u);
    EXPECT_EQ(listing["ok"]["entries"][0]["name"], "alice.jpg");
    EXPECT_EQ(listing["ok"]["entries"][0]["person"], "alice");

    // The album's root is the space itself and not an item in it, so asking about it answers as
    // for an item that is gone.
    EXPECT_EQ(ask(pb, "family_info", Json{{"space", "album"}, {"id", id_text(album_root)}})["err"],
              err("family.gone"));
    const Json info = ask(pb, "family_info", Json{{"space", "album"}, {"id", id_text(photo)}});
    ASSERT_TRUE(info.contains("ok")) << info.dump();
    EXPECT_EQ(info["ok"]["addedBy"], "alice");
    // The photo is alice's: bob may take a copy but can't move it out. His own b.txt does move out
    // further down.
    EXPECT_EQ(info["ok"]["canCopy"], true);
    EXPECT_EQ(info["ok"]["canMoveOut"], false);

    // Changes: the exact action words, names that can be used, and "tree"
    // after every action that ran.
    auto change = [&](Json args) {
        pb->clear();
        args["space"] = "folder";
        if (!args.contains("ids")) args["ids"] = Json::array();
        return ask(pb, "family_change", std::move(args));
    };
    // A wrong capital makes the action unknown. The refused name on the next line differs: that
    // action was recognised and ran, so its "tree" event comes even though it ended in an error.
    EXPECT_EQ(change(Json{{"action", "Trash"}})["err"], err("family.none"));
    EXPECT_EQ(change(Json{{"action", "folder"}, {"name", "   "}})["err"], err("api.bad_name"));
    EXPECT_TRUE(heard_in_order(pb->events(), {"tree"}));
    // With no ids there is nothing to rename, which answers like an item that is gone.
    EXPECT_EQ(change(Json{{"action", "rename"}, {"name", "x"}})["err"], err("family.gone"));
    // One unreadable id refuses the whole call, although the id after it is well formed.
    EXPECT_EQ(change(Json{{"action", "trash"}, {"ids", {"", id_text(photo)}}})["err"],
              err("common.bad_item"));
    // The spaces around the name are cut off: the listing of alice's drive further down shows
    // "Trip".
    EXPECT_EQ(change(Json{{"action", "folder"}, {"name", " Trip "}}), (Json{{"ok", nullptr}}));
    EXPECT_TRUE(heard_in_order(pb->events(), {"tree"}));

    // A copy out reports its progress, then "tree".
    pb->clear();
    const Json copied = ask(pb, "family_copy_out", Json{{"space", "album"}, {"ids", {id_text(photo)}}});
    EXPECT_EQ(copied.dump(), R"({"ok":{"done":1,"dropped":[]}})");
    // A single file makes exactly two reports, the first and the last, and both pass the throttle.
    EXPECT_EQ(count_of(pb->events(), "family-copy"), 2u);
    EXPECT_TRUE(heard_in_order(pb->events(), {"family-copy", "family-copy", "tree"}));

    // Two files moved in, the server leaving the first.
    const core::Id drive = b->ridez_root().value();
    const core::Id first = upload(b, drive, "a.txt", 10);
    const core::Id second = upload(b, drive, "b.txt", 11);
    // The prepared refusal is used up by one transfer. a.txt is dropped with the server's own word
    // as the reason, and b.txt still goes through, so one refusal doesn't end the batch.
    test_switch("/test/transfers", Json{{"answer", {{"status", 409}, {"error", "exists"}}}});
    pb->clear();
    const Json moved = ask(pb, "family_move_in",
                           Json{{"space", "folder"}, {"ids", {id_text(first), id_text(second)}}});
    EXPECT_EQ(moved.dump(), R"({"ok":{"done":1,"dropped":[["a.txt","exists"]]}})");
    EXPECT_TRUE(heard_in_order(pb->events(), {"family", "tree", "shares"}));

    // Alice sees bob's file in her own drive; bob trashes, restores and takes it back.
    const core::Id folder_root = a->families().checked().space(false).value().root;
    ASSERT_TRUE(a->sync());
    // a.txt is absent because its transfer was refused. "Trip" comes first since a capital T sorts
    // before a small b.
    EXPECT_EQ(own_names(*a, folder_root), (std::vector<std::string>{"Trip", "b.txt"}));
    // The id from the upload keeps naming the file through the move in, the trash, the restore and
    // the move out, so `second` serves for all the steps below.
    EXPECT_EQ(change(Json{{"action", "trash"}, {"ids", {id_text(second)}}}), (Json{{"ok", nullptr}}));
    const Json trash = ask(pb, "family_trash", Json{{"space", "folder"}});
    ASSERT_EQ(trash["ok"].size(), 1u) << trash.dump();
    EXPECT_EQ(trash["ok"][0]["name"], "b.txt");
    EXPECT_EQ(trash["ok"][0]["person"], "bob");
    EXPECT_EQ(change(Json{{"action", "restore"}, {"ids", {id_text(second)}}}), (Json{{"ok", nullptr}}));
    // Trashed by alice, the row still names bob, who added it.
    ASSERT_TRUE(a->sync() && a->move_to_trash(second));
    ASSERT_TRUE(ask(pb, "family_folder", Json{{"space", "folder"}}).contains("ok"));
    const Json by_alice = ask(pb, "family_trash", Json{{"space", "folder"}});
    ASSERT_EQ(by_alice["ok"].size(), 1u) << by_alice.dump();
    EXPECT_EQ(by_alice["ok"][0]["person"], "bob");
    EXPECT_EQ(by_alice["ok"][0]["personChecked"], true);
    ASSERT_TRUE(a->restore(second));
    ASSERT_TRUE(ask(pb, "family_folder", Json{{"space", "folder"}}).contains("ok"));
    const Json out = ask(pb, "family_move_out", Json{{"space", "folder"}, {"ids", {id_text(second)}}});
    EXPECT_EQ(out.dump(), R"({"ok":{"done":1,"dropped":[]}})");
    // Moved out, the file is back in the folder it was uploaded to, under its old id.
    EXPECT_EQ(b->local(second).value().parent, drive);

    // Bob's folder renamed, trashed and deleted for good once his password
    // was asked again.
    std::string trip;
    // The "folder" action answered null and not the new id, so the id has to be found by name in
    // the listing.
    const Json folders = ask(pb, "family_folder", Json{{"space", "folder"}});
    for (const auto& e : folders["ok"]["entries"])
        if (e["name"] == "Trip") trip = e["id"];
    ASSERT_FALSE(trip.empty()) << folders.dump();
    // The first id gets the name, as the trash shows below. The second one belongs to a photo in
    // the album, and passing it along doesn't make the call fail.
    EXPECT_EQ(change(Json{{"action", "rename"}, {"ids", {trip, id_text(photo)}}, {"name", "Yaz"}}),
              (Json{{"ok", nullptr}}));
    EXPECT_EQ(change(Json{{"action", "trash"}, {"ids", {trip}}}), (Json{{"ok", nullptr}}));
    const Json trashed = ask(pb, "family_trash", Json{{"space", "folder"}});
    ASSERT_EQ(trashed["ok"].size(), 1u) << trashed.dump();
    EXPECT_EQ(trashed["ok"][0]["name"], "Yaz");
    // This error is a fixed word for the page to act on, not a translated text. The refused call
    // leaves the item in the trash, so the very same call succeeds after "step_up".
    EXPECT_EQ(change(Json{{"action", "delete"}, {"ids", {trip}}})["err"], "step_up_required");
    ASSERT_TRUE(ask(pb, "step_up", Json{{"password", password}}).contains("ok"));
    EXPECT_EQ(change(Json{{"action", "delete"}, {"ids", {trip}}}), (Json{{"ok", nullptr}}));
    EXPECT_EQ(ask(pb, "family_trash", Json{{"space", "folder"}})["ok"].size(), 0u);
}

TEST_F(FamilySpaces, BobHostingAChosenSpaceLeavesWithCopiesOfHisFiles) {
    auto pa = person("alice");
    auto pb = person("bob");
    auto pc = person("carol");
    ASSERT_FALSE(HasFatalFailure());
    auto a = of(pa);
    auto b = of(pb);
    auto c = of(pc);
    PageFamily family;
    ASSERT_NO_FATAL_FAILURE(family.set_up(*a));
    ASSERT_NO_FATAL_FAILURE(family.join(*a, *b));
    ASSERT_NO_FATAL_FAILURE(family.join(*a, *c));
    // Carol joined after bob did, so bob's view of the family is brought up to date before he
    // picks her for his space.
    ASSERT_NO_FATAL_FAILURE(PageFamily::refreshed(*b));

    const std::vector<std::string> chosen{c->context().account};
    auto hosted = family::chosen::create_chosen(*b, "Garden", chosen, family::chosen::folder_kind);
    ASSERT_TRUE(hosted) << family::explain(hosted.error());
    // What bob's leaving would close: the spaces he hosts, each with the people in it besides
    // himself. Carol is therefore the one member, given by her id, while create_chosen took her
    // account.
    const auto closing = kovra_ridez::shell::family::hosted_closing(*b);
    ASSERT_EQ(closing.size(), 1u);
    EXPECT_EQ(closing[0].share, *hosted);
    EXPECT_EQ(closing[0].name, "Garden");
    EXPECT_EQ(closing[0].kind, 2);
    ASSERT_EQ(closing[0].members.size(), 1u);
    EXPECT_EQ(closing[0].members[0].account, c->context().id);

    const core::Id drive = b->ridez_root().value();
    const core::Id mine = upload(b, drive, "mine.txt", 40);
    ASSERT_EQ(ask(pb, "family_move_in", Json{{"space", "folder"}, {"ids", {id_text(mine)}}})["ok"]["done"],
              1);
    // The move in leaves nothing behind in the drive, so the mine.txt found there after the leave
    // has to be the copy.
    EXPECT_EQ(own_names(*b, drive), std::vector<std::string>{});

    // The owner cannot leave; bob can, taking his file along.
    EXPECT_EQ(ask(pa, "family_leave", Json{{"album", true}, {"folder", true}})["err"],
              err("family.none"));
    pb->clear();
    (void)requests();
    // The file lies in the folder, so ticking the folder alone is enough to bring it along.
    EXPECT_EQ(ask(pb, "family_leave", Json{{"album", false}, {"folder", true}}), (Json{{"ok", nullptr}}));
    EXPECT_EQ(count_of(pb->events(), "family-copy"), 2u);
    // The copying is reported before "family", so the copies are made while bob still belongs to
    // the family.
    EXPECT_TRUE(heard_in_order(pb->events(), {"family-copy", "family-copy", "family", "tree", "shares"}));
    EXPECT_EQ(own_names(*b, drive), std::vector<std::string>{"mine.txt"});
    EXPECT_EQ(b->families().current(), std::nullopt);
    // His space closes for carol.
    ASSERT_TRUE(share::refresh(c->api(), c->shares()));
    const auto kept = c->shares().share(*hosted);
    ASSERT_TRUE(kept);
    // Either state will do, a closing date or an end already reached, since both mean that carol
    // is losing the space.
    EXPECT_TRUE(kept->closing_until || kept->ended()) << kept->state;
    // The family and the space's people hear of it after the answer.
    std::vector<std::string> sent;
    EXPECT_TRUE(eventually([&] {
        // The log is emptied by each read, so the requests are gathered over the polls. Two posts
        // seen in different rounds would otherwise not add up to 2.
        for (auto& r : requests()) sent.push_back(r);
        return std::count(sent.begin(), sent.end(), "POST /v1/notify") >= 2;
    }));
}

// A leave whose chain moved on is signed anew once, and refused the second
// time; the family and the people of the chosen space bob hosts each hear of
// the leave once.
TEST_F(FamilySpaces, ALeaveIsSignedAnewOnceAndEachPersonHearsOfItOnce) {
    auto pa = person("alice");
    auto pb = person("bob");
    auto pc = person("carol");
    ASSERT_FALSE(HasFatalFailure());
    auto a = of(pa);
    auto b = of(pb);
    auto c = of(pc);
    for (const auto& s : {a, b, c}) ASSERT_TRUE(notify::publish_card(*s));
    PageFamily family;
    ASSERT_NO_FATAL_FAILURE(family.set_up(*a));
    ASSERT_NO_FATAL_FAILURE(family.join(*a, *b));
    ASSERT_NO_FATAL_FAILURE(family.join(*a, *c));
    ASSERT_NO_FATAL_FAILURE(PageFamily::refreshed(*b));
    const std::vector<std::string> chosen{c->context().account};
    auto hosted = family::chosen::create_chosen(*b, "Garden", chosen, family::chosen::album_kind);
    ASSERT_TRUE(hosted) << family::explain(hosted.error());

    const std::string leave = "POST /v1/family/" + family.fid() + "/leave";
    const Json both{{"album", true}, {"folder", true}};
    // Makes the server refuse the next `times` leaves of this family with a 409, and leaves other
    // paths alone.
    auto refuse = [&](int times) {
        test_switch("/test/faults", Json{{"path", "/v1/family/" + family.fid() + "/leave"},
                                         {"status", 409},
                                         {"error", "refused"},
                                         {"count", times}});
    };
    // Two refusals use up both attempts: the first leave and the one signed anew. The count of 2
    // below shows that no third is sent, and bob is still a member afterwards.
    refuse(2);
    (void)requests();
    EXPECT_EQ(ask(pb, "family_leave", both)["err"], err("family.chain_moved"));
    EXPECT_EQ(sent(leave), 2u);
    EXPECT_EQ(b->families().current().value().role, "member");
    test_switch("/test/faults", Json{{"clear", true}});

    // With one refusal, the first leave fails and the one signed anew gets through, so again two
    // requests are sent, this time with success.
    refuse(1);
    // Clears the notices left from setting up the family and the space, so the ones read below
    // stem from this leave.
    test_switch("/test/notify", Json{{"clear", true}});
    EXPECT_EQ(ask(pb, "family_leave", both), (Json{{"ok", nullptr}}));
    EXPECT_EQ(sent(leave), 2u);
    test_switch("/test/faults", Json{{"clear", true}});
    // The notices go out after the answer to the page. They are read from the server once and not
    // polled, so the follow-up work has to be finished first.
    ASSERT_TRUE(pb->shell()->follow_ups_done(UINT64_MAX, *clock));

    const auto alice_heard = notices_for(*a);
    // Alice isn't among the people of "Garden", so the family's notice is all she gets. Signing
    // the leave twice doesn't send it twice.
    ASSERT_EQ(alice_heard.size(), 1u);
    ASSERT_TRUE(alice_heard[0]);
    EXPECT_EQ(alice_heard[0]->kind, core::notify::NoticeKind::FamilyLeft);
    std::vector<std::optional<core::notify::NoticeKind>> carol_heard;
    for (const auto& n : notices_for(*c)) {
        // Checked before the kind is read, because a notice that doesn't open has none.
        ASSERT_TRUE(n);
        carol_heard.push_back(n->kind);
    }
    // Carol is in the family and in the space, so she gets one notice for each, the family's
    // first.
    EXPECT_EQ(carol_heard, (std::vector<std::optional<core::notify::NoticeKind>>{
                               core::notify::NoticeKind::FamilyLeft,
                               core::notify::NoticeKind::SpaceClosed}));
}

TEST_F(FamilySpaces, AfterTheFamilyEndsBobCopiesHisFilesAndAliceOpensHerOldAlbum) {
    auto pa = person("alice");
    auto pb = person("bob");
    ASSERT_FALSE(HasFatalFailure());
    auto a = of(pa);
    auto b = of(pb);
    PageFamily family;
    ASSERT_NO_FATAL_FAILURE(family.set_up(*a));
    ASSERT_NO_FATAL_FAILURE(family.join(*a, *b));
    const core::Id drive = b->ridez_root().value();
    const core::Id mine = upload(b, drive, "kept.jpg", 50);
    ASSERT_EQ(ask(pb, "family_move_in", Json{{"space", "album"}, {"ids", {id_text(mine)}}})["ok"]["done"],
              1);

    ASSERT_NO_FATAL_FAILURE(family.dissolve(*a, true));
    // Bob's session learns here that the family has ended; the view and the refusals below depend
    // on it.
    ASSERT_NO_FATAL_FAILURE(PageFamily::refreshed(*b));
    const Json view = ask(pb, "family_leave_view", Json::object());
    ASSERT_TRUE(view.contains("ok")) << view.dump();
    EXPECT_EQ(view["ok"]["albumFiles"], 1);
    EXPECT_EQ(view["ok"]["ownerName"], "alice");
    // The album can still be listed after the end, but no longer changed.
    EXPECT_EQ(ask(pb, "family_folder", Json{{"space", "album"}})["ok"]["writes"], false);
    // There is no family left to leave. Copying his own files is a command of its own, used below.
    EXPECT_EQ(ask(pb, "family_leave", Json{{"album", true}, {"folder", true}})["err"],
              err("family.none"));

    pb->clear();
    // With nothing ticked the copy still succeeds with 0 files, and its single report, 0 of 0, is
    // first and last at once.
    EXPECT_EQ(ask(pb, "family_copy_own", Json{{"album", false}, {"folder", false}}), (Json{{"ok", 0}}));
    ASSERT_EQ(count_of(pb->events(), "family-copy"), 1u);
    EXPECT_TRUE(heard_in_order(pb->events(), {"family-copy", "tree"}));
    for (const auto& e : pb->events())
        if (e.name == "family-copy") {
            EXPECT_EQ(e.payload.dump(), R"({"done":0,"total":0})");
        }
    EXPECT_EQ(ask(pb, "family_copy_own", Json{{"album", true}, {"folder", false}}), (Json{{"ok", 1}}));
    // Copies from the album go to the folder chosen for photos, or to the drive itself when none
    // is chosen. The move in had taken kept.jpg out of the drive, so the file found is the copy.
    const auto photos = b->roots().value()[core::roots::Root::Photos].chosen.value_or(drive);
    EXPECT_EQ(own_names(*b, photos), std::vector<std::string>{"kept.jpg"});

    // The owner of the ended family has her old album, not the family's.
    EXPECT_EQ(ask(pa, "family_folder", Json{{"space", "album"}})["err"], err("family.none"));
    // The old album has a word of its own and still holds the file bob had added: he took a copy,
    // and the original stayed.
    const Json old = ask(pa, "family_folder", Json{{"space", "old-album"}});
    ASSERT_TRUE(old.contains("ok")) << old.dump();
    EXPECT_EQ(old["ok"]["role"], "old");
    ASSERT_EQ(old["ok"]["entries"].size(), 1u);
    EXPECT_EQ(old["ok"]["entries"][0]["name"], "kept.jpg");
}

}  // namespace shell_test::family_spaces_test_unit
