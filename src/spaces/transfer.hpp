// Items passing between a family space another member hosts and the own
// drive: copies out (re-keyed, the stored content stays where it is) and
// moves in either direction. The server does the work in one transfer
// request per item; no file content goes up or down for any of them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "api/reply.hpp"
#include "bytes.hpp"
#include "changes/pending.hpp"
#include "family/checked.hpp"
#include "family/error.hpp"
#include "feed/nodes.hpp"
#include "spaces/space.hpp"

namespace ridez_desktop::session {
class RidezSession;
}

namespace ridez_desktop::family::space {

using kovra_ridez_core::Id;
using kovra_ridez_core::changes::Pending;
using kovra_ridez_core::feed::LocalNode;

// Copies the current version of the file `item` of a space in a shared tree
// into the own drive, into `target` or, without one, the own root for the
// space's kind; the name is numbered against the target's children. Gives
// the new node's id. A space in the own drive is 409 "owner"; the role is not
// looked at, so a leaving member still copies out.
FamilyResult<Id> copy_one(session::RidezSession& session, const Space& space, const Id& item,
                          const std::optional<Id>& target);

// The outcome of one move: none when done, else the reason it was given up.
struct Moved {
    std::optional<std::string> dropped;
    friend bool operator==(const Moved&, const Moved&) = default;
};

// Sends one queued move into or out of a space, rebuilding it after a
// refusal the change can answer, at most four sends. `in_own_drive`: the
// item lives in the own drive now (a move into the space).
FamilyResult<Moved> transfer(session::RidezSession& session, Pending change,
                             share::MemberTree& tree, bool in_own_drive);

// Moves the own-drive node `node` into the folder `target` of the space,
// numbering its name against `names` (extended with each name taken) and
// counting into `report`. A folder is made in a folder space and walked; in
// an album space its contents arrive flat in `target`. A folder emptied by
// the walk goes to the own trash. The first failure ends the walk.
FamilyResult<void> member_in(session::RidezSession& session, const LocalNode& node,
                             const VerifiedSpace& space, share::MemberTree& tree,
                             std::vector<std::string>& names, TransferReport& report,
                             const Id& target, SpaceKind kind);

// Hears (done, total) of a copy run.
using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Copies the items of a space another member hosts into the own root for the
// space's kind: files picked first in the order given, then each picked
// folder rebuilt with its files, the last picked first. Every folder is made
// before the first file is copied; `progress` hears (0, n) and then each
// copy. The first failure ends the run and what was made stays. A space in
// the own drive is 409 "owner"; the role is not looked at.
FamilyResult<TransferReport> copy_out(session::RidezSession& session, const Space& space,
                                      std::span<const Id> ids, const Progress& progress);

// Moves items of the space into the own root for its kind, each under a name
// free there. From the own drive any item moves; from a shared tree only
// files, a folder being left as "not_a_file". Read-only in the copy window.
FamilyResult<TransferReport> move_out(session::RidezSession& session, const Space& space,
                                      std::span<const Id> ids);

// Moves items of the own drive tree (never its root, nothing of the photo
// library) into the space: into `target`, or its root without one. A chosen
// album takes everything at its root, the family album only at its root or
// in one of its albums. Read-only in the copy window and in an old space.
FamilyResult<TransferReport> move_in(session::RidezSession& session, const Space& space,
                                     std::span<const Id> ids, const std::optional<Id>& target);

// Brings both trees up to date after a transfer; failures are ignored.
void settle(session::RidezSession& session, share::MemberTree& tree);

// ---- look-ups, each under one tree's index lock ("common.lock" when broken) ----

// Names of the own-drive folder's children that are not in the trash.
api::ApiResult<std::vector<std::string>> own_names(session::RidezSession& session,
                                                   const Id& folder);
// Children of a folder of the shared tree that are not in the trash.
api::ApiResult<std::vector<LocalNode>> shared_children(share::MemberTree& tree, const Id& folder);
// Children of an own-drive folder that are not in the trash, in index order.
api::ApiResult<std::vector<LocalNode>> own_children(session::RidezSession& session,
                                                    const Id& folder);
// Whether the own-drive folder has a child that is not in the trash.
api::ApiResult<bool> any_child_left(session::RidezSession& session, const Id& folder);
// Whether the own-drive node's path, root first, begins at `root`; false
// when the node has no path.
api::ApiResult<bool> lies_under(session::RidezSession& session, const Id& node, const Id& root);

}  // namespace ridez_desktop::family::space
