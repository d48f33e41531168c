// A disk for the move's reader whose listing or entries can hang until the
// test ends: calls on hanging paths wait until `release`, which the
// destructor calls and then waits for every call to return. It counts the
// threads that called it.
#pragma once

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

    std::expected<std::vector<std::string>, std::error_code> list(
        const std::filesystem::path& dir) override {
        enter(hanging_lists_, dir);
        auto out = system_.list(dir);
        leave();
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
    std::size_t inside_ = 0;
    bool released_ = false;
};

}  // namespace ridez_desktop::testing
