// The account's backup store on disk.
#pragma once

#include <filesystem>
#include <string_view>

namespace ridez_desktop::backup {

struct Store {
    // "<app data>/accounts/<account>/backup"; touches nothing.
    static std::filesystem::path dir_for(const std::filesystem::path& data_dir,
                                         std::string_view account);
    // Removes the store's folder with everything in it; failures are ignored.
    static void remove(const std::filesystem::path& dir);
};

}  // namespace ridez_desktop::backup
