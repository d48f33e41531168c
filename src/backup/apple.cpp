/*
 * Answers the backup's library calls by passing them to photokit with the kept backend and clock,
 * then translating the results. A scan through `assets` first reads the albums, stores their
 * titles for `album_names`, and then gives each asset the keys of the albums that hold it. Those
 * titles are the only state that changes after construction, and the mutex guards them alone, so
 * no photokit call runs under it.
 */
#include "backup/apple.hpp"

#include <unordered_map>

#include "lanes/clock.hpp"

namespace ridez_desktop::backup::apple {

PhotoKit::PhotoKit(std::shared_ptr<photokit::Backend> backend, std::shared_ptr<lanes::Clock> clock)
    : backend_(std::move(backend)), clock_(std::move(clock)) {}

// The cast goes by number, so both enums must keep the same values in the same order.
library::Access PhotoKit::access() { return static_cast<library::Access>(photokit::access(*backend_)); }

library::Access PhotoKit::request_access() {
    return static_cast<library::Access>(photokit::request_access(*backend_, *clock_));
}

std::expected<std::vector<library::Asset>, std::string> PhotoKit::assets(bool videos, bool hidden,
                                                                         bool shared) {
    auto albums = photokit::albums(*backend_, hidden, shared);
    {
        // Clearing and refilling under one lock keeps `album_names` from seeing a half-filled
        // list. The lock ends before the assets are read, so a reader does not wait for the long
        // part of the scan.
        std::lock_guard lock(mu_);
        names_.clear();
        for (const auto& a : albums) names_.emplace_back(a.key, a.name);
    }
    // Turns album-to-assets into asset-to-albums: albums A {1, 2} and B {2} become 1: [A] and 2:
    // [A, B], with the keys in album order.
    std::unordered_map<std::string, std::vector<std::string>> holding;
    for (const auto& a : albums)
        for (const auto& id : a.assets) holding[id].push_back(a.key);

    std::vector<library::Asset> out;
    for (auto& p : photokit::assets(*backend_, videos, hidden, shared)) {
        library::Asset a;
        a.created_ms = p.created_ms;
        a.modified_ms = p.modified_ms;
        a.duration_ms = p.duration_ms;
        a.location = p.location;
        a.id = std::move(p.id);
        a.resources = std::move(p.resources);
        // An asset in no album keeps an empty list. The key list is moved out, so its entry is
        // erased with it.
        if (auto it = holding.find(a.id); it != holding.end()) {
            a.albums = std::move(it->second);
            holding.erase(it);
        }
        a.width = p.width;
        a.height = p.height;
        a.video = p.video;
        a.hidden = p.hidden;
        a.shared = p.shared;
        a.favorite = p.favorite;
        out.push_back(std::move(a));
    }
    return out;
}

std::expected<void, library::ExportError> PhotoKit::export_(const std::string& id, library::Slot slot,
                                                            const std::filesystem::path& destination,
                                                            bool network, std::uint64_t size,
                                                            const std::function<void(double)>& progress) {
    using Kind = photokit::Export::Kind;
    using E = library::ExportError;
    // The total limit grows with `size` in whole millions: 2,999,999 bytes give 2 * 1000 + 600,000
    // = 602,000 ms. The slot is cast by number, so its values must match those of photokit's part.
    const auto r = photokit::export_(*backend_, *clock_, id, static_cast<photokit::Part>(slot), destination,
                                     network, stall_limit_ms, total_limit_ms(size),
                                     [&](double v) {
                                         // Calling an empty `std::function` throws, so a caller
                                         // may pass none.
                                         if (progress) progress(v);
                                     });
    switch (r.kind) {
        case Kind::Written: return {};
        case Kind::NeedsNetwork: return std::unexpected(E{E::NeedsNetwork{}});
        case Kind::Missing: return std::unexpected(E{E::Missing{}});
        case Kind::TimedOut: return std::unexpected(E{E::TimedOut{}});
        // Leaves the switch for the return below, the one outcome that carries photokit's text.
        case Kind::Other: break;
    }
    return std::unexpected(E{E::Other{r.text}});
}

bool PhotoKit::render(const std::string& id, const std::filesystem::path& destination) {
    return photokit::render(*backend_, id, destination, preview_size);
}

bool PhotoKit::render_file(const std::filesystem::path& source, const std::filesystem::path& destination) {
    return photokit::render_file(*backend_, source, destination, preview_size);
}

library::AlbumNames PhotoKit::album_names() {
    std::lock_guard lock(mu_);
    return names_;
}

}  // namespace ridez_desktop::backup::apple
