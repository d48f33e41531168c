/*
 * Checks which notices arise when a kept family answer is replaced by a fresh one. Each row of the
 * main table hands both answers, the kept shares and a small contact book to notices(), then
 * compares the list it returns, order included. The builders below fill in a quiet default family,
 * so a row spells out only what differs. A second test follows the pool across its threshold and
 * checks the JSON that the page gets.
 */
#include "family/notices.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "b64/b64.hpp"
#include "family/records.hpp"

namespace family_notices_test {

namespace core = kovra_ridez_core;
namespace wire = ridez_desktop::family::wire;
namespace b64 = ridez_desktop::b64;
using ridez_desktop::family::Notice;
using ridez_desktop::family::notices;
using ridez_desktop::family::notices_json;
using ridez_desktop::share::KeptShare;

namespace {

const std::string me = "0a0b0c0d-0000-4000-8000-000000000001";
const std::string anna = "0a0b0c0d-0000-4000-8000-000000000002";
const std::string bo = "0a0b0c0d-0000-4000-8000-000000000003";
const std::string owner = "0a0b0c0d-0000-4000-8000-0000000000ff";

core::Id family_id() {
    core::Id id{};
    id.fill(0x11);
    return id;
}

// Only the contact book's entry for Anna.
std::optional<std::string> book(const core::Id& account) {
    // Bo has no entry, which is how the tables reach a notice without a name.
    if (account == *b64::account_id(anna)) return "Anna";
    return std::nullopt;
}

using Members = std::vector<std::pair<std::string, std::string>>;  // account, state

// The defaults raise no notice by themselves: an active member whose pool has 100 of 1000 used and
// nothing reserved, so 10 percent. The id defaults to family_id(), so two answers describe the
// same family unless a row passes another id.
wire::FamilyAnswer answer(Members members = {}, std::string role = "member",
                          std::string state = "active", wire::PoolJson pool = {1000, 100, 0, false},
                          std::string id = b64::encode(family_id())) {
    wire::FamilyJson json;
    json.id = std::move(id);
    json.owner = owner;
    json.role = std::move(role);
    json.state = std::move(state);
    json.pool = pool;
    for (const auto& [account, standing] : members) {
        wire::MemberJson m;
        m.account = account;
        m.state = standing;
        json.members.push_back(m);
    }
    // Each answer carries the same seq, so the notices expected below cannot come from a change of
    // that number.
    return wire::FamilyAnswer{3, json, {}};
}

wire::FamilyAnswer pooled(wire::PoolJson pool, std::string state = "active") {
    return answer({}, "member", std::move(state), pool);
}

// An answer that was received and says there is no family, as opposed to an absent kept answer,
// which the table passes as nullopt.
wire::FamilyAnswer no_family() {
    return wire::FamilyAnswer{3, std::nullopt, {}};
}

// Its family reference matches the id that answer() uses by default. That link lets a vanished
// family be told as dissolved; without such a share the same change is told as removed.
KeptShare closed_space() {
    core::Id share{};
    share.fill(0x22);
    auto s = KeptShare::fresh(share, *b64::account_id(owner), owner, share);
    s.state = "closed";
    s.family = ridez_desktop::share::FamilyRef{family_id(), "album"};
    return s;
}

Notice n(std::string kind, std::optional<std::string> name = std::nullopt) {
    return Notice{std::move(kind), std::move(name)};
}

TEST(FamilyNotices, FollowTheChangeOfTheRecord) {
    struct Case {
        const char* what;
        std::optional<wire::FamilyAnswer> kept;
        wire::FamilyAnswer fresh;
        std::vector<KeptShare> shares;
        std::vector<Notice> want;
    };
    // Anna stands before Bo, and the notices about leaving are expected in this kept order.
    const Members two_members{{owner, "owner"}, {me, "member"}, {anna, "member"}, {bo, "member"}};
    // Used and reserved count together against the limit: 800 + 90 of 1000 is 89 percent and 850 +
    // 50 is 90, so that step raises nearly_full, while a kept pool already at 90 stays quiet. A
    // limit of 0 and a lapsed family raise nothing. In the last row ~0ull + 1 would wrap to 0 in
    // 64 bits, yet the notice is expected, so the sum must not wrap. A join is told only for
    // someone kept as invited; a member new to the list is not announced.
    const Case cases[] = {
        {"no kept answer", std::nullopt, answer(), {}, {}},
        {"no kept family", no_family(), answer(), {}, {}},
        {"gone, a closed space of the family kept",
         answer(),
         no_family(),
         {closed_space()},
         {n("dissolved")}},
        {"gone, no closed space", answer(), no_family(), {}, {n("removed")}},
        {"gone while only invited", answer({}, "invited"), no_family(), {closed_space()}, {}},
        {"another family",
         answer(),
         answer({{anna, "member"}}, "member", "active", {1000, 100, 0, false}, "other"),
         {},
         {}},
        {"invited people join, named when the book knows them",
         answer({{anna, "invited"}, {bo, "invited"}}),
         answer({{anna, "member"}, {bo, "member"}}),
         {},
         {n("joined", "Anna"), n("joined")}},
        {"a member new to the list", answer(), answer({{anna, "member"}}), {}, {}},
        {"this account joining",
         answer({{me, "invited"}}, "invited"),
         answer({{me, "member"}}),
         {},
         {}},
        {"members gone or leaving, in kept order",
         answer(two_members),
         answer({{owner, "owner"}, {me, "member"}, {bo, "leaving"}}),
         {},
         {n("left", "Anna"), n("left")}},
        {"this account leaving as the family dissolves",
         answer(two_members),
         answer({{owner, "owner"}, {me, "leaving"}, {anna, "leaving"}}, "leaving", "dissolved"),
         {},
         {n("dissolved")}},
        {"this account removed", answer(), answer({}, "leaving"), {}, {n("removed")}},
        {"pool reaches 90 percent",
         pooled({1000, 800, 90, false}),
         pooled({1000, 850, 50, false}),
         {},
         {n("nearly_full")}},
        {"pool was full already",
         pooled({1000, 850, 50, false}),
         pooled({1000, 900, 50, false}),
         {},
         {}},
        {"pool without a limit", answer(), pooled({0, 850, 50, false}), {}, {}},
        {"pool of a lapsed family", answer(), pooled({1000, 950, 0, false}, "lapsed"), {}, {}},
        {"pool figures past 64 bits",
         answer(),
         pooled({1000, ~0ull, 1, false}),
         {},
         {n("nearly_full")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(notices(me, c.kept, c.fresh, c.shares, book), c.want);
    }
}

// The kept pool stands at 849 + 40 = 889 of 1000, just under the threshold, and the fresh one at
// 900, exactly on it. Comparing the fresh answer with itself then gives an empty list, so a
// repeated answer does not raise the notice again. An absent name is written as null, not left
// out.
TEST(FamilyNotices, NearlyFullIsRaisedOnceAsThePageReadsIt) {
    const auto kept = pooled({1000, 849, 40, false});
    const auto fresh = pooled({1000, 850, 50, false});
    EXPECT_EQ(notices_json(notices(me, kept, fresh, {}, book)).dump(),
              R"([{"kind":"nearly_full","name":null}])");
    EXPECT_EQ(notices_json(notices(me, fresh, fresh, {}, book)).dump(), "[]");
    EXPECT_EQ(n("joined", "Anna").to_json().dump(), R"({"kind":"joined","name":"Anna"})");
}

}  // namespace

}  // namespace family_notices_test
