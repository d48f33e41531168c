// The account's cache of thumbnails. The session makes it at start; what it
// holds and does grows with its own area.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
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

    // Keeps the thumbnail picture of a version; what becomes of it is the
    // cache's own business, and the caller looks at no outcome.
    void put(const kovra_ridez_core::Id& version, kovra_ridez_core::ByteView picture);
    // The picture kept for a version, if any.
    std::optional<kovra_ridez_core::Bytes> get(const kovra_ridez_core::Id& version) const;

  private:
    struct Held {
        mutable std::mutex m;
        std::map<kovra_ridez_core::Id, kovra_ridez_core::Bytes> pictures;
    };
    std::shared_ptr<Held> held_ = std::make_shared<Held>();
    std::filesystem::path dir_;
    std::optional<kovra_ridez_core::Key> key_;
    kovra_ridez_core::Id account_{};
};

}  // namespace ridez_desktop::thumbs
