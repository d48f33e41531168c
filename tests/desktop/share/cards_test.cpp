/*
 * Checks how member cards are read, written and published for a share, and how a card is built
 * from a device list. Most tests run on a signed-in session whose requests are recorded and
 * answered from a queue, so a test first keeps a share, then queues answers, then makes the call.
 * Afterwards it looks at both the requests sent and the revisions left in the kept share. Cards
 * are sealed and signed for real with keys from small seeds, so the tests can also produce ones
 * that must be turned down. The last tests need no session and cover the cleaning of device names.
 */
#include "share/cards.hpp"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "b64/b64.hpp"
#include "desktop/support/session_world.hpp"
#include "device/device.hpp"
#include "share/membership.hpp"
#include "share/shares.hpp"

namespace share_cards_test_unit {

namespace core = kovra_ridez_core;
namespace b64 = ridez_desktop::b64;
namespace share = ridez_desktop::share;
using core::Id;
using core::Key;
using core::member_card::CardDevice;
using core::member_card::MemberCard;
using core::share_chain::ShareState;
using nlohmann::json;
using ridez_desktop::api::ApiError;
using ridez_desktop::share::KeptShare;
using ridez_desktop::share::MemberTree;
using ridez_desktop::share::ShareError;
using ridez_desktop::testing::Answer;
using ridez_desktop::testing::SessionWorld;

namespace {

Id id_of(std::uint8_t b) {
    Id id{};
    id.fill(b);
    return id;
}

Key key_of(std::uint8_t b) {
    Key k;
    for (std::size_t i = 0; i < 32; ++i) k[i] = b;
    return k;
}

// The same seed gives the same key pair, which is how state, card_json and write agree: 0x11 signs
// for the owner, 0x12 for the member and 0x13 for the removed one.
core::manifest::SigningIdentity signer(std::uint8_t b) {
    return core::manifest::SigningIdentity::from_seed(key_of(b));
}

const Id share_id = id_of(0x51);
const Id owner = id_of(0x01);
const Id member = id_of(0x02);
const Id removed = id_of(0x03);
const Key root_key = key_of(0x77);

// Owner and one current member; `removed` was a member and keeps its key in
// the state, as the chain remembers removed members.
ShareState state() {
    ShareState s;
    s.share = share_id;
    s.owner = owner;
    s.owner_key = signer(0x11).public_key();
    // Equals the default key_version of card_json and the version that write passes on.
    s.key_version = 2;
    s.members.push_back({core::share_chain::Role::Editor, member, signer(0x12).public_key()});
    s.account_keys[owner] = signer(0x11).public_key();
    s.account_keys[member] = signer(0x12).public_key();
    s.account_keys[removed] = signer(0x13).public_key();
    return s;
}

// One seed gives the device both its id and its signing key, so two calls with the same arguments
// compare equal.
MemberCard card_named(std::string name, std::uint8_t device) {
    return MemberCard{std::move(name),
                      {CardDevice{id_of(device), signer(device).public_key(), "linux"}}};
}

// Builds one card as the server lists it. The signing seed is separate from the account so a test
// can sign with a key that isn't the account's, and key_version can be set apart from the state's
// 2.
json card_json(const Id& account, std::uint8_t seed, std::uint32_t revision,
               const MemberCard& card, std::uint32_t key_version = 2) {
    auto sealed = core::member_card::seal(root_key, share_id, account, key_version, revision, card,
                                          signer(seed))
                      .value();
    return json{{"account", b64::uuid(account)},
                {"revision", revision},
                {"sealed", b64::encode(sealed.sealed)},
                {"signature", b64::encode(sealed.signature)}};
}

// A recorded request; body stays null when the request had none.
struct Sent {
    std::string method;
    std::string path;
    json body;
};

// Records each request to the ridez server and answers it with the front of the queue. Answers
// must be queued before the call that uses them, in the order the requests will come.
class MemberCards : public SessionWorld {
  protected:
    void SetUp() override {
        SessionWorld::SetUp();
        start();
        transport->on_ridez([this](const ridez_desktop::net::HttpRequest& r) {
            const auto at = r.url.find("/v1/");
            // Drops the host and keeps the path from /v1/ on; a URL without that part makes substr
            // throw.
            Sent sent{r.method, r.url.substr(at), json()};
            if (!r.body.empty()) sent.body = json::parse(r.body.begin(), r.body.end());
            std::lock_guard lock(mutex);
            requests.push_back(sent);
            // An unplanned request gets a 500, so it can't pass for a success.
            if (answers.empty()) return Answer::of(500);
            Answer a = std::move(answers.front());
            answers.erase(answers.begin());
            return a;
        });
    }

