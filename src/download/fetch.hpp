// One version of one file brought down in the clear, proven on the way to be
// the bytes its uploader signed: the version record, its verified manifest,
// the content key bound to the content id, then the sealed original streamed
// segment by segment through the decryptor into a partial file. Nothing is
// written under a final name here; the callers decide where the file goes.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>

#include "download/part.hpp"
#include "feed/nodes.hpp"
#include "package/transfer_error.hpp"
#include "wire/version_answer.hpp"

namespace ridez_desktop::session {
class RidezSession;
}
namespace ridez_desktop::share {
class MemberTree;
}

namespace ridez_desktop::download {

using kovra_ridez_core::Id;

// (done, total) in bytes of the sealed stream: (0, total) first, then the
// bytes received after each body chunk, never counting a whole segment that
// is not written to the file yet, and (total, total) once the file is
// flushed; called on the downloading thread.
using Progress = std::function<void(std::uint64_t, std::uint64_t)>;

struct Fetched {
    part::Part part;
    std::array<std::uint8_t, 32> sha256{};  // of the whole plain content
};

// The version record answer as a download reads it; unexpected when it is not
// one.
api::ApiResult<wire::VersionAnswer> read_answer(kovra_ridez_core::ByteView body);

// Streams the version into a new `Part` in `folder` (created when missing).
// `tree` is the shared tree the node belongs to, none for the account's own
// tree. Errors: the API errors of the requests and checks, "download.write"
// for file work, the integrity error for a stream that is not the signed one.
// Every failure, and a stop request, leaves no partial file behind.
upload::TransferResult<Fetched> fetch(session::RidezSession& session, share::MemberTree* tree,
                                      const Id& node, const Id& version,
                                      const std::filesystem::path& folder, const Progress& progress,
                                      std::stop_token stop = {});

// The node in the shared tree; 404 "not_found" when the tree lacks it.
api::ApiResult<kovra_ridez_core::feed::LocalNode> shared_local(share::MemberTree& tree,
                                                               const Id& node);

// "download.write" with the system's text.
upload::TransferError io(const package::IoError& error);

// The name an item is written under on disk: its drive name as it is.
inline std::string disk_name(std::string_view name) {
    return std::string(name);
}

}  // namespace ridez_desktop::download
