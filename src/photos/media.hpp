// The pieces the photo commands use to show a photo large: the cache of
// opened previews, the server's record of a version as previews read it,
// the tree a photo is read from, and the folding of a failed version check
// into the server error the page shows.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "api/reply.hpp"
#include "bytes.hpp"
#include "download/thumbnail.hpp"
#include "feed/nodes.hpp"
#include "json/strict.hpp"

namespace ridez_desktop::session {
class RidezSession;
}
namespace ridez_desktop::share {
class SharedTree;
}
namespace ridez_desktop::upload {
class TransferError;
}

namespace ridez_desktop::photos::media {

// Opened previews, the last 24 put; reading does not reorder. The bytes are
// shared so a caller keeps its copy after the entry goes.
class Previews {
  public:
    static constexpr std::size_t capacity = 24;
    using Shared = std::shared_ptr<const kovra_ridez_core::Bytes>;

    Shared get(const kovra_ridez_core::Id& node) const;
    // Replaces an earlier entry of the node, which moves to the back.
    void put(const kovra_ridez_core::Id& node, Shared bytes);
    void clear();

  private:
    mutable std::mutex m_;
    std::deque<std::pair<kovra_ridez_core::Id, Shared>> entries_;
};

// The presigned addresses of a version's small objects.
struct Urls {
    std::optional<std::string> preview;
    std::optional<std::string> thumb;

    static json::ReadResult<Urls> from_json(const json::Value& value);
};

// The version record as previews read it: the thumbnails' fields and the
// preview's. Other keys are ignored, null counts as absent.
struct VersionAnswer : thumbs::VersionAnswer {
    std::optional<std::string> preview_url;  // "urls"."preview"
    std::optional<std::string> preview_key;  // "previewKey"

    static json::ReadResult<VersionAnswer> from_json(const json::Value& value);
};

// The node from the given family space's tree, else from the own drive.
// 404 "not_found" for an id the tree does not hold.
api::ApiResult<kovra_ridez_core::feed::LocalNode> local(session::RidezSession& session,
                                                        share::SharedTree* tree,
                                                        const kovra_ridez_core::Id& node);

// A server error passes unchanged; any other failure of the check is the
// core kind ("api.core").
api::ApiError api_error(const upload::TransferError& error);

}  // namespace ridez_desktop::photos::media
