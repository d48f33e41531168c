// The date-time texts of the Ridez server's records, in milliseconds since
// the epoch. One reader for every record that carries such a text (the family
// records, a share's closing time), so that no two areas disagree on a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ridez_desktop::json {

// "YYYY-MM-DDThh:mm:ss[.fraction]Z" in UTC. Each number may carry one leading
// "+"; a day past the month's end counts on into the next month and a second
// of 60 into the next minute; fraction digits past the third are cut off.
// None for any other form (an offset, a lower-case "t" or "z", white space),
// for a time before 1970 and for a time whose milliseconds pass 64 bits.
std::optional<std::uint64_t> iso_ms(std::string_view text);

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar (month
// 1 to 12, day 1 to 31; a day past the month's end counts on). Exact for
// years within plus or minus a billion.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

}  // namespace ridez_desktop::json
