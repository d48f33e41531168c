// This computer's files, where the backup scan's question about each file
// waits until the test lets it go: a folder on a network share that stopped
// answering. Counts the questions.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "cloud/cloud.hpp"

namespace ridez_desktop::testing {

class HeldFolder final : public cloud::CloudFiles {
  public:
    bool active() override { return true; }
    bool cloud_only(const std::filesystem::path&, const struct ::stat& meta) override {
        if (!S_ISREG(meta.st_mode)) return false;
        std::unique_lock g(m_);
        ++asked_;
        cv_.wait(g, [&] { return open_; });
        return false;
    }
    std::expected<void, std::string> fetch(const std::filesystem::path&,
                                           std::chrono::milliseconds) override {
        return std::unexpected("not here");
    }
    std::expected<void, std::string> release(const std::filesystem::path&) override {
        return std::unexpected("not here");
    }
    std::optional<std::uint64_t> free_space(const std::filesystem::path&) override {
        return std::nullopt;
    }
    bool kept_by_cloud(const std::filesystem::path&) override { return false; }

    // Files asked about, the one held included.
    std::size_t asked() {
        std::lock_guard g(m_);
        return asked_;
    }
    // Every question answers from now on.
    void open() {
        std::lock_guard g(m_);
        open_ = true;
        cv_.notify_all();
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::size_t asked_ = 0;
    bool open_ = false;
};

// Opens the folder when it goes, so a broken test ends instead of hanging.
struct OpenedAtEnd {
    HeldFolder& folder;
    ~OpenedAtEnd() { folder.open(); }
};

}  // namespace ridez_desktop::testing
