// The account's opened-copies folder: one folder per opened version, each
// holding the copy and its note, removed a day after it was made.
#pragma once

#include <filesystem>

#include "package/io.hpp"

namespace ridez_desktop::session {
class RidezSession;
}

namespace ridez_desktop::versions {

inline constexpr std::int64_t kOpenedKeptS = 86'400;

// "<app data>/accounts/<account>/opened"; creates nothing.
std::filesystem::path work_dir(const session::RidezSession& session);

// Removes every entry whose own modification time (links not followed) is
// more than a day old; entries of unknown or future time stay. Gives only the
// error of listing the folder; failed removals are skipped.
package::IoResult<void> prune_opened(const std::filesystem::path& dir);

// Mode 0700.
package::IoResult<void> restrict(const std::filesystem::path& path);

}  // namespace ridez_desktop::versions
