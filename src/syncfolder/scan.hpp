// Reads a sync pair's local folder into its items by relative path, noting
// every name it cannot carry and why. Each folder is listed once and each
// entry looked at once, without following links; ignored names are dropped
// before any look, and packages, folders only in the cloud and disks
// mounted inside the folder are never walked into. Runs on the calling thread, and on a helper's
// when given one; nothing here talks to a server.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cloud/cloud.hpp"
#include "package/io.hpp"
#include "syncfolder/identity.hpp"
#include "syncfolder/large_blocks.hpp"
#include "syncfolder/scan_items.hpp"

namespace ridez_desktop::lanes {
class Worker;
}

namespace ridez_desktop::syncfolder::scan {

// What a scan asks of the cloud-file service; the engine hands in the pair's.
class CloudCheck {
  public:
    virtual ~CloudCheck() = default;
    // Placeholders are handled at all; when not, nothing else is asked.
    virtual bool active() const = 0;
    // The item's content is only in the cloud.
    virtual bool cloud_only(const std::filesystem::path& path, const struct stat& st) const = 0;
    // The path, or anything below it, is only in the cloud.
    virtual bool any_cloud(const std::filesystem::path& path) const = 0;
};

// The pair's cloud-file service, as a scan or a fresh look at one item
// asks it.
class CloudOf final : public CloudCheck {
  public:
    explicit CloudOf(const cloud::Cloud& cloud) : cloud_(cloud) {}
    bool active() const override { return cloud_->active(); }
    bool cloud_only(const std::filesystem::path& path, const struct stat& st) const override {
        return cloud_->cloud_only(path, st);
    }
    bool any_cloud(const std::filesystem::path& path) const override {
        return cloud::any_cloud(path, *cloud_);
    }

  private:
    const cloud::Cloud& cloud_;
};

struct LocalItem {
    std::string rel;
    // Absolute, in the file system's own bytes; a plain string, since a
    // scan makes one per item and a `std::filesystem::path` splits itself
    // into parts on every copy.
    std::string path;
    std::uint64_t inode = 0;
    Born born;
    std::uint64_t size = 0;  // 0 for a folder; the stamp's size for a package
    std::int64_t mtime_ms = 0;
    bool folder = false;   // walked into; never set for a package
    bool package = false;  // a bundle folder carried as one file
    bool cloud_only = false;
    std::optional<std::string> note;  // an error met while reading it

    friend bool operator==(const LocalItem&, const LocalItem&) = default;
};

struct Problem {
    std::string rel;
    std::string text;  // translated
    friend bool operator==(const Problem&, const Problem&) = default;
};

// A large pair's scan is one array of tens of megabytes, made on every pass.
using Items = SortedItems<LocalItem, LargeBlocks<std::pair<std::string, LocalItem>>>;

struct Scan {
    Items items;                                  // by the path's bytes
    std::vector<Problem> problems;                // in the order met
    std::vector<std::filesystem::path> parts;     // names ending ".qel-part"
    std::vector<std::filesystem::path> releases;  // names beginning ".qel-release-"
    // Relative paths of names beginning ".qel-move-": a local rename that
    // stopped halfway, to be put back before anything is planned.
    std::vector<std::string> moves;
    std::vector<std::string> cloud_folders;  // only in the cloud, not walked
    std::vector<std::string> too_deep;       // folders too deep to walk into
    // Paths whose folder could not be listed or whose item could not be
    // looked at for another reason than being gone: a folder among the
    // items is not walked, and a path without an item is unknown. A folder
    // where another file system is mounted is such a path too.
    std::vector<std::string> unreadable;
    // Paths where one folder holds a name in two Unicode forms: neither entry
    // is an item nor walked, so the record there stays as it is.
    std::vector<std::string> two_forms;
};

// Fails only when the top folder cannot be listed.
std::expected<Scan, package::IoError> scan(const std::filesystem::path& folder, bool packages);
// `expected`: about how many items the folder holds (the pair's records),
// room made for them up front. `helper`: a thread that walks some of the
// top folder's folders alongside the calling one, for the same result; the
// cloud check is then asked from both.
std::expected<Scan, package::IoError> scan_with(const std::filesystem::path& folder, bool packages,
                                                const CloudCheck& cloud, std::size_t expected = 0,
                                                lanes::Worker* helper = nullptr);

// The item at `path`; none when it cannot be looked at or is neither a
// regular file nor a folder (a link, say). A failed package stamp is noted.
std::optional<LocalItem> stat_noting(const std::filesystem::path& path, std::string rel,
                                     bool packages, const CloudCheck* cloud);
// The same without cloud checks, and with no note.
std::optional<LocalItem> stat(const std::filesystem::path& path, std::string rel, bool packages);

// Milliseconds since the epoch, clamped to 64 bits; negative before 1970.
std::int64_t mtime_ms(const struct stat& st);
// The birth time a look with STATX_BTIME gave; none where the file system
// keeps none.
Born born_of(const struct statx& stx);

// Whether names in `folder` compare without regard to case, found with a
// probe file; yes when the probe cannot be written.
bool case_insensitive(const std::filesystem::path& folder);

}  // namespace ridez_desktop::syncfolder::scan
