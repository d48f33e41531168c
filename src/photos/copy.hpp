// The viewer's copy of a photo: the current version in the opened-copies
// folder, shared with the opens of that version.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>

#include "bytes.hpp"
#include "package/transfer_error.hpp"

namespace ridez_desktop::session {
class RidezSession;
}
namespace ridez_desktop::share {
class MemberTree;
}

namespace ridez_desktop::photos::media {

// Reports (bytes done, bytes in all) of a copy's download.
using CopyProgress = std::function<void(std::uint64_t, std::uint64_t)>;

// A copy of the node's current version in the opened-copies folder, shared
// with the opens of that version: the kept one while unchanged, else fetched
// again. 404 "not_a_file" for a node without a version; a stop ends the
// download as it does a transfer's.
upload::TransferResult<std::filesystem::path> copy(
    session::RidezSession& session, share::MemberTree* tree, const kovra_ridez_core::Id& node,
    const kovra_ridez_core::Id& version, const CopyProgress& progress, std::stop_token stop = {});

}  // namespace ridez_desktop::photos::media
