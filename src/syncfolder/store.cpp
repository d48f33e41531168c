#include "syncfolder/store.hpp"

#include <system_error>

namespace ridez_desktop::syncfolder {

void FileStore::remove_files(const std::filesystem::path& account_dir) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(account_dir, ec)) {
        std::error_code ignored;
        if (entry.is_regular_file(ignored) &&
            entry.path().filename().string().find(".qel") != std::string::npos)
            std::filesystem::remove(entry.path(), ignored);
    }
}

}  // namespace ridez_desktop::syncfolder
