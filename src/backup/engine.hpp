// The backup engine of one signed-in account: the backup store with its
// settings, ledger and journal, the photo library, the cloud-file access, the
// status shown to the page, the items in progress and the wake-up of the run
// loop. Shared by the run loop, the item steps, the folder watcher and the
// commands. Operations are short and synchronous; no lock is held across a
// wait.
//
// Lock order: `change_m` before all others; `going_m`, then `cloud_progress_m`, then `status_m`;
// `gallery_favorites_m` before `ledger_m`; `ledger_m` before `settings_m`
// (the run loop's look at a folder it scanned). The settings, status,
// ledger, ledger file and journal locks are otherwise taken one at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backup/dedupe.hpp"
#include "backup/ledger.hpp"
#include "backup/library.hpp"
#include "backup/mirror.hpp"
#include "backup/store.hpp"
#include "cloud/cloud.hpp"
#include "lanes/clock.hpp"
#include "lanes/lanes.hpp"
#include "lanes/wake.hpp"
#include "lanes/semaphore.hpp"
#include "lanes/ticket_lock.hpp"
#include "lanes/worker.hpp"

namespace ridez_desktop::session {
class RidezSession;
}

namespace ridez_desktop::backup {

using kovra_ridez_core::Id;

// The words of `Status::phase`.
namespace phase {
inline constexpr std::string_view off = "off";
inline constexpr std::string_view paused = "paused";
inline constexpr std::string_view scanning = "scanning";
inline constexpr std::string_view running = "running";
inline constexpr std::string_view done = "done";
inline constexpr std::string_view waiting = "waiting";
inline constexpr std::string_view stopped = "stopped";
inline constexpr std::string_view denied = "denied";
}  // namespace phase

struct Failure {
    std::string key;
    std::string name;
    std::string error;
    friend bool operator==(const Failure&, const Failure&) = default;
};

// What the page shows of the backup; the payload of the event "backup".
struct Status {
    std::string_view phase = phase::off;
    ledger::Counts counts;
    std::optional<std::string> current;
    std::uint64_t going = 0;
    std::optional<std::uint8_t> cloud_percent;
    std::vector<Failure> failures;
    std::optional<std::string> message;
    friend bool operator==(const Status&, const Status&) = default;
};

// Compact JSON with the page's keys, in their order.
std::string to_json(const Status& status);
std::string to_json(const Failure& failure);
std::string to_json(const ledger::Counts& counts);
// The access word as a JSON string.
std::string to_json(library::Access access);

inline constexpr std::size_t shown_failures = 50;
// The ledger's changes are written after this many settled items.
inline constexpr std::uint64_t settled_per_persist = 20;
// The number of changed entries past which the whole ledger is written
// rather than its changes into the journal's file: the square root of what
// a whole record costs against what the changes cost at each write, so
// neither grows with the square of the ledger.
std::size_t whole_ledger_after(std::size_t entries);
// Found items merged into the ledger at one hold of its lock.
inline constexpr std::size_t merged_at_once = 512;
// Entries given their record bytes at one hold of the ledger's lock.
inline constexpr std::size_t encoded_at_once = 2'048;
// Entries looked at under one hold of the ledger lock when the waiting items
// of sources no longer chosen are dropped.
inline constexpr std::size_t kept_at_once = 1'024;
// Items brought down from the cloud at once.
inline constexpr std::size_t fetch_permits = 2;

// The run loop's measures.
inline constexpr std::size_t lanes_width = 6;
inline constexpr std::uint64_t scan_every_ms = 1'800'000;
inline constexpr std::uint64_t least_sleep_ms = 1'000;
inline constexpr std::uint64_t most_sleep_ms = 1'800'000;
inline constexpr std::uint64_t offline_sleep_ms = 60'000;
inline constexpr std::uint64_t stopped_sleep_ms = 1'800'000;

// A fraction of a file come down, as the percentage the status shows: clamped
// to 0..1, times 100, truncated.
std::uint8_t percent_of(double fraction);
// The run loop's sleep after a round with nothing due: until the earliest
// retry, within `least_sleep_ms`..`most_sleep_ms`; the most without one.
std::uint64_t idle_sleep_ms(std::optional<std::uint64_t> next_retry, std::uint64_t now);

// Wakes one waiter; a wake-up given while nobody waits is kept for the next.
using Wake = lanes::Wake;

// How a round of the run loop ended.
struct RoundEnd {
    enum class Kind : std::uint8_t { Again, Idle, Offline, Stopped };
    Kind kind = Kind::Again;
    std::string message;  // Stopped
    friend bool operator==(const RoundEnd&, const RoundEnd&) = default;
};

class Backup {
  public:
    using Shared = std::shared_ptr<Backup>;
    using OnStatus = std::function<void(Status)>;
    // Changes the settings in place.
    using Rule = std::function<void(Settings&)>;

