// The program's one piece of managed state, made by set-up and never replaced:
// the environment, the kept background tasks of the signed-in account and the
// media files that the page may fetch. The areas that need more of it add
// their fields here.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <stop_token>
#include <string_view>
#include <thread>
#include <vector>

#include "bytes.hpp"
#include "photos/media.hpp"
#include "secret.hpp"
#include "lanes/clock.hpp"
#include "setup/env.hpp"
#include "shell/phase.hpp"

namespace ridez_desktop::queue {
class UploadQueue;
}

namespace ridez_desktop::pairing {
class Incoming;
}

namespace ridez_desktop::session {
class RidezSession;
}

namespace ridez_desktop::share {
class MemberTree;
}

namespace ridez_desktop::icloud {
class Mover;
}

namespace ridez_desktop::backup {
class Backup;
}

namespace kovra_ridez::shell {

class Desktop;
namespace folder {
struct Slot;
}
namespace icloud {
struct KeptScan;
}

// The files registered for media tokens and the photos whose thumbnails have
// tokens, which the media scheme alone serves, the opened previews and the
// family album's tree that the last library load found; `clear` empties them
// in turn.
class PhotoState {
  public:
    // Registers `path` under `token`, replacing an earlier entry.
    void add_media(std::string token, std::filesystem::path path);
    // Nothing for a token never issued or issued before the last `clear`.
    std::optional<std::filesystem::path> media_path(std::string_view token) const;

    // A photo as the page names it: its node id and whether it lies in the
    // family album.
    struct ThumbItem {
        std::string id;
        bool family = false;
        friend auto operator<=>(const ThumbItem&, const ThumbItem&) = default;
    };
    // The photo's thumbnail token ("t-" and 64 hexadecimal digits of fresh
    // randomness), made on its first ask and the same until `clear`: one
    // address per photo, which the web view may drop and fetch again.
    std::string thumb_token(const ThumbItem& item);
    // Nothing for a token never issued or issued before the last `clear`.
    std::optional<ThumbItem> thumb_item(std::string_view token) const;
    // The counter value of the next token: 0 first.
    std::uint64_t next_media() { return counter_.fetch_add(1, std::memory_order_relaxed); }
    // None before a library load found the album in a shared tree.
    std::shared_ptr<ridez_desktop::share::MemberTree> family_tree() const;
    void set_family_tree(std::shared_ptr<ridez_desktop::share::MemberTree> tree);
    void clear();

    ridez_desktop::photos::media::Previews previews;

  private:
    mutable std::mutex m_;
    std::map<std::string, std::filesystem::path, std::less<>> media_;
    std::map<ThumbItem, std::string> thumb_tokens_;
    std::map<std::string, ThumbItem, std::less<>> thumbs_;
    mutable std::mutex family_m_;
    std::shared_ptr<ridez_desktop::share::MemberTree> family_;
    std::atomic<std::uint64_t> counter_{0};
};

struct Shell {
    explicit Shell(std::shared_ptr<const ridez_desktop::setup::Env> env);
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    const std::shared_ptr<const ridez_desktop::setup::Env> env;
    PhotoState photos;
    // Files dropped on the window, under their drop token until an upload
    // command takes them; tokens are never reused within a process.
    std::atomic<std::uint64_t> next_drop{1};
    void put_dropped(std::uint64_t token, std::vector<std::filesystem::path> paths);
    // The token's paths, taken out of the table; empty for a token not in it.
    std::vector<std::filesystem::path> take_dropped(std::uint64_t token);

    // The phase lock: held across server calls by the commands that decide
    // the stage, never by `stop_background`.
    std::mutex phase_m;
    Phase phase;
    // The forgetting of a removed account, under the phase lock: whatever
    // comes after the removed stage waits for it, so it cannot delete what
    // was made since.
    std::shared_future<void> forgetting;
    // The session that forgetting removes; compared only while it runs.
    const ridez_desktop::session::RidezSession* forgetting_for = nullptr;
    // Replaces the phase and drops a pending approval, which belongs to the
    // phase it was checked in. The caller holds the phase lock.
    void change_phase(Phase next);

    // The new device's request checked on this computer and waiting for its
    // confirmation. Taken after the phase lock when both are held; never held
    // across a request.
    std::mutex approval_m;
    std::shared_ptr<ridez_desktop::pairing::Incoming> approval;
    void drop_approval();

    // A sign-up the account server made but this computer could not keep
    // (the keychain refused it): the same name and password go on from its
    // sign-in instead of asking the server for the taken name again.
    struct UnfinishedSignUp {
        std::string username;  // in normal form
        kovra_ridez_core::SecretBytes password;
        ridez_desktop::accounts::AppSession session;
    };
    std::mutex signup_m;
    std::optional<UnfinishedSignUp> unfinished_signup;

    // The stored sign-in has been tried in this process.
    std::atomic<bool> restored{false};
    // One runner each: the upload sender, a replay of held changes, a delayed
    // replay waiting.
    std::atomic<bool> sending{false};
    std::atomic<bool> replaying{false};
    std::atomic<bool> waiting{false};

