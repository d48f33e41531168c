// The albums screen and the album page: the account's album index built from
// the local index, the parts of one capture paired so that an album counts a
// still and its video once, and the records the page receives.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "albums/index.hpp"
#include "api/reply.hpp"
#include "bytes.hpp"
#include "feed/nodes.hpp"
#include "photos/mod.hpp"

namespace ridez_desktop::session {
class RidezSession;
}

namespace ridez_desktop::photos::albums {

// One album for the page.
struct AlbumView {
    std::string id;  // unpadded base64url
    std::string name;
    std::uint64_t count = 0;  // members that are not secondary parts
    std::int64_t created_ms = 0;
    std::optional<std::string> cover;
    bool cover_chosen = false;
    // None without a cover or when the index no longer holds it.
    std::optional<PhotoView> cover_photo;

    // "id", "name", "count", "createdMs", "cover", "coverChosen", "coverPhoto".
    nlohmann::ordered_json to_json() const;
    std::optional<kovra_ridez_core::Bytes> body() const;
    friend bool operator==(const AlbumView&, const AlbumView&) = default;
};

using Companions = std::unordered_set<kovra_ridez_core::Id, kovra_ridez_core::IdHash>;

// The account's album index; a malformed id set is the core kind.
api::ApiResult<kovra_ridez_core::albums::AlbumIndex> index(session::RidezSession& session);
// The secondary parts among the Photos root's children: in each group of one
// taken time and pair base (trashed parts pair too), all but the preferred.
Companions companions(std::span<const kovra_ridez_core::feed::LocalNode> nodes);
// The albums that are not hidden, newest first.
api::ApiResult<std::vector<AlbumView>> list(session::RidezSession& session);
// One album and its photos, newest taken first; 404 "not_found" for an album
// that is missing or hidden.
api::ApiResult<std::pair<AlbumView, std::vector<PhotoView>>> members(
    session::RidezSession& session, const kovra_ridez_core::Id& album);

}  // namespace ridez_desktop::photos::albums
