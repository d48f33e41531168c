/*
 * Checks single node records and reads the change number out of either kind of feed entry. The
 * checks look at one record at a time; how nodes relate to each other is left to the code that
 * applies them.
 */
#include "feed/nodes.hpp"

namespace kovra_ridez_core::feed {

namespace {

bool parent_ok(const Id& id, const std::optional<Id>& parent) {
    return !parent || (!is_zero(*parent) && *parent != id);
}

}  // namespace

std::uint64_t change_of(const FeedEntry& entry) {
    if (const auto* node = std::get_if<RemoteNode>(&entry)) return node->change;
    return std::get<Gone>(entry).change;
}

std::uint64_t change_of(const ShareEntry& entry) {
    if (const auto* shared = std::get_if<SharedNode>(&entry)) return shared->node.change;
    return std::get<Gone>(entry).change;
}

bool remote_node_ok(const RemoteNode& node, bool shared_root) {
    if (is_zero(node.id) || is_zero(node.meta_version) || node.change < 1) return false;
    if (!parent_ok(node.id, node.parent)) return false;
    // Equal flags mean a folder with a version or a file without one, and both are rejected.
    if (node.current_version.has_value() == node.folder) return false;
    if (node.current_version && is_zero(*node.current_version)) return false;
    if (node.wrapped_key.size() == wrap::wrapped_size) return true;
    // The shared root may come with an empty key, but a full-size one has already passed above.
    return shared_root && node.wrapped_key.empty();
}

bool stored_node_ok(const StoredNode& node) {
    return !is_zero(node.id) && parent_ok(node.id, node.parent);
}

std::optional<std::uint64_t> local_created_ms(std::optional<std::uint64_t> sent) {
    if (!sent || *sent < 1 || *sent > max_created_ms) return std::nullopt;
    return sent;
}

}  // namespace kovra_ridez_core::feed