    // The account's upload queue, opened on first use after the stage
    // became ready; `stop_background` lets go of it.
    std::mutex upload_queue_m;
    std::shared_ptr<ridez_desktop::queue::UploadQueue> upload_queue;

    // Files that the download and open jobs placed on disk: "reveal" shows
    // only these. Nothing takes a path out again.
    std::mutex placed_m;
    std::set<std::filesystem::path> placed;
    // The share whose contents the page shows now: a notice about it is
    // not raised while the window is in front. Signing out leaves it.
    std::mutex viewing_m;
    std::optional<kovra_ridez_core::Id> viewing;
    // How files are opened and shown and where downloads go; null for the
    // desktop's own. Tests set theirs before the first command.
    std::shared_ptr<Desktop> desktop;

    // The sync pairs with their watch loops (`shell/folder/registry.hpp`);
    // `stop_background` empties it.
    const std::shared_ptr<folder::Slot> folders;

    // The signed-in account's backup engine (`shell/backup.hpp`): set at
    // ready, taken out and saved by `stop_background`.
    std::mutex backup_m;
    std::shared_ptr<ridez_desktop::backup::Backup> backup;

    // The live loop's first catch-up of the change feed since ready: ready
    // once it ended, however it went. The move waits for it.
    std::mutex caught_up_m;
    std::shared_future<void> caught_up;

    // The signed-in account's move (`shell/icloud.hpp`): set at ready,
    // taken out and saved by `stop_background`.
    std::mutex mover_m;
    std::shared_ptr<ridez_desktop::icloud::Mover> mover;
    // The last completed move scan and the stop flag of the running one.
    // Both outlive a sign-out: only a new scan replaces them.
    std::mutex icloud_scan_m;
    std::shared_ptr<const icloud::KeptScan> icloud_scan;
    std::mutex scan_cancel_m;
    std::shared_ptr<std::atomic<bool>> scan_cancel = std::make_shared<std::atomic<bool>>(false);

    // A background task of the signed-in account, run on a thread of its own.
    using Task = std::move_only_function<void(std::stop_token)>;
    // An engine's task writes files that the next ready step opens again:
    // the backup's ledger and journal, the move's plan, the upload queue's
    // journal.
    enum class Kind : std::uint8_t { task, engine };
    // Starts `task` and keeps it so that `stop_background` can stop it; once
    // it ended, it is let go at the next `keep` or `kept`.
    void keep(Task task, Kind kind = Kind::task);
    // The same for a task that another kept task (`owner`) starts: once the
    // owner was asked to stop, the new task is not started, so it never
    // outlives the `stop_background` that stopped its owner.
    void keep(Task task, std::stop_token owner, Kind kind = Kind::task);
    // A thread already running (a sync folder's stopped loop), kept until
    // `stop_background` so that a caller can still wait for its end.
    void keep(std::jthread task);
    // Asks every kept task to stop and lets go of it without waiting for it
    // to end (each stops at its next wait); clears the one-runner flags, the
    // upload queue, the sync folders and the media tokens, and takes the
    // backup engine and the mover out after saving their state. With `stopped`, the stopped tasks
    // are handed there instead, for a caller that must wait for them to end; without, the engine
    // tasks let go are left to `engines_ended`.
    void stop_background(std::vector<std::jthread>* stopped = nullptr);
    // Waits until every engine task that `stop_background` let go has ended,
    // but one running on this very thread: the files it wrote are then the
    // next engine's alone. The ready step calls it before it opens them.
    void engines_ended();
    // The kept tasks that have not ended.
    std::size_t kept();

    // A command's follow-up (notices to other accounts) on a thread of its
    // own: not kept, so signing out does not stop it; it holds what it needs.
    void follow_up(std::move_only_function<void()> task);
    // Waits until no follow-up runs or `clock` reaches `deadline_ms`; true
    // when none runs.
    bool follow_ups_done(std::uint64_t deadline_ms, ridez_desktop::lanes::Clock& clock);

  private:
    struct Kept {
        std::jthread thread;
        // Set once the task and what it held are gone; none for a thread
        // kept as it runs.
        std::shared_ptr<std::atomic<bool>> ended;
        Kind kind = Kind::task;
    };
    // An engine task stopped and let go, until it ended.
    struct Stopping {
        std::thread::id thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };
    // Lets go of the tasks that ended. The caller holds `tasks_m_`; the
    // threads are handed back to be let go outside it.
    std::vector<std::jthread> take_ended();

    std::mutex tasks_m_;
    std::vector<Kept> tasks_;
    std::vector<Stopping> stopping_;  // under tasks_m_
    // Shared with the follow-ups' threads, which may outlive the `Shell`.
    struct Following {
        std::mutex m;
        std::condition_variable_any cv;
        std::size_t running = 0;
    };
    const std::shared_ptr<Following> following_ = std::make_shared<Following>();
    std::mutex dropped_m_;
    std::map<std::uint64_t, std::vector<std::filesystem::path>> dropped_;
};

}  // namespace kovra_ridez::shell
