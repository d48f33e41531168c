// Where a deleted drive item of a sync pair is now, for the user's answer to
// a held batch of local deletions: still in the trash (with the highest
// trashed node on its way up to the pair's drive folder, the one to bring
// back), present again, or gone.
#pragma once

#include <cstddef>
#include <variant>

#include "bytes.hpp"

namespace ridez_desktop::index {
class Index;
}

namespace ridez_desktop::syncfolder {

// Steps up from an item before it counts as gone.
inline constexpr std::size_t place_steps = 300;

struct Place {
    struct Trashed {
        kovra_ridez_core::Id top{};  // the highest trashed node on the way up
        friend bool operator==(const Trashed&, const Trashed&) = default;
    };
    struct Present {
        friend bool operator==(const Present&, const Present&) = default;
    };
    struct Gone {
        friend bool operator==(const Gone&, const Gone&) = default;
    };
    std::variant<Trashed, Present, Gone> where;

    friend bool operator==(const Place&, const Place&) = default;
};

// Where `node` is relative to the drive folder `folder`: gone when it is not
// in the index, cannot be read, is not under the folder or lies 300 or more
// steps below it. The caller holds the index lock.
Place place_in(const index::Index& index, const kovra_ridez_core::Id& folder,
               const kovra_ridez_core::Id& node);

}  // namespace ridez_desktop::syncfolder
