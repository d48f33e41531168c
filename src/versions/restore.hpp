// Making an old version of a file current again without uploading anything:
// a new version whose signed manifest reuses the old version's stored content,
// fresh metadata sealed for it, and one request that the server takes only
// while the node's change number is the one the index holds.
#pragma once

#include <stop_token>
#include <string_view>

#include "download/fetch.hpp"
#include "package/transfer_error.hpp"

namespace ridez_desktop::session {
class RidezSession;
}

namespace ridez_desktop::versions {

using kovra_ridez_core::Id;

// What became of a restore, when it was no error.
enum class Outcome { Done, Changed, AlreadyCurrent, VersionGone, FileGone };

// "done", "changed", "already_current", "version_gone", "file_gone".
std::string_view word(Outcome outcome);

// Restores `version` of the file `node`. Without a request: "file_gone" for a
// node the index does not hold as a file outside the trash, "already_current"
// for its current version. The old metadata is opened from its record, else
// rebuilt from a download that reports to `progress`. The index changes only
// by the node the server answers with or, for every outcome but "done", by a
// pull of the change feed. Errors: the server's refusals, a lost session, an
// answer not understood, the core's failures, "common.lock", and those of the
// rebuild's download.
upload::TransferResult<Outcome> restore(session::RidezSession& session, const Id& node,
                                        const Id& version, const download::Progress& progress,
                                        std::stop_token stop = {});

}  // namespace ridez_desktop::versions
