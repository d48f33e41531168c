/*
 * Draws ids and ties wrapped keys to their position by passing the ids around them to `wrap` as
 * associated data. Wrapping and unwrapping build that data with the same helper, so a key opens
 * only with the ids it was sealed with. A node key is sealed under its parent's key and a
 * representation key under its node's, so opening goes from the parent down.
 */
#include "tree.hpp"

#include "random.hpp"

namespace kovra_ridez_core::tree {

namespace {

constexpr std::string_view rep_label = "QEL rep v1";
static_assert(rep_label.size() == 10);

}  // namespace

std::string_view rep_text(Rep rep) {
    switch (rep) {
        case Rep::Original:
            return "original";
        case Rep::Preview:
            return "preview";
        case Rep::Thumb:
            return "thumb";
    }
    return "original";
}

Result<Id> new_id() {
    Id id{};
    // The all-zero id means "none", so it is never handed out.
    do {
        if (auto r = random::fill(id); !r) return fail(r.error());
    } while (is_zero(id));
    return id;
}

Result<wrap::Wrapped> wrap_node_key(const Key& parent_key, const Key& node_key, const Id& owner,
                                    const Id& node, const Id& parent) {
    return wrap::wrap(parent_key, node_key, wrap::node_aad(owner, node, parent));
}

Result<Key> unwrap_node_key(const Key& parent_key, ByteView wrapped, const Id& owner,
                            const Id& node, const Id& parent) {
    return wrap::unwrap(parent_key, wrapped, wrap::node_aad(owner, node, parent));
}

// The text comes last because it is the one field whose length varies. Changing a word in
// `rep_text` would make existing wraps fail to open.
Bytes version_aad(const Id& node, const Id& version, Rep rep) {
    return concat({view(rep_label), node, version, view(rep_text(rep))});
}

Result<wrap::Wrapped> wrap_version_key(const Key& node_key, const Key& rep_key, const Id& node,
                                       const Id& version, Rep rep) {
    return wrap::wrap(node_key, rep_key, version_aad(node, version, rep));
}

Result<Key> unwrap_version_key(const Key& node_key, ByteView wrapped, const Id& node,
                               const Id& version, Rep rep) {
    return wrap::unwrap(node_key, wrapped, version_aad(node, version, rep));
}

}  // namespace kovra_ridez_core::tree
