/*
 * Checks the reading of UTC date-time text into milliseconds since 1970, and the day count of
 * calendar dates on its own. One table pairs accepted texts with their exact numbers, the other
 * lists texts that have to give no value, many of them one step away from an accepted one.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "json/date_time.hpp"

namespace json_date_time_test_unit {

using ridez_desktop::json::days_from_civil;
using ridez_desktop::json::iso_ms;

TEST(IsoMs, ReadsTheServersForm) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> ms;
    };
    // Fraction digits count by place: .5 is 500 ms and .05 is 50, so 1970-01-02T00:00:00.5Z is
    // 86'400'000 + 500. Single plus signs and extra leading zeros pass in the number fields. The
    // last entry equals 2^64 - 1.
    const Case cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"2024-03-01T12:30:05.123Z", 1'709'296'205'123},
        {"2024-03-01T12:30:05.123987Z", 1'709'296'205'123},  // cut off, not rounded
        {"2024-03-01T12:30:05.9999Z", 1'709'296'205'999},
        {"2024-03-01T12:30:05Z", 1'709'296'205'000},
        {"2024-03-01T12:30:05.Z", 1'709'296'205'000},  // empty fraction
        {"2024-03-01T12:30:05.05Z", 1'709'296'205'050},
        {"1970-01-02T00:00:00.5Z", 86'400'500},
        {"2023-02-30T00:00:00Z", 1'677'715'200'000},  // counts on into March
        {"2023-03-02T00:00:00Z", 1'677'715'200'000},
        {"2024-02-29T00:00:00Z", 1'709'164'800'000},
        {"2000-02-29T12:00:00.5Z", 951'825'600'500},
        {"+2024-03-01T12:30:05Z", 1'709'296'205'000},
        {"2024-+03-+01T+12:+30:+05Z", 1'709'296'205'000},
        {"02024-003-01T012:30:05Z", 1'709'296'205'000},
        {"2024-03-01T12:30:60Z", 1'709'296'260'000},  // the next minute's first second
        {"2024-12-31T23:59:59.999Z", 1'735'689'599'999},
        // The last instant the result holds in 64 bits.
        {"584556019-04-03T14:25:51.615Z", 18'446'744'073'709'551'615u},
    };
    for (const auto& c : cases) EXPECT_EQ(iso_ms(c.text), c.ms) << c.text;
}

TEST(IsoMs, RefusesEveryOtherForm) {
    // The limits lie close to the accepted table: second 60 is read but 61 is not, one plus sign
    // passes but two do not, and 30 February counts on while day 32 is refused in any month.
    const char* const cases[] = {
        "",
        "Z",
        "2024-03-01T12:30:05",        // no Z
        "2024-03-01T12:30:05z",       // lower-case z
        "2024-03-01t12:30:05Z",       // lower-case t
        "2024-03-01 12:30:05Z",       // a space for T
        "2024-03-01T12:30:05+00:00",  // an offset
        "2024-03-01T12:30:05-0500Z",
        " 2024-03-01T12:30:05Z",
        "2024-03-01T12:30:05Z ",
        "2024-03-01T12:30Z",  // no seconds
        "2024-03T12:30:05Z",  // no day
        "2024-03-01-01T12:30:05Z",
        "2024-13-01T12:30:05Z",
        "2024-00-01T12:30:05Z",
        "2024-03-00T12:30:05Z",
        "2024-03-32T12:30:05Z",
        "2024-03-01T24:00:00Z",
        "2024-03-01T12:60:00Z",
        "2024-03-01T12:30:61Z",
        "2024-03-01T12:30:05.5xZ",
        "2024-03-01T12:30:05.1.2Z",
        "2024-03-01T12:30:-5Z",
        "2024-03-01T12:30:++5Z",
        "+-03-01T12:30:05Z",
        "-2024-03-01T12:30:05Z",
        "1969-12-31T23:59:59Z",  // before 1970
        "0000-01-01T00:00:00Z",
        "584556019-04-03T14:25:51.616Z",  // past 64 bits of milliseconds
        "584556019-04-03T14:25:52Z",
        "9223372036854775807-12-31T23:59:59Z",
        "99999999999999999999999-01-01T00:00:00Z",
    };
    for (const char* c : cases) EXPECT_EQ(iso_ms(c), std::nullopt) << c;
}

TEST(IsoMs, CalendarMatchesKnownDays) {
    EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
    EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
    // 30 years of 365 days and 7 leap days make 10'957 up to 1 January 2000; 31 and 29 more days
    // give 11'017.
    EXPECT_EQ(days_from_civil(2000, 3, 1), 11'017);
    EXPECT_EQ(days_from_civil(1600, 1, 1), -135'140);
    // The day is not held to the month's length: two days past 28 February 2023 is 2 March.
    EXPECT_EQ(days_from_civil(2023, 2, 30), days_from_civil(2023, 3, 2));
}

}  // namespace json_date_time_test_unit