    // `open_with` over this system's cloud-file access.
    static Shared open(std::shared_ptr<session::RidezSession> session,
                       std::shared_ptr<library::Library> library);
    // Never fails: what is missing or unreadable starts empty or default.
    // Removes the staging folder of an earlier run.
    static Shared open_with(std::shared_ptr<session::RidezSession> session,
                            std::shared_ptr<library::Library> library, cloud::Cloud cloud);
    ~Backup();
    Backup(const Backup&) = delete;
    Backup& operator=(const Backup&) = delete;

    // ---- state and status (engine.cpp) ----
    Settings settings();
    std::vector<std::filesystem::path> folders();
    std::uint64_t now_ms();
    // This computer's device id, from the session's connection.
    Id device() const;
    // Writes the whole ledger, then the journal; errors are dropped.
    void persist();
    // The same on the engine's writer, for callers on the window's thread:
    // a ledger of many entries takes a while to write.
    void persist_soon();
    // Returns once the writes asked for so far are done.
    void writes_done();
    // Drops the waiting and failed items of sources no longer chosen, a part
    // at a time under the ledger lock.
    void keep_chosen();
    // Writes the journal's file, which takes along what changed in the
    // ledger since its file was written whole.
    void write_journal();
    // Merges a complete scan of one source into the ledger (`Ledger::sync`)
    // a part at a time, holding the ledger lock for one part only: the
    // status, the commands and the writes wait for no whole folder.
    // `wanted`, asked under the lock before each part, ends the merge when
    // false (a source dropped meanwhile is not merged back); so does a stop.
    // False when either ended it.
    bool merge(std::string_view prefix, const std::vector<ledger::Seen>& seen,
               const std::function<bool()>& wanted = {}, std::stop_token stop = {});
    // After an item step settled an item; every 20th writes the ledger's
    // changes, or persists once they are many.
    void settled_one();
    // Asks the run loop to scan again, and wakes it.
    void rescan();
    // Puts failed items back (all of them without keys), persists soon and
    // wakes the run loop; gives how many.
    std::size_t retry(const std::optional<std::vector<std::string>>& keys);
    void began(const ledger::Entry& entry);
    // None drops every item in progress.
    void ended(const std::optional<std::string>& key);
    void coming_down(const std::string& key, bool still, std::uint8_t percent);
    // False without a library or without access to it (then the phase is
    // "denied"). May wait for the user's answer.
    bool library_ready();
    // Any phase but "running" clears the current item and the cloud percentage.
    void set_phase(std::string_view phase, std::optional<std::string> message);
    Status status();
    // Applies the rule to a copy of the settings and saves it, then takes it
    // in; then has the writer drop waiting items of sources no longer chosen
    // and persist, and asks for a rescan. A failed save, or settings that cannot be written at
    // all, give their text and change nothing.
    std::expected<Settings, std::string> change(const Rule& rule);
    // Called after each change that changed the chosen folders, none for
    // none: the folder watch reads them again at once.
    void on_folders_changed(std::function<void()> call);

