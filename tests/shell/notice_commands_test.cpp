// The notification-setting commands through the command table, against the
// loopback test server.
#include "b64/b64.hpp"
#include "i18n/i18n.hpp"
#include "notify/settings.hpp"
#include "notify/notifications.hpp"
#include "shell/page_fixture.hpp"

namespace shell_test::notice_commands_test_unit {
namespace {

namespace main = kovra_ridez::main;

// Expected errors are looked up by key, so these tests hold whatever the wording or language.
std::string text_of(std::string_view key) {
    return std::string(i18n::t(key));
}

// An id of `size` equal bytes as the page sends it; 16 bytes is the length the commands accept,
// and other sizes serve to build refused ids.
std::string id_text(std::uint8_t fill, std::size_t size = 16) {
    return b64::encode(core::Bytes(size, fill));
}

class NoticeCommands : public ShellTest {
  protected:
    void SetUp() override {
        ShellTest::SetUp();
        page = start(here);
        // A fatal assertion in a helper leaves only the helper, so this wrapper is what stops the
        // set-up as well. The requests made by signing up are dropped at the end, so each test
        // sees just its own.
        ASSERT_NO_FATAL_FAILURE(sign_up_ready(page));
        session = session_of(*page->shell());
        ASSERT_TRUE(session);
        (void)requests();
    }
    // Takes the way of the page, by command name through the table. The answer holds either "ok"
    // with the result or "err" with the text to show.
    Json run(const std::string& name, Json args = Json::object()) {
        return page_answer(table, page, name, std::move(args));
    }
    // The push requests since the last look.
    std::vector<std::string> push_requests() {
        // Requests to other paths are taken and dropped on the way, so each call also clears the
        // record for the next one.
        std::vector<std::string> out;
        for (auto& r : requests())
            if (r.find("/v1/push/") != std::string::npos) out.push_back(r);
        return out;
    }
    // What the server itself has stored, read past the client and its held copy.
    Json server_settings() { return test_read_with("/test/push", Json{{"username", "alice"}}); }
    // Gives a null value when the request fails or the status is not 200. Parsing runs without
    // exceptions, so a broken body comes back as a discarded value instead of throwing here. The
    // body is read with a limit of 1 << 20 bytes, or 1 MiB.
    Json test_read_with(const std::string& path, const Json& body) {
        net::HttpRequest req("POST", server.base() + path);
        req.header("Content-Type", "application/json");
        req.with_body(bytes_of(body.dump()));
        auto res = transport->send(std::move(req));
        if (!res || res->status != 200) return Json();
        auto got = std::move(*res).bytes(1 << 20);
        return got ? Json::parse(got->begin(), got->end(), nullptr, false) : Json();
    }

