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
class MemberTree;
}
namespace ridez_desktop::upload {
class TransferError;
}
namespace kovra_ridez_core::tree {
enum class Rep : std::uint8_t;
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

// Largest sealed preview or thumbnail read from the server.
inline constexpr std::size_t max_picture = 16 * 1024 * 1024;

// The version's preview or thumbnail, opened; none when the version record
// has no address or key for it. The version record is asked of the tree's
// share, else of the own drive, and its manifest checked there first. An
// object answer other than 200 is that status; a body that does not arrive
// whole or is over 16 MiB is the network kind; a wrapped key that is not
// base64url the unexpected kind; a key or object that does not open, the
// core kind.
api::ApiResult<Previews::Shared> fetch(session::RidezSession& session, share::MemberTree* tree,
                                       const kovra_ridez_core::Id& node,
                                       const kovra_ridez_core::Id& version,
                                       kovra_ridez_core::tree::Rep rep);

// The current version's picture through its cache: previews in `previews`,
// thumbnails (of a shared tree only; the own drive's go through
// `thumbs::thumbnail`) in the session's thumbnail cache. None for a node
// without a version or a version without the picture; nothing is kept then.
api::ApiResult<Previews::Shared> picture(session::RidezSession& session, share::MemberTree* tree,
                                         Previews& previews, const kovra_ridez_core::Id& node,
                                         kovra_ridez_core::tree::Rep rep);

// Largest video whose thumbnail is made on this computer when its version
// went up without one: the whole file is fetched for its first frame.
inline constexpr std::uint64_t max_video_for_thumb = 209'715'200;

// The thumbnail of a video whose current version has none on the server,
// made from the first frame of the version's copy (`copy`, so the viewer
// finds it later) and kept in the session's thumbnail cache under the
// version. None for anything but a video of at most `max_video_for_thumb`
// bytes (by its signed manifest; a download past them is stopped), and when
// the copy or its frame cannot be had; nothing is kept then.
Previews::Shared video_thumbnail(session::RidezSession& session, share::MemberTree* tree,
                                 const kovra_ridez_core::Id& node);

// A server error passes unchanged; any other failure of the check is the
// core kind ("api.core").
api::ApiError api_error(const upload::TransferError& error);

}  // namespace ridez_desktop::photos::media
