// The item step's upload journal and the guard of a staged copy.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "backup/store.hpp"
#include "lanes/lanes.hpp"
#include "upload/resumable.hpp"

namespace ridez_desktop::backup::step {

// Keeps one backup item's unfinished upload in the engine's journal under the
// item's ledger key, writing the journal file at every change. Progress and
// closing carry the version, so calls of an earlier upload of the key change
// nothing once a later one saved its state.
class Journaled final : public upload::UploadJournal {
  public:
    // `lock` guards `journal`; all three are the engine's and outlive this.
    Journaled(std::string key, std::mutex& lock, Journal& journal, const Store& store)
        : key_(std::move(key)), lock_(lock), journal_(journal), store_(store) {}

    void save(const upload::Resumable& state) override;
    void progress(const kovra_ridez_core::Id& version, kovra_ridez_core::ByteView progress) override;
    void closed(const kovra_ridez_core::Id& version) override;

  private:
    std::string key_;
    std::mutex& lock_;
    Journal& journal_;
    const Store& store_;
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