    const main::Commands table = main::command_table();
    // Declared before the page and the session, so it is destroyed after them.
    Computer here;
    std::shared_ptr<RecordingPage> page;
    std::shared_ptr<session::RidezSession> session;
};

TEST_F(NoticeCommands, AFreshViewOfflineShowsTheDefaultsAndFetchesOnceOnline) {
    // The fault stays in place for the whole offline part and is lifted by the "clear" below.
    test_switch("/test/faults", Json{{"path", "/v1/push/settings"}, {"status", 503}, {"count", 50}});
    const Json offline = run("notify_view", Json{{"refresh", false}});
    // Compared as text, which fixes the order of the keys too. "offline" is the one sign that
    // these are defaults and not the server's settings.
    EXPECT_EQ(offline.dump(),
              R"({"ok":{"on":false,"asked":false,"kinds":{"content":true,"invites":true,"family":true},"muted":[],"offline":true}})");
    EXPECT_FALSE(session->notifications().settings()) << "nothing held after a failed fetch";

    test_switch("/test/faults", Json{{"clear", true}});
    (void)push_requests();
    const Json online = run("notify_view", Json{{"refresh", false}});
    EXPECT_EQ(online["ok"]["offline"], false);
    EXPECT_EQ(push_requests(), std::vector<std::string>{"GET /v1/push/settings"})
        << "nothing held: one fetch";
    // Without "refresh" a held copy answers alone; with it, the server is asked again even though
    // a copy is held. Both must give the same view.
    EXPECT_EQ(run("notify_view", Json{{"refresh", false}}), online);
    EXPECT_TRUE(push_requests().empty()) << "held: no fetch";
    EXPECT_EQ(run("notify_view", Json{{"refresh", true}}), online);
    EXPECT_EQ(push_requests(), std::vector<std::string>{"GET /v1/push/settings"});
}

// The page names one kind, but the PUT replaces the whole set, so the other two have to go along
// with their held values.
TEST_F(NoticeCommands, AKindSwitchSendsAllThreeSwitchesAndShowsTheServersAnswer) {
    const Json answer = run("notify_kinds", Json{{"kind", "content"}, {"on", false}});
    EXPECT_EQ(answer["ok"]["kinds"].dump(), R"({"content":false,"invites":true,"family":true})");
    EXPECT_EQ(answer["ok"]["offline"], false);
    EXPECT_EQ(push_requests(), std::vector<std::string>{"PUT /v1/push/settings"});
    // `nlohmann::json` sorts its keys, so the order in which the server lists the kinds does not
    // matter here.
    EXPECT_EQ(nlohmann::json(server_settings()["kinds"]),
              (nlohmann::json{{"content", false}, {"invites", true}, {"family", true}}))
        << "the server took all three";

    // Kinds are matched exactly, so "Content" with a capital is as unknown as "photos" or an empty
    // name.
    for (const char* kind : {"Content", "photos", ""}) {
        EXPECT_EQ(run("notify_kinds", Json{{"kind", kind}, {"on", true}}),
                  (Json{{"err", text_of("common.unknown_action")}}))
            << kind;
    }
    EXPECT_TRUE(push_requests().empty()) << "an unknown kind sends nothing";

    test_switch("/test/faults",
                Json{{"path", "/v1/push/settings"}, {"status", 429}, {"error", "slow_down"},
                     {"count", 10}});
    EXPECT_EQ(run("notify_kinds", Json{{"kind", "family"}, {"on", false}}),
              (Json{{"err", text_of("notify.too_many_writes")}}));
    // The switch takes effect in the held copy only once the server has accepted it. After the 429
    // "family" is still true, as the server has it.
    EXPECT_EQ(session->notifications().settings()->kinds.family, true) << "held copy unchanged";
}

TEST_F(NoticeCommands, MutesFollowTheServerAndAMissingMuteIsNoFailure) {
    const std::string share = id_text(7);
    Json muted = run("notify_mute", Json{{"share", share}, {"muted", true}});
    // The share is muted although this account knows nothing of it; name and kind are then null
    // and the id alone is shown.
    EXPECT_EQ(muted["ok"]["muted"].dump(),
              R"([{"share":")" + share + R"(","name":null,"kind":null}])")
        << "an id that names nothing known";
    EXPECT_EQ(push_requests().front(), "PUT /v1/push/mutes/" + share);

    // Unmuted on the server behind our back: the DELETE finds nothing.
    ASSERT_TRUE(notify::settings::mute(session->api(), *b64::id(share), false));
    (void)push_requests();
    // The held copy still lists the mute that the server has already lost. The DELETE goes out all
    // the same, and its finding nothing counts as done, so the list ends up empty.
    Json unmuted = run("notify_mute", Json{{"share", share}, {"muted", false}});
    EXPECT_EQ(unmuted["ok"]["muted"], Json::array()) << unmuted.dump();
    EXPECT_EQ(push_requests(), std::vector<std::string>{"DELETE /v1/push/mutes/" + share});

    struct Bad {
        std::string share;
        const char* why;
    };
    // Sixteen bytes make 22 base64 characters, and the ids are written without padding, so the
    // same id with "==" added is refused like one that is a byte short or all zero.
    for (const auto& bad : {Bad{id_text(7, 15), "15 bytes"}, Bad{id_text(0), "all zero"},
                            Bad{id_text(7) + "==", "padded"}}) {
        EXPECT_EQ(run("notify_mute", Json{{"share", bad.share}, {"muted", true}}),
                  (Json{{"err", text_of("common.bad_item")}}))
            << bad.why;
    }
    EXPECT_TRUE(push_requests().empty()) << "a bad id sends nothing";

    // With a limit of 0 even the first mute is one too many, and the refused share must not stay
    // in the held list.
    test_switch("/test/push", Json{{"muteLimit", 0}});
    EXPECT_EQ(run("notify_mute", Json{{"share", id_text(9)}, {"muted", true}}),
              (Json{{"err", text_of("notify.too_many_mutes")}}));
    EXPECT_TRUE(session->notifications().settings()->muted.empty());
}

TEST_F(NoticeCommands, TheQuestionIsForPeopleWhoReceiveAndIsAskedOnce) {
    // This account has nobody to receive anything from, so there is no reason to put the question.
    EXPECT_EQ(run("notify_should_ask"), (Json{{"ok", false}})) << "no family, no share of another";
    // Answering records two things, the choice itself and that the question has been put.
    const Json answered = run("notify_answer", Json{{"on", true}});
    EXPECT_EQ(answered["ok"]["on"], true);
    EXPECT_EQ(answered["ok"]["asked"], true);
    EXPECT_EQ(session->notifications().prefs(), (notify::settings::Prefs{true, true}));
    EXPECT_EQ(run("notify_should_ask"), (Json{{"ok", false}}));
}

// A second computer without an account. The arguments are well formed, so the refusal comes from
// the missing session and not from a bad value.
TEST_F(NoticeCommands, SignedOutTheyAnswerTheSignInText) {
    Computer other;
    auto out = start(other);
    const Json refused{{"err", text_of("common.sign_in_first")}};
    EXPECT_EQ(page_answer(table, out, "notify_view", Json{{"refresh", true}}), refused);
    EXPECT_EQ(page_answer(table, out, "notify_kinds", Json{{"kind", "content"}, {"on", true}}),
              refused);
    EXPECT_EQ(page_answer(table, out, "notify_mute", Json{{"share", id_text(3)}, {"muted", true}}),
              refused);
    EXPECT_EQ(page_answer(table, out, "notify_should_ask"), refused);
    EXPECT_EQ(page_answer(table, out, "notify_answer", Json{{"on", true}}), refused);
}

}  // namespace
}  // namespace shell_test::notice_commands_test_unit
