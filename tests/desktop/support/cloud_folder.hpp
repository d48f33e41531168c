// A cloud provider over a folder, for tests that drive the roads of
// placeholders. A placeholder keeps its inode, name, size and times on the disk
// (a file holds zeros, a folder is empty) while its bytes wait in the folder
// `aside`; items are known by inode, so a placeholder that is moved stays one
// (the fake keeps each open, so a deleted one's inode is never taken for it).
// A fetch brings the bytes back after a delay on the clock, or runs into its
// limit, or fails, as the test sets; a release sends them aside again. The
// same placeholders answer `package::dataless` through `dataless_here`.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cloud/cloud.hpp"
#include "i18n/i18n.hpp"
#include "lanes/clock.hpp"
#include "package/dataless.hpp"

namespace ridez_desktop::testing {

class CloudFolder final : public cloud::CloudFiles {
  public:
    // How a fetch goes: the bytes arrive after `delay_ms`; with `error` the
    // fetch fails with that text after the delay; with `never` they do not
    // come and the fetch waits out its limit. A delay past the limit times out.
    struct Fetching {
        std::uint64_t delay_ms = 0;
        std::optional<std::string> error = std::nullopt;
        bool never = false;
    };

    CloudFolder(std::filesystem::path aside, std::shared_ptr<lanes::Clock> clock)
        : aside_(std::move(aside)), clock_(std::move(clock)) {
        std::filesystem::create_directories(aside_);
    }
    ~CloudFolder() {
        for (auto& [key, item] : items_) ::close(item.fd);
    }
    CloudFolder(const CloudFolder&) = delete;
    CloudFolder& operator=(const CloudFolder&) = delete;

    // ---- set-up -------------------------------------------------------------
    // Makes the file or folder at `path` a placeholder; false (and a test
    // failure) when it cannot.
    bool evict(const std::filesystem::path& path) {
        std::lock_guard g(m_);
        return evict_locked(path);
    }
    void set_active(bool active) {
        std::lock_guard g(m_);
        active_ = active;
    }
    // For every fetch without a rule of its own.
    void fetch_as(Fetching fetching) {
        std::lock_guard g(m_);
        default_fetch_ = std::move(fetching);
    }
    // For fetches of this exact path.
    void fetch_as(const std::filesystem::path& path, Fetching fetching) {
        std::lock_guard g(m_);
        fetch_rules_[path.lexically_normal()] = std::move(fetching);
    }
    // The file at `path` waits in the cloud as `bytes` while its placeholder
    // sibling ".<name>.icloud" exists: a fetch writes the bytes there and
    // removes the placeholder, a release puts the placeholder back.
    void stub(const std::filesystem::path& path, std::string bytes, std::string contents = {}) {
        std::lock_guard g(m_);
        stubs_[path.lexically_normal()] = {std::move(bytes), std::move(contents)};
        std::ofstream(stub_of(path), std::ios::binary | std::ios::trunc) << stubs_[path.lexically_normal()].second;
    }
    static std::filesystem::path stub_of(const std::filesystem::path& path) {
        return path.parent_path() / ("." + path.filename().string() + ".icloud");
    }
    // Every release fails with `text` (none: releases work again).
    void release_fails(std::optional<std::string> text) {
        std::lock_guard g(m_);
        release_error_ = std::move(text);
    }
    void set_free_space(std::optional<std::uint64_t> bytes) {
        std::lock_guard g(m_);
        free_space_ = bytes;
    }
    // Items at or below `root` are kept by the provider.
    void keep(const std::filesystem::path& root) {
        std::lock_guard g(m_);
        kept_.push_back(root.lexically_normal());
    }

    // ---- what happened ------------------------------------------------------
    bool placeholder(const std::filesystem::path& path) {
        std::lock_guard g(m_);
        return find_locked(path) != items_.end();
    }
    std::vector<std::filesystem::path> fetched() {
        std::lock_guard g(m_);
        return fetched_;
    }
    std::vector<std::filesystem::path> released() {
        std::lock_guard g(m_);
        return released_;
    }

    // `package::dataless` answers from these placeholders on this thread.
    package::ScopedDataless dataless_here() {
        return package::ScopedDataless([this](const std::filesystem::path& p) {
            std::lock_guard g(m_);
            return find_locked(p) != items_.end();
        });
    }

    // ---- CloudFiles ---------------------------------------------------------
    bool active() override {
        std::lock_guard g(m_);
        return active_;
    }
    bool cloud_only(const std::filesystem::path&, const struct stat& meta) override {
        std::lock_guard g(m_);
        return active_ && live_locked(items_.find({meta.st_dev, meta.st_ino})) != items_.end();
    }
    std::expected<void, std::string> fetch(const std::filesystem::path& path,
                                           std::chrono::milliseconds limit) override {
        Fetching how;
        {
            std::lock_guard g(m_);
            fetched_.push_back(path);
            auto rule = fetch_rules_.find(path.lexically_normal());
            how = rule != fetch_rules_.end() ? rule->second : default_fetch_;
        }
        const auto limit_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(0, limit.count()));
        if (how.error) {
            clock_->sleep(std::min(how.delay_ms, limit_ms));
            return std::unexpected(*how.error);
        }
        if (how.never || how.delay_ms > limit_ms) {
            {
                std::lock_guard g(m_);
                if (!holds_any_locked(path)) return {};
            }
            clock_->sleep(limit_ms);
            return std::unexpected(std::string(i18n::t("sync.cloud_timeout")));
        }
        clock_->sleep(how.delay_ms);
        std::lock_guard g(m_);
        if (auto it = stubs_.find(path.lexically_normal());
            it != stubs_.end() && std::filesystem::exists(stub_of(path))) {
            std::ofstream(path, std::ios::binary | std::ios::trunc) << it->second.first;
            std::error_code ec;
            std::filesystem::remove(stub_of(path), ec);
            return {};
        }
        restore_below_locked(path);
        return {};
    }
    std::expected<void, std::string> release(const std::filesystem::path& path) override {
        std::lock_guard g(m_);
        released_.push_back(path);
        if (release_error_) return std::unexpected(*release_error_);
        if (auto it = stubs_.find(path.lexically_normal()); it != stubs_.end()) {
            std::ofstream(stub_of(path), std::ios::binary | std::ios::trunc) << it->second.second;
            std::error_code ec;
            std::filesystem::remove(path, ec);
            return {};
        }
        if (find_locked(path) != items_.end()) return {};
        if (!evict_locked(path)) return std::unexpected(std::string("cannot release"));
        return {};
    }
    std::optional<std::uint64_t> free_space(const std::filesystem::path&) override {
        std::lock_guard g(m_);
        return free_space_;
    }
    bool kept_by_cloud(const std::filesystem::path& path) override {
        std::lock_guard g(m_);
        const auto p = path.lexically_normal();
        return std::any_of(kept_.begin(), kept_.end(), [&](const std::filesystem::path& root) {
            return std::mismatch(root.begin(), root.end(), p.begin(), p.end()).first == root.end();
        });
    }

