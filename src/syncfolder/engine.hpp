// The engine of one sync pair: a local folder kept in two-way sync with a
// drive folder. It owns what lives between passes (the store, the
// mass-deletion guard, the status, the run state, the drive folders to leave
// out, the change callback) and settles the pair in passes around the sync
// pass, publishing the outcome as the pair's status.
//
// Shared by the pair list, the watcher, the folder commands and the pass.
// The run lock is held for a whole settle and by every command that changes
// the pair, so a command never overlaps a pass; the store, guard, status,
// skip list and callback sit behind their own locks, each held for one short
// step and never across a request.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "bytes.hpp"
#include "lanes/clock.hpp"
#include "lanes/guarded.hpp"
#include "lanes/semaphore.hpp"
#include "syncfolder/answers.hpp"
#include "syncfolder/engine_world.hpp"
#include "syncfolder/guard.hpp"
#include "syncfolder/settings.hpp"
#include "syncfolder/status.hpp"
#include "syncfolder/store.hpp"
#include "syncfolder/trash.hpp"

namespace ridez_desktop::session {
class RidezSession;
}

namespace ridez_desktop::lanes {
class Worker;
}

namespace ridez_desktop::syncfolder {

using Status = BasicStatus<guard::Held>;

// The run lock: a lock held across a whole settle, whose waiters may give up
// at a deadline of a clock.
class RunLock {
  public:
    void lock();
    void unlock();
    // False when the clock reached `deadline_ms` or a stop came first.
    bool lock_until(lanes::Clock& clock, std::uint64_t deadline_ms, std::stop_token stop = {});

  private:
    std::mutex mutex_;
    std::condition_variable_any cv_;
    bool held_ = false;
};

class SyncFolder : public std::enable_shared_from_this<SyncFolder> {
    struct Made {};

  public:
    using Callback = std::shared_ptr<const std::function<void()>>;

    // The engine of the pair `id` over its store. Its first status is
    // "paused" when the stored settings say so, else "off".
    static std::shared_ptr<SyncFolder> for_pair(std::string id,
                                                std::shared_ptr<session::RidezSession> session,
                                                std::unique_ptr<SyncStore> store,
                                                std::shared_ptr<trash::Trash> trash,
                                                Options options);

    SyncFolder(Made, std::string id, std::shared_ptr<session::RidezSession> session,
               std::unique_ptr<SyncStore> store, std::shared_ptr<trash::Trash> trash,
               Options options, bool paused);
    ~SyncFolder();
    SyncFolder(const SyncFolder&) = delete;
    SyncFolder& operator=(const SyncFolder&) = delete;

    const std::string& id() const { return id_; }
    session::RidezSession& session() const { return *session_; }
    const std::shared_ptr<trash::Trash>& trash() const { return trash_; }
    const Options& options() const { return options_; }
    // A pass takes one while it brings one cloud-only file down.
    lanes::Semaphore& cloud_slots() { return cloud_slots_; }

    // A copy of the settings; none without settings or when the store lock
    // cannot be taken.
    std::optional<Pair> pair();
    // A copy; the empty "off" status when its lock cannot be taken.
    Status status() const { return status_.read(); }
    // The store holds a record of the node; false when its lock cannot be taken.
    bool syncs(const Id& node);
    // The account's scratch folder "packing" joined with the pair id.
    std::filesystem::path packing_dir() const;

    // Replaces the change callback.
    void on_progress(Callback callback);
    // Calls the callback, outside every lock of the engine.
    void notify();
    // Replaces the drive folders that passes leave out.
    void set_skip(std::vector<Id> skip);
    // Counts the changes this pair made to the drive's tree (uploads, made
    // folders, moves, renames, trashing), so its owner can tell the drive's
    // views to read again.
    void changed_drive() { drive_changes_.fetch_add(1, std::memory_order_relaxed); }
    std::uint64_t drive_changes() const { return drive_changes_.load(std::memory_order_relaxed); }

    // The closure's result on the store; the text of "common.lock" when the
    // store lock cannot be taken (the closure then does not run). Never
    // saves by itself.
    template <class F>
    auto with_store(F&& f) -> std::expected<std::invoke_result_t<F, SyncStore&>, SyncError> {
        using R = std::invoke_result_t<F, SyncStore&>;
        auto held = store_.lock();
        if (!held) return std::unexpected(poisoned());
        if constexpr (std::is_void_v<R>) {
            f(***held);
            return {};
        } else {
            return f(***held);
        }
    }

    // The closure's result on the guard; the text of "common.lock" when the
    // guard lock cannot be taken.
    template <class F>
    auto with_guard(F&& f) -> std::expected<std::invoke_result_t<F, guard::Guard&>, SyncError> {
        using R = std::invoke_result_t<F, guard::Guard&>;
        auto held = guard_.lock();
        if (!held) return std::unexpected(poisoned());
        if constexpr (std::is_void_v<R>) {
            f(**held);
            return {};
        } else {
            return f(**held);
        }
    }

