#include "family/chain_read.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "desktop/family/chain_world.hpp"
#include "prim/hash.hpp"

namespace family_chain_test_unit {

namespace core = kovra_ridez_core;
namespace fam = kovra_ridez_core::family;
using ridez_desktop::api::ApiError;
using ridez_desktop::family::Checkpoint;
using ridez_desktop::testing::Answer;
using ridez_desktop::testing::FamilyChainWorld;
using ridez_desktop::testing::link_of;
using ridez_desktop::testing::links_body;

namespace {

class FamilyChainRead : public ::testing::Test, public FamilyChainWorld {
  protected:
    auto read() { return ridez_desktop::family::chain(*api, *families, family_id); }
    Checkpoint head_of(std::size_t n) const {
        return Checkpoint{core::prim::sha256(chain[n - 1]), n - 1};
    }
};

TEST_F(FamilyChainRead, FirstReadTrustsAnyChainThatVerifiesAndKeepsItsLastLink) {
    auto got = read();
    ASSERT_TRUE(got) << "first read";
    EXPECT_EQ(got->links, chain);
    EXPECT_EQ(got->family.spaces.size(), 2u);
    EXPECT_TRUE(got->family.member(sister.account));
    EXPECT_EQ(families->checkpoint(family_id), head_of(4));
    EXPECT_EQ(server_routes.count("GET /v1/family/"), 1u);

    // A longer chain that holds the trusted link moves the checkpoint on.
    add(fam::AddMember{brother.identity.public_key(), brother.account});
    ASSERT_TRUE(read());
    EXPECT_EQ(families->checkpoint(family_id), head_of(5));
}

// After a trusted read, a server that shortens or rewrites the chain is
// refused, and the trust point stays where it was, also across a restart.
TEST_F(FamilyChainRead, ACutOrRewrittenChainFailsAndLeavesTheCheckpoint) {
    ASSERT_TRUE(read());
    const auto trusted = families->checkpoint(family_id);
    const auto whole = chain;

    auto cut = whole;
    cut.pop_back();
    auto rewritten = whole;
    rewritten.back() = link_of(fam::append(
        folded(3), fam::AddMember{brother.identity.public_key(), brother.account}, me.identity));
    for (const auto& [name, served] : {std::pair{"cut", cut}, std::pair{"rewritten", rewritten}}) {
        SCOPED_TRACE(name);
        // Each of these verifies on its own, from its genesis link.
        ASSERT_TRUE(fam::verify(family_id, served, std::nullopt));
        chain = served;
        auto got = read();
        ASSERT_FALSE(got);
        ASSERT_TRUE(got.error().api());
        EXPECT_TRUE(got.error().api()->is<ApiError::Core>());
        EXPECT_EQ(families->checkpoint(family_id), trusted);
        reopen();
        EXPECT_FALSE(read());
        EXPECT_EQ(families->checkpoint(family_id), trusted);
    }
}

TEST_F(FamilyChainRead, ABadAnswerOrRefusalFailsBeforeAnythingIsKept) {
    struct Case {
        const char* name;
        Answer answer;
        bool unexpected;
    };
    const Case cases[] = {
        {"link not base64", Answer::of(200, R"({"links":[{"seq":0,"link":"*not*"}]})"), true},
        {"link out of place", Answer::of(200, R"({"links":[{"seq":1,"link":"AAAA"}]})"), true},
        {"no links member", Answer::of(200, R"({"chain":[]})"), true},
        {"no links at all", Answer::of(200, R"({"links":[]})"), false},
        {"gone", Answer::of(404, R"({"error":"not_found"})"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_routes.routes["GET /v1/family/" + ridez_desktop::b64::encode(family_id) + "/links"] =
            [&](const ridez_desktop::net::HttpRequest&) { return std::optional<Answer>(c.answer); };
        auto got = read();
        ASSERT_FALSE(got);
        ASSERT_TRUE(got.error().api());
        EXPECT_EQ(got.error().api()->is<ApiError::Unexpected>(), c.unexpected);
        if (c.answer.status == 404) {
            EXPECT_EQ(*got.error().api(), ApiError::http(404, "not_found"));
        }
        EXPECT_FALSE(families->checkpoint(family_id));
    }
}

// Two reads at once: the first one's answer, the chain as it was, comes back
// only after a link was added and the second read was sent. It is late, not
// cut, and neither read fails.
TEST_F(FamilyChainRead, AnAnswerOvertakenByALaterReadIsNoRollback) {
    ASSERT_TRUE(read());
    std::mutex mu;
    std::condition_variable cv;
    bool held = false, released = false, second_done = false;
    const auto path = "GET /v1/family/" + ridez_desktop::b64::encode(family_id) + "/links";
    auto fresh = server_routes.routes[path];
    server_routes.routes[path] = [&](const ridez_desktop::net::HttpRequest& r) {
        std::unique_lock lock(mu);
        if (held) return fresh(r);
        auto old = std::optional<Answer>(Answer::of(200, links_body(chain)));
        held = true;
        cv.notify_all();
        cv.wait(lock, [&] { return released; });
        return old;
    };
    std::optional<ridez_desktop::family::FamilyResult<ridez_desktop::family::FamilyChain>> first, second;
    std::thread a([&] { first = read(); });
    {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return held; });
    }
    add(fam::AddMember{brother.identity.public_key(), brother.account});
    std::thread b([&] {
        second = read();
        std::lock_guard lock(mu);
        second_done = true;
        cv.notify_all();
    });
    {
        // Give the second read its chance to overtake; a read that waits its
        // turn is let through by the release.
        std::unique_lock lock(mu);
        cv.wait_for(lock, std::chrono::seconds(1), [&] { return second_done; });
        released = true;
        cv.notify_all();
    }
    a.join();
    b.join();
    ASSERT_TRUE(*first) << ridez_desktop::family::explain(first->error());
    ASSERT_TRUE(*second) << ridez_desktop::family::explain(second->error());
    EXPECT_EQ(families->checkpoint(family_id), head_of(5));
}

}  // namespace

}  // namespace family_chain_test_unit
