/*
 * Tests the check of an invitation, which weighs the share's chain, sealed key, root and cards
 * together with the directory and the contact book before the share key is kept. Offer builds a
 * truthful invitation from Alice, and each test then changes a piece of it and calls check. There
 * are three outcomes: an invite stored with the share key, an invite stored with a problem and no
 * key, or an error that stores nothing. The difference matters because a failed request proves
 * nothing about the share.
 */
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "b64/b64.hpp"
#include "desktop/share/share_world.hpp"
#include "desktop/support/on_fake_clock.hpp"

namespace share_invite_test_unit {

using namespace ridez_desktop;
using namespace ridez_desktop::testing;
namespace core = kovra_ridez_core;
using share::Invite;
using share::OpenedCard;
using share::ShareError;
using share::ShareResult;
using share::ShareState;

namespace {

const CardHolder& alice() {
    static const CardHolder p(12, id_of(0x22));
    return p;
}
// Alice's account presenting other keys.
const CardHolder& alice_again() {
    static const CardHolder p(14, id_of(0x22));
    return p;
}

// Alice offers me a share of her folder "Trips"; the server answers truly
// unless a test changes it.
struct Offer {
    // The steps depend on each other. Appending needs a verified state, so the chain is verified
    // with one link, extended by the link that adds me, and verified again. Only that second state
    // names me as a member and gives the key version to seal for.
    Offer() {
        auto genesis = chain::start(share_id, alice().account, alice().identity, root);
        links.push_back(*genesis);
        auto first = chain::verify(share_id, links, std::nullopt);
        const chain::Add add{{chain::Role::Editor, w.account, w.me.identity.public_key()}};
        links.push_back(*chain::append(*first, add, alice().identity));
        state = *chain::verify(share_id, links, std::nullopt);
        sealed = seal_to_me(share_id, state.key_version);
        // The order counts: my card is at index 0 and Alice's at 1, where a test reaches for hers.
        cards = {OpenedCard{w.account, {"me", {}}}, OpenedCard{alice().account, {"alice", {}}}};

        const std::string uuid = b64::uuid(alice().account);
        // The routes read the members when a request arrives, so a test can change directory,
        // key_body or key_fails after construction. They hold this, so an Offer must stay where it
        // was built.
        w.server_routes.routes["GET /v1/directory/accounts/" + uuid] = [this](auto&) {
            return Answer::of(200, directory.entry_json());
        };
        w.server_routes.routes["POST /v1/directory/accounts/" + uuid + "/check"] = [this](auto&) {
            return Answer::of(200, directory.entry_json());
        };
        w.server_routes.routes["GET /v1/shares/" + b64::encode(share_id) + "/key"] =
            [this](auto&) -> std::optional<Answer> {
            // A route that returns nothing leaves the request unanswered, which the caller sees as
            // a network error and not as a refusal.
            if (key_fails) return std::nullopt;
            return Answer::of(200, key_body);
        };
        key_body = R"({"keyVersion":)" + std::to_string(state.key_version) + R"(,"sealedKey":")" +
                   b64::encode(sealed) + R"("})";

        share::wire::ShareJson json;
        json.id = b64::encode(share_id);
        json.owner = b64::uuid(alice().account);
        json.root = b64::encode(root);
        json.role = "editor";
        json.view = "invited";
        json.state = "active";
        json.key_version = state.key_version;
        // The check works on a share that is already kept, so the invitation has to be recorded
        // first; otherwise it would end as Unknown.
        EXPECT_TRUE(w.shares.record(json));
    }

    // The seal is tied to the recipient, the share, the root and the version. Passing another
    // share or version gives a well-formed key that does not fit this invitation.
    core::Bytes seal_to_me(const core::Id& share, std::uint32_t version) const {
        const core::share::Recipient me{w.account, core::prim::sha256(w.me.receiving)};
        return *core::share::seal_share_key(me, w.me.receiving, share_key, share, root, version);
    }

    share::InviteAccess access() {
        share::InviteAccess a{w.access,
                              [] { return std::uint64_t{5000}; },
                              [this]() -> ShareResult<share::AccountKeys> { return w.my_keys(); },
                              nullptr,
                              nullptr,
                              nullptr};
        // The chain, the root and the cards come straight from the members instead of from
        // requests, so a test can alter the verified state itself, not just the links.
        a.chain = [this](const core::Id&) -> ShareResult<ShareState> { return state; };
        a.open_root = [this](const core::Id&, const ShareState&,
                             const core::Key& key) -> ShareResult<core::feed::LocalNode> {
            // Refuses a key other than the share's, so the root cannot seem to open with a wrongly
            // unsealed one.
            if (key != share_key) return std::unexpected(ShareError::Broken{});
            core::feed::LocalNode node;
            node.id = root;
            node.folder = true;
            node.metadata.name = "Trips";
            return node;
        };
        a.read_cards = [this](const core::Id&, const ShareState&,
                              const core::Key&) -> ShareResult<std::vector<OpenedCard>> {
            return cards;
        };
        return a;
    }

    ShareResult<Invite> check() {
        auto a = access();
        return share::check_invite(w.shares, a, share_id);
    }

    std::size_t puts() const { return w.server.put_revisions.size(); }

    // The members are initialised before the constructor's body runs, which relies on the ids, the
    // share key and the world being ready.
    ShareWorld w;
    core::Id share_id = id_of(0x41);
    core::Id root = id_of(0x42);
    core::Key share_key = key_of(55);
    std::vector<core::Bytes> links;
    ShareState state;
    core::Bytes sealed;
    std::vector<OpenedCard> cards;
    std::string key_body;
    bool key_fails = false;
    CardHolder directory = alice();
};

