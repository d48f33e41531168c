// The watch loop of one sync pair: it settles the pair at start, then after a
// burst of wake messages or a wait chosen from the pair's state, and keeps a
// recursive folder watcher on the pair's local folder while the pair has
// settings and is not paused. The loop reaches the engine only through
// `Engine`, so it can be tested against a scripted pair.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "fswatch/fswatch.hpp"
#include "lanes/clock.hpp"
#include "syncfolder/watch_wake.hpp"

namespace ridez_desktop::syncfolder {
class SyncFolder;
}

namespace ridez_desktop::syncfolder::watch {

inline constexpr std::uint64_t first_backoff_ms = 5'000;
inline constexpr std::uint64_t backoff_cap_ms = 300'000;
// A burst ends after this long without a new message...
inline constexpr std::uint64_t quiet_ms = 700;
// ...or at the first message once more than this many whole seconds have
// passed since its first message, so a folder that never rests still settles.
inline constexpr std::uint64_t burst_seconds = 4;
inline constexpr std::uint64_t long_wait_ms = 86'400'000;  // "off" and "paused"
inline constexpr std::uint64_t idle_wait_ms = 300'000;     // nothing waiting

// The names that sync never carries; events about nothing else do not wake.
using Ignored = std::function<bool(std::string_view name)>;

using Watcher = std::unique_ptr<fswatch::Watcher>;

// A recursive watcher over `path` whose events wake through `sender`, except
// those whose paths all end in names that `ignored` drops; errors of the
// watcher (lost events, the folder deleted or moved) wake too. Fails with
// the error's text when the watcher cannot be made or cannot watch `path`.
std::expected<Watcher, std::string> watch(const std::filesystem::path& path, WakeSender sender,
                                          Ignored ignored);

// The handler of `watch`: wakes for an error, an event without paths, or an
// event with a path whose last component is missing or not ignored (names
// that are not UTF-8 are read with U+FFFD); drops the rest. Never blocks.
void handle(const std::expected<fswatch::Event, std::string>& event, const WakeSender& sender,
            const Ignored& ignored);

// The settings of the pair as far as the loop reads them.
struct Settings {
    std::filesystem::path local;
    bool paused = false;
};

// What the loop needs of the pair's engine.
struct Engine {
    // Settles the pair (runs its passes) and gives the state of the status
    // it published: "off", "paused", "syncing", "idle" or "error".
    std::function<std::string()> settle;
    // The pair's settings, none when the pair has none.
    std::function<std::optional<Settings>()> pair;
    // How long to wait before the next settle when the pair is neither off,
    // paused nor failed; none for nothing to re-check.
    std::function<std::optional<std::uint64_t>()> recheck_after_ms;
    // Called after a settle that ended "idle", before the wait; none for
    // nothing to do.
    std::function<void()> rest = nullptr;
};

// Builds the folder watcher for a local folder; `watch` with the sync's
// ignored names in production.
using MakeWatcher =
    std::function<std::expected<Watcher, std::string>(const std::filesystem::path&, WakeSender)>;

// The loop; every wait goes through `clock`. It ends when the channel is
// closed or a stop is requested, dropping its watcher. A failed settle only
// lengthens the next wait; a watcher that cannot be made is tried again after
// the next settle.
void run(lanes::Clock& clock, const Engine& engine, const std::function<void()>& announce,
         WakeSender sender, WakeReceiver receiver, const MakeWatcher& make_watcher,
         std::stop_token stop = {});

// A pair's engine as the loop sees it: settle gives the state of the status
// it published and stops early on `stop`; pair gives the local folder and the
// paused flag; recheck_after_ms is the engine's own answer; rest gives the
// heap that the settle freed back to the system.
Engine engine_of(std::shared_ptr<SyncFolder> engine, std::stop_token stop = {});

// `watch` with the names the sync never carries.
MakeWatcher make_watcher();

// The loop of a pair's engine, waiting on its session's clock and watching
// its local folder with `make_watcher`.
void run(std::shared_ptr<SyncFolder> engine, const std::function<void()>& announce,
         WakeSender sender, WakeReceiver receiver, std::stop_token stop = {});

}  // namespace ridez_desktop::syncfolder::watch
