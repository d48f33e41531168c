// The account's used bytes as the client reads them from the loopback test
// server: every stored version counts, the trash too, until it is deleted for
// good or emptied. The plan the server gives new accounts.
#include <algorithm>

#include "family/records.hpp"
#include "integration/fixture.hpp"
#include "upload/engine.hpp"
#include "wire/quota.hpp"

namespace integration::quota_test_unit {
namespace {

using core::Id;

class Quota : public InDrive {
  protected:
    std::uint64_t used() {
        auto quota = session->quota();
        EXPECT_TRUE(quota);
        return quota ? quota->used : ~std::uint64_t{0};
    }

    Id put(const std::string& name, std::uint64_t size) {
        upload::Options options;
        auto node = upload::upload_new(session, file(name, content(size, size)), root, nullptr,
                                       options);
        EXPECT_TRUE(node) << (node ? "" : upload::explain(node.error()));
        return node ? *node : Id{};
    }
};

TEST_F(Quota, UsedCountsVersionsAndTheTrashUntilDeletedForGood) {
    EXPECT_EQ(used(), 0u);
    const Id report = put("report.txt", 1000);
    EXPECT_EQ(used(), 1000u);

    // A new version adds its size; the old one is still stored.
    upload::Options options;
    ASSERT_TRUE(upload::upload_version(session, file("report v2", content(300, 7)),
                                       session->local(report).value(), nullptr, options));
    EXPECT_EQ(used(), 1300u);

    const Id notes = put("notes.txt", 50);
    EXPECT_EQ(used(), 1350u);

    ASSERT_TRUE(session->move_to_trash(report));
    ASSERT_TRUE(session->move_to_trash(notes));
    EXPECT_EQ(used(), 1350u);

    step_up();
    ASSERT_EQ(session->delete_forever(report), true);
    EXPECT_EQ(used(), 50u);
    const std::vector<Id> trash{notes};
    ASSERT_EQ(session->empty_trash(trash), 1u);
    EXPECT_EQ(used(), 0u);
}

// A figure a test sets stands as given.
TEST_F(Quota, AFigureSetByATestStands) {
    put("a.txt", 10);
    test_switch("/test/quota",
                json{{"username", context.username}, {"quota", {{"limit", 100}, {"used", 99}}}});
    EXPECT_EQ(used(), 99u);
}

// The server as `make run` starts it: a new account's quota names the plan
// on offer that allows a family, with that plan's bytes.
using NewAccounts = Integration;

TEST_F(NewAccounts, ThePlanSwitchGivesThemAPlanOnOfferThatAllowsAFamily) {
    server.stop();
    server.options = {"--plan", "gold"};
    server.start();
    EXPECT_LE(server.port(), 0);  // no such plan on offer
    server.stop();
    server.options = {"--plan", "family"};
    server.start();
    ASSERT_NO_FATAL_FAILURE(enrol());
    auto quota = client->send("GET", "/v1/quota", {}, 3);
    ASSERT_TRUE(quota);
    const auto read = quota->json<wire::Quota>();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->plan, "family");
    auto plans = client->send("GET", "/v1/billing/plans?country=US", {}, 3);
    ASSERT_TRUE(plans);
    const auto offers = plans->json<family::wire::PlansAnswer>();
    ASSERT_TRUE(offers);
    const auto offer = std::find_if(offers->plans.begin(), offers->plans.end(),
                                    [](const auto& p) { return p.code == "family"; });
    ASSERT_NE(offer, offers->plans.end());
    EXPECT_GT(offer->family_members, 0u);
    EXPECT_EQ(read->limit, offer->bytes);
}

}  // namespace
}  // namespace integration::quota_test_unit
