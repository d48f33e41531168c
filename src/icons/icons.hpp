// Icons of file types for the page, as PNG data URLs, kept in one
// process-wide cache. Only one icon is drawn at a time, and a request is drawn
// at most once while it stays cached (a failed draw is cached as absent).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "bytes.hpp"

namespace ridez_desktop::icons {

enum class RequestError { BadExtension, BadSize, BadScale };

struct Request {
    std::optional<std::string> ext;  // lower case; empty without extension; absent for a folder
    std::uint32_t size = 0;          // points: 16, 20, 24, 28, 32, 48, 64 or 128
    std::uint32_t scale = 1;         // 1 or 2

    // Size, then scale, then extension (at most 16 of A-Z, a-z, 0-9, "+",
    // "-", "_"), checked in that order; a folder's extension is ignored.
    static std::expected<Request, RequestError> make(std::optional<std::string_view> ext,
                                                     bool folder, std::uint32_t size,
                                                     std::uint32_t scale);
    friend bool operator==(const Request&, const Request&) = default;
};

struct RequestHash {
    std::size_t operator()(const Request& r) const;
};

using Url = std::shared_ptr<const std::string>;
// Draws the PNG of an extension (none: a folder) at a pixel size.
using Draw = std::function<std::optional<kovra_ridez_core::Bytes>(std::optional<std::string_view>,
                                                                  std::uint32_t)>;

class IconCache {
  public:
    static constexpr std::size_t max_entries = 2048;

    explicit IconCache(Draw draw) : draw_(std::move(draw)) {}
    // "data:image/png;base64,..." or none when nothing could be drawn.
    Url data_url(const Request& request);
    std::size_t size();

  private:
    Draw draw_;
    std::mutex draw_lock_;  // taken before map_lock_
    std::mutex map_lock_;
    std::unordered_map<Request, Url, RequestHash> map_;
};

// The process-wide cache over the desktop's icon theme.
Url data_url(const Request& request);

}  // namespace ridez_desktop::icons