  private:
    using Key = std::pair<dev_t, ino_t>;
    // Waiting bytes and placeholder contents, by the file's path.
    std::map<std::filesystem::path, std::pair<std::string, std::string>> stubs_;
    struct Item {
        std::filesystem::path bytes;  // the file's copy, or the folder holding the entries
        bool folder = false;
        struct timespec atime {};
        struct timespec mtime {};
        int fd = -1;  // held open while the item is a placeholder
    };

    // A placeholder deleted since is forgotten.
    std::map<Key, Item>::iterator live_locked(std::map<Key, Item>::iterator it) {
        if (it == items_.end()) return it;
        struct stat st {};
        if (::fstat(it->second.fd, &st) == 0 && st.st_nlink > 0) return it;
        ::close(it->second.fd);
        items_.erase(it);
        return items_.end();
    }

    std::map<Key, Item>::iterator find_locked(const std::filesystem::path& path) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return items_.end();
        return live_locked(items_.find({st.st_dev, st.st_ino}));
    }

    static void set_times(const std::filesystem::path& path, const Item& item) {
        const struct timespec times[2] = {item.atime, item.mtime};
        ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }

    bool evict_locked(const std::filesystem::path& path) {
        namespace fs = std::filesystem;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
            ADD_FAILURE() << "no file or folder to evict at " << path;
            return false;
        }
        Item item;
        item.bytes = aside_ / std::to_string(next_++);
        item.folder = S_ISDIR(st.st_mode);
        item.atime = st.st_atim;
        item.mtime = st.st_mtim;
        std::error_code ec;
        if (item.folder) {
            fs::create_directory(item.bytes, ec);
            for (const auto& entry : fs::directory_iterator(path, ec))
                fs::rename(entry.path(), item.bytes / entry.path().filename(), ec);
        } else {
            fs::copy_file(path, item.bytes, ec);
            if (!ec) {
                // Same inode and size, no bytes: the placeholder reads as zeros.
                const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
                if (fd < 0 || ::ftruncate(fd, st.st_size) != 0)
                    ec = std::error_code(errno, std::generic_category());
                if (fd >= 0) ::close(fd);
            }
        }
        if (ec) {
            ADD_FAILURE() << "cannot evict " << path << ": " << ec.message();
            return false;
        }
        set_times(path, item);
        item.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (item.fd < 0) {
            ADD_FAILURE() << "cannot hold " << path << " open";
            return false;
        }
        items_[{st.st_dev, st.st_ino}] = std::move(item);
        return true;
    }

    bool holds_any_locked(const std::filesystem::path& path) {
        if (find_locked(path) != items_.end()) return true;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (find_locked(it->path()) != items_.end()) return true;
        return false;
    }

    void restore_locked(const std::filesystem::path& path) {
        namespace fs = std::filesystem;
        auto found = find_locked(path);
        if (found == items_.end()) return;
        const Item item = found->second;
        ::close(item.fd);
        items_.erase(found);
        std::error_code ec;
        if (item.folder) {
            for (const auto& entry : fs::directory_iterator(item.bytes, ec))
                fs::rename(entry.path(), path / entry.path().filename(), ec);
            fs::remove(item.bytes, ec);
        } else {
            // Written in place, so the inode stays.
            std::ifstream in(item.bytes, std::ios::binary);
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << in.rdbuf();
            out.close();
            fs::remove(item.bytes, ec);
        }
        set_times(path, item);
    }

    void restore_below_locked(const std::filesystem::path& path) {
        restore_locked(path);
        std::error_code ec;
        std::vector<std::filesystem::path> below;
        for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            below.push_back(it->path());
        // A folder brought back may hold more placeholders; walk again until none.
        bool again = false;
        for (const auto& p : below) {
            if (find_locked(p) == items_.end()) continue;
            again = true;
            restore_locked(p);
        }
        if (again) restore_below_locked(path);
    }

    std::filesystem::path aside_;
    std::shared_ptr<lanes::Clock> clock_;
    std::mutex m_;
    std::map<Key, Item> items_;
    std::uint64_t next_ = 0;
    bool active_ = true;
    Fetching default_fetch_;
    std::map<std::filesystem::path, Fetching> fetch_rules_;
    std::optional<std::string> release_error_;
    std::optional<std::uint64_t> free_space_;
    std::vector<std::filesystem::path> kept_;
    std::vector<std::filesystem::path> fetched_;
    std::vector<std::filesystem::path> released_;
};

}  // namespace ridez_desktop::testing
