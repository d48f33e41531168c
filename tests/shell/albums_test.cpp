// The album commands through the dispatcher against the loopback test server:
// the order of their checks, the first album making the Albums root (also
// when another computer made it meanwhile), renames held while the server
// cannot be reached and sent later, covers, members and deletion, as a second
// computer of the account reads them.
#include <chrono>
#include <thread>

#include "b64/b64.hpp"
#include "changes/pending.hpp"
#include "feed/key.hpp"
#include "i18n/i18n.hpp"
#include "main/dispatch.hpp"
#include "roots.hpp"
#include "shell/commands/signed_in.hpp"
#include "shell/page_fixture.hpp"
#include "upload/engine.hpp"
#include "upload/photo.hpp"

namespace shell_test::albums_test_unit {
namespace {

namespace main = kovra_ridez::main;
namespace commands = shell::commands;
using core::Id;
using core::roots::Root;

std::string text_of(std::string_view key) { return std::string(i18n::t(key)); }

std::string id_text(const Id& id) { return b64::encode(id); }

class AlbumCommands : public ShellTest {
  protected:
    void SetUp() override {
        ShellTest::SetUp();
        // The server's clock follows skipped sleeps while it can be reached.
        // While it cannot, each sleep also takes a little real time: skipped
        // at once, a replay put off while offline runs round and round and
        // moves the clock days ahead on a slow machine.
        clock->on_skip = [this](std::uint64_t total) {
            if (offline)
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            else
                test_switch("/test/clock", Json{{"offsetMs", total}});
        };
        i18n::set(i18n::Lang::English);
        a = start(first);
        ASSERT_TRUE(commands::register_account(a, "alice", secret(password)));
        const auto draft = draft_of(*a->shell());
        ASSERT_TRUE(draft);
        words.assign(draft->words.begin(), draft->words.end());
        ASSERT_TRUE(commands::confirm_words(a, typed(*draft)));
        session = session_of(*a->shell());
        ASSERT_TRUE(session && session->sync());
        photos_root = session->roots().value()[Root::Photos].chosen.value();
        // Only the commands speak from here on.
        std::vector<std::jthread> stopped;
        a->shell()->stop_background(&stopped);
        for (auto& t : stopped) t.join();
        a->clear();
    }

    void go_offline() {
        offline = true;
        test_switch("/test/offline", Json::object());
    }
    void go_online() {
        ASSERT_TRUE(server.online());
        offline = false;
        test_switch("/test/clock", Json{{"offsetMs", clock->skipped()}});
    }

    Json call(const std::shared_ptr<RecordingPage>& page, const std::string& cmd,
              Json args = Json::object()) {
        return page_answer(table, page, cmd, std::move(args));
    }

    Id upload_photo(const std::string& name, const Id& folder, std::vector<Id> albums = {}) {
        upload::Options options;
        upload::photo::PhotoFacts facts;
        facts.captured_ms = 1'700'000'000'000;
        facts.albums = std::move(albums);
        options.facts = std::move(facts);
        auto made = upload::upload_new(session, write_file(files.path / name, bytes_of(name)),
                                       folder, nullptr, options);
        EXPECT_TRUE(made) << upload::explain(made.error());
        return made.value_or(Id{});
    }

    Id made_album(const std::shared_ptr<RecordingPage>& page, const std::string& name,
                  bool same_name = false) {
        const Json made = call(page, "album_create", Json{{"name", name}});
        EXPECT_TRUE(made.contains("ok")) << made.dump();
        if (!made.contains("ok")) return Id{};
        EXPECT_EQ(made["ok"]["sameName"], same_name);
        EXPECT_EQ(made["ok"].size(), 2u);
        return b64::id(made["ok"]["id"].get<std::string>()).value_or(Id{});
    }

    std::vector<Json> pending_counts(RecordingPage& page) {
        std::vector<Json> out;
        for (const auto& e : page.events())
            if (e.name == "pending") out.push_back(e.payload["count"]);
        return out;
    }

