// The account's upload queue: the files the user asked to upload that have
// not gone up yet, kept in one sealed journal ("uploads.qel") together with
// the resumable state of every upload that has begun, so that an upload cut
// off by a sign-out, a lost connection or the end of the program continues
// where it stopped. The worker (`run`) sends up to six entries at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bytes.hpp"
#include "cbor.hpp"
#include "changes/names.hpp"
#include "error.hpp"
#include "lanes/guarded.hpp"
#include "lanes/lanes.hpp"
#include "package/package.hpp"
#include "package/transfer_error.hpp"
#include "sealed/sealed.hpp"
#include "secret.hpp"
#include "upload/lookup.hpp"
#include "upload/records.hpp"
#include "upload/resumable.hpp"
#include "wire/fingerprints.hpp"

namespace ridez_desktop::session {
class RidezSession;
}

namespace ridez_desktop::queue {

using kovra_ridez_core::ByteView;
using kovra_ridez_core::Id;
using kovra_ridez_core::Key;
using kovra_ridez_core::prim::Digest;
using upload::Planned;
using upload::ProgressFn;
using upload::Resumable;
using upload::TransferError;
using upload::TransferResult;

// Files sent at once by one `run`.
inline constexpr std::size_t max_going = 6;
// A read-ahead batch: at most this many files, more than one only while
// their sizes add up to at most `batch_bytes`.
inline constexpr std::size_t batch_files = 20;
inline constexpr std::uint64_t batch_bytes = 536'870'912;
using upload::lookup_group;

// One queued file.
struct Queued {
    std::uint64_t id = 0;
    std::filesystem::path path;  // a file, or a package folder that travels as one
    Id folder{};                 // the drive folder that receives it
    std::string name;            // already made free in that folder
    std::optional<Resumable> upload;
    std::optional<std::string> wanted;  // the name before it was numbered

    // A map of the six keys in order; `Format` when the path is not UTF-8.
    kovra_ridez_core::Result<kovra_ridez_core::cbor::Value> to_cbor() const;
    // Keys in any order, unknown keys skipped; `Format` for a missing id,
    // path, folder or name, a key given twice or a value of the wrong form.
    static kovra_ridez_core::Result<Queued> from_cbor(const kovra_ridez_core::cbor::Value& v);

    friend bool operator==(const Queued&, const Queued&) = default;
};

// The record kept in "uploads.qel".
struct Journal {
    std::uint8_t format = 1;
    std::uint64_t next = 1;
    std::vector<Queued> entries;  // in the order they were added

    // The encoded record in a wiping buffer; `Format` when a path is not UTF-8.
    kovra_ridez_core::Result<kovra_ridez_core::SecretBytes> to_bytes() const;
    // One CBOR item; the format number is not checked here.
    static kovra_ridez_core::Result<Journal> from_bytes(ByteView bytes);

    friend bool operator==(const Journal&, const Journal&) = default;
};

// The outcome of one file that went well.
struct Sent {
    bool already = false;  // an identical copy was in the folder; nothing went up
    Id node{};
    friend bool operator==(const Sent&, const Sent&) = default;
};
using Outcome = TransferResult<Sent>;

// True for the failures after which an entry stays queued and the worker
// takes no new one: no network, or a server status 500 to 599.
bool for_a_while(const TransferError& error);

// The observer of the worker; all calls come from the worker's threads.
class Watch {
  public:
    virtual ~Watch() = default;
    virtual void started(const Queued& entry) = 0;
    // `done` never passes `total`.
    virtual void progress(const Queued& entry, std::uint64_t done, std::uint64_t total) = 0;
    virtual void ended(const Queued& entry, const Outcome& result) = 0;
};

// The fingerprint look-up every uploader shares.
using upload::look_up;

class UploadQueue;

// Marks an entry as being sent for as long as it lives.
class Going {
  public:
    Going(std::shared_ptr<UploadQueue> queue, std::uint64_t id);
    Going(Going&& other) noexcept;
    Going& operator=(Going&&) = delete;
    Going(const Going&) = delete;
    ~Going();
    std::uint64_t id() const { return id_; }

  private:
    std::shared_ptr<UploadQueue> queue_;
    std::uint64_t id_;
};

// The queue's keeper of one entry's upload state. Failures are dropped: a
// later resume finds an older state or none.
class EntryJournal final : public upload::UploadJournal {
  public:
    EntryJournal(std::shared_ptr<UploadQueue> queue, std::uint64_t id)
        : queue_(std::move(queue)), id_(id) {}
    void save(const Resumable& state) override;
    void progress(const Id& version, ByteView progress) override;
    void closed(const Id& version) override;
    // While held, a close waits for `release`: a resumed upload that the
    // server may have completed keeps its state until its node is found.
    void hold() { holding_ = true; }
    void release();