// Each test gets a new Offer through the fixture, so pins and stored invites do not pass from one
// test to the next.
class InviteCheck : public ::testing::Test, public Offer {};

TEST_F(InviteCheck, FirstContactPinsTheOwnerAndConfirmsTheName) {
    auto invite = check();
    ASSERT_TRUE(invite) << share::explain(invite.error());
    Invite want;
    want.owner_name = "alice";
    want.name_verified = true;
    want.item = "Trips";
    want.folder = true;
    want.role = "editor";
    EXPECT_EQ(*invite, want);
    auto kept = w.shares.share(share_id);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->invite, want);
    // The key is stored together with the invite, and only because no problem was found.
    EXPECT_EQ(kept->root_key, share_key);
    EXPECT_EQ(w.server_routes.count("GET /v1/directory/accounts/"), 1u);
    EXPECT_EQ(w.server_routes.count("POST /v1/directory/accounts/"), 1u);
    EXPECT_EQ(puts(), 2u);  // the pin, then the name
    EXPECT_EQ(w.server.put_revisions, (std::vector<std::uint64_t>{1, 2}));
    const auto stored = w.server_book();
    const auto* contact = stored.contact(alice().account);
    ASSERT_TRUE(contact);
    EXPECT_EQ(contact->name, "alice");

    // The second check finds the key pinned and the name known.
    auto again = check();
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->name_verified);
    // The counts run on from the first check, so a count that is still 1 means the second sent no
    // further directory request. The pinned key and the known name in the book were enough.
    EXPECT_EQ(w.server_routes.count("GET /v1/directory/accounts/"), 1u);
    EXPECT_EQ(w.server_routes.count("POST /v1/directory/accounts/"), 1u);
    EXPECT_EQ(puts(), 2u);
}

TEST_F(InviteCheck, OwnersCardWithoutANameIsNotCheckedWithTheDirectory) {
    // Empties the name on Alice's card but leaves the card in place; removing the card would make
    // the share broken.
    cards[1].card.name.clear();
    auto invite = check();
    ASSERT_TRUE(invite) << share::explain(invite.error());
    EXPECT_FALSE(invite->problem);
    EXPECT_FALSE(invite->owner_name);
    EXPECT_FALSE(invite->name_verified);
    EXPECT_EQ(invite->item, "Trips");
    EXPECT_EQ(w.server_routes.count("POST /v1/directory/accounts/"), 0u);
    // A missing name is not held against the share, so the key is still kept.
    EXPECT_EQ(w.shares.share(share_id)->root_key, share_key);
}

TEST_F(InviteCheck, NameCheckFailingOnTheNetworkLeavesTheNameUnverified) {
    w.server_routes.routes["POST /v1/directory/accounts/" + b64::uuid(alice().account) + "/check"] =
        [](auto&) -> std::optional<Answer> { return std::nullopt; };
    // The route now gives no answer, so the call runs on the test clock and not in real time.
    auto invite = on_fake_clock(*w.clock, [this] { return check(); });
    ASSERT_TRUE(invite) << share::explain(invite.error());
    EXPECT_EQ(invite->owner_name, "alice");
    // The name from the card is still shown but stays unconfirmed; a directory that cannot be
    // reached is no proof against the share.
    EXPECT_FALSE(invite->name_verified);
    EXPECT_FALSE(invite->problem);
}

