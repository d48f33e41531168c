// The account's queue of files waiting to go up.
#pragma once

#include <filesystem>
#include <string_view>

namespace ridez_desktop::upload {

struct UploadQueue {
    // Deletes "uploads.qel" of the account and its ".qel.new" and
    // ".qel.unreadable" siblings; failures are ignored.
    static void remove_files(const std::filesystem::path& data_dir, std::string_view account);
};

}  // namespace ridez_desktop::upload