    std::shared_ptr<RecordingPage> second_computer() {
        auto page = start(second);
        EXPECT_EQ(commands::sign_in(page, "alice", secret(password)).value()["stage"],
                  "needs-pairing");
        EXPECT_EQ(
            commands::recover(page, core::SecretBytes(words.begin(), words.end())).value()["stage"],
            "ready");
        auto s = session_of(*page->shell());
        EXPECT_TRUE(s && s->sync());
        std::vector<std::jthread> stopped;
        page->shell()->stop_background(&stopped);
        for (auto& t : stopped) t.join();
        return page;
    }

    std::vector<Id> albums_of(const Id& photo) {
        auto node = session->local(photo);
        EXPECT_TRUE(node);
        return node ? node->metadata.albums : std::vector<Id>{};
    }

    const main::Commands table = main::command_table();
    Computer first, second;
    std::shared_ptr<RecordingPage> a;
    std::shared_ptr<session::RidezSession> session;
    Id photos_root{};
    std::string words;
    std::atomic<bool> offline{false};
    TempDir files;
};

TEST_F(AlbumCommands, ChecksComeInTheirOrder) {
    const auto out = start(Computer{});
    const std::string good = id_text(Id{1});
    Id zero{};
    const std::string short_id = b64::encode(core::ByteView(Id{1}.data(), 15));
    std::array<std::uint8_t, 17> longer{};
    longer[0] = 1;
    const std::string long_id = b64::encode(longer);
    struct Row {
        bool signed_in;
        const char* cmd;
        Json args;
        std::string_view key;
    };
    const Row rows[] = {
        // A blank name comes before the sign-in and the id.
        {false, "album_create", {{"name", " \t "}}, "albums.no_name"},
        {false, "album_rename", {{"album", "bad"}, {"name", "  "}}, "albums.no_name"},
        {true, "album_rename", {{"album", "bad"}, {"name", ""}}, "albums.no_name"},
        // The sign-in comes before the id.
        {false, "album_open", {{"album", "bad"}}, "common.sign_in_first"},
        {false, "album_rename", {{"album", "bad"}, {"name", "Trip"}}, "common.sign_in_first"},
        {false, "album_delete", {{"album", "bad"}}, "common.sign_in_first"},
        {false, "album_cover", {{"album", "bad"}, {"photo", "bad"}}, "common.sign_in_first"},
        {false, "album_members", {{"album", "bad"}, {"photos", {"bad"}}, {"add", true}},
         "common.sign_in_first"},
        {false, "albums_list", Json::object(), "common.sign_in_first"},
        // A malformed photo whatever the album.
        {true, "album_cover", {{"album", "bad"}, {"photo", "bad"}}, "common.bad_item"},
        {true, "album_cover", {{"album", good}, {"photo", id_text(zero)}}, "common.bad_item"},
        {true, "album_open", {{"album", id_text(zero)}}, "common.bad_item"},
        {true, "album_open", {{"album", short_id}}, "common.bad_item"},
        {true, "album_open", {{"album", long_id}}, "common.bad_item"},
        {true, "album_delete", {{"album", good + "="}}, "common.bad_item"},
        {true, "album_members", {{"album", good}, {"photos", {good, "bad"}}, {"add", true}},
         "common.bad_item"},
        // Well-formed ids of no album.
        {true, "album_open", {{"album", good}}, "api.not_found"},
        {true, "album_rename", {{"album", good}, {"name", "Trip"}}, "changes.not_found"},
        {true, "album_members", {{"album", good}, {"photos", Json::array()}, {"add", false}},
         "changes.not_found"},
    };
    (void)requests();
    for (const auto& row : rows) {
        const Json got = call(row.signed_in ? a : out, row.cmd, row.args);
        EXPECT_EQ(got["err"], text_of(row.key)) << row.cmd << " " << row.args.dump();
    }
    // None of them changed anything on the server.
    for (const auto& r : requests()) EXPECT_EQ(r.find("/nodes"), std::string::npos) << r;
    EXPECT_TRUE(pending_counts(*a).empty());
    // An argument of the wrong type never reaches the body.
    const Json untyped = call(a, "album_members", Json{{"album", good}, {"photos", Json::array()}});
    ASSERT_TRUE(untyped.contains("err"));
    EXPECT_EQ(untyped["err"].get<std::string>().find(text_of("changes.not_found")),
              std::string::npos);
}

TEST_F(AlbumCommands, MadeRenamedCoveredFilledAndDeletedAsTheSecondComputerSees) {
    EXPECT_EQ(call(a, "albums_list")["ok"], Json::array());
    ASSERT_FALSE(session->roots().value()[Root::Albums].chosen);
    const Id photo = upload_photo("IMG_0001.JPG", photos_root);
    const Id other = upload_photo("IMG_0002.JPG", photos_root);
    const Id sub = session->create_folder(photos_root, "Sub").value();
    const Id nested = upload_photo("IMG_0003.JPG", sub);
    (void)requests();

    // The first album makes the Albums root first.
    const Id trip = made_album(a, "Trip");
    const auto roots = session->roots().value();
    ASSERT_TRUE(roots[Root::Albums].chosen);
    EXPECT_EQ(session->local(trip).value().parent, roots[Root::Albums].chosen);
    const auto sent = requests();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "POST /v1/nodes"), 2) << ::testing::PrintToString(sent);
    // A name taken under the folded comparison still makes an album.
    const Id again = made_album(a, " TRIP ", true);
    EXPECT_NE(again, trip);
    EXPECT_TRUE(pending_counts(*a).empty());

