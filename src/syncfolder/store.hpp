// The sealed state files of the account's sync folders.
#pragma once

#include <filesystem>

namespace ridez_desktop::syncfolder {

struct FileStore {
    // Deletes every file of the account's folder whose name holds ".qel";
    // failures are ignored.
    static void remove_files(const std::filesystem::path& account_dir);
};

}  // namespace ridez_desktop::syncfolder
