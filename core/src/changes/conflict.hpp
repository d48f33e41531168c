// Names of conflict copies, such as "report (conflict, 2024-05-01).txt".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "error.hpp"

namespace kovra_ridez_core::changes::conflict {

inline constexpr std::size_t max_part_bytes = 48;

// One part of a conflict suffix: control characters and slashes become spaces,
// cut to whole characters within 48 bytes, white space trimmed.
std::string clean(std::string_view part);

// `name` with " (first, second, third)" before its extension; empty parts are
// left out. Format for an unsafe name, an empty first part or an unsafe result.
Result<std::string> conflict_name(std::string_view name, std::string_view first,
                                  std::string_view second, std::string_view third);

}  // namespace kovra_ridez_core::changes::conflict
