// The reads of an opened family space: its folders with who added each item,
// its trash, single items and the names in a folder. A space hosted by
// another member is read from its shared tree; one in the own drive (hosted
// here, or an old space) from the drive's index, and then only inside the
// space's root folder. Nothing here asks the server, except the version list
// of one item's details.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api/reply.hpp"
#include "bytes.hpp"
#include "family/error.hpp"
#include "feed/nodes.hpp"
#include "spaces/space.hpp"
#include "view/view.hpp"

namespace ridez_desktop::session {
class RidezSession;
}

namespace ridez_desktop::family::space {

using kovra_ridez_core::Id;
using kovra_ridez_core::feed::LocalNode;

// One folder of a space as the page shows it.
struct SpaceFolder {
    std::string space;  // the word the caller passed
    std::string role;   // `word` of the space's role
    std::optional<std::string> share;
    std::optional<std::string> owner_name;
    std::uint64_t people = 0;
    bool writes = true;
    view::FolderView view;
    // Listed entries this account added, all of whose contents are its own.
    std::vector<std::string> mine;

    // "space", "role", "share", "ownerName", "people", "writes", "id",
    // "path", "entries", "mine".
    nlohmann::ordered_json to_json() const;
    // None when a text is not UTF-8.
    std::optional<kovra_ridez_core::Bytes> body() const;
    // Appends the text of `to_json` without building the tree first, as the
    // drive's listing writes its own: names that are not UTF-8 carry U+FFFD.
    // False, with nothing appended, when a text of the head or of "mine" is
    // not UTF-8.
    bool write_json(std::string& out) const;
    friend bool operator==(const SpaceFolder&, const SpaceFolder&) = default;
};

// The details of one item of a space.
struct ItemInfo {
    std::string id;
    std::string name;
    bool folder = false;
    std::uint64_t size = 0;
    std::optional<std::string> added_by;
    bool added_by_checked = false;
    bool added_by_me = false;
    std::optional<std::string> device_kind;
    std::optional<std::string> device;
    std::optional<std::uint64_t> added_ms;
    bool verified = false;
    bool can_trash = false;
    bool can_move_out = false;
    bool can_copy = false;
    std::optional<std::string> owner_name;

    // The keys in the order of the fields, absent values as null.
    nlohmann::ordered_json to_json() const;
    std::optional<kovra_ridez_core::Bytes> body() const;
    friend bool operator==(const ItemInfo&, const ItemInfo&) = default;
};

// The folder (none: the space's root) with each entry's adder; "device" is
// null and "removedDevice" false on every entry. 404 "not_found" for a
// folder outside the space's root, in the trash or under a trashed folder,
// or a file; "common.lock" for a broken drive index lock; a shared tree's
// failures as it gives them. Sends nothing.
api::ApiResult<SpaceFolder> folder(session::RidezSession& session, std::string_view word,
                                   const Space& space, const std::optional<Id>& folder);

// The trashed items of the space, newest first (equal times in index order).
api::ApiResult<std::vector<view::Entry>> trash(session::RidezSession& session, const Space& space);

// A node of the space, trashed ones included. 404 "not_found" for a node
// outside the space, and for its root unless `root_allowed`.
api::ApiResult<LocalNode> node_in(session::RidezSession& session, const Space& space,
                                  const Id& node, bool root_allowed);

// The names of the folder's children that are not trashed.
api::ApiResult<std::vector<std::string>> names_in(session::RidezSession& session,
                                                  const Space& space, const Id& folder);

// The own-drive folder that takes copies out of a space of that kind: the
// Photos root for an album when there is one, else the Ridez root; the
// unexpected kind with neither.
api::ApiResult<Id> own_root(session::RidezSession& session, SpaceKind kind);

// The details of an item (never the space's root): its node, who added it,
// and the device and time of the last version that verifies and fits that
// adder. Lists the item's versions; the request's failure is the result, an
// answer that does not read the unexpected kind.
FamilyResult<ItemInfo> item_info(session::RidezSession& session, const Space& space,
                                 const Id& node);

}  // namespace ridez_desktop::family::space