    // ---- favorites (favorites.cpp) ----
    // Keeps the ids of the assets marked favorite, in place of the last scan's.
    void note_gallery_favorites(const std::vector<library::Asset>& assets);
    // Hands favorites whose backup is over to the drive's favorites, each at
    // most once; gives how many.
    std::size_t take_gallery_favorites(const Settings& settings);

    // ---- album mirroring (albums.cpp) ----
    // The album ids of the entry. Trashed: its hidden album is in the trash,
    // so the item is held back until a scan; Failed: an album it needs could
    // not be found or made (offline).
    std::expected<std::vector<Id>, mirror::NoAlbum> mirror_ids(const ledger::Entry& entry,
                                                               const Settings& settings,
                                                               std::stop_token stop = {});
    // Finds, adopts or makes the mirror album of one source; the album and
    // a trashed one are remembered until the next scan, failures are not.
    std::expected<Id, mirror::NoAlbum> resolve(const std::string& source, const std::string& name,
                                               bool hidden, std::stop_token stop = {});
    // Adds backed-up items to the mirror albums they miss.
    void reconcile(const Settings& settings, std::stop_token stop = {});

    // ---- the run loop ----
    // Runs until a stop request; every status goes to `on_status`.
    static void run(const Shared& engine, const OnStatus& on_status, std::stop_token stop = {});
    // Up to `lanes_width` item steps at once, until nothing is due or the
    // round must end.
    static RoundEnd round(const Shared& engine, const Settings& settings,
                          const OnStatus& on_status, std::stop_token stop = {});
    // Sleeps `ms` on the session's clock unless woken first.
    void sleep_or_wake(std::uint64_t ms, std::stop_token stop = {});

    // ---- shared with the item steps, the mirror and the run loop ----
    Store store;                                      // read-only after open
    std::shared_ptr<session::RidezSession> session;
    cloud::Cloud cloud;
    std::shared_ptr<library::Library> library;        // none without a library
    // Held through a whole `change`, before any other lock.
    std::mutex change_m;
    std::mutex settings_m;
    Settings kept_settings;                           // under settings_m
    // Handed out in turn: the merge, the writes and the clean-ups take it a
    // part at a time, and the window's status waits for one part at most.
    lanes::FairMutex ledger_m;
    ledger::Ledger ledger;                            // under ledger_m
    std::uint64_t ledger_records = 0;                 // records encoded; under ledger_m
    // The buffer of a record written, sealed, kept for the next; under ledger_m.
    kovra_ridez_core::SecretBytes spare_record;
    // One write of the ledger's file at a time, never an older record after
    // a newer one.
    std::mutex ledger_file_m;
    std::uint64_t ledger_written = 0;                 // under ledger_file_m
    std::mutex journal_m;
    Journal journal;                                  // under journal_m
    JournalWrites journal_writes;                     // every write of the journal's file
    std::mutex status_m;
    // Its counts and failures stay empty; `status` fills them in its copy.
    Status kept_status;                               // under status_m
    mirror::Resolved resolved;
    std::mutex gallery_favorites_m;
    std::set<std::string> gallery_favorites;          // under gallery_favorites_m
    lanes::Semaphore fetch_gate{fetch_permits};
    lanes::Claims claims;
    dedupe::KeptMap library_map;
    std::mutex going_m;
    // (item key, item name) in the order they began.
    std::vector<std::pair<std::string, std::string>> going;  // under going_m
    std::mutex cloud_progress_m;
    std::map<std::string, std::uint8_t> cloud_progress;      // under cloud_progress_m
    Wake wake;
    std::atomic<std::uint64_t> settled{0};
    std::atomic<bool> rescan_asked{true};

  private:
    explicit Backup(cloud::Cloud cloud_files) : cloud(std::move(cloud_files)) {}

    std::mutex folders_changed_m;
    std::function<void()> folders_changed;  // under folders_changed_m
    std::atomic<bool> persist_waiting{false};
    // Last: its pending writes run and it ends before the rest goes.
    lanes::Worker writer;
};

}  // namespace ridez_desktop::backup
