#include "thumbs/cache.hpp"

#include "store/account_folder.hpp"

namespace ridez_desktop::thumbs {

std::filesystem::path ThumbCache::dir_for(const std::filesystem::path& data_dir,
                                          std::string_view account) {
    return store::account_dir(data_dir, account) / "thumbs";
}

void ThumbCache::put(const kovra_ridez_core::Id& version, kovra_ridez_core::ByteView picture) {
    std::lock_guard lock(held_->m);
    held_->pictures[version].assign(picture.begin(), picture.end());
}

std::optional<kovra_ridez_core::Bytes> ThumbCache::get(const kovra_ridez_core::Id& version) const {
    std::lock_guard lock(held_->m);
    const auto it = held_->pictures.find(version);
    if (it == held_->pictures.end()) return std::nullopt;
    return it->second;
}

}  // namespace ridez_desktop::thumbs