  private:
    std::shared_ptr<UploadQueue> queue_;
    std::uint64_t id_;
    bool holding_ = false;
    std::optional<Id> held_;
};

// The file to upload for an entry: the entry's path, or a packed package
// whose guard removes the zip.
struct Source {
    std::filesystem::path path;
    std::optional<package::Packed> packed;
};

class UploadQueue : public std::enable_shared_from_this<UploadQueue> {
  public:
    using Session = std::shared_ptr<session::RidezSession>;

    // Never fails: without the keychain's "index-key" the queue lives in
    // memory only; a journal whose bytes cannot be used (too large, damaged,
    // another key or format) is moved aside to "uploads.qel.unreadable" and
    // the queue starts empty; one that could not be read at all stays where
    // it is and the queue lives in memory for this run. Removes the stale
    // scratch folder "packing-uploads".
    static std::shared_ptr<UploadQueue> open(Session session);
    // The account the queue uploads for.
    const Session& session() const { return session_; }
    // "<app data>/accounts/<account>/uploads.qel".
    static std::filesystem::path path_for(const std::filesystem::path& data_dir,
                                          std::string_view account);
    // Deletes the journal and its ".qel.new" and ".qel.unreadable" siblings;
    // failures are ignored.
    static void remove_files(const std::filesystem::path& data_dir, std::string_view account);

    UploadQueue(const UploadQueue&) = delete;
    UploadQueue& operator=(const UploadQueue&) = delete;
    // Writes what is not on disk yet, then stops the journal's writer.
    ~UploadQueue();

    // ---- bookkeeping -----------------------------------------------------------
    // Removes the entry and writes the journal, also when none matched; the
    // lock or write error.
    TransferResult<void> forget(std::uint64_t id);
    // A copy of all entries in queue order; empty when the lock is broken.
    std::vector<Queued> pending();
    // The first entry not being sent.
    std::optional<Queued> next_waiting();
    Going going(std::uint64_t id);
    // The names used in the folder: its children in the index outside the
    // trash, then the names of the entries queued for it.
    TransferResult<std::vector<std::string>> taken(const Id& folder);
    // A file child of the folder outside the trash whose name is the same
    // under folding and whose metadata records this content hash.
    TransferResult<std::optional<Id>> twin(const Id& folder, std::string_view name,
                                           const Digest& hash);

    // ---- names -----------------------------------------------------------------
    // Queues one file under its own fitted name, numbered free; `BadName` for
    // a path without a usable UTF-8 file name.
    TransferResult<Queued> add(const std::filesystem::path& path, const Id& folder);
    // The path's last component fitted as a name; `BadName` when there is
    // none, it is not UTF-8 or nothing usable remains.
    static TransferResult<std::string> picked_name(const std::filesystem::path& path, bool folder);
    // One free name per wanted name, avoiding the taken names and each other;
    // `BadName` when any fails.
    // A file's name made free among the `taken` names of its folder: the name
    // itself or numbered; `BadName` when no number is left.
    static TransferResult<std::string> free_name(const std::string& name,
                                                 std::span<const std::string> taken);
    static TransferResult<std::vector<std::string>> batch_names(
        std::span<const std::string> taken,
        std::span<const kovra_ridez_core::changes::names::WantedName> wanted);
    // Appends one entry and writes the journal. A path that is not UTF-8
    // anywhere along it is `BadName`. With `numbering` the name is made free
    // in the folder first. A failed write is returned and the entry leaves
    // the queue again; until its write ended the worker does not take it.
    TransferResult<Queued> add_named(const std::filesystem::path& path, const Id& folder,
                                     std::string name, std::optional<std::string> wanted,
                                     bool numbering);
    // The entry's name made free now, leaving out the entry itself; a changed
    // name is written to the journal.
    TransferResult<std::string> claim_name(const Queued& entry);
    // Creates the drive folder `name` under `parent` and queues the local
    // folder's contents, subfolders as drive folders; gives the entries in the
    // order they were queued. Nothing is undone on failure.
    TransferResult<std::vector<Queued>> add_tree(const std::filesystem::path& local,
                                                 const Id& parent, const std::string& name);

    // ---- the worker --------------------------------------------------------------
    // Sends queued files, up to six at once, until none waits and none runs;
    // true when it stopped taking entries after a failure for a while.
    bool run(Watch& watch, std::stop_token stop = {});
    // Sends one entry; forgets it unless the failure keeps it.
    Outcome go(const Queued& entry, const ProgressFn& progress, std::stop_token stop = {});
    // The file to upload for the entry, packed when it is a package.
    TransferResult<Source> source(const Queued& entry);

