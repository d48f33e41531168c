// A member's changes of a shared folder: new folders, renames, trash and
// restore, each sent to the share's own paths, resolved when the server holds
// a newer state, and the server's answer placed in the tree's index.
#pragma once

#include <cstdint>
#include <string_view>

#include "api/reply.hpp"
#include "changes/pending.hpp"
#include "share/sync.hpp"
#include "share/tree.hpp"

namespace ridez_desktop::share {

// Requests sent for one change, rebuilt and repeated ones included.
inline constexpr std::uint32_t change_sends = 4;

// Sends the change, resolving the server's refusals; a viewer's change comes
// back as 403 "viewer" with nothing placed.
api::ApiResult<void> send_change(MemberTree& tree, const TreeLink& link,
                                 kovra_ridez_core::changes::Pending change);
// The zero parent is the top of the share. Gives the new folder's id; the
// name is sent as given.
api::ApiResult<kovra_ridez_core::Id> create_folder(MemberTree& tree, const TreeLink& link,
                                                   const kovra_ridez_core::Id& parent,
                                                   std::string_view name);
api::ApiResult<void> rename(MemberTree& tree, const TreeLink& link,
                            const kovra_ridez_core::Id& node, std::string_view name);
api::ApiResult<void> trash(MemberTree& tree, const TreeLink& link,
                           const kovra_ridez_core::Id& node);
api::ApiResult<void> restore(MemberTree& tree, const TreeLink& link,
                             const kovra_ridez_core::Id& node);

}  // namespace ridez_desktop::share
