// The clean-up of partial downloads that a stopped program left in a sync
// pair, run before the pair's first pass with what its scan found. A name
// that merely ends in ".qel-part" may be the user's own, and a partial file
// may belong to a download that still runs (a transfer job saving into the
// pair), so only files of a download's own form whose marker is gone or no
// longer locked are removed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ridez_desktop::syncfolder::scan {

// The marker token of ".<32 lower-hex>.qel-part" or ".<32 lower-hex>.pkg.qel-part";
// none for any other name.
std::optional<std::string> part_token(std::string_view name);

// Deletes each of `parts` (a folder with everything in it) whose name has a
// token and whose marker in `data_dir`/"parts" is missing or can be locked;
// leaves every other path alone. Errors are ignored.
void remove_dead_parts(const std::filesystem::path& data_dir,
                       const std::vector<std::filesystem::path>& parts);

}  // namespace ridez_desktop::syncfolder::scan
