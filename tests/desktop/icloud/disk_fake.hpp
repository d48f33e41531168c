// A disk for the move's reader whose listing or entries can hang until the
// test ends: calls on hanging paths wait until `release`, which the
// destructor calls and then waits for every call to return. It counts the
// threads that called it, and lists in name order.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "icloud/scan/read.hpp"

namespace ridez_desktop::testing {

class HangingDisk final : public icloud::scan::read::Disk {
  public:
    ~HangingDisk() override {
        release();
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return inside_ == 0; });
    }

    void hang_list(const std::filesystem::path& dir) {
        std::lock_guard g(m_);
        hanging_lists_.insert(dir.lexically_normal());
    }
    void hang_stat(const std::filesystem::path& path) {
        std::lock_guard g(m_);
        hanging_stats_.insert(path.lexically_normal());
    }
    void release() {
        std::lock_guard g(m_);
        released_ = true;
        cv_.notify_all();
    }
    std::size_t blocked() {
        std::lock_guard g(m_);
        return blocked_;
    }
    std::size_t threads() {
        std::lock_guard g(m_);
        return threads_.size();
    }
    // Threads that called it, one that ended and a new one counted apart
    // even when the system gives the new one the old one's id.
    std::size_t started() {
        std::lock_guard g(m_);
        return started_;
    }

    std::expected<std::vector<std::string>, std::error_code> list(
        const std::filesystem::path& dir) override {
        enter(hanging_lists_, dir);
        auto out = system_.list(dir);
        leave();
        // In name order, so a test knows which entry comes first.
        if (out) std::sort(out->begin(), out->end());
        return out;
    }
    std::expected<struct stat, std::error_code> stat(const std::filesystem::path& path) override {
        enter(hanging_stats_, path);
        auto out = system_.stat(path);
        leave();
        return out;
    }
    std::expected<kovra_ridez_core::Bytes, std::error_code> read(const std::filesystem::path& path,
                                                                 std::uint64_t limit) override {
        return system_.read(path, limit);
    }
    icloud::scan::read::PackageFacts package(const std::filesystem::path& dir,
                                             const struct stat& meta,
                                             cloud::CloudFiles& cloud) override {
        return system_.package(dir, meta, cloud);
    }

  private:
    void enter(const std::set<std::filesystem::path>& hanging, const std::filesystem::path& p) {
        std::unique_lock lock(m_);
        ++inside_;
        threads_.insert(std::this_thread::get_id());
        thread_local std::uint64_t seen = 0;
        if (seen != serial_) {
            seen = serial_;
            ++started_;
        }
        if (!hanging.contains(p.lexically_normal())) return;
        ++blocked_;
        cv_.wait(lock, [&] { return released_; });
    }
    void leave() {
        std::lock_guard g(m_);
        --inside_;
        cv_.notify_all();
    }

    icloud::scan::read::SystemDisk system_;
    std::mutex m_;
    std::condition_variable cv_;
    std::set<std::filesystem::path> hanging_lists_;
    std::set<std::filesystem::path> hanging_stats_;
    std::set<std::thread::id> threads_;
    std::size_t blocked_ = 0;
    std::size_t started_ = 0;
    const std::uint64_t serial_ = [] {
        static std::atomic<std::uint64_t> next{0};
        return ++next;
    }();
    std::size_t inside_ = 0;
    bool released_ = false;
};

}  // namespace ridez_desktop::testing
