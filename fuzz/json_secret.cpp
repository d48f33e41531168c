// JSON that may hold a secret, as the page's calls and the set-up's
// environment arrive: any text. What the reader takes, nlohmann's reader
// takes to the same value, and its compact text reads back to it.
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/wiping.hpp"

namespace json = ridez_desktop::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto read = json::parse_secret(text);
    if (!read) return 0;
    const auto plain = nlohmann::ordered_json::parse(text, nullptr, false);
    if (plain.is_discarded() || nlohmann::ordered_json(*read) != plain) std::abort();
    const auto again = json::parse_secret(json::dump_secret(*read));
    if (!again || *again != *read) std::abort();
    return 0;
}
