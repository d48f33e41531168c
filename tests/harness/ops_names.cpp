// Name fitting and numbering, for checks against other implementations.
#include <string>
#include <vector>

#include "changes/names.hpp"
#include "harness/ops.hpp"

namespace harness {

using namespace kovra_ridez_core;

// Runs the library's name fitting and sibling numbering on JSON text. A name that cannot be fitted
// is an answer, given as null, while a failed numbering comes back as an Error.
HARNESS_OP("fit_name", [](const json& a) -> std::expected<json, Error> {
    auto name =
        changes::names::fit_name(a.at("text").get<std::string>(), a.at("folder").get<bool>());
    return json{{"name", name ? json(*name) : json(nullptr)}};
});

HARNESS_OP("numbered_name", [](const json& a) -> std::expected<json, Error> {
    // Copied into a vector of strings first; an entry that is not text throws here, before any
    // numbering.
    auto siblings = a.at("siblings").get<std::vector<std::string>>();
    auto name = changes::names::numbered_name(a.at("name").get<std::string>(), siblings,
                                              a.at("folder").get<bool>());
    if (!name) return std::unexpected(name.error());
    return json{{"name", *name}};
});

}  // namespace harness
