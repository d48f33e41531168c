// The pass of a pair whose local copies go once the drive holds them, and the
// putting back of copies a stopped release left staged.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

#include "fsguard/fsguard.hpp"
#include "package/transfer_error.hpp"
#include "syncfolder/engine_world.hpp"

namespace ridez_desktop::session {
class RidezSession;
}

namespace ridez_desktop::syncfolder {
class SyncFolder;
}

namespace ridez_desktop::syncfolder::release {

// ".qel-release-" and the pair's id: the pair's own staging folders.
std::string staging_name(std::string_view pair_id);

// Deletes the file at `relative` below `root` through a staging folder,
// only when its content still has the SHA-256 `expected`. True: deleted;
// false: the content differs and nothing changed.
fsguard::Result<bool> release_file(const std::filesystem::path& root,
                                   const std::filesystem::path& relative, std::string_view staging,
                                   const Digest& expected);

// Puts back the staged files of the pair that the scan found; whether
// anything was put back.
std::expected<bool, SyncError> recover_staged(SyncFolder& folder, const Pair& pair,
                                              const scan::Scan& scan);

// Scans the pair's folder and puts back what is staged there, before release
// is turned off or the pair is detached.
std::expected<bool, SyncError> recover_before_detach(SyncFolder& folder, const Pair& pair,
                                                     std::stop_token stop);

}  // namespace ridez_desktop::syncfolder::release
