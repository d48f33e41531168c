/*
 * Derives the key of one tree node by unwrapping keys along a path, and caches folder keys.
 * for_path and for_share_path leave the descent to walk, and child goes one level further from the
 * NodeKey they return. Each unwrap is given the owner, the node and its parent, with the zero id
 * where there is no parent.
 */
#include "feed/key.hpp"

#include "wrap.hpp"

namespace kovra_ridez_core::feed {

NodeKey NodeKey::for_account(const Id& account, const Key& account_key) {
    NodeKey k;
    k.scope = Scope::Account;
    k.owner = account;
    k.key = account_key;
    // folder is still zero, which is what child matches against a node without a parent.
    return k;
}

NodeKey NodeKey::for_share(const Id& share, const Id& owner, const Id& root, const Key& share_key) {
    NodeKey k;
    k.scope = Scope::Share;
    k.share = share;
    k.root = root;
    k.owner = owner;
    k.key = share_key;
    return k;
}

Result<NodeKey> NodeKey::walk(const Id& owner, const Key& key, std::optional<Id> known,
                              std::size_t start, std::span<const StoredNode> path) {
    if (path.empty() || path.size() > max_path_entries) return fail(Error::Format);
    Key in_hand = key;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const StoredNode& e = path[i];
        if (!stored_node_ok(e)) return fail(Error::Format);
        if (i + 1 < path.size() && !e.folder) return fail(Error::Format);
        // Skipped entries still pass the checks above. A share path starts opening at 1, because
        // its root has no wrapped key of its own.
        if (i < start) continue;
        // Each entry must hang below the node whose key is in hand; only the
        // key above the top opens a root.
        if (e.parent ? (!known || *known != *e.parent) : known.has_value())
            return fail(Error::Format);
        auto opened = wrap::unwrap(in_hand, e.wrapped_key,
                                   wrap::node_aad(owner, e.id, e.parent.value_or(zero_id)));
        if (!opened) return fail(opened.error());
        in_hand = *opened;
        known = e.id;
    }
    if (!known) return fail(Error::Format);
    NodeKey k;
    k.scope = Scope::Account;
    k.owner = owner;
    k.folder = *known;
    k.key = in_hand;
    return k;
}

Result<Key> NodeKey::child(const LocalNode& node) const {
    if (node.parent.value_or(zero_id) != folder) return fail(Error::Format);
    // Only the shared root gets past this line: it has no parent and nothing to unwrap, so its key
    // is the share key itself.
    if (scope == Scope::Account || node.parent)
        return wrap::unwrap(key, node.wrapped_key, wrap::node_aad(owner, node.id, folder));
    if (node.id != root) return fail(Error::Format);
    return key;
}

Result<NodeKey> NodeKey::for_path(const Id& account, const Key& account_key,
                                  std::span<const StoredNode> path) {
    return walk(account, account_key, std::nullopt, 0, path);
}

Result<NodeKey> NodeKey::for_share_path(const Id& share, const Id& owner, const Id& root,
                                        const Key& share_key, std::span<const StoredNode> path) {
    if (path.empty() || path.front().id != root || path.front().parent || is_zero(share))
        return fail(Error::Format);
    // The root's own key is the share key; its children open under it.
    auto k = walk(owner, share_key, root, 1, path);
    if (!k) return k;
    // walk labels its result as Account, so the share's fields are set afterwards. A path of the
    // root alone has depth 0, and root, A, B has depth 2.
    k->scope = Scope::SharePath;
    k->depth = path.size() - 1;
    k->share = share;
    k->root = root;
    return k;
}

std::optional<Key> KeyCache::get(const Id& id) {
    if (auto it = current_.find(id); it != current_.end()) return it->second;
    auto it = old_.find(id);
    if (it == old_.end()) return std::nullopt;
    // Copied out before the erase, which destroys the entry that it refers to.
    Key key = it->second;
    old_.erase(it);
    insert(id, key);
    return key;
}

void KeyCache::insert(const Id& id, const Key& key) {
    // Replacing a key that is already present does not rotate; the 4097th distinct id does.
    if (current_.size() >= generation_size && !current_.contains(id)) {
        old_ = std::move(current_);  // the generation before is wiped with its nodes
        // A moved-from map has unspecified contents, so it is emptied explicitly.
        current_.clear();
    }
    current_.insert_or_assign(id, key);
}

}  // namespace kovra_ridez_core::feed
