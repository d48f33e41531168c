// The order of the page's listings, for checks against another lower-casing.
#include "harness/ops.hpp"
#include "view/view.hpp"

namespace harness {

// {"names": [...]} → the names as a listing of files orders them; equal keys
// keep the order given.
HARNESS_OP("sort_names", [](const json& a) -> std::expected<json, Error> {
    std::vector<ridez_desktop::view::Entry> rows;
    for (const auto& name : a.at("names")) {
        ridez_desktop::view::Entry row;
        row.name = name.get<std::string>();
        rows.push_back(std::move(row));
    }
    ridez_desktop::view::sort(rows);
    json names = json::array();
    for (const auto& row : rows) names.push_back(row.name);
    return json{{"names", names}};
});

}  // namespace harness
