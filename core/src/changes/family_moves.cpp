// Builders of moves between an account's own tree and a family space that
// another member hosts: the node key is wrapped anew for the other tree.
#include "changes/pending.hpp"
#include "tree.hpp"

namespace kovra_ridez_core::changes {

namespace {

// An album space takes files only at its root or one level below, and a
// tagged album space only at its root.
bool album_depth_ok(const family_space::VerifiedSpace& space, const feed::NodeKey& target) {
    if (space.kind != family::SpaceKind::Album) return true;
    return target.scope == feed::Scope::SharePath && target.depth <= (space.tagged ? 0u : 1u);
}

}  // namespace

Result<Pending> Pending::move_into_share(const family_space::VerifiedSpace& space,
                                         const feed::NodeKey& source, const feed::LocalNode& node,
                                         const feed::NodeKey& target) {
    if (node.change == 0) return fail(Error::Refused);
    if (source.scope != feed::Scope::Account || target.scope == feed::Scope::Account ||
        target.share != space.share || target.owner != space.owner)
        return fail(Error::Format);
    // A target that is the node itself would make a record no reader takes.
    if (!node.parent || space.owner == source.owner || node.folder || is_zero(target.folder) ||
        target.folder == node.id)
        return fail(Error::Refused);
    if (!album_depth_ok(space, target)) return fail(Error::Refused);

    auto node_key = source.child(node);
    if (!node_key) return fail(node_key.error());
    auto wrapped = tree::wrap_node_key(target.key, *node_key, space.owner, node.id, target.folder);
    if (!wrapped) return fail(wrapped.error());
    op::MoveIntoShare o{space.family, space.share,   space.owner,
                        *node.parent, target.folder, Bytes(wrapped->begin(), wrapped->end())};
    return Pending{1, source.owner, node.id, std::move(o), node.change, std::nullopt};
}

Result<Pending> Pending::move_out_of_share(const family_space::VerifiedSpace& space,
                                           const feed::NodeKey& source, const feed::LocalNode& node,
                                           const feed::NodeKey& target) {
    if (node.change == 0) return fail(Error::Refused);
    if (source.scope == feed::Scope::Account || source.share != space.share ||
        source.owner != space.owner || target.scope != feed::Scope::Account)
        return fail(Error::Format);
    if (!node.parent || target.owner == space.owner || node.folder || is_zero(target.folder) ||
        target.folder == node.id)
        return fail(Error::Refused);

    auto node_key = source.child(node);
    if (!node_key) return fail(node_key.error());
    auto wrapped = tree::wrap_node_key(target.key, *node_key, target.owner, node.id, target.folder);
    if (!wrapped) return fail(wrapped.error());
    op::MoveOutOfShare o{space.family, target.owner, *node.parent, target.folder,
                         Bytes(wrapped->begin(), wrapped->end())};
    return Pending{1, space.owner, node.id, std::move(o), node.change, space.share};
}

}  // namespace kovra_ridez_core::changes