    // The scratch folder for packed packages.
    const std::filesystem::path& packing() const { return packing_; }
    // True when the journal is kept on disk. False without the keychain's
    // key, and when the file is there but could not be read (it is then
    // left as it is for the next start).
    bool sealed() const { return seal_.has_value(); }
    // The journal writes so far.
    std::uint64_t writes() const;

  private:
    friend class Going;
    friend class EntryJournal;
    struct Seal {
        std::filesystem::path path;
        sealed::Sealer sealer;
    };

    UploadQueue(Session session, std::filesystem::path packing, std::optional<Seal> seal,
                Journal journal);

    // The journal file is written by one writer thread, always whole: a
    // write carries every change made before it took its copy, so changes
    // made while a write runs share the next one. Callers that need their
    // change on disk wait for it outside the journal lock.
    enum class Urgency { wait, soon, later };
    // Under the journal lock, after a change: its number, to wait for with
    // `on_disk`. `later` changes go with the next write, or after a pause.
    std::uint64_t changed(Urgency urgency);
    // Waits, not holding the journal lock, until a write that holds change
    // `number` ended; the write error when that write failed.
    TransferResult<void> on_disk(std::uint64_t number);
    // The writer thread's body: writes while changes wait; on stop, writes
    // once more what is left.
    void write_loop();
    // Under the journal lock: the encoded journal, reusing each unchanged
    // entry's encoding from the last write.
    std::optional<kovra_ridez_core::SecretBytes> encode(const Journal& journal);
    // Appends entries for files of one folder, numbering off, with one write
    // for all of them; stops at the first path that is not UTF-8.
    TransferResult<void> add_files(const Id& folder, std::vector<Queued>& files,
                                   std::vector<Queued>& out);
    // Waits for the write of change `number` that holds the appended `ids`;
    // when it failed, takes them out of the queue again.
    TransferResult<void> settle_added(std::span<const std::uint64_t> ids, std::uint64_t number);
    // `forget`; with `wait` false the write is not waited for.
    TransferResult<void> remove(std::uint64_t id, bool wait);
    // Under the journal lock.
    TransferResult<std::vector<std::string>> taken_in(const std::vector<Queued>& entries,
                                                      const Id& folder,
                                                      std::optional<std::uint64_t> except);
    // One locked change of the entry's upload state (`change` is given the
    // entry, or null when it is gone, and says how soon the change must be on
    // disk), then the write.
    template <class F>
    void change_upload(std::uint64_t id, F&& change);

    // Plans a batch of waiting files from `entry` on and looks their copies
    // up. A failed look-up forgets the batch's plans, so each file asks again
    // at its turn, and is the answer: no copy found is not no copy there.
    TransferResult<void> read_ahead(const Queued& entry, std::stop_token stop);
    TransferResult<void> look_up(std::vector<std::string> fingerprints, std::stop_token stop) {
        return queue::look_up(*session_, std::move(fingerprints), stop);
    }
    Outcome send(const Queued& entry, const ProgressFn& progress, std::stop_token stop);

    Session session_;
    std::filesystem::path packing_;
    std::optional<Seal> seal_;
    lanes::Guarded<Journal> journal_;
    lanes::Guarded<std::map<std::uint64_t, Planned>> planned_;
    lanes::Guarded<std::set<std::uint64_t>> going_ids_;
    std::mutex reading_;
    lanes::Claims claims_;
    std::atomic<std::uint64_t> writes_{0};

    // Under the journal lock: each entry's encoding as last written, by id
    // (dropped whenever the entry changes); unused when ids repeat.
    std::unordered_map<std::uint64_t, kovra_ridez_core::SecretBytes> encoded_;
    bool unique_ids_ = true;
    // Under the journal lock: entries appended whose write has not ended yet.
    std::set<std::uint64_t> unwritten_;
    // The number of the last change; raised under the journal lock.
    std::atomic<std::uint64_t> changes_{0};
    // The writer's state, under `write_mutex_`.
    std::mutex write_mutex_;
    std::condition_variable work_;      // wakes the writer
    std::condition_variable finished_;  // wakes those waiting for a write
    std::uint64_t wanted_ = 0;          // the last change wanted on disk soon
    std::uint64_t written_ = 0;         // the last change the last write held
    bool written_ok_ = true;            // how the last write ended
    bool stopping_ = false;
    std::thread writer_;
};

}  // namespace ridez_desktop::queue
