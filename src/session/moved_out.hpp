// Files that I move out of a folder I share keep the versions its members
// made while they lay inside: the share's chain vouches for a member's
// version only under the share's root, so at each own move that takes files
// out of it, their current versions are noted with the share and its root
// in the account's sealed index, which the server never reads.
#pragma once

#include "api/reply.hpp"
#include "bytes.hpp"

namespace ridez_desktop::index {
class Index;
}

namespace ridez_desktop::session {

class RidezSession;

// Notes the files of `node`'s tree that its move under `target` takes out
// of the roots of shares this account owns, as the index places them now.
// A node or target the index cannot place notes nothing. Errors: the index
// lock, and the write of the index.
api::ApiResult<void> note_leaving(RidezSession& session, const kovra_ridez_core::Id& node,
                                  const kovra_ridez_core::Id& target);

// Whether `version` of `node` was noted as taken out of `root` of `share`.
bool moved_out(const index::Index& index, const kovra_ridez_core::Id& node,
               const kovra_ridez_core::Id& version, const kovra_ridez_core::Id& share,
               const kovra_ridez_core::Id& root);

}  // namespace ridez_desktop::session
