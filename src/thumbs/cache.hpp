// The account's cache of thumbnails. The session makes it at start; what it
// holds and does grows with its own area.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "bytes.hpp"
#include "secret.hpp"

namespace ridez_desktop::thumbs {

class ThumbCache {
  public:
    // "<app data>/accounts/<account>/thumbs"; touches nothing.
    static std::filesystem::path dir_for(const std::filesystem::path& data_dir,
                                         std::string_view account);
    // Kept in memory only without a key; never fails.
    ThumbCache(std::filesystem::path dir, std::optional<kovra_ridez_core::Key> key,
               const kovra_ridez_core::Id& account)
        : dir_(std::move(dir)), key_(std::move(key)), account_(account) {}

    const std::filesystem::path& dir() const { return dir_; }

  private:
    std::filesystem::path dir_;
    std::optional<kovra_ridez_core::Key> key_;
    kovra_ridez_core::Id account_{};
};

}  // namespace ridez_desktop::thumbs
