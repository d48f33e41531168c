/*
 * Checks and normalises an icon request, then answers it with a PNG data URL from a map or by
 * drawing it. `Request::make` gives equal requests one form, so that they meet in the same map
 * entry. `data_url` looks in the map, queues for the draw lock, looks again, and only then draws
 * and stores.
 */
#include "icons/icons.hpp"

#include <sodium.h>

#include "osicon/osicon.hpp"

namespace ridez_desktop::icons {
namespace {

constexpr std::size_t max_ext = 16;

std::string base64(const kovra_ridez_core::Bytes& b) {
    std::string out(sodium_base64_encoded_len(b.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), b.data(), b.size(), sodium_base64_VARIANT_ORIGINAL);
    // Three bytes give a length of 5, four characters and the zero, cut here to 4.
    out.resize(out.size() - 1);  // the terminating zero
    return out;
}

}  // namespace

std::expected<Request, RequestError> Request::make(std::optional<std::string_view> ext, bool folder,
                                                   std::uint32_t size, std::uint32_t scale) {
    switch (size) {
        case 16:
        case 20:
        case 24:
        case 28:
        case 32:
        case 48:
        case 64:
        case 128:
            break;
        default:
            return std::unexpected(RequestError::BadSize);
    }
    if (scale != 1 && scale != 2) return std::unexpected(RequestError::BadScale);
    Request r;
    r.size = size;
    r.scale = scale;
    if (folder) return r;
    // A file without an extension gets an empty string, which stays distinct from a folder's
    // absent one.
    std::string e(ext.value_or(""));
    if (e.size() > max_ext) return std::unexpected(RequestError::BadExtension);
    for (char& c : e) {
        // Lowered before the check, so "PNG" and "png" share one entry; "tar.gz" is refused for
        // its dot.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        bool ok =
            (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '_';
        if (!ok) return std::unexpected(RequestError::BadExtension);
    }
    r.ext = std::move(e);
    return r;
}

std::size_t RequestHash::operator()(const Request& r) const {
    std::size_t h = r.ext ? std::hash<std::string>{}(*r.ext) : 0x9e3779b9u;
    return h ^ (std::size_t{r.size} << 8) ^ (std::size_t{r.scale} << 20) ^ (r.ext ? 1 : 0);
}

Url IconCache::data_url(const Request& request) {
    {
        std::lock_guard map(map_lock_);
        if (auto it = map_.find(request); it != map_.end()) return it->second;
    }
    std::lock_guard draw(draw_lock_);
    {
        // Another thread may have drawn this request while this one waited for `draw_lock_`.
        std::lock_guard map(map_lock_);
        if (auto it = map_.find(request); it != map_.end()) return it->second;
    }
    Url url;
    std::optional<std::string_view> ext;
    if (request.ext) ext = *request.ext;
    // Drawn without `map_lock_`, so cached icons are still served meanwhile; size 32 at scale 2
    // asks for 64 pixels.
    if (auto png = draw_(ext, request.size * request.scale))
        url = std::make_shared<const std::string>("data:image/png;base64," + base64(*png));
    std::lock_guard map(map_lock_);
    // A full map is emptied whole; URLs already handed out live on through their shared pointers.
    if (map_.size() >= max_entries) map_.clear();
    map_.emplace(request, url);
    return url;
}

std::size_t IconCache::size() {
    std::lock_guard map(map_lock_);
    return map_.size();
}

Url data_url(const Request& request) {
    static IconCache cache(osicon::png);
    return cache.data_url(request);
}

}  // namespace ridez_desktop::icons
