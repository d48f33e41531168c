// Bringing a package back down: a downloaded zip with the package comment
// becomes the folder it was packed from, and any download is moved to its
// final name without ever replacing what is there. Unpacking works through
// descriptors of folders it opened itself without following links, so no
// entry, link or not, can make it write outside the target.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "package/io.hpp"

namespace ridez_desktop::package {

// Longest link target an archive may hold.
inline constexpr std::uint64_t max_link = 4096;

// True when the downloaded file at `path` is a package zip to unpack: it
// reads as a zip with the package comment, and `name` has a package
// extension or the archive holds "Contents/Info.plist". Any failure is false.
bool unpacks(const std::filesystem::path& path, std::string_view name);

// Builds the folder at `target` (which must not exist) from the archive.
// Files and folders take the entries' permission bits less the process's
// file-creation mask. Errors: the target's creation (nothing is removed
// then), the reader's faults, "not a package zip", "path too long" (an entry
// whose path would pass the system's limit, refused before anything is
// made), "not stored", "unsafe name", "link too long", "CRC does not match"
// (invalid data) or the file system's own; after any of them but the first,
// no target is left.
IoResult<void> unpack(const std::filesystem::path& archive, const std::filesystem::path& target);

// The partial file itself when `is_package` is false; else unpacks it into
// "<path minus extension>.pkg.qel-part", removes the archive whatever the
// outcome, and gives that folder or the unpack error.
IoResult<std::filesystem::path> prepare(const std::filesystem::path& part, bool is_package);

// Moves `source` to `dest`, never replacing anything there: an error of the
// AlreadyExists kind means the name is taken and another is to be tried.
// Every other error ends the placement; `source` stays where it was.
IoResult<void> place(const std::filesystem::path& source, const std::filesystem::path& dest);

// `error` as it stands when it is AlreadyExists or nothing is at `dest`
// (looked at without following a link); else a plain AlreadyExists.
IoError taken(IoError error, const std::filesystem::path& dest);

// Sets only the modification time of the open file; a negative time does
// nothing.
IoResult<void> set_date(int fd, std::int64_t modified_ms);

// Removes a folder with its whole tree, or anything else as a file; links
// are never followed. It holds a few descriptors and no long paths however
// deep the tree goes, and gives our folders that we may not empty (a copy
// made read-only, an unpacked bundle's read-only folders) our write bit
// first. Stops at the first error.
IoResult<void> remove_tree(const std::filesystem::path& path);

// `remove_tree` with errors ignored.
void remove(const std::filesystem::path& path);

}  // namespace ridez_desktop::package
