// A trash over a folder, for tests: trashed items move into `bin` under
// numbered names, so a test can see what went and bring it back; it can be
// told to refuse everything or one path.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "syncfolder/trash.hpp"

namespace ridez_desktop::testing {

class FolderTrash final : public syncfolder::trash::Trash {
  public:
    struct Trashed {
        std::filesystem::path from;
        std::filesystem::path now;  // inside the bin
    };

    explicit FolderTrash(std::filesystem::path bin) : bin_(std::move(bin)) {
        std::filesystem::create_directories(bin_);
    }

    // Every trash call fails with `text` (none: they work again).
    void refuse(std::optional<std::string> text) {
        std::lock_guard g(m_);
        refusal_ = std::move(text);
    }
    void refuse(const std::filesystem::path& path, std::string text) {
        std::lock_guard g(m_);
        refused_[path.lexically_normal()] = std::move(text);
    }

    std::vector<Trashed> trashed() {
        std::lock_guard g(m_);
        return trashed_;
    }
    // Every path asked for, refused ones included.
    std::vector<std::filesystem::path> asked() {
        std::lock_guard g(m_);
        return asked_;
    }

    std::expected<void, std::string> trash(const std::filesystem::path& path) override {
        std::lock_guard g(m_);
        asked_.push_back(path);
        if (refusal_) return std::unexpected(*refusal_);
        if (auto r = refused_.find(path.lexically_normal()); r != refused_.end())
            return std::unexpected(r->second);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            return std::unexpected(std::string(std::strerror(errno)));
        const std::filesystem::path now =
            bin_ / (std::to_string(trashed_.size()) + "-" + path.filename().string());
        std::error_code ec;
        std::filesystem::rename(path, now, ec);
        if (ec) return std::unexpected(ec.message());
        trashed_.push_back({path, now});
        return {};
    }

  private:
    std::filesystem::path bin_;
    std::mutex m_;
    std::optional<std::string> refusal_;
    std::map<std::filesystem::path, std::string> refused_;
    std::vector<Trashed> trashed_;
    std::vector<std::filesystem::path> asked_;
};

}  // namespace ridez_desktop::testing
