// Deleting ("releasing") one local file so that a crash never loses it: the
// file is tested where it lies, moved into a private, locked staging folder
// next to it, tested again there and only then deleted. `recover` puts back
// whatever an interrupted release left in a staging folder.
//
// WouldBlock means "try again on a later pass"; every other error means the
// file is not released.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "fsguard/fsguard.hpp"

namespace ridez_desktop::fsguard::release {

// Staging folders begin with this; the suffix is the caller's.
inline constexpr std::string_view staging_prefix = ".qel-release-";

// Looks at the open file and answers whether it may go.
using Test = std::function<Result<bool>(const File&)>;

// Deletes the file at `relative` below `root` once `test` passed on the very
// file, while no process holds it and it carries no unknown attribute. True:
// deleted; false: the test said no and nothing changed.
Result<bool> verified(const std::filesystem::path& root, const std::filesystem::path& relative,
                      std::string_view staging, const Test& test);

// Moves every entry of the staging folder `staging` inside the folder at
// `folder` below `root` back into that folder (as "Recovered N<.ext>" where
// the name is taken), then removes the staging folder.
Result<void> recover(const std::filesystem::path& root, const std::filesystem::path& folder,
                     std::string_view staging);

// The folder at `relative` below `root`, opened one component at a time
// without following links and without leaving the root's device.
Result<File> parent(const std::filesystem::path& root, const std::filesystem::path& relative);

// The staging folder `name` inside `folder` (made with mode 0700 when
// `create`), open and exclusively locked until the result is dropped.
Result<File> stage(const File& folder, std::string_view name, bool create);

// The entry `name` of `folder`, read-only, not following a link.
Result<File> open_file(const File& folder, const std::string& name);

// Whether every extended attribute of the file is on the allow-list.
Result<bool> plain(const File& file);

// Whether any process, this one included, has the file at `path` open.
Result<bool> in_use(const std::filesystem::path& path);

// Both regular files with the same device, inode, size and modification time.
bool same_file(const struct stat& a, const struct stat& b);

}  // namespace ridez_desktop::fsguard::release
