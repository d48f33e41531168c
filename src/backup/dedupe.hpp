// Whether the drive already holds an item's content. Items compare by the
// SHA-256 of their content that a node's metadata records ("hash"); the keyed
// fingerprint only goes to the server's lookup.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "bytes.hpp"
#include "feed/nodes.hpp"
#include "prim/hash.hpp"

namespace ridez_desktop::session {
class RidezSession;
}
namespace ridez_desktop::share {
class MemberTree;
}

namespace ridez_desktop::backup::dedupe {

using kovra_ridez_core::Id;
using kovra_ridez_core::feed::LocalNode;
using Digest = kovra_ridez_core::prim::Digest;

struct DigestHash {
    std::size_t operator()(const Digest& d) const noexcept;
};
using LibraryMap = std::unordered_map<Digest, Id, DigestHash>;

// The node of the item's ledger entry, when the index holds it outside the
// trash, with the digest its current content records.
struct Earlier {
    Id node{};
    std::optional<Digest> digest;
};

struct Same {
    Id node{};
    friend bool operator==(const Same&, const Same&) = default;
};
struct InLibrary {
    Id node{};
    friend bool operator==(const InLibrary&, const InLibrary&) = default;
};
struct New {
    friend bool operator==(const New&, const New&) = default;
};
using Decision = std::variant<Same, InLibrary, New>;

// The direct children of the Photos root, then of the FamilyPhotos root;
// empty on any failure.
std::vector<LocalNode> library_nodes(session::RidezSession& session);
// Files with a recorded digest; of equal digests the smallest id is kept.
LibraryMap library_map(const std::vector<LocalNode>& nodes);
Decision decide(const Digest& digest, const std::optional<Earlier>& earlier, const LibraryMap& map);
// The library map of the Photos and FamilyPhotos roots' direct children,
// kept while the index stays as it was: a step looks duplicates up without
// going over every photo again. Empty on any failure.
class KeptMap {
  public:
    std::shared_ptr<const LibraryMap> of(session::RidezSession& session);
    // The library map joined by the direct children of `folder` in a shared
    // tree (a member's family album), kept while both indexes and the tree
    // stay as they were. A tree whose lock is broken adds nothing.
    std::shared_ptr<const LibraryMap> of(session::RidezSession& session,
                                         const std::shared_ptr<share::MemberTree>& tree, const Id& folder);

  private:
    std::shared_ptr<const LibraryMap> library(session::RidezSession& session);

    std::mutex m_;
    std::uint64_t revision_ = 0;
    std::shared_ptr<const LibraryMap> map_;
    // The folder's own map, by the tree it was read from and its revision.
    std::weak_ptr<share::MemberTree> tree_;
    Id folder_{};
    std::uint64_t tree_revision_ = 0;
    std::shared_ptr<const LibraryMap> folder_map_;
    // Both joined, with the two maps it was made of.
    std::shared_ptr<const LibraryMap> joined_library_, joined_folder_, joined_;
};

// The fingerprints of a server lookup, each as unpadded base64url.
std::vector<std::string> lookup_texts(const std::vector<kovra_ridez_core::prim::Digest>& fingerprints);

}  // namespace ridez_desktop::backup::dedupe