    // Members: one change per photo; a photo outside the Photos root's own
    // files or unknown is refused, one already in is done.
    Json tally = call(a, "album_members",
                      Json{{"album", id_text(trip)},
                           {"photos", {id_text(photo), id_text(nested), id_text(Id{7}), id_text(photo)}},
                           {"add", true}});
    EXPECT_EQ(tally["ok"].dump(), R"({"done":2,"queued":0,"refused":2,"dropped":[]})");
    EXPECT_EQ(albums_of(photo), std::vector<Id>{trip});
    EXPECT_EQ(call(a, "album_members",
                   Json{{"album", id_text(trip)}, {"photos", Json::array()}, {"add", true}})["ok"]
                  .dump(),
              R"({"done":0,"queued":0,"refused":0,"dropped":[]})");
    ASSERT_EQ(pending_counts(*a), (std::vector<Json>{0, 0}));

    // A photo already in 64 albums takes no further one.
    std::vector<Id> many;
    for (int i = 0; i < 64; ++i) many.push_back(session->create_album("Album " + std::to_string(i)).value().id);
    const Id full = upload_photo("IMG_0004.JPG", photos_root, many);
    ASSERT_EQ(albums_of(full).size(), 64u);
    tally = call(a, "album_members",
                 Json{{"album", id_text(trip)}, {"photos", {id_text(full), id_text(other)}}, {"add", true}});
    EXPECT_EQ(tally["ok"].dump(), R"({"done":1,"queued":0,"refused":1,"dropped":[]})");
    EXPECT_EQ(albums_of(full).size(), 64u);
    // Taken out again.
    tally = call(a, "album_members",
                 Json{{"album", id_text(trip)}, {"photos", {id_text(other)}}, {"add", false}});
    EXPECT_EQ(tally["ok"].dump(), R"({"done":1,"queued":0,"refused":0,"dropped":[]})");
    EXPECT_TRUE(albums_of(other).empty());

    // The cover: chosen, chosen again (nothing sent), cleared.
    EXPECT_EQ(call(a, "album_cover", Json{{"album", id_text(trip)}, {"photo", id_text(photo)}})["ok"],
              "done");
    (void)requests();
    EXPECT_EQ(call(a, "album_cover", Json{{"album", id_text(trip)}, {"photo", id_text(photo)}})["ok"],
              "done");
    EXPECT_EQ(call(a, "album_cover", Json{{"album", id_text(again)}, {"photo", nullptr}})["ok"],
              "done");
    // Renaming to the current name sends nothing and still tells the page.
    a->clear();
    EXPECT_EQ(call(a, "album_rename", Json{{"album", id_text(trip)}, {"name", " Trip "}})["ok"],
              "done");
    for (const auto& r : requests()) EXPECT_FALSE(r.starts_with("PATCH")) << r;
    EXPECT_EQ(pending_counts(*a), std::vector<Json>{0});
    EXPECT_EQ(call(a, "album_rename", Json{{"album", id_text(again)}, {"name", "Summer"}})["ok"],
              "done");

