// One folder as it will be once the held changes are through: renamed items
// under their new names, moved items in their new folder, trashed items gone,
// folders made without a connection already there. The folder views and the
// name checks of new changes read the tree through it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "feed/nodes.hpp"
#include "index/index.hpp"

namespace ridez_desktop::changes {

struct Shown {
    // None for a folder that exists only as a held change.
    std::optional<kovra_ridez_core::feed::LocalNode> node;
    std::string name;
    Id id{};
    // For an item without a node, when its change was held; 0 otherwise.
    std::int64_t created_ms = 0;
    bool pending = false;  // a held change concerns the item

    friend bool operator==(const Shown&, const Shown&) = default;
};

// The items of `folder` that are not in the trash, with the held changes laid
// over them in queue order; unsorted. The caller holds the index lock.
std::vector<Shown> overlay(const index::Index& index, const Id& folder);

}  // namespace ridez_desktop::changes
