// The favorites commands through the dispatcher: the checks of their
// arguments, which come before the sign-in, and, against the loopback test
// server with a second computer of the account, reading, marking, unmarking
// and dismissing with the "favorites" events the page gets of each.
#include <string>
#include <vector>

#include "b64/b64.hpp"
#include "favorites/favorites.hpp"
#include "i18n/i18n.hpp"
#include "main/dispatch.hpp"
#include "session/session.hpp"
#include "shell/commands/signed_in.hpp"
#include "shell/page_fixture.hpp"

namespace shell_test::favorites_commands_test_unit {
namespace {

namespace main = kovra_ridez::main;
namespace commands = shell::commands;
using core::Id;

std::string text_of(std::string_view key) {
    return std::string(i18n::t(key));
}

// A valid id of its own for each n.
Id nth(std::uint32_t n) {
    Id out{};
    // The fixed first byte keeps the id from being all zeros, which the command refuses, even for
    // n = 0. The last four bytes hold n with the highest byte first, so ids sort in the order of
    // n: 258 gives 1 in out[14] and 2 in out[15].
    out[0] = 0x5a;
    out[12] = static_cast<std::uint8_t>(n >> 24);
    out[13] = static_cast<std::uint8_t>(n >> 16);
    out[14] = static_cast<std::uint8_t>(n >> 8);
    out[15] = static_cast<std::uint8_t>(n);
    return out;
}

std::string text(const Id& id) {
    return b64::encode(id);
}

// Fixture for one account on two computers. sign_up_first() has to run before second_computer(),
// since it fills `words`, which the recovery needs. The tests of the arguments use neither and
// start a page that isn't signed in.
class FavoritesCommands : public ShellTest {
  protected:
    void SetUp() override {
        ShellTest::SetUp();
        // A fatal failure in the base set-up returns just from that function, so it has to be
        // looked for here.
        if (HasFatalFailure()) return;
        i18n::set(i18n::Lang::English);
    }

    Json call(const std::shared_ptr<RecordingPage>& page, const std::string& cmd,
              Json args = Json::object()) {
        return page_answer(table, page, cmd, std::move(args));
    }

    static std::vector<Json> favorites_events(RecordingPage& page) {
        std::vector<Json> out;
        for (const auto& e : page.events())
            if (e.name == "favorites") out.push_back(e.payload);
        return out;
    }

    // The account on a second computer, recovered by its words.
    std::shared_ptr<RecordingPage> second_computer() {
        // The password alone isn't enough on a new computer: signing in stops at "needs-pairing",
        // and the words then bring it to "ready".
        auto page = start(second);
        EXPECT_EQ(commands::sign_in(page, "alice", secret(password)).value()["stage"],
                  "needs-pairing");
        EXPECT_EQ(
            commands::recover(page, core::SecretBytes(words.begin(), words.end())).value()["stage"],
            "ready");
        return page;
    }

    void sign_up_first() {
        a = start(first);
        ASSERT_TRUE(commands::register_account(a, "alice", secret(password)));
        // The words are read from the draft between registering and confirming. They serve twice:
        // kept for the second computer, and typed back to confirm the account.
        const auto draft = draft_of(*a->shell());
        ASSERT_TRUE(draft);
        words.assign(draft->words.begin(), draft->words.end());
        ASSERT_TRUE(commands::confirm_words(a, typed(*draft)));
    }

