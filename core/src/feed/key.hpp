// The key of one node of a drive tree together with what opens the keys of
// its children: the tree's owner, the node, and inside a shared folder the
// share and its root.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <unordered_map>

#include "bytes.hpp"
#include "error.hpp"
#include "feed/nodes.hpp"
#include "secret.hpp"

namespace kovra_ridez_core::feed {

enum class Scope {
    Share,      // the level above a shared folder's root
    SharePath,  // a node inside a shared folder, its root included
    Account,    // the account's own tree
};

struct NodeKey {
    Scope scope = Scope::Account;
    std::size_t depth = 0;  // SharePath: levels below the shared folder's root
    Id share{};             // Share and SharePath only
    Id root{};              // Share and SharePath only: the shared folder's root
    Id owner{};             // the account that owns the tree
    Id folder{};            // the node whose key this is; zero above a tree's top
    Key key;                // wraps the children of `folder`

    // The level above the account's roots.
    static NodeKey for_account(const Id& account, const Key& account_key);
    // The level above a shared folder's root, whose key is the share key.
    static NodeKey for_share(const Id& share, const Id& owner, const Id& root,
                             const Key& share_key);

    // The key of the last node of `path`, a chain of stored nodes from a root
    // of the account's tree down to it.
    static Result<NodeKey> for_path(const Id& account, const Key& account_key,
                                    std::span<const StoredNode> path);
    // The same inside a shared folder; `path` starts at the shared root.
    static Result<NodeKey> for_share_path(const Id& share, const Id& owner, const Id& root,
                                          const Key& share_key, std::span<const StoredNode> path);

    // The key of `node`, a child of `folder` (or, above a shared folder, its
    // root, whose key is the share key).
    Result<Key> child(const LocalNode& node) const;

    // The descent under both: `key` is the key of `known` (none when it is the
    // key above the top); entries from `start` on are opened, earlier ones
    // only checked.
    static Result<NodeKey> walk(const Id& owner, const Key& key, std::optional<Id> known,
                                std::size_t start, std::span<const StoredNode> path);
};

// Folder keys that the feed applier has opened, kept across its runs in two
// generations so that keys still in use survive a rotation. Keys are wiped when
// they leave the cache.
class KeyCache {
  public:
    static constexpr std::size_t generation_size = 4096;

    // A hit in the old generation moves the key into the current one.
    std::optional<Key> get(const Id& id);
    // Starts a new generation when the current one is full and lacks `id`.
    void insert(const Id& id, const Key& key);

  private:
    std::unordered_map<Id, Key, IdHash> current_;
    std::unordered_map<Id, Key, IdHash> old_;
};

// At most one root and 256 levels below it.
inline constexpr std::size_t max_path_entries = 257;

}  // namespace kovra_ridez_core::feed
