#include "backup/store.hpp"

#include <system_error>

#include "store/account_folder.hpp"

namespace ridez_desktop::backup {

std::filesystem::path Store::dir_for(const std::filesystem::path& data_dir,
                                     std::string_view account) {
    return store::account_dir(data_dir, account) / "backup";
}

void Store::remove(const std::filesystem::path& dir) {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

}  // namespace ridez_desktop::backup