    // Appends a fresh share and doesn't replace one already kept. my_card is the revision of this
    // account's own last card, and seen lists the revisions already read per account.
    void keep(std::uint32_t my_card = 0, std::vector<share::CardSeen> seen = {}) {
        auto kept = KeptShare::fresh(share_id, owner, b64::uuid(owner), id_of(0x40));
        kept.my_card = my_card;
        kept.cards_seen = std::move(seen);
        s->shares().update_kept([&](share::Kept& k) { k.shares.push_back(kept); });
    }
    void answer(std::uint16_t status, const json& body) {
        answers.push_back(Answer::of(status, body.dump()));
    }

    share::ShareResult<std::vector<core::origin::AccountCard>> read() {
        return run([&] { return share::read_cards(s->shares(), s->api(), share_id, state(), root_key); });
    }
    // Writes as the member: 0x12 is the seed of the key that state holds for that account, and 2
    // is the state's key version.
    ridez_desktop::api::ApiResult<void> write(const MemberCard& card) {
        return run([&] {
            return share::write_card(s->shares(), s->api(), member, signer(0x12), card, share_id,
                                     root_key, 2);
        });
    }

    std::mutex mutex;
    std::vector<Answer> answers;
    std::vector<Sent> requests;
};

}  // namespace

// Unusable cards are skipped one by one and don't fail the read, so seven entries yield two cards.
TEST_F(MemberCards, ReadKeepsOwnerAndCurrentMembersOnly) {
    keep(0, {{member, 5}});
    // The card at revision 7 stands before the good one at 6 on purpose of order: had its refusal
    // still raised the member's mark to 7, the last card would count as old and be dropped.
    const json cards = json::array({
        card_json(owner, 0x11, 2, card_named("ann", 0x21)),
        card_json(removed, 0x13, 1, card_named("rob", 0x23)),         // no longer a member
        card_json(member, 0x12, 4, card_named("old bea", 0x22)),     // below the seen 5
        card_json(member, 0x13, 6, card_named("forged bea", 0x22)),  // not its key
        card_json(member, 0x12, 7, card_named("bea", 0x22), 3),      // another key version
        card_json(member, 0x12, 6, card_named("bea", 0x22)),
        json{{"account", "not-an-id"}, {"revision", 1}, {"sealed", "AA"}, {"signature", "AA"}},
    });
    answer(200, json{{"cards", cards}});

    auto read = this->read();
    ASSERT_TRUE(read) << share::explain(read.error());
    ASSERT_EQ(read->size(), 2u);
    EXPECT_EQ((*read)[0].account, owner);
    EXPECT_EQ((*read)[0].card, card_named("ann", 0x21));
    EXPECT_EQ((*read)[1].account, member);
    EXPECT_EQ((*read)[1].card, card_named("bea", 0x22));
    EXPECT_EQ(requests.at(0).method, "GET");
    EXPECT_EQ(requests.at(0).path, "/v1/shares/" + b64::encode(share_id) + "/cards");

    // Accepted cards move the marks, the owner's from 0 to 2 and the member's from 5 to 6. The
    // removed account's card leaves no mark.
    auto kept = s->shares().share(share_id).value();
    EXPECT_EQ(kept.card_seen(owner), 2u);
    EXPECT_EQ(kept.card_seen(member), 6u);
    EXPECT_EQ(kept.card_seen(removed), 0u);
}

// The first read stores 5 as the member's mark in the kept share, so the second read drops
// revision 4. An older card makes the list shorter; it isn't an error.
TEST_F(MemberCards, ReadRefusesAnOlderCardThanOneRead) {
    keep();
    answer(200, json{{"cards", json::array({card_json(member, 0x12, 5, card_named("bea", 0x22))})}});
    ASSERT_EQ(read().value().size(), 1u);
    answer(200, json{{"cards", json::array({card_json(member, 0x12, 4, card_named("bea", 0x22))})}});
    auto again = read();
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->empty());
    EXPECT_EQ(s->shares().share(share_id)->card_seen(member), 5u);
}

