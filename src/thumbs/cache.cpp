#include "thumbs/cache.hpp"

#include "store/account_folder.hpp"

namespace ridez_desktop::thumbs {

std::filesystem::path ThumbCache::dir_for(const std::filesystem::path& data_dir,
                                          std::string_view account) {
    return store::account_dir(data_dir, account) / "thumbs";
}

}  // namespace ridez_desktop::thumbs
