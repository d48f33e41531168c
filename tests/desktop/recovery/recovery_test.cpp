// Recovery by words against a stand-in server on the fake clock: words that
// make no request, the answers to the recovery copy, the identity check, a
// computer already on the list, and a reset that keeps meeting a moved chain.
#include "recovery/recover.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "desktop/support/enrol_server.hpp"
#include "i18n/i18n.hpp"
#include "recovery.hpp"

namespace ridez_desktop::recovery::recovery_test_unit {
namespace {

namespace core = kovra_ridez_core;
using nlohmann::json;
using testing::Answer;
using testing::EnrolServer;
using testing::on_fake_clock;
using Kind = RecoveryError::Kind;

// Builds the expected value for a 429 answer. An empty wait means that no usable number of seconds
// came with it.
RecoveryError too_many(std::optional<std::uint64_t> wait) {
    return RecoveryError{Kind::TooMany, std::nullopt, wait};
}

// Waits under an hour are divided by 60 and rounded up, so 90 s reads as 2 minutes. From 3,600 s
// on they are divided by 3,600, so 3,601 s reads as 2 hours. A wait of 0 still reads as one
// minute.
TEST(RecoveryExplain, AWaitIsShownInWholeMinutesThenWholeHoursRoundedUp) {
    struct Row {
        const char* name;
        std::optional<std::uint64_t> wait_s;
        std::string text;
    };
    // The expected text goes through the same string table as the code under test, so the rows
    // check the unit and the number, not the wording. One minute and one hour have keys of their
    // own.
    auto wait = [](const char* unit, int n) {
        return i18n::tf("accounts.too_many_wait", {{"wait", i18n::tf(unit, {{"n", n}})}});
    };
    const Row rows[] = {
        {"no wait", std::nullopt, std::string(i18n::t("accounts.too_many"))},
        {"no seconds at all", 0, wait("time.minute", 1)},
        {"one second", 1, wait("time.minute", 1)},
        {"90 seconds", 90, wait("time.minutes", 2)},
        {"just under an hour", 3'540, wait("time.minutes", 59)},
        {"an hour", 3'600, wait("time.hour", 1)},
        {"an hour and a second", 3'601, wait("time.hours", 2)},
        {"a day", 86'400, wait("time.hours", 24)},
    };
    for (const auto& row : rows) EXPECT_EQ(explain(too_many(row.wait_s)), row.text) << row.name;
}

class RecoverTest : public testing::EnrolTest {
  protected:
    // The base set-up comes first because the calls after it use the server and keys inherited
    // from it. Each test then starts with a list that lacks this computer, an identity the account
    // key opens and a copy the right words open.
    void SetUp() override {
        EnrolTest::SetUp();
        chain({});
        put_identity(account_key);
        keep_copy(recovery_key);
    }

    // The wrapping takes the account's id as well as the words' key, and the copy is stored as the
    // JSON body the server hands out.
    void keep_copy(const core::Key& words_key) {
        const auto wrapped =
            core::recovery::wrap_account_key(words_key, account_key, context.id).value();
        std::lock_guard lock(server->mutex);
        server->recovery = json{{"wrappedAccountKey", b64::encode(wrapped)}}.dump();
    }
    static std::string words_of(const core::Key& key) {
        const auto words = core::recovery::to_words(key);
        return std::string(words.begin(), words.end());
    }
    // The lambda may capture by reference, since its result is needed before this returns.
    Result<std::shared_ptr<session::RidezSession>> run(std::string words) {
        return on_fake_clock(*clock, [&] { return recover(connection, context, words); });
    }
    // Sets the server's only hook, so a later call replaces an earlier one. It matches the path
    // whatever the method; a request to another path gets an empty optional, which leaves the
    // answer to the server itself.
    void answer(std::string path, std::function<Answer()> make) {
        server->hook = [path, make](const EnrolServer::Seen& seen,
                                    const net::HttpRequest&) -> std::optional<Answer> {
            if (seen.path != path) return std::nullopt;
            return make();
        };
    }
    // Verifies the server's links from the start rather than trusting the session's own view, so a
    // broken chain fails the test at value(). The ids come in list order.
    std::vector<core::Id> current_ids() {
        std::lock_guard lock(server->mutex);
        const auto list = core::devices::verify(context.id, server->links, std::nullopt).value();
        std::vector<core::Id> out;
        for (const auto& e : list.current()) out.push_back(e.id);
        return out;
    }
};

TEST_F(RecoverTest, WordsThatAreNotTwentyFourValidWordsMakeNoRequest) {
    const std::string words = words_of(recovery_key);
    // In turn: 23 good words and an unknown one, 23 words alone, a phrase of twelve, and nothing.
    const std::string rows[] = {
        words.substr(0, words.rfind(' ')) + " notaword",
        words.substr(0, words.rfind(' ')),
        "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
        "about",
        "",
    };
    for (const auto& row : rows) {
        EXPECT_EQ(run(row).error(), RecoveryError::of(Kind::Invalid)) << row;
    }
    EXPECT_TRUE(server->log.empty());
    EXPECT_EQ(explain(RecoveryError::of(Kind::Invalid)), i18n::t("recovery.invalid"));
}

// These words are well formed, so only the comparison with this account can turn them down.
TEST_F(RecoverTest, WordsOfAnotherAccountStopBeforeTheCopyIsRead) {
    const auto other = core::keys::random_key().value();
    EXPECT_EQ(run(words_of(other)).error(), RecoveryError::of(Kind::NotThisAccount));
    EXPECT_TRUE(server->asked("GET", "/v1/recovery").empty());
}

TEST_F(RecoverTest, EachAnswerToTheRecoveryCopyHasItsOutcome) {
    // Gives a maker of a copy of the wanted size, filled with one repeated byte. 72 bytes is the
    // one size that gets as far as being opened; 71 and 73 are refused as an unexpected answer.
    const auto wrapped_of = [&](std::size_t size) {
        return [size] {
            return Answer::of(
                200, json{{"wrappedAccountKey", b64::encode(core::Bytes(size, 7))}}.dump());
        };
    };
    struct Row {
        const char* name;
        std::function<Answer()> answer;
        RecoveryError error;
    };
    // The wait is capped at a day, so 200,000 s becomes 86,400. A negative one counts as none, and
    // the header serves when the body has no wait.
    const Row rows[] = {
        {"none kept", [] { return Answer::of(404, R"({"error":"not_found"})"); },
         RecoveryError::of(Kind::Unavailable)},
        {"too many, 90 s", [] { return Answer::of(429, R"({"retryAfter":90})"); }, too_many(90)},
        {"too many, more than a day", [] { return Answer::of(429, R"({"retryAfter":200000})"); },
         too_many(86'400)},
        {"too many, the header's wait", [] { return Answer::of(429).header("retry-after", "30"); },
         too_many(30)},
        {"too many, a negative wait in the body",
         [] { return Answer::of(429, R"({"retryAfter":-5})"); }, too_many(std::nullopt)},
        {"71 bytes", wrapped_of(71), RecoveryError::api(api::ApiError::unexpected())},
        {"73 bytes", wrapped_of(73), RecoveryError::api(api::ApiError::unexpected())},
        {"72 bytes that do not open", wrapped_of(72), RecoveryError::of(Kind::CopyRefused)},
        {"a 401 after the renewal ends the session",
         [] { return Answer::of(401, R"({"error":"unauthorized"})"); },
         RecoveryError::api(api::ApiError::session_gone())},
        {"another refusal", [] { return Answer::of(403, R"({"error":"forbidden"})"); },
         RecoveryError::api(api::ApiError::http(403, "forbidden"))},
    };
    // All rows share one server and one secret store, so the checks after the loop hold for every
    // failure together.
    for (const auto& row : rows) {
        answer("/v1/recovery", row.answer);
        EXPECT_EQ(run(words_of(recovery_key)).error(), row.error) << row.name;
    }
    EXPECT_TRUE(server->asked("POST", "/v1/devices").empty());
    // The outer value() shows that the read worked; the negation then shows that it found no key.
    EXPECT_FALSE(secrets::read_key(*secrets, secrets::item::account_key(context.id)).value());
}

// Replaces the identity from the set-up. The copy still opens and yields the account key, which
// then fails on the identity before any link is posted.
TEST_F(RecoverTest, AnIdentityThisKeyDoesNotOpenIsAKeyMismatch) {
    put_identity(core::keys::random_key().value());
    auto recovered = run(words_of(recovery_key));
    ASSERT_FALSE(recovered);
    EXPECT_EQ(recovered.error(),
              RecoveryError::from(setup::SetupError{setup::SetupError::KeyMismatch{}}));
    EXPECT_TRUE(server->asked("POST", "/v1/devices").empty());
}

TEST_F(RecoverTest, TheResetLeavesThisComputerAloneOnTheList) {
    auto recovered = run(words_of(recovery_key));
    ASSERT_TRUE(recovered) << explain(recovered.error());
    EXPECT_EQ(current_ids(), std::vector<core::Id>{connection->device().id});
    // The other computer must still be known as a former one, not vanish from the list.
    EXPECT_TRUE((*recovered)
                    ->with_list([&](const core::devices::DeviceList& list) {
                        return list.former(first.id) != nullptr;
                    })
                    .value());
    EXPECT_TRUE((*recovered)->recovery_stored());
    EXPECT_EQ(secrets::read_key(*secrets, secrets::item::account_key(context.id)).value(),
              std::optional<core::Key>(account_key));
}

TEST_F(RecoverTest, AComputerAlreadyListedPostsNoLinkAndTheOthersStay) {
    // Replaces the set-up's chain with one that also lists this computer, so no reset is needed.
    chain({this_entry()});
    auto recovered = run(words_of(recovery_key));
    ASSERT_TRUE(recovered) << explain(recovered.error());
    EXPECT_TRUE(server->asked("POST", "/v1/devices").empty());
    EXPECT_EQ(current_ids(), (std::vector<core::Id>{first.id, connection->device().id}));
    EXPECT_TRUE((*recovered)->recovery_stored());
}

TEST_F(RecoverTest, ALinkWhoseAnswersWereLostIsFoundOnTheChain) {
    int posts = 0;
    // The first link joins the chain although its sender sees status 0, as when a connection drops
    // after delivery. Recovery can then succeed only by finding that link on the chain.
    server->hook = [&](const EnrolServer::Seen& seen,
                       const net::HttpRequest& r) -> std::optional<Answer> {
        if (seen.method != "POST" || seen.path != "/v1/devices") return std::nullopt;
        // The first arrives; no attempt gets an answer.
        if (++posts == 1) {
            const auto link = json::parse(r.body.begin(), r.body.end()).at("link");
            std::lock_guard lock(server->mutex);
            server->links.push_back(b64::decode(link.get<std::string>()).value());
        }
        return Answer::of(0);
    };
    auto recovered = run(words_of(recovery_key));
    ASSERT_TRUE(recovered) << explain(recovered.error());
    EXPECT_EQ(posts, 3) << "one exchange, three attempts";
    EXPECT_EQ(current_ids(), std::vector<core::Id>{connection->device().id});
}

TEST_F(RecoverTest, ThreeChainsThatMovedOnEndInA409Refusal) {
    answer("/v1/devices", [] { return Answer::of(409, R"({"error":"changed"})"); });
    // The old hook is copied into the capture before the assignment replaces it. Without the
    // method check, reads of the chain would get the 409 too, as they share the path.
    server->hook = [hook = server->hook](const EnrolServer::Seen& seen, const net::HttpRequest& r) {
        return seen.method == "POST" ? hook(seen, r) : std::nullopt;
    };
    auto recovered = run(words_of(recovery_key));
    ASSERT_FALSE(recovered);
    // The error carries "refused", not the "changed" of the server's body.
    EXPECT_EQ(recovered.error(), RecoveryError::api(api::ApiError::http(409, "refused")));
    EXPECT_EQ(server->asked("POST", "/v1/devices").size(), 3u);
    // The chain was read again after each refusal.
    EXPECT_EQ(server->asked("GET", "/v1/devices").size(), 4u);
}

}  // namespace
}  // namespace ridez_desktop::recovery
