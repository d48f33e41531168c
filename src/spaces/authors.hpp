// Who added each item of a family space. Two kinds of knowledge serve, both
// kept in the index of the tree that holds the space: the author the server
// names when it lists a node (noted), and the account whose signature on one
// of the item's versions verifies (signed). The page shows the adder, trashing
// follows it and a leaving member copies out what it added.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/reply.hpp"
#include "bytes.hpp"
#include "family/error.hpp"
#include "family/view.hpp"
#include "json/strict.hpp"
#include "spaces/space.hpp"
#include "versions/list_answer.hpp"

namespace ridez_desktop::session {
class RidezSession;
}

namespace ridez_desktop::family::authors {

using kovra_ridez_core::Id;

// The versions list read for authorship is the history's record, read by
// the family's rules (`wire::read`).
using Listed = versions::Listed;
using ListAnswer = versions::ListAnswer;

// The account whose signature on one of the node's versions verifies, the
// last listed first; recorded once found. None when no version verifies.
FamilyResult<std::optional<Id>> signed_first(session::RidezSession& session,
                                             const space::Space& space, const Id& node);

// Who added the node: the host for the root; else the noted author; else the
// host for a folder or once the index has noted authors; else the recorded
// signed author. None when unknown.
api::ApiResult<std::optional<Id>> added_by(session::RidezSession& session,
                                           const space::Space& space, const Id& node);

// True when the node and everything below it were added by this account.
bool all_mine(session::RidezSession& session, const space::Space& space, const Id& node);

// Whether this account may trash the node, by its role in the space.
bool may_trash(session::RidezSession& session, const space::Space& space, const Id& node);

// Every untrashed file of the space this account added: (node, size).
FamilyResult<std::vector<std::pair<Id, std::uint64_t>>> own_files(session::RidezSession& session,
                                                                   const space::Space& space);

// A person's name inside a space; a name the person's member card claims
// stands in for an unknown one, not checked.
Name name_in(session::RidezSession& session, const space::Space& space, const Id& account);

// Finds and records the signed authors of up to 20 files of the folder (the
// space root when none is given) that have no author yet.
FamilyResult<void> fill_signed(session::RidezSession& session, const space::Space& space,
                               const std::optional<Id>& folder);

// Lists the space's folders afresh and notes the author of every node, once
// per space per opened store and never once noted authors exist.
void relist_authors(session::RidezSession& session, const space::Space& space);

}  // namespace ridez_desktop::family::authors
