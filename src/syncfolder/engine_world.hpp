// The records a sync pair's engine and its sync pass share besides the store:
// the error of the sync modules, the engine's tuning values, what the pass
// remembers of unsettled files between passes, and the world of types
// through which the engine fills the pass seam.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "api/reply.hpp"
#include "bytes.hpp"
#include "cloud/cloud.hpp"
#include "syncfolder/pass.hpp"
#include "syncfolder/plan.hpp"
#include "syncfolder/remote.hpp"
#include "syncfolder/scan.hpp"
#include "syncfolder/store.hpp"

namespace ridez_desktop::syncfolder {

class SyncFolder;

// The error of the sync modules: the local folder is missing, the drive
// folder is missing, a Ridez API error, or a ready message text.
struct SyncError {
    struct LocalMissing {
        friend bool operator==(const LocalMissing&, const LocalMissing&) = default;
    };
    struct RidezMissing {
        friend bool operator==(const RidezMissing&, const RidezMissing&) = default;
    };
    using Kind = std::variant<LocalMissing, RidezMissing, api::ApiError, std::string>;

    Kind kind;

    static SyncError local_missing() { return {LocalMissing{}}; }
    static SyncError ridez_missing() { return {RidezMissing{}}; }
    static SyncError api(api::ApiError error) { return {std::move(error)}; }
    static SyncError message(std::string text) { return {std::move(text)}; }

    friend bool operator==(const SyncError&, const SyncError&) = default;
};

// The user's text: "sync.local_missing", "sync.ridez_missing", the API
// error's text, or the message itself.
std::string explain(const SyncError& error);

// The error of a lock that cannot be taken: the text of "common.lock".
SyncError poisoned();

// What the pass remembers of a file that has not settled yet, across passes.
struct Seen {
    std::uint64_t size = 0;
    std::int64_t mtime_ms = 0;
    std::uint64_t first_ms = 0;  // when it was first seen with this size and time

    friend bool operator==(const Seen&, const Seen&) = default;
};

// The types with which the engine fills the pass seam.
struct World {
    using Engine = SyncFolder;
    using Pair = syncfolder::Pair;
    using Scan = scan::Scan;
    using Item = scan::LocalItem;
    using Records = syncfolder::Records;
    using Snapshot = remote::Remote;
    using Changes = plan::Changes;
    using Entry = Seen;
    using Error = SyncError;
};

using SyncPasses = Passes<World>;
using SyncRun = Run<Seen>;

// Tuning values of the account's engines, copied into each.
struct Options {
    // Time to bring a cloud-only file down, plus 1 s a MiB.
    std::chrono::milliseconds cloud_base{120'000};
    cloud::Cloud cloud = cloud::Cloud::make_default();
    std::uint64_t recheck_ms = 3000;  // the watcher's wait while items wait
    std::uint64_t quiet_ms = 3000;    // how long a file stays unchanged before it is sent
    std::uint64_t max_passes = 12;    // per settle; 0 counts as 1
    std::uint64_t guard_max = 100;
    std::uint64_t guard_percent = 10;
    std::uint64_t guard_floor = 20;
    bool packages = true;  // bundle folders are handled as packages
    // The sync pass and its helpers; without them a settle scans and reads
    // the drive but runs no pass.
    std::shared_ptr<SyncPasses> passes;

    // With the production sync pass.
    static Options defaults();
};

}  // namespace ridez_desktop::syncfolder
