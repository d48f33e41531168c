/*
 * Runs leaving a family against a simulated server and examines the requests it sends. The fixture
 * records each body posted to the leave route and answers from a queue, or with 200 once the queue
 * is empty. Tests take the signed links out of the body, put them on top of the world's chains and
 * verify the result, so they judge what a link does and not just that it is there. The root keys
 * of the kept shares show the outcome: cleared on success, still present after a refusal.
 */
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "b64/b64.hpp"
#include "desktop/family/member_world.hpp"
#include "desktop/support/language.hpp"
#include "family/leave.hpp"

namespace family_leave_test_unit {

using namespace ridez_desktop;
using namespace ridez_desktop::testing;
using family::FamilyError;

namespace {

// Serves as the fixture's base and is also built afresh in the table test. The route handler holds
// `this`, so an object has to stay where it was made and must not be copied.
struct Leaving : FamilyMemberWorld {
    Leaving() {
        w.server_routes.routes["POST " + path()] =
            [this](const net::HttpRequest& r) -> std::optional<Answer> {
            // Recorded before an answer is chosen, so refused requests count too.
            bodies.push_back(*json::parse(core::ByteView(r.body.data(), r.body.size())));
            if (answers.empty()) return Answer::of(200, "{}");
            auto next = answers.front();
            answers.erase(answers.begin());
            return next;
        };
        for (const auto& id : {album_share, folder_share}) {
            // Gives both shares a key, since a test can see it forgotten only if it was there
            // before.
            w.shares.update_share(id, [](share::KeptShare& k) { k.root_key = key_of(77); });
        }
    }
    std::string path() const { return "/v1/family/" + b64::encode(family_id) + "/leave"; }

    family::FamilyResult<void> leave() {
        auto a = access();
        return family::remove_self(a, family_id);
    }

    // A chosen space of this family: hosted by `owner`, with me in it or not.
    void keep_chosen(const core::Id& share, const CardHolder& owner, bool with_me,
                     const std::string& state = "active", const core::Id* family = nullptr) {
        std::vector<core::Bytes> links{
            *chain::start(share, owner.account, owner.identity, id_of(0x70))};
        // My own space needs no Add, because the starting link already makes me its owner;
        // `with_me` has no effect there. For another owner the chain is verified first, as
        // `append` builds on the verified state.
        if (with_me && owner.account != w.account) {
            const auto first = *chain::verify(share, links, std::nullopt);
            links.push_back(*chain::append(
                first, chain::Add{{chain::Role::Editor, w.account, w.me.identity.public_key()}},
                owner.identity));
        }
        space_links[share] = links;
        w.shares.update_kept([&](share::Kept& kept) {
            auto record = share::KeptShare::fresh(share, owner.account, b64::uuid(owner.account),
                                                  id_of(0x70));
            // Says "editor" even when the chain does not list me, so a test can tell whether the
            // leave goes by the chain or by the record.
            record.role = owner.account == w.account ? "owner" : "editor";
            record.state = state;
            record.chosen = true;
            record.family = share::FamilyRef{family ? *family : family_id, "folder"};
            kept.shares.push_back(std::move(record));
        });
    }

