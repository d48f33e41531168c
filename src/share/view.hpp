// The page's rows of a shared folder and of its trash: the drive's own rows,
// plus who made each item's last change, told from the share's member cards
// and checked against the contact book. Nothing here asks the server.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api/reply.hpp"
#include "bytes.hpp"
#include "feed/nodes.hpp"
#include "index/index.hpp"
#include "origin.hpp"
#include "share/contacts.hpp"
#include "share/tree.hpp"
#include "share_chain.hpp"
#include "view/view.hpp"

namespace ridez_desktop::share {

// What the rows need of the account: its contact book, its own user name
// and the signing key of this device.
struct Viewer {
    BookAccess& book;
    std::string own_name;
    kovra_ridez_core::feed::ChangedBy device_key{};
};

// One row; called with the tree's index lock held. Without a state (the
// membership not loaded yet) or without a card that lists the change's key,
// the row has no person.
view::Entry entry(Viewer& viewer, const kovra_ridez_core::feed::LocalNode& node,
                  const index::Index& index,
                  const std::optional<kovra_ridez_core::share_chain::ShareState>& state,
                  std::span<const kovra_ridez_core::origin::AccountCard> cards);

// The folder (the share's root when none), or a file's id as a view of that
// one file. 404 "not_found" for a folder outside the share or in its trash;
// a broken lock gives `poisoned`.
api::ApiResult<view::FolderView> folder(MemberTree& tree, Viewer& viewer,
                                        const std::optional<kovra_ridez_core::Id>& id);

// The items trashed in the share (not their contents), newest first.
api::ApiResult<std::vector<view::Entry>> trash_view(MemberTree& tree, Viewer& viewer);

// The names of the folder's children that are not trashed; none for an
// unknown folder.
api::ApiResult<std::vector<std::string>> names_in(MemberTree& tree, const kovra_ridez_core::Id& id);

// The answer of the shared-folder command: the share's facts around the
// folder view.
struct SharedFolder {
    std::string share;
    std::string role;
    std::optional<std::string> owner_name;
    bool available = false;
    view::FolderView view;

    nlohmann::ordered_json to_json() const;
    // None when a name is not UTF-8.
    std::optional<kovra_ridez_core::Bytes> body() const;
    friend bool operator==(const SharedFolder&, const SharedFolder&) = default;
};

}  // namespace ridez_desktop::share
