// Bringing a member's copy of a shared folder up to date: the share's own
// change feed in pages after the index's cursor, the contents of folders that
// entered the share, and a full listing when the index is empty or the server
// no longer serves the feed after the cursor.
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/reply.hpp"
#include "api/ridez_api.hpp"
#include "share/error.hpp"
#include "share/membership.hpp"
#include "share/tree.hpp"

namespace ridez_desktop::share {

// The `limit` of every changes and children request.
inline constexpr std::uint32_t sync_page_size = 500;
// Changes requests of one sync, those answered with 410 included.
inline constexpr std::size_t sync_page_cap = 10000;
// Folders one subtree listing lists; the rest are left out without error.
inline constexpr std::size_t list_folder_cap = 100000;

// Tries handed to the client for one request.
inline constexpr std::uint32_t changes_attempts = 10;
inline constexpr std::uint32_t listing_attempts = 3;

// What a tree's server steps reach: the connection's client, and the steps
// that load the share's verified membership through the sharing registry.
struct TreeLink {
    api::RidezApi& api;
    MembershipSteps membership;
};

// The link of the signed-in session; the session outlives it.
template <class Session>
TreeLink tree_link(MemberTree& tree, Session& session) {
    return TreeLink{session.api(),
                    membership_steps(session.shares(), session.api(), tree.share_id())};
}

// Whether the tree may have changed. Syncs of one tree run one after another.
ShareResult<bool> sync(MemberTree& tree, const TreeLink& link);
// Lists the whole share again: its details' `last` becomes the cursor, and the
// index is written. Both requests are made before the index is touched.
api::ApiResult<void> list_all(MemberTree& tree, api::RidezApi& api);
// Admits the whole subtree of `folder`, breadth first, up to `folder_cap`
// folders; neither moves the cursor nor writes the index.
api::ApiResult<void> list_under(MemberTree& tree, api::RidezApi& api,
                                const kovra_ridez_core::Id& folder,
                                std::size_t folder_cap = list_folder_cap);

}  // namespace ridez_desktop::share
