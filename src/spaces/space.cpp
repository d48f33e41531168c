/*
 * Holds the words, errors and report format the space operations share: roles become the page's
 * words, the page's words become a kind, and a transfer's outcome becomes JSON.
 */
#include "spaces/space.hpp"

#include <nlohmann/json.hpp>

namespace ridez_desktop::family::space {

std::string_view word(SpaceRole role) {
    switch (role) {
        case SpaceRole::Owner:
            return "owner";
        case SpaceRole::Member:
            return "member";
        case SpaceRole::Leaving:
            return "leaving";
        case SpaceRole::Old:
            return "old";
    }
    // Reached only by a value outside the enum, for example one made by a cast, since the switch
    // covers all four roles.
    return "old";
}

FamilyResult<std::pair<SpaceKind, bool>> which(std::string_view word) {
    if (word == "album") return std::pair{SpaceKind::Album, false};
    if (word == "folder") return std::pair{SpaceKind::Folder, false};
    if (word == "old-album") return std::pair{SpaceKind::Album, true};
    if (word == "old-folder") return std::pair{SpaceKind::Folder, true};
    return std::unexpected(FamilyError::NoFamily{});
}

FamilyError not_found() { return api::ApiError::http(404, std::string("not_found")); }

FamilyError read_only() { return api::ApiError::http(403, std::string("leaving")); }

FamilyError changed(FamilyError error) { return error; }

nlohmann::ordered_json TransferReport::to_json() const {
    // Made an array up front, so that a report with nothing dropped gives [] and not null.
    nlohmann::ordered_json pairs = nlohmann::ordered_json::array();
    for (const auto& [name, reason] : dropped) pairs.push_back({name, reason});
    return {{"done", done}, {"dropped", std::move(pairs)}};
}

}  // namespace ridez_desktop::family::space
