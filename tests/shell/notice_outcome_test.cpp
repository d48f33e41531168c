// Where a received notice goes, one row per case of the switch, the window
// and the share the page shows.
#include "shell/notices/outcome.hpp"

#include <gtest/gtest.h>

namespace notice_outcome_test_unit {

namespace {

namespace notices = kovra_ridez::shell::notices;
using notices::Outcome;
using Window = kovra_ridez::shell::AppHandle::WindowState;
using kovra_ridez_core::Id;

// Repeats one byte through the whole id, so id(1) and id(2) are unequal and two id(1) calls
// compare equal.
Id id(std::uint8_t b) {
    Id out{};
    out.fill(b);
    return out;
}

}  // namespace

TEST(NoticeOutcome, ByTheSwitchTheWindowAndTheShareShown) {
    // The flags are focused, visible and minimized, in that order; the three window rows below
    // each flip one of them.
    const Window front{true, true, false};
    struct Row {
        const char* name;
        bool on;
        std::optional<Window> window;
        // `viewing` is the share on the page, `share` the one the notice names; either may be
        // absent.
        std::optional<Id> viewing, share;
        Outcome want;
    };
    // Rows pair up to show which input decides. The first has the same window and shares as "in
    // front, showing no share", yet gives Record instead of Page because the switch is off.
    // "minimized" has matching shares and still gives Desktop, so the window counts before the
    // share.
    const Row rows[] = {
        {"off, even with the window in front", false, front, std::nullopt, id(1), Outcome::Record},
        {"off, no window", false, std::nullopt, std::nullopt, std::nullopt, Outcome::Record},
        {"no window", true, std::nullopt, id(1), id(1), Outcome::Desktop},
        {"not focused", true, Window{false, true, false}, std::nullopt, id(1), Outcome::Desktop},
        {"hidden", true, Window{true, false, false}, std::nullopt, id(1), Outcome::Desktop},
        {"minimized", true, Window{true, true, true}, id(1), id(1), Outcome::Desktop},
        {"in front, showing its share", true, front, id(1), id(1), Outcome::Record},
        {"in front, showing another share", true, front, id(2), id(1), Outcome::Page},
        {"in front, showing no share", true, front, std::nullopt, id(1), Outcome::Page},
        {"in front, a notice of no share", true, front, id(1), std::nullopt, Outcome::Page},
    };
    for (const auto& row : rows) {
        // EXPECT_EQ lets the loop go on after a mismatch, so the trace tells which row failed.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(notices::choose(row.on, row.window, row.viewing, row.share), row.want);
    }
}

}  // namespace notice_outcome_test_unit
