// JSON that may hold a secret (a password, recovery words): every string,
// object and array lives in wiping storage, and the reader builds the tree
// straight from the text, so no copy of a value is handed back to the heap
// unwiped on the way (nlohmann's own reader keeps the raw text of each token
// in a buffer of its own).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "secret.hpp"

namespace ridez_desktop::json {

using SecretString =
    std::basic_string<char, std::char_traits<char>, kovra_ridez_core::WipingAllocator<char>>;

// Keys keep the order in which they were written, as `nlohmann::ordered_json`.
using SecretJson =
    nlohmann::basic_json<nlohmann::ordered_map, std::vector, SecretString, bool, std::int64_t,
                         std::uint64_t, double, kovra_ridez_core::WipingAllocator>;

// One JSON value (white space around it allowed), nested at most 256 deep,
// with no key repeated in any object and only UTF-8 text. Nothing for any
// other text; the text itself is left as it is.
std::optional<SecretJson> parse_secret(std::string_view text);

// The compact text of a value, in wiping storage; text that is not UTF-8
// carries U+FFFD.
SecretString dump_secret(const SecretJson& value);

}  // namespace ridez_desktop::json
