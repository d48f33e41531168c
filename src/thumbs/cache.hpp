// The account's cache of thumbnails: each one sealed into its own file named
// by the version id, the 300 most recent held in memory, and the versions
// known to have none remembered for the session. The cache never fails for
// its callers: a file that cannot be read or written is as if absent.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include "bytes.hpp"
#include "sealed/sealed.hpp"
#include "secret.hpp"

namespace ridez_desktop::thumbs {

// Shared and never changed once made; the memo holds one reference.
using Thumb = std::shared_ptr<const kovra_ridez_core::Bytes>;

inline constexpr std::size_t memo_limit = 300;
inline constexpr std::size_t folder_limit = 3000;
inline constexpr std::uint64_t prune_every = 100;

class ThumbCache {
  public:
    // "<app data>/accounts/<account>/thumbs"; touches nothing.
    static std::filesystem::path dir_for(const std::filesystem::path& data_dir,
                                         std::string_view account);
    // On disk in `dir` (made on the first write) with a key; in memory only
    // without one.
    ThumbCache(std::filesystem::path dir, std::optional<kovra_ridez_core::Key> key,
               const kovra_ridez_core::Id& account);

    // Empty in memory-only mode.
    const std::filesystem::path& dir() const { return dir_; }

    // Keeps the thumbnail of a version, sealed on disk and in the memo; a
    // failed write is dropped. Writes of one version wait for each other.
    void put(const kovra_ridez_core::Id& version, kovra_ridez_core::ByteView picture);
    // The memo's entry, else the version's file when it opens (the file is
    // then remembered); none otherwise.
    Thumb get(const kovra_ridez_core::Id& version) const;

    bool known_none(const kovra_ridez_core::Id& version) const;
    void mark_none(const kovra_ridez_core::Id& version);

    // "<dir>/<version id in 32 lower-case hexadecimal digits>.qel".
    std::filesystem::path file(const kovra_ridez_core::Id& version) const;

  private:
    struct Held {
        mutable std::mutex m;
        std::map<kovra_ridez_core::Id, Thumb> memo;
        std::deque<kovra_ridez_core::Id> order;  // first insertion, oldest first
        std::set<kovra_ridez_core::Id> none;
        // Versions whose file is being written, and the wait for them.
        std::set<kovra_ridez_core::Id> writing;
        std::condition_variable written;
        std::atomic<std::uint64_t> writes{0};
    };

    void remember(const kovra_ridez_core::Id& version, Thumb thumb) const;
    void prune() const;

    std::shared_ptr<Held> held_ = std::make_shared<Held>();
    std::filesystem::path dir_;
    std::optional<sealed::Sealer> sealer_;
};

}  // namespace ridez_desktop::thumbs