    const main::Commands table = main::command_table();
    Computer first, second;
    std::shared_ptr<RecordingPage> a;
    std::string words;
};

}  // namespace

TEST_F(FavoritesCommands, IdsAreCheckedBeforeTheSignIn) {
    auto page = start(first);
    const auto bad = text_of("common.bad_item");
    const auto sign_in = text_of("common.sign_in_first");
    const std::vector<std::uint8_t> b15(15, 7), b17(17, 7);
    const std::string padded = text(nth(1)) + "==";
    // No one is signed in, so the error shows how far a call got: `bad` means the ids stopped it,
    // `sign_in` that they passed. An empty list and a repeated id pass. The "+/" case keeps the
    // right length and differs in its alphabet alone, and one bad id at the end is enough to
    // refuse the list.
    const struct {
        const char* what;
        std::vector<std::string> ids;
        std::string error;
    } cases[] = {
        {"none", {}, sign_in},
        {"valid", {text(nth(1)), text(nth(1))}, sign_in},
        {"16 zero bytes", {text(Id{})}, bad},
        {"15 bytes", {b64::encode(b15)}, bad},
        {"17 bytes", {b64::encode(b17)}, bad},
        {"padded", {padded}, bad},
        {"standard alphabet", {"+/" + text(nth(1)).substr(2)}, bad},
        {"the last one bad", {text(nth(1)), text(nth(2)), "x"}, bad},
    };
    for (const auto& c : cases) {
        const auto got = call(page, "favorites_set", Json{{"ids", c.ids}, {"on", true}});
        EXPECT_EQ(got, (Json{{"err", c.error}})) << c.what;
    }
    // One id past the most a call takes; the most itself passes to the sign-in.
    Json many = Json::array();
    // Exactly 1,000,000 ids, from nth(1) to nth(1,000,000), still pass to the sign-in.
    for (std::uint32_t n = 0; n < 1'000'000; ++n) many.push_back(text(nth(n + 1)));
    EXPECT_EQ(call(page, "favorites_set", Json{{"ids", many}, {"on", false}}),
              (Json{{"err", sign_in}}));
    // The id added is a repeat, so the limit counts the entries of the list and not the different
    // ids among them.
    many.push_back(text(nth(1)));
    EXPECT_EQ(call(page, "favorites_set", Json{{"ids", std::move(many)}, {"on", false}}),
              (Json{{"err", bad}}));
    EXPECT_EQ(call(page, "favorites_view"), (Json{{"err", sign_in}}));
    EXPECT_EQ(call(page, "favorites_dismiss"), (Json{{"err", sign_in}}));
}

TEST_F(FavoritesCommands, MissingOrMistypedArgumentsAreTheDispatchersError) {
    auto page = start(first);
    const Json id = Json::array({text(nth(1))});
    // Each entry spoils one argument: left out, of the wrong type, or, for `told`, negative, a
    // fraction or a text. Null is refused for `on` but accepted for `told`.
    const Json refused[] = {
        Json{{"on", true}},
        Json{{"ids", id}},
        Json{{"ids", text(nth(1))}, {"on", true}},
        Json{{"ids", Json::array({1})}, {"on", true}},
        Json{{"ids", id}, {"on", 1}},
        Json{{"ids", id}, {"on", nullptr}},
        Json{{"ids", id}, {"on", true}, {"told", -1}},
        Json{{"ids", id}, {"on", true}, {"told", 1.5}},
        Json{{"ids", id}, {"on", true}, {"told", "2"}},
    };
    for (const auto& args : refused) {
        const auto got = call(page, "favorites_set", args);
        ASSERT_TRUE(got.contains("err")) << args.dump();
        // The start of the message tells the dispatcher's refusal apart from the command's own
        // errors, which are translated texts.
        EXPECT_TRUE(got["err"].get<std::string>().starts_with("invalid args `")) << args.dump();
    }
    // Left out or null, `told` is none: the command goes on to the sign-in.
    for (const auto& told : {Json(nullptr), Json(3)})
        EXPECT_EQ(call(page, "favorites_set", Json{{"ids", id}, {"on", true}, {"told", told}}),
                  (Json{{"err", text_of("common.sign_in_first")}}));
}

TEST_F(FavoritesCommands, MarkUnmarkAndDismissWithTheirEventsOnBothComputers) {
    ASSERT_NO_FATAL_FAILURE(sign_up_first());

    const Json empty = call(a, "favorites_view");
    ASSERT_TRUE(empty.contains("ok")) << empty.dump();
    EXPECT_EQ(empty["ok"]["ids"], Json::array());
    EXPECT_EQ(empty["ok"]["max"], 15000);
    a->clear();

    // Nothing to change: "same", and no event.
    const Json none = call(a, "favorites_set", Json{{"ids", Json::array()}, {"on", true}});
    EXPECT_EQ(none["ok"]["outcome"], "same");
    // The whole view is compared, so a call that changes nothing leaves no notice either.
    EXPECT_EQ(none["ok"]["view"], empty["ok"]);
    EXPECT_TRUE(favorites_events(*a).empty());

    // Repeated ids are passed on as they are.
    const std::vector<std::string> two{text(nth(2)), text(nth(1)), text(nth(2))};
    // Three entries, two different ids: the view lists each once, in the order of the ids and not
    // of the call, and the notice says 2.
    const Json marked = call(a, "favorites_set", Json{{"ids", two}, {"on", true}, {"told", 2}});
    ASSERT_TRUE(marked.contains("ok")) << marked.dump();
    EXPECT_EQ(marked["ok"]["outcome"], "changed");
    EXPECT_EQ(marked["ok"]["view"]["ids"], Json::array({text(nth(1)), text(nth(2))}));
    EXPECT_EQ(marked["ok"]["view"]["notice"], (Json{{"k", "added"}, {"n", 2}}));
    {
        const auto told = favorites_events(*a);
        // Further events may follow while the change is sent in the background, so the first one
        // is checked and not their number.
        ASSERT_FALSE(told.empty());
        EXPECT_EQ(told.front()["ids"], marked["ok"]["view"]["ids"]);
    }
    // The task sends it.
    ASSERT_TRUE(a->wait_for(
        [](const auto& e) { return e.name == "favorites" && e.payload["pending"] == false; }));

    // Marked already: "same", no event.
    a->clear();
    const Json again = call(a, "favorites_set", Json{{"ids", two}, {"on", true}});
    ASSERT_TRUE(again.contains("ok")) << again.dump();
    EXPECT_EQ(again["ok"]["outcome"], "same");
    EXPECT_TRUE(favorites_events(*a).empty());

    // The notice goes once; a second dismiss has none to clear and tells nothing.
    const Json dismissed = call(a, "favorites_dismiss");
    ASSERT_TRUE(dismissed.contains("ok")) << dismissed.dump();
    EXPECT_TRUE(dismissed["ok"]["notice"].is_null());
    ASSERT_EQ(favorites_events(*a).size(), 1u);
    EXPECT_TRUE(favorites_events(*a).front()["notice"].is_null());
    a->clear();
    EXPECT_EQ(call(a, "favorites_dismiss")["ok"], dismissed["ok"]);
    EXPECT_TRUE(favorites_events(*a).empty());

    // Past the limit nothing changes, and the page is told of the notice.
    Json many = Json::array();
    // 15,000 new ids, nth(100) to nth(15,099), none of them marked yet. With the two marked
    // already that makes 15,002, over the 15,000 allowed, and the call is refused as a whole: no
    // part of the list is marked.
    for (std::uint32_t n = 100; n < 100 + 15'000; ++n) many.push_back(text(nth(n)));
    const Json limit = call(a, "favorites_set", Json{{"ids", many}, {"on", true}});
    ASSERT_TRUE(limit.contains("ok")) << limit.dump();
    EXPECT_EQ(limit["ok"]["outcome"], "limit");
    EXPECT_EQ(limit["ok"]["view"]["ids"], marked["ok"]["view"]["ids"]);
    EXPECT_EQ(limit["ok"]["view"]["notice"], (Json{{"k", "limit"}}));
    {
        const auto told = favorites_events(*a);
        ASSERT_FALSE(told.empty());
        EXPECT_EQ(told.front()["notice"], (Json{{"k", "limit"}}));
    }

    // The account's second computer finds them when it starts, and unmarks one.
    auto b = second_computer();
    // The second page starts with nothing of its own and gets the marks from the server. The
    // refused call added none, so two are expected.
    ASSERT_TRUE(b->wait_for(
        [](const auto& e) { return e.name == "favorites" && e.payload["ids"].size() == 2; }));
    EXPECT_EQ(call(b, "favorites_view")["ok"]["ids"], marked["ok"]["view"]["ids"]);
    b->clear();
    const Json unmarked = call(
        b, "favorites_set", Json{{"ids", Json::array({text(nth(2))})}, {"on", false}, {"told", 1}});
    ASSERT_TRUE(unmarked.contains("ok")) << unmarked.dump();
    // Unmarking follows the same path as marking: the view changes at once, and the event with
    // `pending` false comes when the change has been sent.
    EXPECT_EQ(unmarked["ok"]["outcome"], "changed");
    EXPECT_EQ(unmarked["ok"]["view"]["ids"], Json::array({text(nth(1))}));
    EXPECT_EQ(unmarked["ok"]["view"]["notice"], (Json{{"k", "removed"}, {"n", 1}}));
    EXPECT_FALSE(favorites_events(*b).empty());
    ASSERT_TRUE(b->wait_for(
        [](const auto& e) { return e.name == "favorites" && e.payload["pending"] == false; }));

    // Signed out, the page's photos still shown: the commands refuse.
    (void)commands::sign_out(*b->shell());
    // After signing out, the command answers just as on a page where no one had signed in.
    EXPECT_EQ(call(b, "favorites_view"), (Json{{"err", text_of("common.sign_in_first")}}));
}

}  // namespace shell_test::favorites_commands_test_unit
