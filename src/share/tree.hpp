// A member's live copy of one shared folder, as the upload engine sees it:
// lookups and keys of the folder's nodes, and admitting the nodes an upload
// makes. The sharing area implements it.
#pragma once

#include <optional>

#include "api/reply.hpp"
#include "bytes.hpp"
#include "feed/key.hpp"
#include "feed/nodes.hpp"
#include "wire/nodes.hpp"

namespace ridez_desktop::share {

class SharedTree {
  public:
    virtual ~SharedTree() = default;

    // The share's id, for the path prefix "/v1/shares/{}".
    virtual const kovra_ridez_core::Id& share_id() const = 0;
    // The node in the shared folder, or none; a broken lock gives
    // "common.lock".
    virtual api::ApiResult<std::optional<kovra_ridez_core::feed::LocalNode>> local(
        const kovra_ridez_core::Id& node) = 0;
    // The zero id gives the share root's key; a node not in the tree gives
    // 404 "not_found", a key that does not unwrap the core-error kind.
    virtual api::ApiResult<kovra_ridez_core::feed::NodeKey> node_key(
        const kovra_ridez_core::Id& node) = 0;
    // Records or forgets a node's author; never fails.
    virtual void note_authors(const std::optional<wire::AuthorPair>& note) = 0;
    // Admits the node and gives it back, or none when it was not placed.
    virtual api::ApiResult<std::optional<kovra_ridez_core::feed::LocalNode>> open(
        const kovra_ridez_core::feed::RemoteNode& node) = 0;
    // Admits the node and persists the tree's index.
    virtual api::ApiResult<void> place(const kovra_ridez_core::feed::RemoteNode& node) = 0;
};

}  // namespace ridez_desktop::share
