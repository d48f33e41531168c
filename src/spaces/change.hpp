// One user change inside an opened family space: a new folder, a rename,
// items moved to the trash, taken out of it or deleted for good. A space in
// the own drive changes through the drive session's queued changes, one in a
// shared tree through that tree. The space's own rules come first: nothing
// while leaving, albums one level deep, no folders in a chosen album.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "family/error.hpp"
#include "feed/nodes.hpp"
#include "spaces/space.hpp"

namespace ridez_desktop::session {
class RidezSession;
}

namespace ridez_desktop::family::space {

using kovra_ridez_core::Id;
using kovra_ridez_core::feed::LocalNode;

// `action` is one of "folder", "rename", "trash", "restore", "delete",
// compared exactly; any other word is `NoFamily`. A leaving role is
// `read_only` before anything else, with nothing sent. Items go one after
// another; the first failure ends the call and earlier items stay changed.
FamilyResult<void> change(session::RidezSession& session, const Space& space,
                          std::string_view action, std::span<const Id> ids,
                          const std::optional<Id>& parent, std::string_view name);

// Deletes one item of a shared tree for good: one DELETE with its change
// number and the cached step-up token (403 "step_up_required" without one,
// nothing sent). A 2xx or 404 counts as deleted and the tree is synced, its
// outcome ignored; another status is its `refusal`.
FamilyResult<void> delete_shared(session::RidezSession& session, share::MemberTree& tree,
                                 const LocalNode& node);

}  // namespace ridez_desktop::family::space
