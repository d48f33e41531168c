// The answer of "share_versions": a shared file's name and its versions,
// each checked against the share's membership.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "versions/history.hpp"

namespace kovra_ridez::shell::sharing {

struct SharedVersions {
    std::string name;
    std::vector<ridez_desktop::versions::VersionView> versions;

    nlohmann::ordered_json to_json() const;
};

}  // namespace kovra_ridez::shell::sharing
