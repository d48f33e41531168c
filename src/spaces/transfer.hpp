// Items passing between a family space another member hosts and the own
// drive: copies out (re-keyed, the stored content stays where it is) and
// moves in either direction. The server does the work in one transfer
// request per item; no file content goes up or down for any of them.
#pragma once

#include <optional>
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
