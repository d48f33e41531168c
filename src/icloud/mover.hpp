// The state of the account's iCloud Ridez move on disk.
#pragma once

#include "store/account_folder.hpp"

namespace ridez_desktop::icloud {

struct Mover {
    // Removes the folder "icloud" of the account; failures are ignored.
    static void remove_files(const std::filesystem::path& data_dir, std::string_view account) {
        store::AccountFolder::remove(data_dir, account, "icloud");
    }
};

}  // namespace ridez_desktop::icloud
