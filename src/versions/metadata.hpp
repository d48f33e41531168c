// The metadata of an old version, as a restore needs it: opened from what was
// sealed with that version when it still matches the version's manifest, or
// else rebuilt from the version's content brought down into the opened-copies
// folder.
#pragma once

#include <optional>

#include "download/fetch.hpp"
#include "feed/nodes.hpp"
#include "manifest.hpp"
#include "meta.hpp"
#include "package/transfer_error.hpp"
#include "versions/answer.hpp"

namespace ridez_desktop::session {
class RidezSession;
}

namespace ridez_desktop::versions {

using kovra_ridez_core::Id;
using kovra_ridez_core::manifest::Manifest;
using kovra_ridez_core::meta::Metadata;

// The metadata sealed with the version of `manifest` (verified by the
// caller), when the record carries it and it opens under the node key and
// names this node, the manifest's size and, under the content key, its
// content. None on any failure; nothing is written.
std::optional<Metadata> kept_metadata(session::RidezSession& session, const Id& node,
                                      const Manifest& manifest, const VersionAnswer& answer);

// Downloads the version into the account's opened-copies folder (made with
// its parents, for the owner alone) and describes it from its content: the
// current name and media type of `node`, the manifest's size, the content's
// SHA-256 and, for a picture that renders, its size and placeholder hash.
// Nothing else. The downloaded file is removed in every case. Errors:
// "download.write" when the folder cannot be made, the download's errors.
upload::TransferResult<Metadata> read_metadata(session::RidezSession& session,
                                               const kovra_ridez_core::feed::LocalNode& node,
                                               const Id& version, const Manifest& manifest,
                                               const download::Progress& progress,
                                               std::stop_token stop = {});

}  // namespace ridez_desktop::versions