TEST_F(MemberCards, ReadFailures) {
    // Not kept: the answer is read first, then the share is looked up.
    answer(200, json{{"cards", json::array()}});
    auto unknown = read();
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(unknown.error().is<ShareError::Unknown>());

    keep();
    answer(200, json{{"cards", "none"}});
    // A cards value that isn't an array fails the whole read, unlike a single bad entry, which is
    // skipped.
    EXPECT_EQ(read().error(), ShareError(ApiError::unexpected()));
    answer(404, json{{"error", "not_found"}});
    EXPECT_EQ(read().error(), ShareError(ApiError::http(404, "not_found")));
}

// The share is kept with card revision 3, so the write goes out as revision 4 and 4 is recorded
// once the server accepts it.
TEST_F(MemberCards, WriteStartsAfterTheKeptRevisionAndRecordsTheCard) {
    keep(3);
    MemberCard card = card_named("bea", 0x22);
    // A second device with an empty name, to show that such a name survives sealing and opening.
    card.devices.push_back(CardDevice{id_of(0x24), signer(0x24).public_key(), ""});
    answer(200, json::object());
    ASSERT_TRUE(write(card));

    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "PUT");
    EXPECT_EQ(requests[0].path, "/v1/shares/" + b64::encode(share_id) + "/card");
    EXPECT_EQ(requests[0].body.at("revision"), 4);
    // What was sent opens as the card for this account at that revision.
    auto sealed = b64::decode(requests[0].body.at("sealed").get<std::string>()).value();
    auto signature = b64::decode(requests[0].body.at("signature").get<std::string>()).value();
    auto key = signer(0x12).public_key();
    // The arguments 2 and 4 are the key version and the revision; they have to equal the ones the
    // card was sealed with.
    EXPECT_EQ(core::member_card::open(root_key, share_id, member, 2, 4, sealed, signature, key, 0)
                  .value(),
              card);

    auto kept = s->shares().share(share_id).value();
    EXPECT_EQ(kept.my_card, 4u);
    // The ids are recorded in the order the card lists its devices.
    EXPECT_EQ(kept.my_card_devices, (std::vector<Id>{id_of(0x22), id_of(0x24)}));
}

