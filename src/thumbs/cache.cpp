/*
 * Thumbnails are looked up in a memo first and then in sealed files; a file that opens is copied
 * into the memo. Storing one writes its file, if there is a key, before the memo is updated. The
 * memo, its eviction order and the set of running writes share one mutex, which is released during
 * file work.
 */
#include "thumbs/cache.hpp"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "store/account_folder.hpp"

namespace ridez_desktop::thumbs {

namespace core = kovra_ridez_core;
namespace fs = std::filesystem;

std::filesystem::path ThumbCache::dir_for(const std::filesystem::path& data_dir,
                                          std::string_view account) {
    return store::account_dir(data_dir, account) / "thumbs";
}

ThumbCache::ThumbCache(fs::path dir, std::optional<core::Key> key, const core::Id& account) {
    // Without a key, dir_ stays empty and sealer_ unset; put and get test sealer_ to skip the
    // disk.
    if (key) {
        dir_ = std::move(dir);
        sealer_.emplace(*key, account);
    }
}

fs::path ThumbCache::file(const core::Id& version) const {
    static constexpr char digits[] = "0123456789abcdef";
    std::string name;
    for (std::uint8_t b : version) {
        // High half first: byte 0x3f becomes "3f", and leading zeros stay.
        name += digits[b >> 4];
        name += digits[b & 15];
    }
    return dir_ / (name + ".qel");
}

void ThumbCache::put(const core::Id& version, core::ByteView picture) {
    auto thumb = std::make_shared<const core::Bytes>(picture.begin(), picture.end());
    if (sealer_) {
        // One writer per version at a time: the sealed write goes through
        // one temporary name beside the file.
        {
            std::unique_lock lock(held_->m);
            held_->written.wait(lock, [&] { return !held_->writing.contains(version); });
            held_->writing.insert(version);
        }
        const bool wrote =
            sealer_->write(file(version), sealed::label::thumbs, picture).has_value();
        {
            std::lock_guard lock(held_->m);
            // Must also happen after a failed write, or the next writer of this version would wait
            // forever.
            held_->writing.erase(version);
        }
        held_->written.notify_all();
        // fetch_add returns the count before this write, so pruning follows successful writes 1,
        // 101, 201 and so on.
        if (wrote && held_->writes.fetch_add(1) % prune_every == 0) prune();
    }
    remember(version, std::move(thumb));
}

Thumb ThumbCache::get(const core::Id& version) const {
    {
        std::lock_guard lock(held_->m);
        if (auto it = held_->memo.find(version); it != held_->memo.end()) return it->second;
    }
    if (!sealer_) return nullptr;
    auto plain =
        sealer_->read_in_place(file(version), sealed::label::thumbs, sealed::limit::thumbs);
    if (!plain) return nullptr;
    auto thumb = std::make_shared<const core::Bytes>(plain->begin(), plain->end());
    remember(version, thumb);
    return thumb;
}

bool ThumbCache::known_none(const core::Id& version) const {
    std::lock_guard lock(held_->m);
    return held_->none.contains(version);
}

void ThumbCache::mark_none(const core::Id& version) {
    std::lock_guard lock(held_->m);
    held_->none.insert(version);
}

void ThumbCache::remember(const core::Id& version, Thumb thumb) const {
    std::lock_guard lock(held_->m);
    auto [it, added] = held_->memo.insert_or_assign(version, std::move(thumb));
    // Replacing an entry keeps its old place, so `order` holds each memo key once and eviction
    // goes by first insertion, not by last use.
    if (added) held_->order.push_back(version);
    while (held_->order.size() > memo_limit) {
        held_->memo.erase(held_->order.front());
        held_->order.pop_front();
    }
}

// Keeps the folder to about `folder_limit` files, oldest out first. The
// temporary of a write in progress is neither counted nor deleted: its write
// would fail and the thumbnail be lost.
void ThumbCache::prune() const {
    static constexpr std::string_view temporary = ".qel.new";
    std::vector<std::pair<fs::file_time_type, fs::path>> entries;
    std::error_code ec;
    for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().native().ends_with(temporary)) continue;
        // A separate error code, so that one unreadable entry is skipped without ending the walk.
        std::error_code one;
        const auto when = it->last_write_time(one);
        if (!one) entries.emplace_back(when, it->path());
    }
    if (entries.size() <= folder_limit) return;
    // With 3005 files the excess is 5: the partial sort brings the five oldest to the front, and
    // only those are removed.
    const auto excess = static_cast<std::ptrdiff_t>(entries.size() - folder_limit);
    std::partial_sort(entries.begin(), entries.begin() + excess, entries.end());
    for (auto it = entries.begin(); it != entries.begin() + excess; ++it) {
        std::error_code ignored;
        fs::remove(it->second, ignored);
    }
}

}  // namespace ridez_desktop::thumbs
