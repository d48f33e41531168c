/*
 * Checks how fill_room works out a member's used bytes, remaining room and leaving deadline from a
 * family record, and how LeaveView is written as JSON. Each table row builds its record through
 * record() and hands fill_room a callback in place of the quota read. The test counts the calls of
 * that callback, because the quota matters only to a leaving member who has a part of its own. The
 * second test compares the exact JSON text, once with unknown values and once with known ones.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "spaces/leave.hpp"

namespace space_leave_test_unit {

using namespace ridez_desktop;
using ridez_desktop::family::member::LeaveView;

namespace {

// Shared storage in bytes. Its free part is limit less used less reserved and stops at 0: 1000,
// 990 and 20 leave 0, not a wrapped difference.
struct Pool {
    std::uint64_t limit, used, reserved;
};

// A member's own part. Used and reserved are summed for the view, so 10 and 5 show as 15; without
// a limit, only the pool bounds a staying member.
struct Me {
    std::optional<std::uint64_t> limit;
    std::uint64_t used, reserved;
    std::optional<std::string> leaving_until;
};

family::wire::FamilyJson record(std::string role, Pool pool, std::optional<Me> me) {
    family::wire::FamilyJson r;
    r.role = std::move(role);
    r.pool.limit = pool.limit;
    r.pool.used = pool.used;
    r.pool.reserved = pool.reserved;
    if (me) {
        family::wire::MeJson m;
        // Taken from r.role because the parameter was already moved from.
        m.state = r.role;
        m.limit = me->limit;
        m.used = me->used;
        m.reserved = me->reserved;
        m.leaving_until = me->leaving_until;
        r.me = std::move(m);
    }
    return r;
}

wire::Quota quota(std::uint64_t limit, std::uint64_t used, std::uint64_t reserved) {
    wire::Quota q;
    q.limit = limit;
    q.used = used;
    q.reserved = reserved;
    return q;
}

// Makes the sums overflow. Wrapped arithmetic would turn kMax + 1 into 0 used and leave 1 byte
// free in the pool; the row expects kMax and 0.
constexpr std::uint64_t kMax = UINT64_MAX;

}  // namespace

TEST(SpaceLeave, RoomComesFromThePoolTheMembersLimitOrItsOwnStorage) {
    struct Case {
        const char* name;
        family::wire::FamilyJson record;
        std::optional<wire::Quota> own;  // what the quota read gives
        std::uint64_t used;
        std::optional<std::uint64_t> room;
        std::optional<std::uint64_t> until_ms;
        bool quota_asked;
    };
    const std::uint64_t day = 86'400'000;
    // A staying member gets the smaller of the pool's free bytes and its own remainder: min(1000 -
    // 100, 300 - 100 - 50) = 150. A leaving one gets 5000 - 1000 - 500 = 3500 from its quota,
    // whatever the pool holds. The two rows without a part offer a quota of 9, so a mistaken read
    // would be noticed.
    const Case cases[] = {
        {"no part of its own: nothing known", record("member", {1000, 100, 0}, std::nullopt),
         quota(9, 0, 0), 0, std::nullopt, std::nullopt, false},
        {"leaving without a part of its own: no quota read",
         record("leaving", {1000, 100, 0}, std::nullopt), quota(9, 0, 0), 0, std::nullopt,
         std::nullopt, false},
        {"no limit: the pool's free bytes", record("member", {1000, 850, 50}, Me{{}, 10, 5, {}}),
         std::nullopt, 15, 100, std::nullopt, false},
        {"a limit below the pool's free bytes: the member's remainder",
         record("member", {1000, 100, 0}, Me{300, 100, 50, {}}), std::nullopt, 150, 150,
         std::nullopt, false},
        {"a limit above the pool's free bytes: the pool's",
         record("member", {1000, 900, 0}, Me{500, 10, 0, {}}), std::nullopt, 10, 100, std::nullopt,
         false},
        {"over the own limit: 0", record("member", {1000, 100, 0}, Me{100, 90, 20, {}}),
         std::nullopt, 110, 0, std::nullopt, false},
        {"the pool spent: 0", record("member", {1000, 990, 20}, Me{{}, 1, 0, {}}), std::nullopt, 1,
         0, std::nullopt, false},
        {"counts past 64 bits: 0 room, used full",
         record("member", {kMax, kMax, kMax}, Me{kMax, kMax, 1, {}}), std::nullopt, kMax, 0,
         std::nullopt, false},
        {"the leaving window's end read",
         record("member", {10, 0, 0}, Me{{}, 0, 0, "1970-01-02T00:00:00Z"}), std::nullopt, 0, 10,
         day, false},
        {"a window end that does not read", record("member", {10, 0, 0}, Me{{}, 0, 0, "soon"}),
         std::nullopt, 0, 10, std::nullopt, false},
        {"leaving: the own storage's room, not the pool's",
         record("leaving", {1000, 0, 0}, Me{{}, 7, 0, "1970-01-02T00:00:00Z"}),
         quota(5000, 1000, 500), 7, 3500, day, true},
        {"leaving, own storage spent: 0", record("leaving", {1000, 0, 0}, Me{{}, 0, 0, {}}),
         quota(5000, 4000, 2000), 0, 0, std::nullopt, true},
        {"leaving, the quota unread: unknown", record("leaving", {1000, 0, 0}, Me{{}, 0, 0, {}}),
         std::nullopt, 0, std::nullopt, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LeaveView view;
        view.room = 1;  // replaced in every case
        int asked = 0;
        family::member::fill_room(view, c.record, [&] {
            ++asked;
            return c.own;
        });
        EXPECT_EQ(view.used, c.used);
        EXPECT_EQ(view.room, c.room);
        EXPECT_EQ(view.until_ms, c.until_ms);
        // A leaving member's quota is read exactly once, also when the read gives nothing.
        EXPECT_EQ(asked, c.quota_asked ? 1 : 0);
    }
}

TEST(SpaceLeave, ViewWritesEveryKeyInOrderWithNullForTheUnknown) {
    LeaveView view{"Ayşe", 2, 300, 1, 40, 512, std::nullopt, std::nullopt};
    // Comparing text rather than parsed JSON makes the key order count, and it is not
    // alphabetical: albumFiles comes before albumBytes.
    EXPECT_EQ(view.to_json().dump(),
              R"({"ownerName":"Ayşe","albumFiles":2,"albumBytes":300,"folderFiles":1,)"
              R"("folderBytes":40,"used":512,"room":null,"untilMs":null})");
    view.owner_name.reset();
    // A room of 0 is a known answer and must be written as 0, distinct from the null of an unknown
    // room.
    view.room = 0;
    view.until_ms = 1'767'225'600'000;
    EXPECT_EQ(view.to_json().dump(),
              R"({"ownerName":null,"albumFiles":2,"albumBytes":300,"folderFiles":1,)"
              R"("folderBytes":40,"used":512,"room":0,"untilMs":1767225600000})");
}

}  // namespace space_leave_test_unit
