// The pass of a pair whose local copies go once the drive holds them, and the
// putting back of copies a stopped release left staged.
#pragma once

#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>

#include "syncfolder/engine_world.hpp"

namespace ridez_desktop::syncfolder {
class SyncFolder;
}

namespace ridez_desktop::syncfolder::release {

// Puts back the staged files of the pair that the scan found; whether
// anything was put back.
std::expected<bool, SyncError> recover_staged(SyncFolder& folder, const Pair& pair,
                                              const scan::Scan& scan);

// Scans the pair's folder and puts back what is staged there, before release
// is turned off or the pair is detached.
std::expected<bool, SyncError> recover_before_detach(SyncFolder& folder, const Pair& pair,
                                                     std::stop_token stop);

}  // namespace ridez_desktop::syncfolder::release
