// Bringing cloud-only files of a pair down for one pass, and comparing a
// local file with a drive file that stand at the same place.
#pragma once

#include <atomic>
#include <cstdint>
#include <variant>

#include "syncfolder/scan.hpp"

namespace ridez_desktop::syncfolder::fetch {

// A pass's bookkeeping of the files it brings down; shared with its upload
// lanes, hence the atomics.
struct Fetched {
    std::atomic<std::uint64_t> done{0};   // bring attempts started in this pass
    std::uint64_t total = 0;              // cloud-only items the pass may bring down
    std::atomic<bool> short_room{false};  // a file did not fit; never cleared in a pass

    bool short_of_room() const { return short_room.load(); }
};

// What a comparison of a local and a drive file found.
struct Equal {
    scan::LocalItem item;  // as last read
    friend bool operator==(const Equal&, const Equal&) = default;
};
struct Differs {
    friend bool operator==(const Differs&, const Differs&) = default;
};
// A placeholder that was not brought down or not hashed.
struct Undecided {
    friend bool operator==(const Undecided&, const Undecided&) = default;
};
using Compared = std::variant<Equal, Differs, Undecided>;

}  // namespace ridez_desktop::syncfolder::fetch
