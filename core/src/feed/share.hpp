// The feed applier of one shared folder: the account's applier in share mode,
// where the root's key is the share key and nothing may leave the root.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "bytes.hpp"
#include "error.hpp"
#include "feed/nodes.hpp"
#include "feed/run.hpp"
#include "secret.hpp"

namespace kovra_ridez_core::feed {

// Shared folder feeds may end beyond their last entry, but below 2^53.
inline constexpr std::uint64_t share_page_limit = std::uint64_t{1} << 53;

class ShareApplier {
  public:
    ShareApplier(const Id& owner, const Id& root, const Key& share_key);

    // A page of the shared folder's feed read after `after`, ending at `end`.
    Result<std::vector<Id>> page(std::vector<ShareEntry> entries, std::uint64_t after,
                                 std::uint64_t end);
    // Nodes of the shared folder from outside its feed.
    Result<std::vector<Id>> apply(std::vector<RemoteNode> nodes);
    // Also refuses a stored node that is the root exactly when it has a parent.
    Result<std::vector<Id>> supply(std::span<const StoredNode> stored);
    Result<ShareBatch> batch();

  private:
    Applier applier_;
};

}  // namespace kovra_ridez_core::feed
