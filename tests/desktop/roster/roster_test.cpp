// The device roster against a stand-in server: the rows the page gets, and
// removal with its 409 retry, "already gone" and a computer that was removed.
#include "roster/roster.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "desktop/support/enrol_server.hpp"
#include "i18n/i18n.hpp"

namespace ridez_desktop::roster::roster_test_unit {
namespace {

namespace core = kovra_ridez_core;
using nlohmann::json;
using testing::Answer;
using testing::EnrolServer;
using Kind = RosterError::Kind;

// The chain order differs from the order shown, so a test can tell that this computer is moved to
// the front rather than found there.
class RosterTest : public testing::EnrolTest {
  protected:
    // The first device, a second one, then this computer last on the chain.
    void SetUp() override {
        EnrolTest::SetUp();
        reset();
    }
    // The table test calls this again before each row, so devices removed by one row are back and
    // its hook is gone when the next one starts.
    void reset() {
        chain({entry(second, "Second"), this_entry()});
        std::lock_guard lock(server->mutex);
        server->log.clear();
        server->hook = nullptr;
    }

    Device second = device(2);
};

TEST_F(RosterTest, ThisComputerComesFirstAndALabelThatDoesNotOpenHasNoName) {
    auto unreadable = entry(second, "Second");
    // Sealed for the right device and context but under a random key, so opening it fails on the
    // key alone. The device must still get a row, with null for kind and name.
    unreadable.label = core::devices::seal_label(core::keys::random_key().value(), context.id,
                                                 second.id, core::view(R"({"k":"x","n":"y"})"))
                           .value();
    chain({unreadable, this_entry()});
    auto s = session();
    const auto rows = list(*s);
    ASSERT_TRUE(rows);
    // The chain runs First, second, this computer; the rows keep that order except that this
    // computer moves to the front.
    const json expected = json::array({{{"id", b64::encode(connection->device().id)},
                                        {"kind", "laptop"},
                                        {"name", "This computer"},
                                        {"thisDevice", true}},
                                       {{"id", b64::encode(first.id)},
                                        {"kind", "desktop"},
                                        {"name", "First"},
                                        {"thisDevice", false}},
                                       {{"id", b64::encode(second.id)},
                                        {"kind", nullptr},
                                        {"name", nullptr},
                                        {"thisDevice", false}}});
    EXPECT_EQ(rows_json(*rows).dump(), expected.dump());
}

TEST_F(RosterTest, RemovingThisComputerAsksNothing) {
    auto s = session();
    // Cleared once the session is open, so whatever is logged afterwards comes from `remove`.
    server->log.clear();
    EXPECT_EQ(remove(*s, connection->device().id).error(), RosterError::of(Kind::ThisDevice));
    EXPECT_TRUE(server->log.empty());
    EXPECT_EQ(explain(RosterError::of(Kind::ThisDevice)), i18n::t("devices.this_device"));
}

TEST_F(RosterTest, RemovalAnswersWhatTheChainAndTheServerSay) {
    using Hook = EnrolServer::Hook;
    // Signed by the first device, so the change comes from elsewhere and not through the open
    // session.
    const auto second_removed_by_first = [&] {
        append(core::devices::Remove{second.id}, first.signing);
    };
    const auto on_post = [](std::function<Answer()> answer) {
        return [answer](const EnrolServer::Seen& seen,
                        const net::HttpRequest&) -> std::optional<Answer> {
            if (seen.method != "POST") return std::nullopt;
            return answer();
        };
    };
    // A result of false means this call removed the device, true that it was already off the list.
    // `posts` shows whether a retry took place.
    struct Row {
        const char* name;
        std::function<void()> before;
        Hook hook;
        Result<bool> result;
        std::size_t posts;
    };
    const Row rows[] = {
        {"removed", [] {}, nullptr, false, 1},
        {"already gone", second_removed_by_first, nullptr, true, 0},
        {"gone meanwhile, after a 409", [] {},
         [&](const EnrolServer::Seen& seen, const net::HttpRequest&) -> std::optional<Answer> {
             // The removal lands on the chain before the 409 goes out, so the look at the list
             // after the 409 finds the device gone: the result is true and no second POST is sent.
             if (seen.method != "POST") return std::nullopt;
             second_removed_by_first();
             return Answer::of(409, R"({"error":"changed"})");
         },
         true, 1},
        {"two 409s and still listed", [] {},
         on_post([] { return Answer::of(409, R"({"error":"changed"})"); }),
         std::unexpected(RosterError::of(Kind::ListChanged)), 2},
        {"this computer was removed on the server", [] {},
         on_post([] { return Answer::of(403, R"({"error":"not_on_list"})"); }),
         std::unexpected(RosterError::of(Kind::NotOnList)), 1},
        {"this computer is gone from the list",
         [&] { append(core::devices::Remove{connection->device().id}, first.signing); }, nullptr,
         std::unexpected(RosterError::of(Kind::NotOnList)), 0},
    };
    for (const auto& row : rows) {
        reset();
        // Opened before the row changes the chain, so `remove` has to find the change out for
        // itself.
        auto s = session();
        row.before();
        server->hook = row.hook;
        EXPECT_EQ(remove(*s, second.id), row.result) << row.name;
        EXPECT_EQ(server->asked("POST", "/v1/devices").size(), row.posts) << row.name;
    }
}

}  // namespace
}  // namespace ridez_desktop::roster