    std::vector<json::Value> bodies;
    std::vector<Answer> answers;
};

class FamilyLeave : public ::testing::Test, public Leaving {};

// The link as the share's chain takes it: verified on top of `links`.
share::ShareState after(const core::Id& share, std::vector<core::Bytes> links,
                        const json::Value& object) {
    // These are EXPECTs because gtest's fatal ASSERTs need a function that returns void. A link
    // that does not verify is already reported here; the empty state returned then merely lets the
    // caller go on.
    EXPECT_EQ(object["share"], b64::encode(share));
    links.push_back(*b64::decode(object["link"].get<std::string>()));
    auto state = chain::verify(share, links, std::nullopt);
    EXPECT_TRUE(state);
    return state ? *state : share::ShareState{};
}

TEST_F(FamilyLeave, OneRequestTakesMeOutOfTheFamilyAndEverySpace) {
    ASSERT_TRUE(leave());
    ASSERT_EQ(bodies.size(), 1u);
    const json::Value& body = bodies[0];
    // Comparing the text shows that empty lists are sent as `[]` and not left out; 24 characters
    // reach just past the second pair of brackets. The other two keys are `link` and `spaces`.
    EXPECT_EQ(body.dump().substr(0, 24), R"({"chosen":[],"hosted":[])");
    ASSERT_EQ(body.size(), 4u);

    auto links = family_links;
    links.push_back(*b64::decode(body["link"].get<std::string>()));
    auto left = fam::verify(family_id, links, std::nullopt);
    ASSERT_TRUE(left);
    EXPECT_FALSE(left->member(w.account));

    ASSERT_EQ(body["spaces"].size(), 2u);
    EXPECT_FALSE(after(album_share, space_links[album_share], body["spaces"][0]).member(w.account));
    EXPECT_FALSE(
        after(folder_share, space_links[folder_share], body["spaces"][1]).member(w.account));

    // The spaces' shares are forgotten here.
    for (const auto& id : {album_share, folder_share}) EXPECT_FALSE(w.shares.share(id)->root_key);
}

TEST_F(FamilyLeave, ChosenSpacesAreClosedOrLeftAsTheyAreMine) {
    const CardHolder bob(16, id_of(0x33));
    const core::Id other_family = id_of(0xf1);
    keep_chosen(id_of(0x81), w.me, true);           // I host it: closed
    keep_chosen(id_of(0x82), bob, true);            // Bob's, with me: left
    keep_chosen(id_of(0x83), bob, false);           // Bob's, without me: untouched
    // The chain still lists me and is open; the "closed" in the record alone keeps this space out
    // of the request.
    keep_chosen(id_of(0x84), bob, true, "closed");  // ended already
    // Active and with me in it, but tied to another family, so it must not appear in the request.
    keep_chosen(id_of(0x85), bob, true, "active", &other_family);

    ASSERT_TRUE(leave());
    ASSERT_EQ(bodies.size(), 1u);
    const json::Value& body = bodies[0];
    // Two of the five chosen spaces are sent: one under `hosted` with a link that closes it, one
    // under `chosen` with a link that takes me out. The family's own two stay under `spaces`.
    ASSERT_EQ(body["hosted"].size(), 1u);
    EXPECT_TRUE(after(id_of(0x81), space_links[id_of(0x81)], body["hosted"][0]).closed);
    ASSERT_EQ(body["chosen"].size(), 1u);
    EXPECT_FALSE(after(id_of(0x82), space_links[id_of(0x82)], body["chosen"][0]).member(w.account));
    EXPECT_EQ(body["spaces"].size(), 2u);
}

TEST_F(FamilyLeave, ChainMovedOnceIsSignedAgainFromAFreshRead) {
    answers.push_back(Answer::of(409, R"({"error":"refused"})"));
    const CardHolder bob(16, id_of(0x33));
    on_chain_read = [&bob](FamilyMemberWorld& world) {
        // Meanwhile the owner adds Bob: the second request signs against that.
        if (world.chain_reads == 2)
            world.add_family_event(fam::AddMember{bob.identity.public_key(), bob.account});
    };
    ASSERT_TRUE(leave());
    EXPECT_EQ(chain_reads, 2);
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_NE(bodies[0]["link"], bodies[1]["link"]);
    // By now `family_links` contains Bob's event, so the second link verifies only if it was
    // signed on top of that.
    auto links = family_links;
    links.push_back(*b64::decode(bodies[1]["link"].get<std::string>()));
    EXPECT_TRUE(fam::verify(family_id, links, std::nullopt));
}

TEST_F(FamilyLeave, RefusalsEndTheLeaveAndForgetNothing) {
    struct Case {
        const char* what;
        std::vector<Answer> answers;
        FamilyError error;
        // Number of posts expected: a first 409 "refused" allows one more try, a 404 none, and no
        // row reaches a third. The error reported is that of the last answer.
        std::size_t requests;
        const char* text;
    };
    const Case cases[] = {
        {"the chain moved twice",
         {Answer::of(409, R"({"error":"refused"})"), Answer::of(409, R"({"error":"refused"})")},
         FamilyError(api::ApiError::http(409, "refused")),
         2,
         "The family changed meanwhile. Try again."},
        {"the family is gone",
         {Answer::of(404, R"({"error":"no_family"})")},
         FamilyError(api::ApiError::http(404, "no_family")),
         1,
         "The family can no longer be reached; it is read again."},
        {"another refusal after a move",
         {Answer::of(409, R"({"error":"refused"})"), Answer::of(403, R"({"error":"leaving"})")},
         FamilyError(api::ApiError::http(403, "leaving")),
         2,
         "You are in your copy window: you can only look at the family and take copies."},
    };
    // The texts in the table are English, so the language is fixed for the whole loop.
    const ScopedLanguage english(i18n::Lang::English);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Leaving t;
        t.answers = c.answers;
        auto left = t.leave();
        ASSERT_FALSE(left);
        EXPECT_EQ(left.error(), c.error);
        EXPECT_EQ(family::explain(left.error()), c.text);
        EXPECT_EQ(t.bodies.size(), c.requests);
        // The key set in the constructor must still be there: forgetting has to wait until the
        // server has agreed.
        EXPECT_TRUE(t.w.shares.share(t.album_share)->root_key);
    }
}

TEST_F(FamilyLeave, AnAccountTheChainNoLongerListsSendsNothing) {
    add_family_event(fam::RemoveMember{w.account});
    // With my account off the chain there is no removal left to sign, so the leave succeeds
    // without a request and still clears the key here.
    ASSERT_TRUE(leave());
    EXPECT_TRUE(bodies.empty());
    EXPECT_EQ(w.server_routes.count("POST /v1/family/"), 0u);
    EXPECT_FALSE(w.shares.share(album_share)->root_key);
}

TEST_F(FamilyLeave, FailuresBeforeTheRequestPassOn) {
    chain_error = FamilyError(api::ApiError::network());
    auto left = leave();
    ASSERT_FALSE(left);
    EXPECT_EQ(left.error(), FamilyError(api::ApiError::network()));
    EXPECT_TRUE(bodies.empty());

    // A space chain whose owner refuses my removal: the core's refusal.
    chain_error.reset();
    // Drops the link that added me. The family chain reads well again, but one space whose removal
    // cannot be signed stops the whole request, so nothing is left halfway.
    space_links[folder_share].pop_back();  // I am not in the folder share
    left = leave();
    ASSERT_FALSE(left);
    ASSERT_TRUE(left.error().api());
    EXPECT_TRUE(left.error().api()->is<api::ApiError::Core>());
    EXPECT_TRUE(bodies.empty());
}

}  // namespace

}  // namespace family_leave_test_unit
