// Paths of a node's version list and of one version's record on the Ridez
// server.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "b64/b64.hpp"

namespace ridez_desktop::versions {

// "/v1/nodes/{node}/versions".
inline std::string target(const std::array<std::uint8_t, 16>& node) {
    return "/v1/nodes/" + b64::encode(node) + "/versions";
}

// "/v1/nodes/{node}/versions/{version}".
inline std::string record(const std::array<std::uint8_t, 16>& node,
                          const std::array<std::uint8_t, 16>& version) {
    return target(node) + "/" + b64::encode(version);
}

}  // namespace ridez_desktop::versions
