/*
 * Deletes the queue file of an account together with its two siblings.
 */
#include "upload/queue.hpp"

#include <system_error>

#include "store/account_folder.hpp"

namespace ridez_desktop::upload {

void UploadQueue::remove_files(const std::filesystem::path& data_dir, std::string_view account) {
    const auto dir = store::account_dir(data_dir, account);
    for (const char* name : {"uploads.qel", "uploads.qel.new", "uploads.qel.unreadable"}) {
        // With an error code `remove` does not throw, so the remaining names still get their turn.
        std::error_code ignored;
        std::filesystem::remove(dir / name, ignored);
    }
}

}  // namespace ridez_desktop::upload
