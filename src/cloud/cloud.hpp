// Cloud placeholders: files and folders that a cloud storage provider keeps on
// the disk by name, size and dates alone, their bytes left in the cloud.
// Reading one would fail or make the provider fetch it at an unplanned moment,
// so the scan marks them, the sync pass brings one down only when it must read
// it and hands it back right after. Sync pairs, the backup and the iCloud move
// all go through one interface, shared through `Cloud`; it stands this low so
// that each of them can include it.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/provider.hpp"
#include "lanes/clock.hpp"
#include "lanes/lanes.hpp"

namespace ridez_desktop::cloud {

// Every operation may block; callers run them off the page's threads.
class CloudFiles {
  public:
    virtual ~CloudFiles() = default;

    // Placeholders are handled at all. When false, callers ask nothing more: a
    // folder counts as cloud-only by the file system's dataless flag alone and
    // a file never does.
    virtual bool active() = 0;
    // The item's data is not on the disk; `meta` is its lstat.
    virtual bool cloud_only(const std::filesystem::path& path, const struct stat& meta) = 0;
    // Brings the item's data down, returning once it is on the disk; a
    // translated text when it cannot or the limit passes first.
    virtual std::expected<void, std::string> fetch(const std::filesystem::path& path,
                                                   std::chrono::milliseconds limit) = 0;
    // Hands the data back to the provider, leaving a placeholder.
    virtual std::expected<void, std::string> release(const std::filesystem::path& path) = 0;
    // Free bytes on the volume that holds the path; none when unknown.
    virtual std::optional<std::uint64_t> free_space(const std::filesystem::path& path) = 0;
    // A provider manages the item.
    virtual bool kept_by_cloud(const std::filesystem::path& path) = 0;
};

// This system's placeholders. Linux has no provider that leaves placeholders,
// so nothing is ever cloud-only: `fetch` and `release` are never reached by
// the pass and answer "sync.cloud_refused"; free space comes from statvfs.
class SystemCloud final : public CloudFiles {
  public:
    bool active() override;
    bool cloud_only(const std::filesystem::path& path, const struct stat& meta) override;
    std::expected<void, std::string> fetch(const std::filesystem::path& path,
                                           std::chrono::milliseconds limit) override;
    std::expected<void, std::string> release(const std::filesystem::path& path) override;
    std::optional<std::uint64_t> free_space(const std::filesystem::path& path) override;
    bool kept_by_cloud(const std::filesystem::path& path) override;
};

// A shared handle to one implementation, usable from any thread.
class Cloud {
  public:
    explicit Cloud(std::shared_ptr<CloudFiles> files) : files_(std::move(files)) {}
    // Over a new `SystemCloud`.
    static Cloud make_default();

    CloudFiles& operator*() const { return *files_; }
    CloudFiles* operator->() const { return files_.get(); }
    const std::shared_ptr<CloudFiles>& files() const { return files_; }

  private:
    std::shared_ptr<CloudFiles> files_;
};

// The path, or any entry below it when it is a folder, is a placeholder.
// Links are never followed; entries that cannot be read are skipped; a path
// that cannot be read gives false.
bool any_cloud(const std::filesystem::path& path, CloudFiles& cloud);

// The time allowed to bring down `size` bytes: the base plus one second per
// whole MiB, at most two hours.
std::chrono::milliseconds timeout_for(std::uint64_t size, std::chrono::milliseconds base);

// One file brought down that must go back to the cloud, with the disk room
// reserved for it. Ending one that was not given back releases the file on a
// thread of its own, ignoring the outcome; the room is given back either way.
class Brought {
  public:
    Brought(std::filesystem::path path, Cloud cloud, lanes::Promise promise);
    Brought(Brought&& other) noexcept;
    Brought& operator=(Brought&& other) noexcept;
    Brought(const Brought&) = delete;
    Brought& operator=(const Brought&) = delete;
    ~Brought();

    const std::filesystem::path& path() const { return path_; }
    bool done() const { return done_; }

    // Hands the file back, waiting at most `limit` on `clock`; a release still
    // running then goes on in the background. Nothing is reported.
    void give_back(std::chrono::milliseconds limit, lanes::Clock& clock) &&;

  private:
    void end();

    std::filesystem::path path_;
    Cloud cloud_;
    std::optional<lanes::Promise> promise_;
    bool done_ = false;
};

// The nearest of `path` and its parents that exists: where to ask the free
// space of the volume a file is going to.
std::filesystem::path nearest_existing(const std::filesystem::path& path);

}  // namespace ridez_desktop::cloud
