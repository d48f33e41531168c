// The step that backs up one item of the ledger: its bytes (a library export
// or a folder file, brought down when only in the cloud), the duplicate checks
// against the drive and the server, the upload under the backup's journal and
// the recording of the outcome. Also the nodes duplicates are looked for in,
// the abandoning of a kept upload, the upload journal and the guard of a
// staged copy. Every call blocks its thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "backup/dedupe.hpp"
#include "backup/ledger.hpp"
#include "backup/store.hpp"
#include "feed/nodes.hpp"
#include "lanes/lanes.hpp"
#include "package/transfer_error.hpp"
#include "upload/resumable.hpp"

namespace ridez_desktop::backup {
class Backup;
struct Status;
}  // namespace ridez_desktop::backup

namespace ridez_desktop::backup::step {

// Bytes an export or a bring-down must leave free.
inline constexpr std::uint64_t room_floor = 1'073'741'824;
// Postponements, in ms.
inline constexpr std::uint64_t missing_wait_ms = 3'600'000;
inline constexpr std::uint64_t offline_wait_ms = 60'000;
inline constexpr std::uint64_t changed_wait_ms = 10'000;
inline constexpr std::uint64_t gone_wait_ms = 60'000;
// An item whose hidden album is in the trash waits for the next scan.
inline constexpr std::uint64_t held_back_wait_ms = 1'800'000;
// Seconds a folder file's facts may take to read.
inline constexpr std::uint64_t facts_wait_ms = 60'000;

// What a step tells the round.
struct Stepped {
    enum class Kind : std::uint8_t {
        Handled,  // the entry was updated, or left for a reason of its own
        Offline,  // the drive was out of reach; the entry waits 60 s
        Stop,     // nothing can go on; `message` says why, the entry is as it was
    };
    Kind kind = Kind::Handled;
    std::string message;
    friend bool operator==(const Stepped&, const Stepped&) = default;
};

// Backs up one entry; never fails. A stop request (the round dropping the
// step) records nothing: staged and brought-down files go, the journal stays.
Stepped one(ledger::Entry entry, const std::shared_ptr<Backup>& engine, const Settings& settings,
            const std::function<void(Status)>& on_status, std::stop_token stop = {});

// The Photos roots' direct children, then the family album space's root's
// when this account is a member of it; what cannot be had is left out.
std::vector<kovra_ridez_core::feed::LocalNode> known_nodes(Backup& engine);
// `dedupe::library_map` of `known_nodes`, kept by the engine while the
// indexes it was read from and the album space's tree stay as they were.
std::shared_ptr<const dedupe::LibraryMap> known_map(Backup& engine);

// Ends the item's kept upload on the server (its answer ignored) and drops
// it from the journal.
void drop_open(Backup& engine, const std::string& key, std::stop_token stop = {});


// The extension of a staged copy: the name's last one when it is 1 to 16
// ASCII letters or digits, else "bin".
std::string staged_extension(std::string_view name);
// A fresh "<16 hex digits>.<ext>" in `staging`, made 0700 first.
std::filesystem::path staged_path(const std::filesystem::path& staging, std::string_view ext);

// Keeps one backup item's unfinished upload in the engine's journal under the
// item's ledger key, writing the journal file at every change. Progress and
// closing carry the version, so calls of an earlier upload of the key change
// nothing once a later one saved its state.
class Journaled final : public upload::UploadJournal {
  public:
    // `lock` guards `journal`; all three are the engine's and outlive this.
    // With `writes` the file is written through them, outside the lock;
    // without, under it.
    Journaled(std::string key, std::mutex& lock, Journal& journal, const Store& store,
              JournalWrites* writes = nullptr)
        : key_(std::move(key)), lock_(lock), journal_(journal), store_(store), writes_(writes) {}

    void save(const upload::Resumable& state) override;
    void progress(const kovra_ridez_core::Id& version, kovra_ridez_core::ByteView progress) override;
    void closed(const kovra_ridez_core::Id& version) override;
    // While held, a close waits for `release`: a resumed upload that the
    // server may have completed keeps its record until its node is found.
    void hold() { holding_ = true; }
    void release();

  private:
    std::string key_;
    std::mutex& lock_;
    Journal& journal_;
    const Store& store_;
    JournalWrites* writes_;
    bool holding_ = false;
    std::optional<kovra_ridez_core::Id> held_;
    // Writes the journal after a change made under `held`, which it releases.
    void write(std::unique_lock<std::mutex> held);
};

// A temporary copy in the staging folder and its reservation in the disk
// room: dropping it deletes the copy, then gives the reservation back.
class Staged {
  public:
    Staged(std::filesystem::path path, std::optional<lanes::Promise> promise)
        : path_(std::move(path)), promise_(std::move(promise)) {}
    Staged(Staged&& other) noexcept;
    Staged& operator=(Staged&&) = delete;
    Staged(const Staged&) = delete;
    ~Staged();

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
    std::optional<lanes::Promise> promise_;
};

}  // namespace ridez_desktop::backup::step
