// Builders of tree changes: new folders and roots, renames and moves.
#include "changes/pending.hpp"
#include "keys.hpp"
#include "tree.hpp"

namespace kovra_ridez_core::changes {

// An empty result stands for the account's own tree; in the other scopes the share's id goes into
// the Pending.
std::optional<Id> share_of(const feed::NodeKey& key) {
    if (key.scope == feed::Scope::Account) return std::nullopt;
    return key.share;
}

namespace {

// The version went into the seal of these bytes, so the two are handed on as a pair.
struct Sealed {
    Id meta_version{};
    Bytes metadata;
};

// A fresh metadata version for every sealing.
Result<Sealed> seal(const Key& node_key, const Id& node, const meta::Metadata& metadata) {
    auto version = tree::new_id();
    if (!version) return fail(version.error());
    auto sealed = meta::seal(node_key, node, *version, metadata);
    if (!sealed) return fail(sealed.error());
    return Sealed{*version, std::move(*sealed)};
}

}  // namespace

// The node gets a random key of its own, wrapped under the parent's key. Its metadata is sealed
// with the node key and not the parent's, which is why `move_to` can leave the metadata alone.
Result<Pending> Pending::create(const feed::NodeKey& parent, const meta::Metadata& metadata) {
    // A zero folder means the top of the tree, which only the account scope accepts as a parent.
    if (parent.scope != feed::Scope::Account && is_zero(parent.folder)) return fail(Error::Refused);
    auto node = tree::new_id();
    if (!node) return fail(node.error());
    auto node_key = keys::random_key();
    if (!node_key) return fail(node_key.error());
    auto wrapped = tree::wrap_node_key(parent.key, *node_key, parent.owner, *node, parent.folder);
    if (!wrapped) return fail(wrapped.error());
    auto sealed = seal(*node_key, *node, metadata);
    if (!sealed) return fail(sealed.error());

    op::CreateFolder o;
    // At the account's top `parent` stays unset instead of carrying the zero id.
    if (!is_zero(parent.folder)) o.parent = parent.folder;
    o.wrapped_key.assign(wrapped->begin(), wrapped->end());
    o.meta_version = sealed->meta_version;
    o.metadata = std::move(sealed->metadata);
    // Change 0 marks a node that has no earlier state; the edits below refuse a node that still
    // has it.
    return Pending{1, parent.owner, *node, std::move(o), 0, share_of(parent)};
}

Result<Pending> Pending::create_folder(const feed::NodeKey& parent, std::string_view name,
                                       std::int64_t time_ms) {
    meta::Metadata m;
    m.name = std::string(name);
    m.media_type = std::string(roots::folder_type);
    m.size = 0;
    m.modified_ms = time_ms;
    return create(parent, m);
}

Result<Pending> Pending::create_root(const feed::NodeKey& top, roots::Root root,
                                     std::int64_t time_ms) {
    // The opposite of the rule for albums: a root is made only at the account's top.
    if (top.scope != feed::Scope::Account || !is_zero(top.folder)) return fail(Error::Format);
    return create(top, root.metadata(time_ms));
}

Result<Pending> Pending::rename(const feed::NodeKey& parent, const feed::LocalNode& node,
                                std::string_view name) {
    if (node.change == 0) return fail(Error::Refused);
    if (!meta::names::safe_name(name)) return fail(Error::Format);
    auto node_key = parent.child(node);
    if (!node_key) return fail(node_key.error());
    // Only the name changes. An album's `source_name` stays behind, and that difference is how
    // `mirrored` notices a rename by the user and stops following the source.
    meta::Metadata renamed = node.metadata;
    renamed.name = std::string(name);
    auto sealed = seal(*node_key, node.id, renamed);
    if (!sealed) return fail(sealed.error());
    op::Rename o{node.metadata.name, std::string(name), sealed->meta_version,
                 std::move(sealed->metadata)};
    return Pending{1, parent.owner, node.id, std::move(o), node.change, share_of(parent)};
}

// Only the wrapping of the node key changes: the key is taken out through the source folder and
// wrapped under the target's key, so neither metadata nor content is sealed again.
Result<Pending> Pending::move_to(const feed::NodeKey& source, const feed::LocalNode& node,
                                 const feed::NodeKey& target) {
    // Refuses a node without a parent, the top as a target, the node as its own target and a move
    // to the folder it is already in.
    if (node.change == 0 || !node.parent || is_zero(target.folder) || target.folder == node.id ||
        target.folder == *node.parent)
        return fail(Error::Refused);
    if (source.owner != target.owner) return fail(Error::Format);
    const bool source_account = source.scope == feed::Scope::Account;
    // Only account or not is compared here; two share scopes may differ in kind as long as the
    // check below finds the same share.
    const bool target_account = target.scope == feed::Scope::Account;
    if (source_account != target_account) return fail(Error::Format);
    if (!source_account && source.share != target.share) return fail(Error::Format);

    auto node_key = source.child(node);
    if (!node_key) return fail(node_key.error());
    auto wrapped = tree::wrap_node_key(target.key, *node_key, target.owner, node.id, target.folder);
    if (!wrapped) return fail(wrapped.error());
    op::Move o{*node.parent, target.folder, Bytes(wrapped->begin(), wrapped->end())};
    return Pending{1, target.owner, node.id, std::move(o), node.change, share_of(target)};
}

}  // namespace kovra_ridez_core::changes