    Json listed = call(a, "albums_list")["ok"];
    Json trip_view;
    for (const auto& v : listed)
        if (v["id"] == id_text(trip)) trip_view = v;
    ASSERT_TRUE(trip_view.is_object()) << listed.dump();
    EXPECT_EQ(trip_view["cover"], id_text(photo));
    EXPECT_EQ(trip_view["coverChosen"], true);
    EXPECT_EQ(trip_view["count"], 1);
    const Json page = call(a, "album_open", Json{{"album", id_text(trip)}})["ok"];
    EXPECT_EQ(page["album"], trip_view);
    ASSERT_EQ(page["items"].size(), 1u);
    EXPECT_EQ(page["items"][0]["id"], id_text(photo));

    // Deleting an album trashes its folder; its photos keep its id.
    EXPECT_EQ(call(a, "album_delete", Json{{"album", id_text(again)}})["ok"], "done");
    EXPECT_EQ(call(a, "album_delete", Json{{"album", id_text(trip)}})["ok"], "done");
    listed = call(a, "albums_list")["ok"];
    for (const auto& v : listed) EXPECT_NE(v["id"], id_text(trip));
    EXPECT_EQ(listed.size(), 64u);
    EXPECT_EQ(albums_of(photo), std::vector<Id>{trip});
    EXPECT_EQ(call(a, "album_open", Json{{"album", id_text(trip)}})["err"], text_of("api.not_found"));

    // The second computer reads the same albums.
    auto b = second_computer();
    EXPECT_EQ(call(b, "albums_list")["ok"].dump(), listed.dump());
}

TEST_F(AlbumCommands, TheRootAnotherComputerMadeMeanwhileIsTaken) {
    // Another computer of the account makes the Albums root, unseen here: the
    // same request, sent past this computer's index.
    const auto top = core::feed::NodeKey::for_account(session->context().id, session->account_key());
    auto root = core::changes::Pending::create_root(top, Root::Albums, 1'000);
    ASSERT_TRUE(root);
    const Id theirs = root->node;
    const auto request = root->request();
    auto sent = session->api().send(request.method, request.path,
                                    core::Bytes(request.body.begin(), request.body.end()), 3);
    ASSERT_TRUE(sent);
    ASSERT_FALSE(session->roots().value()[Root::Albums].chosen);
    // This computer's own root meets the server's "exists" and takes the
    // root it then finds.
    test_switch("/test/faults",
                Json{{"path", "/v1/nodes"}, {"status", 409}, {"error", "exists"}, {"count", 1}});
    (void)requests();
    const Id mine = made_album(a, "Mine");
    const auto sent_now = requests();
    EXPECT_EQ(std::count(sent_now.begin(), sent_now.end(), "POST /v1/nodes"), 2)
        << ::testing::PrintToString(sent_now);
    const auto roots = session->roots().value();
    ASSERT_EQ(roots[Root::Albums].chosen, theirs);
    EXPECT_EQ(session->local(mine).value().parent, theirs);
    EXPECT_EQ(call(a, "albums_list")["ok"].size(), 1u);
}

TEST_F(AlbumCommands, OfflineRenamesAreHeldAndSentLaterWhileCreationIsRefused) {
    const Id trip = made_album(a, "Trip");
    a->clear();
    go_offline();
    EXPECT_EQ(call(a, "album_create", Json{{"name", "Later"}})["err"], text_of("api.network"));
    EXPECT_TRUE(pending_counts(*a).empty());
    EXPECT_EQ(call(a, "album_rename", Json{{"album", id_text(trip)}, {"name", "Road trip"}})["ok"],
              "queued");
    // A replay tried while still offline may report the count again.
    const auto counts = pending_counts(*a);
    ASSERT_FALSE(counts.empty());
    for (const auto& count : counts) EXPECT_GE(count.get<int>(), 1);

    // The one replay scheduled sends it once the server answers again.
    go_online();
    ASSERT_TRUE(a->wait_for([](const RecordingPage::Event& e) {
        return e.name == "pending" && e.payload["count"] == 0;
    }));
    EXPECT_EQ(session->pending_count(), 0u);
    auto b = second_computer();
    const Json listed = call(b, "albums_list")["ok"];
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["name"], "Road trip");
}

}  // namespace
}  // namespace shell_test::albums_test_unit
