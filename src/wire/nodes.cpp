/*
 * Reads node records and the answers that carry them, then converts the records into feed types.
 * The work has two stages: from_json stores ids, keys and metadata as the texts received, and the
 * const conversions decode them later. For a page of nodes, feed_entries calls entry on each
 * record, which makes a Gone for a deleted node and otherwise relies on remote.
 */
#include "wire/nodes.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "b64/b64.hpp"

namespace ridez_desktop::wire {

namespace feed = kovra_ridez_core::feed;

json::ReadResult<NodeJson> NodeJson::from_json(const json::Value& value) {
    auto f = json::Fields::of(value, "node");
    if (!f) return std::unexpected(f.error());
    NodeJson n;
    RIDEZ_READ(n.id, f->text("id"));
    RIDEZ_READ(n.deleted, f->optional_flag("deleted"));
    RIDEZ_READ(n.parent, f->optional_text("parent"));
    RIDEZ_READ(n.kind, f->optional_text("kind"));
    RIDEZ_READ(n.wrapped_key, f->optional_text("wrappedKey"));
    RIDEZ_READ(n.meta_version, f->optional_text("metaVersion"));
    RIDEZ_READ(n.metadata, f->optional_text("metadata"));
    RIDEZ_READ(n.current_version, f->optional_text("currentVersion"));
    RIDEZ_READ(n.trashed, f->optional_flag("trashed"));
    // Only this number and the id are read as required, because a deleted node's entry is built
    // from those two alone.
    RIDEZ_READ(n.change, f->u64("change"));
    RIDEZ_READ(n.changed_by, f->optional_text("changedBy"));
    RIDEZ_READ(n.author, f->optional_text("author"));
    // Read by hand so that a creation time of the wrong type does not fail the whole node.
    if (const auto* created = f->find("createdAt"); created && !created->is_null()) {
        CreatedAt c;
        if (created->is_number()) c.number = created->get<double>();
        // A repeated key reads as a discarded value (see `json::ParseRules`).
        c.repeated = created->is_discarded();
        n.created_at = c;
    }
    return n;
}

// Accepts whole numbers from 1 to feed::max_created_ms: 1500 passes, while 1500.5 and 0 give
// nothing.
std::optional<std::uint64_t> NodeJson::created_ms() const {
    if (!created_at || !created_at->number) return std::nullopt;
    const double v = *created_at->number;
    if (!std::isfinite(v) || std::floor(v) != v) return std::nullopt;
    // The range must be checked before the cast, since converting a double that does not fit the
    // integer type is undefined.
    if (v < 1.0 || v > static_cast<double>(feed::max_created_ms)) return std::nullopt;
    return static_cast<std::uint64_t>(v);
}

// Stops at the first required value that is missing or does not decode. The parent and current
// version may be absent, but must decode when present.
std::optional<feed::RemoteNode> NodeJson::remote() const {
    feed::RemoteNode r;
    if (kind == "folder") {
        r.folder = true;
    } else if (kind != "file") {
        // An absent kind ends here too, because an empty optional never equals a text.
        return std::nullopt;
    }
    auto node_id = b64::id(id);
    if (!node_id) return std::nullopt;
    r.id = *node_id;
    if (parent) {
        auto p = b64::id(*parent);
        if (!p) return std::nullopt;
        r.parent = *p;
    }
    if (!wrapped_key) return std::nullopt;
    auto wrapped = b64::decode(*wrapped_key);
    if (!wrapped) return std::nullopt;
    r.wrapped_key = std::move(*wrapped);
    if (!meta_version) return std::nullopt;
    auto meta = b64::id(*meta_version);
    if (!meta) return std::nullopt;
    r.meta_version = *meta;
    if (!metadata) return std::nullopt;
    auto sealed = b64::decode(*metadata);
    if (!sealed) return std::nullopt;
    r.metadata = std::move(*sealed);
    if (current_version) {
        auto v = b64::id(*current_version);
        if (!v) return std::nullopt;
        r.current_version = *v;
    }
    // An absent flag refuses the node instead of counting as false.
    if (!trashed) return std::nullopt;
    r.trashed = *trashed;
    if (!changed_by) return std::nullopt;
    auto by = b64::array<32>(*changed_by);
    if (!by) return std::nullopt;
    r.changed_by = *by;
    r.change = change;
    // Passed on without a check, so an unusable creation time does not refuse the node.
    r.created_ms = created_ms();
    return r;
}

std::optional<feed::FeedEntry> NodeJson::entry() const {
    // Tested before remote, which would refuse a record holding only an id and a change number. An
    // absent flag counts as not deleted.
    if (deleted == true) {
        auto node_id = b64::id(id);
        if (!node_id) return std::nullopt;
        return feed::FeedEntry(feed::Gone{*node_id, change});
    }
    auto r = remote();
    if (!r) return std::nullopt;
    return feed::FeedEntry(std::move(*r));
}

// Gives nothing only for a deleted node or an id that does not decode; without an author the pair
// still carries the node.
std::optional<AuthorPair> NodeJson::author_of() const {
    if (deleted == true) return std::nullopt;
    auto node_id = b64::id(id);
    if (!node_id) return std::nullopt;
    AuthorPair pair{*node_id, std::nullopt};
    if (author) pair.author = b64::account_id(*author);
    return pair;
}

std::optional<std::vector<feed::FeedEntry>> feed_entries(const std::vector<NodeJson>& nodes) {
    std::vector<feed::FeedEntry> out;
    out.reserve(nodes.size());
    for (const auto& n : nodes) {
        auto e = n.entry();
        if (!e) return std::nullopt;
        out.push_back(std::move(*e));
    }
    return out;
}

json::ReadResult<ChangesAnswer> ChangesAnswer::from_json(const json::Value& value) {
    auto f = json::Fields::of(value, "changes");
    if (!f) return std::unexpected(f.error());
    ChangesAnswer a;
    RIDEZ_READ(a.nodes, f->list<NodeJson>("nodes"));
    RIDEZ_READ(a.last, f->u64("last"));
    RIDEZ_READ(a.more, f->flag("more"));
    return a;
}

json::ReadResult<NodesAnswer> NodesAnswer::from_json(const json::Value& value) {
    auto f = json::Fields::of(value, "nodes");
    if (!f) return std::unexpected(f.error());
    NodesAnswer a;
    RIDEZ_READ(a.nodes, f->list<NodeJson>("nodes"));
    return a;
}

json::ReadResult<NodeAnswer> NodeAnswer::from_json(const json::Value& value) {
    auto f = json::Fields::of(value, "node answer");
    if (!f) return std::unexpected(f.error());
    NodeAnswer a;
    RIDEZ_READ(a.node, f->optional_record<NodeJson>("node"));
    return a;
}

}  // namespace ridez_desktop::wire