// A 409 that carries a card moves the next try to that card's revision plus one, 9 giving 10, and
// a null card moves it to 1. The write gives up after four tries. Other refusals, and a conflict
// whose card can't be read, end it after the first request.
TEST_F(MemberCards, WriteFollowsTheServersRevision) {
    const json changed_at_9{{"error", "changed"}, {"card", card_json(member, 0x12, 9, card_named("b", 0x22))}};
    const json changed_null{{"error", "changed"}, {"card", nullptr}};
    // revisions lists the revision expected in each request, and kept_after the one left in the
    // kept share: it stays 0 when no try was accepted. Without a kept share the write still
    // succeeds, but there is nowhere to record it.
    struct Case {
        const char* name;
        bool kept;
        std::vector<std::pair<std::uint16_t, json>> answers;
        std::vector<int> revisions;
        std::optional<ApiError> error;
        std::uint32_t kept_after;
    } cases[] = {
        {"not kept starts at 1", false, {{200, json::object()}}, {1}, std::nullopt, 0},
        {"after the server's card", true, {{409, changed_at_9}, {200, json::object()}}, {1, 10},
         std::nullopt, 10},
        {"null card starts again at 1", true, {{409, changed_null}, {200, json::object()}}, {1, 1},
         std::nullopt, 1},
        {"four races", true,
         {{409, changed_at_9}, {409, changed_at_9}, {409, changed_at_9}, {409, changed_at_9}},
         {1, 10, 10, 10}, ApiError::http(409, "changed"), 0},
        {"other refusal", true, {{403, json{{"error", "viewer"}}}}, {1},
         ApiError::http(403, "viewer"), 0},
        {"unreadable conflict", true, {{409, json{{"error", "changed"}, {"card", 5}}}}, {1},
         ApiError::unexpected(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // keep appends, so the share of the case before has to go first; otherwise its recorded
        // revision would set the start of this one.
        s->shares().update_kept([](share::Kept& k) { k.shares.clear(); });
        if (c.kept) keep();
        requests.clear();
        for (const auto& [status, body] : c.answers) answer(status, body);
        auto written = write(card_named("bea", 0x22));
        // Stops here on a wrong count, so the loop below can't index past the expected revisions.
        ASSERT_EQ(requests.size(), c.revisions.size());
        for (std::size_t i = 0; i < requests.size(); ++i) {
            EXPECT_EQ(requests[i].body.at("revision"), c.revisions[i]);
        }
        if (c.error) {
            ASSERT_FALSE(written);
            EXPECT_EQ(written.error(), *c.error);
        } else {
            EXPECT_TRUE(written);
        }
        if (c.kept) {
            EXPECT_EQ(s->shares().share(share_id)->my_card, c.kept_after);
        }
        // Leftover answers would otherwise be served to the next case.
        answers.clear();
    }
}

// The published flag decides whether a request is sent at all. A 403 leaves it unset, so the next
// call tries again; a 409 "exists" counts as published and sets it.
TEST_F(MemberCards, PublishOnceThenNothing) {
    const auto identity = signer(0x11);
    const auto receiving = core::share::ReceivingKey::from_seed(key_of(0x31)).public_key();
    auto publish = [&] {
        return run([&] {
            return share::publish_card(s->shares(), s->api(), owner, identity, receiving);
        });
    };
    answer(403, json{{"error", "forbidden"}});
    EXPECT_FALSE(publish());
    EXPECT_FALSE(s->shares().card_published().load());

    answer(409, json{{"error", "exists"}});
    ASSERT_TRUE(publish());
    EXPECT_TRUE(s->shares().card_published().load());
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, "PUT");
    EXPECT_EQ(requests[1].path, "/v1/identity/card");
    auto card = b64::decode(requests[1].body.at("card").get<std::string>()).value();
    EXPECT_EQ(core::card::read_card(card).value().account, owner);

    // No answer is queued now, so a third request would get the 500 and fail; the count staying at
    // 2 shows that the flag alone settled it.
    ASSERT_TRUE(publish());
    EXPECT_EQ(requests.size(), 2u);
}

TEST_F(MemberCards, ThroughTheSession) {
    // The session's list is empty here; the card carries the signed-in name.
    EXPECT_EQ(share::my_card(*s).value(), (MemberCard{"alice", {}}));
    EXPECT_TRUE(share::my_device_ids(*s).value().empty());

    // With the flag already set, publishing through the session succeeds without a request.
    s->shares().card_published().store(true);
    EXPECT_TRUE(run([&] { return share::publish_card(*s); }));
    EXPECT_TRUE(requests.empty());

    // Without the identity nothing is written.
    keep();
    answer(404, json{{"error", "not_found"}});
    EXPECT_FALSE(run([&] { return share::write_card(*s, share_id, root_key, 2); }));
    // Other requests may have gone out while looking for the identity, so the test rules out a PUT
    // and doesn't expect silence.
    for (const auto& r : requests) EXPECT_NE(r.method, "PUT");
    EXPECT_EQ(s->shares().share(share_id)->my_card, 0u);
}

// The 404 for the links ends the lookup, so the cards are never asked for and the tree holds none.
TEST_F(MemberCards, MembershipThroughTheSessionAsksForTheChainFirst) {
    keep();
    MemberTree tree(share_id, owner, id_of(0x40), root_key,
                    ridez_desktop::index::Index::memory(share_id, Key{}));
    answer(404, json{{"error", "not_found"}});
    auto state = run([&] { return share::state(tree, *s); });
    ASSERT_FALSE(state);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].path, "/v1/shares/" + b64::encode(share_id) + "/links");
    for (const auto& r : requests) EXPECT_EQ(r.path.find("/cards"), std::string::npos);
    EXPECT_TRUE(tree.cards().empty());
}