    // Runs passes until the pair is settled, a pass fails, the pass limit
    // is reached or a resume point is left; gives the status it published.
    Status settle(std::stop_token stop = {});
    // Waits until no settle and no command holds the run lock.
    void idle();
    // Gives the memory the last settle freed back to the system, on the
    // thread that settled and on the scan's own.
    void rest();
    // The same, giving up when the session's clock reaches `deadline_ms`;
    // true when it became idle in time.
    bool idle(std::uint64_t deadline_ms);
    // The watcher's next wait: 500 ms while a resume point is left, the
    // recheck time (at least 500 ms) while items wait, else none.
    std::optional<std::uint64_t> recheck_after_ms();

    // Cancels one unfinished upload at the server (when it has an id there)
    // and closes its journal entry. The entry stays when the server answers
    // other than 2xx, 404 or 409; a request that gets no answer is the error.
    // A 409 says the upload is no longer open: one that completed made a
    // node, which the pair takes as the file's (`contents::adopt_completed`)
    // before the entry goes. True when it did.
    std::expected<bool, SyncError> cancel_upload(const OpenUpload& entry,
                                                 std::stop_token stop = {});
    // Replaces the settings. A new local folder, drive folder or release
    // setting cancels the unfinished uploads and empties the guard first;
    // none detaches the engine: its store is wiped and its status is "off".
    std::expected<void, SyncError> set_pair(std::optional<Pair> pair, std::stop_token stop = {});

    // ---- the user's answers between passes ----------------------------------------
    // Pauses or resumes the pair: "paused", or "idle" until the next settle.
    std::expected<void, SyncError> set_paused(bool paused);
    // Whether the pass asks the user about conflicts.
    std::expected<void, SyncError> set_ask(bool ask);
    // Turns the release of local copies on (only for the default folder of
    // `places`, without a cloud provider) or off; empties the run state, the
    // guard and the status's held batches and conflicts.
    std::expected<void, SyncError> set_release_local(bool enabled, const settings::Places& places,
                                                     std::stop_token stop = {});
    // Records an answer to one waiting conflict, or to all when `conflict`
    // is none; "sync.conflict_changed" for an id that does not wait.
    std::expected<void, SyncError> resolve(const std::optional<std::string>& conflict,
                                           Answer answer);
    // Answers a held batch; "sync.held_changed" when it is no longer held.
    // A restore that meets a failure of the connection or the server ends
    // the call with it and leaves the batch held.
    std::expected<void, SyncError> decide(guard::Side side, std::string_view batch,
                                          guard::Answer choice, std::stop_token stop = {});
    // Takes the given deleted drive items (or their highest trashed folder,
    // once per folder) out of the drive trash; gives the ids not brought back.
    std::expected<std::vector<Id>, SyncError> restore_in_ridez(const std::vector<Id>& ids,
                                                               std::stop_token stop = {});

    static std::string explain(const SyncError& error) { return syncfolder::explain(error); }
    static SyncError poisoned() { return syncfolder::poisoned(); }

    // For the pass: the fetching progress of cloud-only files.
    void cloud_progress(std::uint64_t done, std::uint64_t total) {
        status_.cloud_progress(done, total);
    }

  private:
    // What a pass reads of the drive while its scan runs.
    struct DriveSide {
        std::expected<bool, SyncError> synced = false;
        std::expected<Records, SyncError> records;
        std::vector<Id> skip;                   // folders the pair leaves out
        std::optional<remote::Remote> snapshot;  // none when it needs the scan
    };

    // One pass under the run lock.
    Outcome<World> pass(Issues& issues, std::stop_token stop);
    DriveSide read_drive(const Pair& pair, bool case_insensitive, std::stop_token stop);
    // The drive snapshot of the pair's folders under the index lock; none
    // when the lock is broken. `package_at` only when packages are carried.
    std::optional<std::optional<remote::Remote>> snapshot_of(
        const Pair& pair, const Records& records, bool case_insensitive,
        const SyncPasses::PackageAt& package_at, std::span<const Id> skip,
        const std::set<std::string>* parents);
    // Deletes leftovers of a stopped program: partial downloads whose
    // download has ended, and the packing folder.
    void clean_up_after_stop(const Pair& pair, const std::vector<std::filesystem::path>& parts);
    // `set_paused` and `set_ask`: one setting, stored and saved.
    std::expected<void, SyncError> change_pair(const std::function<void(Pair&)>& change);
    // Cancels every upload of the journal, ignoring the results.
    void cancel_uploads(std::stop_token stop);
    std::vector<guard::Held> held();
    guard::Guard new_guard() const;

    std::shared_ptr<session::RidezSession> session_;
    std::string id_;
    lanes::Guarded<std::unique_ptr<SyncStore>> store_;
    std::shared_ptr<trash::Trash> trash_;
    Options options_;
    RunLock run_lock_;
    SyncRun run_;  // only under run_lock_
    lanes::Guarded<guard::Guard> guard_;
    StatusCell<guard::Held> status_;
    lanes::Guarded<std::vector<Id>> skip_;
    lanes::Guarded<Callback> on_change_;
    lanes::Semaphore cloud_slots_{2};
    std::atomic<std::uint64_t> drive_changes_{0};
    // The scan's two threads; last: their jobs use the members above, and
    // the worker's jobs the helper.
    std::unique_ptr<lanes::Worker> scan_helper_;
    std::unique_ptr<lanes::Worker> scan_worker_;
};

}  // namespace ridez_desktop::syncfolder
