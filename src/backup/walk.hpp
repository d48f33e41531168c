// The photos and videos below one chosen backup folder: which files count as
// media, which folders are entered, and what the scan needs of each file.
// Also the folders a user most likely wants backed up.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

struct stat;

namespace ridez_desktop::cloud {
class CloudFiles;
}

namespace ridez_desktop::backup::walk {

enum class Kind : std::uint8_t { Photo, Video };

inline constexpr std::size_t max_files = 500'000;
inline constexpr unsigned max_depth = 32;

struct Found {
    std::filesystem::path path;
    std::optional<std::string> album;  // the folder relative to the walked one, "/"-separated
    std::uint64_t size = 0;
    std::int64_t stamp = 0;  // modification time, ms since the epoch
    Kind kind = Kind::Photo;
    bool cloud_only = false;
    friend bool operator==(const Found&, const Found&) = default;
};

std::optional<Kind> media_kind(std::string_view name);

// Ordered by path, component by component. Never fails: what cannot be read
// is left out, links are never followed, nothing is opened.
std::vector<Found> walk(const std::filesystem::path& folder, bool videos, cloud::CloudFiles& cloud);

// The same walk with each file kept as its folder and name and each
// folder's texts made once: a path per file costs the scan more than the lstat.
struct Listed {
    std::string name;
    std::uint64_t size = 0;
    std::int64_t stamp = 0;
    std::uint32_t folder = 0;  // the index into `Listing::folders`
    Kind kind = Kind::Photo;
    bool cloud_only = false;
};
struct Listing {
    struct Folder {
        std::string path;                  // the text of its path
        std::optional<std::string> album;  // as `Found::album`; none below a name that is not UTF-8
        bool bad_name = false;             // its path below the walked folder is not UTF-8
    };
    std::vector<Folder> folders;
    std::vector<Listed> files;  // in the order of `walk`
    // Media files whose path below the walked folder is not UTF-8, in path
    // order: no key or drive name holds them, so they cannot go up.
    std::vector<Listed> refused;
    // The text of the file's path, as `Found::path` holds it.
    std::string path(const Listed& f) const;
};
// A stop ends it between entries with what was listed so far.
Listing list(const std::filesystem::path& folder, bool videos, cloud::CloudFiles& cloud,
             std::stop_token stop = {});

// "Pictures" and "Movies" of $HOME that exist as folders.
std::vector<std::filesystem::path> suggested();

// The modification time of an lstat in whole ms (0 when unreadable).
std::int64_t stamp_of(const struct ::stat& meta);

}  // namespace ridez_desktop::backup::walk