// Control characters go first, then the text is cut to 16 characters and to 32 bytes, whichever
// comes sooner. Text that isn't valid UTF-8 gives an empty string.
TEST(MemberCardKind, CleanedAndCut) {
    const std::string euro = "\xE2\x82\xAC";  // 3 bytes
    std::string euros;
    for (int i = 0; i < 16; ++i) euros += euro;
    std::string ten_euros;
    for (int i = 0; i < 10; ++i) ten_euros += euro;
    // Two control characters before 17 letters still leave 16 letters, so the cut counts after the
    // cleaning. That literal is split because the letters a to f would otherwise be read as part
    // of the hex escape. Sixteen euro signs take 48 bytes; ten take 30, and an eleventh would make
    // 33.
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"linux", "linux"},
        {"li\tn\x7Fux\xC2\x85", "linux"},
        {"abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnop"},
        {"\x01\x02" "abcdefghijklmnopq", "abcdefghijklmnop"},
        {euros, ten_euros},  // 16 characters, but only 10 fit 32 bytes
        {"bad\xFF", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(share::card_kind(c.in), c.out) << c.in;
}

// The list holds 21 devices: the card takes the first 20, while device_ids returns all of them.
TEST(MemberCardOfDevices, FirstTwentyWithTheirKinds) {
    const Key account_key = key_of(0x61);
    const Id account = id_of(0x62);
    core::devices::DeviceList list(signer(0x60).public_key());
    for (std::uint8_t n = 1; n <= 21; ++n) {
        // Key seeds start at 0x81 for device 1, apart from the seeds of the list's signer and the
        // account key.
        core::devices::DeviceEntry entry{id_of(n), signer(0x80 + n).public_key(), {}};
        ridez_desktop::device::DeviceName name{n == 2 ? "mac\x01os-and-much-longer" : "linux",
                                               "Desk " + std::to_string(n)};
        if (n == 3) {
            entry.label = {1, 2, 3};  // does not open
        } else {
            // The label is sealed for this account and this device id, so card_of needs the
            // account key to read the name back.
            entry.label = core::devices::seal_label(account_key, account, entry.id, name.encoded())
                              .value();
        }
        ASSERT_TRUE(list.admit(entry));
    }
    const auto card = share::card_of(list, account_key, account, "bea");
    EXPECT_EQ(card.name, "bea");
    ASSERT_EQ(card.devices.size(), 20u);
    EXPECT_EQ(card.devices[0].id, id_of(1));
    EXPECT_EQ(card.devices[0].key, signer(0x81).public_key());
    // The card shows the cleaned kind, "linux", and not the "Desk 1" part of the device's name.
    EXPECT_EQ(card.devices[0].name, "linux");
    // Without its control character the kind is "macos-and-much-longer", and 16 characters of it
    // remain.
    EXPECT_EQ(card.devices[1].name, "macos-and-much-l");
    // A label that can't be opened costs the device its name, not its place on the card.
    EXPECT_EQ(card.devices[2].name, "");
    EXPECT_EQ(card.devices[19].id, id_of(20));
    EXPECT_TRUE(card.validate());
    EXPECT_EQ(share::device_ids(list).size(), 21u);
}

}  // namespace share_cards_test_unit
