// The photo screens' records: one photo or video as the page shows it, the
// own library without hidden or trashed photos, the family album with who may
// trash what, and where one photo came from. Photos live directly under the
// Photos root; album records are in `photos/albums`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api/reply.hpp"
#include "bytes.hpp"
#include "family/error.hpp"
#include "feed/nodes.hpp"
#include "roots.hpp"
#include "view/view.hpp"

namespace ridez_desktop::session {
class RidezSession;
}

namespace ridez_desktop::photos {

// One photo or video for the page.
struct PhotoView {
    std::string id;  // unpadded base64url
    std::string name;
    std::string media_type;
    std::uint64_t size = 0;
    std::int64_t taken_ms = 0;  // the capture time, else the metadata time
    bool captured = false;
    std::optional<std::uint64_t> uploaded_ms;
    std::optional<std::uint32_t> motion;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<std::uint64_t> duration_ms;
    std::optional<std::string> camera;
    std::optional<std::pair<double, double>> location;  // latitude, longitude
    std::optional<std::string> tone;                    // "#rrggbb"
    bool blur = false;  // a placeholder hash the page may ask to draw
    std::optional<std::string> version;
    bool family = false;
    bool trashable = false;

    // Reads only the node and its metadata.
    static PhotoView of(const kovra_ridez_core::feed::LocalNode& node, bool family,
                        bool trashable);

    // The 18 keys in the order of the fields; absent values as null.
    nlohmann::ordered_json to_json() const;
    // The compact text of `to_json`, byte for byte, written straight.
    void write_json(std::string& out) const;
    std::optional<kovra_ridez_core::Bytes> body() const;
    friend bool operator==(const PhotoView&, const PhotoView&) = default;
};

// The family album.
struct FamilyPhotos {
    std::vector<PhotoView> items;
    std::uint64_t people = 0;
    bool writes = false;
    // The space's share when a shared tree holds it; none in the own drive.
    std::optional<std::string> share;

    // "items", "people", "writes", "share".
    nlohmann::ordered_json to_json() const;
    // The compact text of `to_json`, byte for byte, written straight.
    void write_json(std::string& out) const;
    std::optional<kovra_ridez_core::Bytes> body() const;
    friend bool operator==(const FamilyPhotos&, const FamilyPhotos&) = default;
};

// The photos as a JSON array of their `write_json` texts.
void write_json(std::string& out, const std::vector<PhotoView>& photos);

// A file out of the trash whose type begins "image/" or "video/" (exactly).
bool is_media(const kovra_ridez_core::feed::LocalNode& node);

// The own library in the Photos root's order, without photos of hidden
// albums and trashed ones; empty without a Photos root or when the album
// index does not build.
api::ApiResult<std::vector<PhotoView>> own(session::RidezSession& session);
// The listing row of one node; 404 "not_found" for an id not in the index.
api::ApiResult<view::Entry> origin(session::RidezSession& session,
                                   const kovra_ridez_core::Id& photo);
// None when the account has no family.
family::FamilyResult<std::optional<FamilyPhotos>> family(session::RidezSession& session);

// The Albums roots of `choice`, the chosen one first.
std::vector<kovra_ridez_core::Id> album_roots(const kovra_ridez_core::roots::Choice& choice);

}  // namespace ridez_desktop::photos
