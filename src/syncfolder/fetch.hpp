// Bringing cloud-only files of a pair down for one pass, and comparing a
// local file with a drive file that stand at the same place.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

#include "cloud/cloud.hpp"
#include "syncfolder/scan.hpp"

namespace ridez_desktop::syncfolder {
class SyncFolder;
}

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

// What bringing one placeholder down gave.
struct Here {
    cloud::Brought brought;  // must go back to the cloud after use
    scan::LocalItem item;    // as read once its bytes were here
};
// Nothing done and nothing to report: the pass is short of room already,
// the file could not be read once down, or a stop came.
struct Quiet {};
// Not brought down; the user's text for the item's path.
struct Issue {
    std::string text;
};
using Bring = std::variant<Here, Quiet, Issue>;

// Brings the cloud-only `item` of the pair down: counts the attempt in
// `fetched` and in the pair's status, holds one of the pair's cloud slots
// and a promise of disk room (1 GiB kept free) for the whole attempt, and
// waits for the provider at most its limit plus 30 s. The first file of a
// pass that cannot fit sets `fetched`'s short-of-room flag and is the issue
// "sync.low_space"; later ones are quiet. Writes no issue itself.
Bring bring_here(SyncFolder& folder, Fetched& fetched, const scan::LocalItem& item,
                 std::stop_token stop = {});

// Hands a brought file back (waiting at most 60 s, the outcome unreported)
// and reads it again. When the hand-back only changed its time or inode,
// the record at its path takes them, so the next pass sees no local change.
// None when it cannot be read again.
std::optional<scan::LocalItem> give_back(SyncFolder& folder, cloud::Brought brought,
                                         const scan::LocalItem& item);

}  // namespace ridez_desktop::syncfolder::fetch
