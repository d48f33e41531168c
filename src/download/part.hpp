// A partial download: its content goes into a hidden file beside the
// destination, never under the final name, and a marker in the app data
// folder's "parts" folder names that file and stays locked for as long as the
// download lives. What a crash leaves is found at the next start: a marker
// whose lock can be taken belongs to a process that no longer runs.
#pragma once

#include <filesystem>
#include <string>

#include "package/io.hpp"

namespace ridez_desktop::download::part {

using package::IoError;
using package::IoResult;

// A marker with unusable content is left alone this long after its last
// change: it may still be in the making.
inline constexpr std::int64_t kUnfinishedMarkerS = 60;

// One live partial download; dropping it removes the partial file, then its
// package directory, then the marker, stopping at the first that cannot go,
// so a later `clean_up` finds what is left through the marker.
class Part {
  public:
    // A new partial file in `folder` (which exists), registered under
    // `base`/"parts". A failure of the random source is an I/O error of this
    // download alone. A failed create leaves no marker behind.
    static IoResult<Part> create(const std::filesystem::path& base,
                                 const std::filesystem::path& folder);

    Part(Part&& other) noexcept;
    Part& operator=(Part&&) = delete;
    Part(const Part&) = delete;
    Part& operator=(const Part&) = delete;
    ~Part();

    const std::filesystem::path& path() const { return path_; }
    const std::filesystem::path& marker() const { return marker_path_; }
    // ".<token>.pkg.qel-part" beside the partial file.
    std::filesystem::path package_dir() const;
    // The partial file, open for writing (mode 0600).
    package::File& file() { return file_; }

    // Gives `file` the permissions a new file of this process gets (the
    // marker's, within 0666), so a download ends without execute bits.
    IoResult<void> checked(const package::File& file) const;

  private:
    Part(std::filesystem::path path, std::filesystem::path marker_path, package::File marker,
         package::File file)
        : path_(std::move(path)),
          marker_path_(std::move(marker_path)),
          marker_(std::move(marker)),
          file_(std::move(file)) {}

    std::filesystem::path path_;
    std::filesystem::path marker_path_;
    package::File marker_;  // holds the exclusive lock
    package::File file_;
};

// True when nothing is left at `path`: a directory (not followed through a
// link) goes with its tree, anything else as one entry; a path already
// missing counts as gone.
bool gone(const std::filesystem::path& path);

// Removes what dead downloads left: for every marker whose lock can be
// taken, its partial file and package directory and then the marker. A
// marker naming any other file never touches it and goes only once older
// than a minute. Gives the error of listing the marker folder.
IoResult<void> clean_up(const std::filesystem::path& base);

// ".<token>.qel-part": the partial file name that a marker's token gives.
std::string partial_name(std::string_view token);

}  // namespace ridez_desktop::download::part
