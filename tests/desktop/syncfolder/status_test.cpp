/*
 * Pins down how a sync status is built, changed and written as JSON. A plain status value is
 * compared as a whole, while a cell takes changes through its setters and hands back a copy from
 * `read`. The end of a settle replaces nearly all fields at once; the smaller setters touch one or
 * two. Most tests start from a status with every field filled, so a stale or wrongly cleared field
 * shows up in the comparison. The last test makes a copy throw inside `read` and checks that the
 * cell then stays off.
 */
#include "syncfolder/status.hpp"

#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/support/language.hpp"
#include "i18n/i18n.hpp"

namespace status_test_unit {

using namespace ridez_desktop::syncfolder;
using ridez_desktop::i18n::Lang;
using ridez_desktop::testing::ScopedLanguage;

namespace {

// The guard's record of a held batch, as far as the status needs it.
struct FakeHeld {
    std::string id;
    bool later = false;

    // The JSON object keeps insertion order, which matters because the tests compare the dumped
    // text and not just the parsed values.
    nlohmann::ordered_json to_json() const {
        nlohmann::ordered_json o;
        o["side"] = "ridez";
        o["id"] = id;
        o["later"] = later;
        return o;
    }
    // Needed so that a whole status, held batches included, can be compared with one EXPECT_EQ.
    friend bool operator==(const FakeHeld&, const FakeHeld&) = default;
};

using Status = BasicStatus<FakeHeld>;
using Cell = StatusCell<FakeHeld>;

// Sizes and times differ between the two sides (10 and -5 here, 20 and 1700000000000 there), so
// swapped fields would show in the JSON. The negative time checks that times are signed.
Conflict conflict(std::string id) {
    return Conflict{std::move(id), "a/b.txt", 10, -5, 20, 1'700'000'000'000};
}

// A status with every field set, so a setter that touches more than its own
// field shows.
Status full() {
    // These values have to stay in step with `fill`, because the setter test compares a filled
    // cell with this status.
    Status s;
    s.state = PairState::Error;
    s.message = "old error";
    s.waiting = 3;
    s.issues = {Issue{"x", "old issue"}};
    s.held = {FakeHeld{"742f2b9a62aeb5a8", false}};
    s.conflicts = {conflict("c1")};
    s.fetching = Fetching{1, 4};
    s.short_of_room = true;
    s.last_ms = 5;
    return s;
}

// Every field of the cell set through its setters, as `full` has them.
void fill(Cell& cell) {
    // Two settles are needed. This one ends without an error and so sets the last time to 5; the
    // next ends with an error, which sets state and message but keeps that 5 and ignores its own
    // 0.
    cell.settled(Issues{}, SettleEnd<FakeHeld>{std::nullopt, false, 0, {}, {}, 5});
    cell.settled(
        Issues{{"x", "old issue"}},
        SettleEnd<FakeHeld>{
            "old error", false, 3, {FakeHeld{"742f2b9a62aeb5a8", false}}, {conflict("c1")}, 0});
    // Has to come after the settles, since a settle clears the fetching progress.
    cell.cloud_progress(1, 4);
}

}  // namespace

TEST(SyncStatus, WritesNineKeysInOrderWithNullForWhatIsAbsent) {
    // An absent message, progress and last time are written as null, while empty lists stay `[]`,
    // so the set of keys is the same for a new status and a full one.
    EXPECT_EQ(Status::first(false).to_json().dump(),
              R"({"state":"off","message":null,"waiting":0,"issues":[],"held":[],)"
              R"("conflicts":[],"fetching":null,"shortOfRoom":false,"lastMs":null})");
    EXPECT_EQ(full().to_json().dump(),
              R"({"state":"error","message":"old error","waiting":3,)"
              R"("issues":[{"path":"x","message":"old issue"}],)"
              R"("held":[{"side":"ridez","id":"742f2b9a62aeb5a8","later":false}],)"
              R"("conflicts":[{"id":"c1","path":"a/b.txt","hereSize":10,"hereMs":-5,)"
              R"("ridezSize":20,"ridezMs":1700000000000}],)"
              R"("fetching":{"done":1,"total":4},"shortOfRoom":true,"lastMs":5})");
}

// The constructor's flag picks between the two starting states. The last comparison proves that a
// paused start differs from an off one in nothing but the state.
TEST(SyncStatus, ANewEngineShowsPausedOrOff) {
    EXPECT_EQ(Cell(true).read().to_json().at("state"), "paused");
    EXPECT_EQ(Cell(false).read(), Status::first(false));
    Status paused = Status::first(false);
    paused.state = PairState::Paused;
    EXPECT_EQ(Cell(true).read(), paused);
}

// The outcome follows from two inputs, an error text and a resume flag. The last time moves to the
// settle's own time, 99, only when neither is present; otherwise the earlier value stays, even if
// that is null.
TEST(SyncStatus, EndOfSettleByOutcome) {
    struct Row {
        const char* name;
        std::optional<std::int64_t> last_before;
        std::optional<std::string> error;
        bool resume;
        PairState state;
        std::optional<std::string> message;
        std::optional<std::int64_t> last_after;
    };
    const Row rows[] = {
        {"settled: idle at now", 5, std::nullopt, false, PairState::Idle, std::nullopt, 99},
        {"first settle: idle at now", std::nullopt, std::nullopt, false, PairState::Idle,
         std::nullopt, 99},
        {"resume point left: still syncing, lastMs kept", 5, std::nullopt, true, PairState::Syncing,
         std::nullopt, 5},
        {"resume point before it ever settled", std::nullopt, std::nullopt, true,
         PairState::Syncing, std::nullopt, std::nullopt},
        {"error: its text, lastMs kept", 5, "it broke", false, PairState::Error, "it broke", 5},
        {"error before it ever settled: lastMs null", std::nullopt, "it broke", false,
         PairState::Error, "it broke", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Starting from the full status means the old error text, progress and low-space flag must
        // be actively cleared by the settle to pass.
        Status status = full();
        status.last_ms = row.last_before;
        Issues issues;
        // Inserted in reverse, so the expected order a, b proves the sorting.
        issues["b"] = "second";
        issues["a"] = "first";
        settle_into(status, issues,
                    SettleEnd<FakeHeld>{
                        row.error, row.resume, 7, {FakeHeld{"new", true}}, {conflict("c2")}, 99});

        EXPECT_EQ(status.state, row.state);
        EXPECT_EQ(status.message, row.message);
        EXPECT_EQ(status.last_ms, row.last_after);
        // Every other field comes from the settle, whatever the outcome.
        EXPECT_EQ(status.waiting, 7u);
        EXPECT_EQ(status.issues, (std::vector<Issue>{{"a", "first"}, {"b", "second"}}));
        EXPECT_EQ(status.held, (std::vector<FakeHeld>{{"new", true}}));
        EXPECT_EQ(status.conflicts, std::vector<Conflict>{conflict("c2")});
        EXPECT_EQ(status.fetching, std::nullopt);
        EXPECT_FALSE(status.short_of_room);
    }
}

// The order is by raw bytes: "B" is 0x42, "a" is 0x61, "a/b" follows its own prefix, and "ä"
// starts with 0xC3 in UTF-8. A locale-aware sort would place them differently.
TEST(SyncStatus, IssuesComeByPathBytesAndALaterOneForAPathReplacesIt) {
    Issues issues;
    issues["ä/x"] = "umlaut";
    issues["a"] = "lower";
    issues["B"] = "upper";
    issues["a"] = "lower again";
    issues["a/b"] = "under";
    EXPECT_EQ(issues_of(issues),
              (std::vector<Issue>{
                  {"B", "upper"}, {"a", "lower again"}, {"a/b", "under"}, {"ä/x", "umlaut"}}));
}

TEST(SyncStatus, ShortOfRoomOnlyForTheLowSpaceTextOfTheCurrentLanguage) {
    const auto low_space = [](Lang lang) {
        return std::string(ridez_desktop::i18n::text(lang, "sync.low_space"));
    };
    // If both languages shared one text, the two mixed-language rows below would contradict the
    // matching ones.
    ASSERT_NE(low_space(Lang::English), low_space(Lang::Turkish));
    struct Row {
        const char* name;
        Lang current;
        std::string message;
        bool short_of_room;
    };
    const Row rows[] = {
        {"English text in English", Lang::English, low_space(Lang::English), true},
        {"Turkish text in Turkish", Lang::Turkish, low_space(Lang::Turkish), true},
        {"English text while Turkish", Lang::Turkish, low_space(Lang::English), false},
        {"Turkish text while English", Lang::English, low_space(Lang::Turkish), false},
        {"another problem", Lang::English, "Could not read the folder.", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScopedLanguage language(row.current);
        Cell cell(false);
        // The text under test sits at the second path, so looking at the first issue alone would
        // not find it. The default settle end carries no error, so the flag depends on the issues
        // alone.
        cell.settled(Issues{{"a", "other"}, {"b", row.message}}, SettleEnd<FakeHeld>{});
        EXPECT_EQ(cell.read().short_of_room, row.short_of_room);
        EXPECT_EQ(cell.read().to_json().at("shortOfRoom"), row.short_of_room);
        // Gone again after a settle without it.
        cell.settled(Issues{{"a", "other"}}, SettleEnd<FakeHeld>{});
        EXPECT_FALSE(cell.read().short_of_room);
    }
}

// Each row pairs a call on the cell with the same change made by hand on a plain status. Comparing
// the two afterwards catches both a missing change and an extra one; pausing, for example, must
// leave "old error" in place.
TEST(SyncStatus, EachSetterChangesOnlyItsFields) {
    struct Row {
        const char* name;
        std::function<void(Cell&)> set;
        std::function<void(Status&)> expect;
    };
    const Row rows[] = {
        {"reset", [](Cell& c) { c.reset(); }, [](Status& s) { s = Status::first(false); }},
        {"paused", [](Cell& c) { c.paused(); }, [](Status& s) { s.state = PairState::Paused; }},
        {"syncing", [](Cell& c) { c.syncing(); }, [](Status& s) { s.state = PairState::Syncing; }},
        {"pause", [](Cell& c) { c.pause_or_resume(true); },
         [](Status& s) { s.state = PairState::Paused; }},
        {"resume shows idle", [](Cell& c) { c.pause_or_resume(false); },
         [](Status& s) { s.state = PairState::Idle; }},
        {"the only conflict answered", [](Cell& c) { c.conflicts_answered({}); },
         [](Status& s) { s.conflicts.clear(); }},
        {"deletions decided",
         [](Cell& c) {
             c.deletions_decided({FakeHeld{"b", true}});
         },
         [](Status& s) {
             s.held = {FakeHeld{"b", true}};
         }},
        {"release switched", [](Cell& c) { c.release_switched(); },
         [](Status& s) {
             s.held.clear();
             s.conflicts.clear();
         }},
        {"cloud progress", [](Cell& c) { c.cloud_progress(2, 4); },
         [](Status& s) {
             s.fetching = Fetching{2, 4};
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Cell cell(false);
        fill(cell);
        Status expected = full();
        expected.short_of_room = false;  // "old issue" is not the low-space text
        // A fatal check, because a wrong starting point would make the comparison after the setter
        // meaningless.
        ASSERT_EQ(cell.read(), expected);
        row.set(cell);
        row.expect(expected);
        EXPECT_EQ(cell.read(), expected);
    }
}

namespace {

// A held record whose copy fails on demand, to break the status lock.
struct Fragile {
    // Shared by all instances, so a test that turns it on must turn it off again before further
    // copies are made.
    static inline bool fail = false;
    Fragile() = default;
    Fragile(const Fragile&) {
        if (fail) throw std::runtime_error("copy failed");
    }
    // Moves ignore the flag and do not throw; only copy construction can fail.
    Fragile(Fragile&&) noexcept = default;
    Fragile& operator=(const Fragile&) = default;
    Fragile& operator=(Fragile&&) noexcept = default;
    nlohmann::ordered_json to_json() const { return nlohmann::ordered_json::object(); }
    friend bool operator==(const Fragile&, const Fragile&) = default;
};

}  // namespace

TEST(SyncStatus, ABrokenLockShowsOffAndSettersChangeNothing) {
    StatusCell<Fragile> cell(true);
    // One held record is needed: with an empty list, `read` would have no Fragile to copy and
    // nothing would throw.
    cell.deletions_decided(std::vector<Fragile>(1));
    // Leaves the cell idle with a held batch, so the off status expected later cannot be mistaken
    // for the cell's real content.
    cell.pause_or_resume(false);

    Fragile::fail = true;
    // The exception leaves `read` in the middle of its copy, and from then on the cell counts as
    // broken, even though copies work again once the flag is cleared.
    EXPECT_THROW((void)cell.read(), std::runtime_error);
    Fragile::fail = false;

    const auto off = BasicStatus<Fragile>::first(false);
    EXPECT_EQ(cell.read(), off);
    // These three would change the state, the progress and the held list of a working cell. Here
    // they return quietly and the status stays as it was.
    cell.syncing();
    cell.cloud_progress(1, 2);
    cell.deletions_decided(std::vector<Fragile>(2));
    EXPECT_EQ(cell.read(), off);
}

}  // namespace status_test_unit
