// The account's move from the other provider's cloud folder: the move plan
// with its sealed file "move.qel", the items' unsettled uploads with theirs
// ("move-uploads.qel"), the status shown to the page, the items
// in progress, the folders excluded by the last scan, the disk reader and
// the cloud-file access, the gates that bound concurrent work and the wake
// of the run loop. Operations are short and synchronous; no lock is held
// across a wait.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "icloud/scan.hpp"
#include "icloud/state.hpp"
#include "lanes/lanes.hpp"
#include "lanes/semaphore.hpp"
#include "lanes/wake.hpp"
#include "store/account_folder.hpp"
#include "upload/resumable.hpp"

namespace ridez_desktop::session {
class RidezSession;
}
namespace ridez_desktop::sealed {
class Sealer;
}

namespace ridez_desktop::icloud {

struct Failure {
    std::uint64_t index = 0;
    std::string name;
    std::string error;
    friend bool operator==(const Failure&, const Failure&) = default;
};

struct Status {
    std::string_view phase = "none";
    state::Totals totals;
    std::optional<std::string> current;
    std::uint64_t going = 0;
    std::optional<std::string> message;
    std::vector<Failure> failures;
    friend bool operator==(const Status&, const Status&) = default;
};

struct RootView {
    std::string id;
    std::string name;
    std::uint64_t files = 0;
    std::uint64_t folders = 0;
    std::uint64_t bytes = 0;
    std::uint64_t cloud_bytes = 0;
    std::vector<std::string> skipped;
    std::uint64_t later = 0;
    std::uint64_t unknown_size = 0;
    std::uint64_t unreadable = 0;
    friend bool operator==(const RootView&, const RootView&) = default;
};

using Scan = std::vector<std::pair<scan::Root, scan::Scanned>>;

std::vector<RootView> views(const Scan& pairs);

// Compact JSON with the page's keys, in their order.
std::string to_json(const Status& status);
std::string to_json(const RootView& view);
std::string to_json(const scan::Counts& counts);

inline constexpr std::size_t shown_failures = 50;

// One wake-up kept until a waiter takes it.
using Wake = lanes::Wake;

struct Waits {
    std::uint64_t list_ms;
    std::uint64_t entry_ms;
};

class Mover {
  public:
    using Shared = std::shared_ptr<Mover>;

    static Shared open(std::shared_ptr<session::RidezSession> session,
                       std::shared_ptr<cloud::CloudFiles> cloud);
    static Shared open_with(std::shared_ptr<session::RidezSession> session,
                            std::shared_ptr<cloud::CloudFiles> cloud,
                            std::shared_ptr<scan::read::Disk> disk, Waits scan_waits,
                            Waits read_waits);
    ~Mover();
    Mover(const Mover&) = delete;
    Mover& operator=(const Mover&) = delete;

    Scan scan_with(const std::vector<scan::Root>& roots,
                   const std::vector<std::filesystem::path>& excluded,
                   std::shared_ptr<std::atomic<bool>> cancel, const scan::Progress& progress);
    bool start(const Scan& chosen);
    void pause(bool paused);
    std::size_t retry(const std::optional<std::vector<std::size_t>>& chosen);
    void forget();
    Status status();
    void persist();
    // A write of the plan file by the mover's own thread, so the step that
    // asks goes on; asks made while one runs are carried by the next.
    void persist_soon();
    // Returns once the writes asked of `persist_soon` so far ended.
    void persisted();
    void set(std::string_view phase, std::optional<std::string> current,
             std::optional<std::string> message);
    void began(std::size_t index, std::string name);
    void ended(std::optional<std::size_t> index);
    std::uint64_t now_ms();

    // A reader of this mover with the given waits and cancel flag.
    scan::read::Reader reader(Waits waits, std::shared_ptr<std::atomic<bool>> cancel) const;

    // Removes the folder "icloud" of the account; failures are ignored.
    static void remove_files(const std::filesystem::path& data_dir, std::string_view account) {
        store::AccountFolder::remove(data_dir, account, "icloud");
    }

