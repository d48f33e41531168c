// Names of conflict copies, such as "report (conflict, 2024-05-01).txt", and
// whether a new version may replace a file's current one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "bytes.hpp"
#include "error.hpp"
#include "feed/nodes.hpp"
#include "meta.hpp"

namespace kovra_ridez_core::changes::conflict {

inline constexpr std::size_t max_part_bytes = 48;

// One part of a conflict suffix: control characters and slashes become spaces,
// cut to whole characters within 48 bytes, white space trimmed.
std::string clean(std::string_view part);

// `name` with " (first, second, third)" before its extension; empty parts are
// left out. Format for an unsafe name, an empty first part or an unsafe result.
Result<std::string> conflict_name(std::string_view name, std::string_view first,
                                  std::string_view second, std::string_view third);

// The new version may replace the current one: send `if_change` as the change
// guard and seal `metadata` as the version's metadata.
struct Proceed {
    std::uint64_t if_change = 0;
    meta::Metadata metadata;

    bool operator==(const Proceed&) const = default;
};

// The file changed since the version the new one was made from.
struct Conflict {
    Id parent{};

    bool operator==(const Conflict&) const = default;
};

using VersionCheck = std::variant<Proceed, Conflict>;

// Compares the file's current version with `base_version`. On `Proceed` the
// new metadata keeps the node's own fields and its present name. Format for a
// folder or a node without parent.
Result<VersionCheck> version_conflict(const Id& base_version, const meta::Metadata& metadata,
                                      const feed::LocalNode& node);

}  // namespace kovra_ridez_core::changes::conflict
