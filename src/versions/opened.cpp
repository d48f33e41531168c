/*
 * Looks after the folder of opened copies: work_dir derives its path from the session's data
 * directory and account, restrict closes a path to all but its owner, and prune_opened clears out
 * old entries.
 */
#include "versions/opened.hpp"

#include <sys/stat.h>

#include <ctime>

#include "package/unpack.hpp"
#include "session/session.hpp"
#include "store/account_folder.hpp"

namespace ridez_desktop::versions {

namespace fs = std::filesystem;
using package::IoError;

fs::path work_dir(const session::RidezSession& session) {
    return store::account_dir(session.connection().env().data_dir, session.context().account) /
           "opened";
}

package::IoResult<void> prune_opened(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return std::unexpected(IoError::from(ec));
    const std::time_t now = std::time(nullptr);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path path = it->path();
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        // A future time is sorted out first, so the age is never negative. An entry exactly 86,400
        // seconds old still stays; at 86,401 it goes.
        if (st.st_mtim.tv_sec > now || now - st.st_mtim.tv_sec <= kOpenedKeptS) continue;
        // Copies and their folders are read-only; this removal makes them
        // writable on its way.
        package::remove(path);
    }
    return {};
}

package::IoResult<void> restrict(const fs::path& path) {
    if (::chmod(path.c_str(), 0700) != 0) return std::unexpected(IoError::last());
    return {};
}

}  // namespace ridez_desktop::versions