    // ---- shared with the item steps and the run loop ----
    std::shared_ptr<session::RidezSession> session;
    std::shared_ptr<cloud::CloudFiles> cloud;
    std::filesystem::path file;
    std::unique_ptr<sealed::Sealer> sealer;
    std::mutex plan_m;
    state::Plan plan;  // under plan_m
    std::mutex status_m;
    Status stored;  // under status_m
    std::shared_ptr<scan::read::Disk> disk;
    Wake wake;
    std::mutex excluded_m;
    std::vector<std::filesystem::path> excluded;  // under excluded_m
    lanes::Semaphore fetch_gate{2};
    std::mutex folder_lock;
    std::mutex going_m;
    std::vector<std::pair<std::size_t, std::string>> going;  // under going_m
    Waits scan_waits{30'000, 15'000};
    Waits read_waits{120'000, 30'000};
    std::atomic<std::uint64_t> unsaved{0};
    std::mutex persist_m;  // held by one write of the plan file
    kovra_ridez_core::SecretBytes spare;  // under persist_m: the last write's buffer
    // A drive folder and a folded name, claimed by the step that looks for
    // its twin, names and uploads it: a clashing name in the same folder waits
    // and is then numbered against the node the first one made; a numbered
    // name is claimed as well before it goes up.
    lanes::Claims names;
    // The upload an item's step began and that has not settled, by the
    // item's `state::folder_key`; none.
    std::optional<upload::Resumable> open_upload(const std::string& key);
    // The item's upload kept, its progress noted, or dropped when its
    // version is `version`. A new upload is on disk before `keep_upload`
    // returns, before the server hears of it. The server's upload, once it
    // answered, goes to disk while the parts go up: `keep_upload` gives the
    // number that `uploads_on_disk` waits for before the completion, so a
    // step killed while the server held its completion resumes the upload
    // under the same ids rather than sending a second copy; 0 when it waits
    // for nothing. The rest (progress, small objects sent, a drop) goes with
    // the next write: lost in a kill, it costs parts sent again, or a resume
    // that finds the node made.
    std::uint64_t keep_upload(const std::string& key, const upload::Resumable& state);
    void upload_progress(const std::string& key, const upload::Id& version,
                         kovra_ridez_core::ByteView progress);
    void drop_upload(const std::string& key, const upload::Id& version);
    // Returns once a write that holds change `number` ended (or failed).
    void uploads_on_disk(std::uint64_t number);
    // Returns once every change above is on disk (or its write failed).
    void flush_uploads();

    // Where the file of open uploads is written: the whole map's CBOR, on
    // disk when `write` returns. Tests put their own in place before the
    // first change.
    class UploadsFile {
      public:
        virtual ~UploadsFile() = default;
        virtual void write(kovra_ridez_core::ByteView plain) = 0;
    };
    void use_uploads_file(std::unique_ptr<UploadsFile> out);
    // Calls waiting for a write of the file, for tests.
    std::size_t uploads_waiting();

    // Items whose upload may have reached the drive without the plan knowing:
    // those the plan file held at opening (an earlier run may have sent them
    // after its last write) and those whose upload began in this run. Their
    // twin is also asked of the server before they go up.
    std::size_t carried = 0;           // under plan_m
    std::set<std::size_t> tried;       // under plan_m

  private:
    Mover() = default;
    // Called holding uploads_m_ right after a change; gives its number.
    std::uint64_t changed_uploads();
    // Asks the writer for a write that holds change `number`; with `wait`,
    // returns once one ended.
    void write_uploads(std::unique_lock<std::mutex>& held, std::uint64_t number, bool wait);
    // The writer: one write at a time, each of the whole map with every
    // change made until it began, so the steps waiting at once share it.
    void write_loop(std::stop_token stop);
    void persist_loop(std::stop_token stop);

    std::mutex uploads_m_;
    std::condition_variable uploads_cv_;   // a write ended
    std::condition_variable_any wanted_cv_;  // a write is wanted
    std::unique_ptr<UploadsFile> uploads_out_;  // none without a sealer
    upload::ResumableMap uploads_;       // under uploads_m_
    std::uint64_t uploads_changed_ = 0;  // under uploads_m_: the last change's number
    std::uint64_t uploads_wanted_ = 0;   // under uploads_m_: the change a write is to hold
    std::uint64_t uploads_written_ = 0;  // under uploads_m_: the last change a write carried
    std::size_t uploads_waiting_ = 0;    // under uploads_m_
    std::jthread uploads_writer_;        // started at the first write wanted
    std::mutex soon_m_;
    std::condition_variable_any soon_cv_;  // a write of the plan asked, or one ended
    std::uint64_t asked_ = 0;            // under soon_m_: writes asked of `persist_soon`
    std::uint64_t asked_written_ = 0;    // under soon_m_: of those, the ones a write carried
    std::jthread persister_;             // under soon_m_: started at the first ask
};

}  // namespace ridez_desktop::icloud