// Each row makes the check prove the share bad: an invitation with the
// problem is kept, and never the share key.
TEST_F(InviteCheck, ProvenBadSharesAreRecordedWithoutTheirKey) {
    struct Case {
        const char* what;
        // Applied to a finished Offer just before the check, so each row departs from a valid
        // invitation in one respect.
        std::function<void(Offer&)> change;
        const char* problem;
    };
    const Case cases[] = {
        // A key the server sealed itself opens the root, but no card of the
        // owner's was signed for it.
        {"no card of the owner's",
         [](Offer& t) {
             t.cards = {OpenedCard{t.w.account, {"me", {}}}};
         },
         "broken"},
        {"key version one above the chain's",
         [](Offer& t) {
             // The seal is made for the raised version too, so it is consistent in itself and only
             // the comparison with the chain can refuse it.
             t.key_body = R"({"keyVersion":)" + std::to_string(t.state.key_version + 1) +
                          R"(,"sealedKey":")" +
                          b64::encode(t.seal_to_me(t.share_id, t.state.key_version + 1)) + R"("})";
         },
         "broken"},
        {"key sealed for another share",
         [](Offer& t) {
             // Here the stated version is right and only the share inside the seal is wrong, so
             // the failure has to come from opening it.
             t.key_body = R"({"keyVersion":)" + std::to_string(t.state.key_version) +
                          R"(,"sealedKey":")" +
                          b64::encode(t.seal_to_me(id_of(0x77), t.state.key_version)) + R"("})";
         },
         "broken"},
        {"sealed key not base64url",
         [](Offer& t) {
             // The equals sign is not in the base64url alphabet, so decoding fails before any
             // unsealing.
             t.key_body = R"({"keyVersion":)" + std::to_string(t.state.key_version) +
                          R"(,"sealedKey":"a=b"})";
         },
         "broken"},
        {"key answer unreadable", [](Offer& t) { t.key_body = R"({"keyVersion":1})"; }, "broken"},
        {"directory gives other keys for the owner", [](Offer& t) { t.directory = alice_again(); },
         "broken"},
        {"chain names me with another key",
         [](Offer& t) { t.state.members[0].key = alice_again().identity.public_key(); }, "broken"},
        {"owner's key marked changed in the book",
         [](Offer& t) {
             // The book already holds Alice's account with other keys, so her real ones count as
             // changed. The server's revision is set to 1 to match the seal, or the book would not
             // open.
             auto book = book_with(alice_again().public_identity(), std::nullopt);
             t.w.server.revision = 1;
             t.w.server.sealed = t.w.seal(book, 1);
         },
         "key_changed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The row uses its own Offer and not the inherited one, since a changed book or stored
        // invite would spoil the following rows.
        Offer t;
        c.change(t);
        auto invite = t.check();
        // A share proven bad is a result and not an error: the call succeeds and the problem is in
        // the invite.
        ASSERT_TRUE(invite) << share::explain(invite.error());
        Invite want = share::broken("editor");
        want.problem = c.problem;
        EXPECT_EQ(*invite, want);
        auto kept = t.w.shares.share(t.share_id);
        EXPECT_EQ(kept->invite, want);
        // The key did open the root in some rows, yet it may not be stored once a problem is
        // found.
        EXPECT_FALSE(kept->root_key);
    }
}

TEST_F(InviteCheck, TransportFailureRecordsNothing) {
    key_fails = true;
    auto invite = on_fake_clock(*w.clock, [this] { return check(); });
    ASSERT_FALSE(invite);
    ASSERT_TRUE(invite.error().api());
    EXPECT_TRUE(invite.error().api()->is<api::ApiError::Network>());
    auto kept = w.shares.share(share_id);
    // With neither an invite nor a key recorded, the share stays as it was and can be checked
    // again later.
    EXPECT_FALSE(kept->invite);
    EXPECT_FALSE(kept->root_key);
}

TEST_F(InviteCheck, ShareNotKeptIsUnknownWithoutARequest) {
    auto a = access();
    auto invite = share::check_invite(w.shares, a, id_of(0x55));
    ASSERT_FALSE(invite);
    EXPECT_TRUE(invite.error().is<ShareError::Unknown>());
    // The lookup among the kept shares comes first, so an unknown id costs no request.
    EXPECT_TRUE(w.server_routes.seen.empty());
}

}  // namespace

}  // namespace share_invite_test_unit
