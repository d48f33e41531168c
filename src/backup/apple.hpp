// The backup's `Library` over photokit: album keys attached to the assets,
// the album titles of the last scan kept, the export's time limits and the
// preview size fixed, the export's outcome translated.
#pragma once

#include <memory>
#include <mutex>

#include "backup/library.hpp"

namespace ridez_desktop::lanes {
class Clock;
}

namespace ridez_desktop::backup::apple {

inline constexpr std::uint32_t preview_size = 1600;
inline constexpr std::uint64_t stall_limit_ms = 60'000;
// One second for each whole million bytes, plus ten minutes.
constexpr std::uint64_t total_limit_ms(std::uint64_t size) { return size / 1'000'000 * 1000 + 600'000; }

class PhotoKit final : public library::Library {
  public:
    PhotoKit(std::shared_ptr<photokit::Backend> backend, std::shared_ptr<lanes::Clock> clock);

    library::Access access() override;
    library::Access request_access() override;
    std::expected<std::vector<library::Asset>, std::string> assets(bool videos, bool hidden,
                                                                   bool shared) override;
    std::expected<void, library::ExportError> export_(const std::string& id, library::Slot slot,
                                                      const std::filesystem::path& destination,
                                                      bool network, std::uint64_t size,
                                                      const std::function<void(double)>& progress) override;
    bool render(const std::string& id, const std::filesystem::path& destination) override;
    bool render_file(const std::filesystem::path& source,
                     const std::filesystem::path& destination) override;
    library::AlbumNames album_names() override;

  private:
    std::shared_ptr<photokit::Backend> backend_;
    std::shared_ptr<lanes::Clock> clock_;
    std::mutex mu_;
    library::AlbumNames names_;
};

}  // namespace ridez_desktop::backup::apple
