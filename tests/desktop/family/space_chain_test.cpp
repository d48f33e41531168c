/*
 * Tests which state of a space's share is used, depending on whether the share is closed. An open
 * share is returned as given; for a closed one the links are fetched, checked and folded without
 * the closing link. The fixture builds three links (start, add, close) and serves a copy of them,
 * so a test can hand in one state and let the server tell another story.
 */
#include "family/space_chain.hpp"

#include <gtest/gtest.h>

#include "desktop/family/chain_world.hpp"

namespace family_space_chain_test_unit {

namespace core = kovra_ridez_core;
namespace sc = kovra_ridez_core::share_chain;
using ridez_desktop::b64::encode;
using ridez_desktop::share::KeptShare;
using ridez_desktop::testing::Answer;
using ridez_desktop::testing::FamilyChainWorld;
using ridez_desktop::testing::link_of;
using ridez_desktop::testing::links_body;

namespace {

// A space share of mine with my sister in it, then closed.
class SpaceChain : public ::testing::Test, public FamilyChainWorld {
  protected:
    // The first link has to be there before append() runs, since that folds the links so far. The
    // served copy is taken last, with the closing link in it.
    void SetUp() override {
        links.push_back(link_of(sc::start(album_share, account, me.identity, album_root)));
        append(sc::Add{{sc::Role::Editor, sister.account, sister.identity.public_key()}});
        append(sc::Close{});
        shares.update_kept([&](ridez_desktop::share::Kept& kept) {
            kept.shares.push_back(KeptShare::fresh(album_share, account,
                                                   ridez_desktop::b64::uuid(account), album_root));
        });
        server_routes.routes["GET /v1/shares/" + encode(album_share) + "/links"] =
            [this](const ridez_desktop::net::HttpRequest&) {
                return std::optional<Answer>(Answer::of(200, links_body(served)));
            };
        served = links;
    }
    // Folds the first n links: 2 gives the open share, 3 the closed one.
    sc::ShareState state(std::size_t n) const {
        return *sc::verify(album_share, std::span(links).first(n), std::nullopt);
    }
    void append(const sc::ShareEvent& event) {
        links.push_back(link_of(sc::append(state(links.size()), event, me.identity)));
    }
    auto space(const sc::ShareState& given) {
        return ridez_desktop::family::space_chain(given, shares, *api, album_share);
    }

    std::vector<core::Bytes> links;
    std::vector<core::Bytes> served;
};

TEST_F(SpaceChain, AnOpenShareComesBackAsItIsWithNothingFetched) {
    const auto open = state(2);
    auto got = space(open);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->head, open.head);
    EXPECT_EQ(got->members, open.members);
    EXPECT_TRUE(server_routes.seen.empty());
}

TEST_F(SpaceChain, AClosedShareIsTakenAsItWasBeforeTheClosingLink) {
    const auto closed = state(3);
    ASSERT_TRUE(closed.closed);
    auto got = space(closed);
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->closed);
    EXPECT_EQ(got->head, state(2).head);
    // My sister alone: the account that started the share is not among its members.
    ASSERT_EQ(got->members.size(), 1u);
    EXPECT_EQ(got->members[0].account, sister.account);
    EXPECT_EQ(server_routes.count("GET /v1/shares/"), 1u);
}

TEST_F(SpaceChain, AClosedShareGivesNothingWhenItsChainCannotBeHad) {
    struct Case {
        const char* name;
        std::vector<core::Bytes> chain;
        bool refused;
    };
    // Taking the bad link off would leave two good ones that fold, yet nothing comes back: the
    // whole chain must verify before its last link is dropped.
    const Case cases[] = {
        // Nothing is left once the last link is taken off.
        {"genesis only", {links[0]}, false},
        {"bad link", {links[0], links[1], core::Bytes{1, 2, 3}}, false},
        {"refused", links, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        served = c.chain;
        // With no routes left the fetch itself fails, though the links would be good.
        if (c.refused) server_routes.routes.clear();
        EXPECT_FALSE(space(state(3)));
    }
}

}  // namespace

}  // namespace family_space_chain_test_unit
