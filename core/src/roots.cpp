/*
 * Picks which top-level folder fills each root role. Both entry points reject a node list with
 * zero or repeated ids, then turn parentless folders whose name and type match a role into
 * candidates. One reads metadata that is already open, the other first unwraps each node's key and
 * opens its metadata. Both finish in Choice::from_candidates, so the same folders give the same
 * choice whatever order the nodes arrive in.
 */
#include "roots.hpp"

#include <algorithm>

#include "tree.hpp"
#include "wrap.hpp"

namespace kovra_ridez_core::roots {

namespace {

// Indexed by Root::Kind in both directions, so the order must match the enum: folder_name reads
// names[index()], and named casts the position back to a Kind.
constexpr std::array<std::string_view, Root::count> names{"Ridez",       "Photos", "FamilyPhotos",
                                                          "FamilyRidez", "Spaces", "Albums"};

// Zero or repeated ids make the whole list unusable.
template <class Node>
Result<void> check_ids(std::span<const Node> nodes) {
    std::vector<Id> ids;
    ids.reserve(nodes.size());
    for (const auto& n : nodes) {
        if (is_zero(n.id)) return fail(Error::Format);
        ids.push_back(n.id);
    }
    std::sort(ids.begin(), ids.end());
    if (std::adjacent_find(ids.begin(), ids.end()) != ids.end()) return fail(Error::Format);
    return {};
}

bool remote_top_ok(const feed::RemoteNode& n) {
    // The current version must be present exactly when the node is not a folder, and nonzero when
    // present. A folder that carries one fails, and so does a file without one.
    return !is_zero(n.id) && n.wrapped_key.size() == wrap::wrapped_size &&
           !is_zero(n.meta_version) && (!n.current_version || !is_zero(*n.current_version)) &&
           n.current_version.has_value() == !n.folder && n.change != 0;
}

}  // namespace

std::string_view Root::folder_name() const {
    return names[index()];
}

std::optional<Root> Root::named(const meta::Metadata& metadata) {
    if (metadata.media_type != folder_type) return std::nullopt;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (metadata.name == names[i]) return Root(static_cast<Kind>(i));
    return std::nullopt;
}

meta::Metadata Root::metadata(std::int64_t time_ms) const {
    meta::Metadata m;
    m.name = std::string(folder_name());
    m.media_type = std::string(folder_type);
    m.size = 0;
    m.modified_ms = time_ms;
    return m;
}

Choice Choice::from_candidates(std::vector<Candidate> candidates) {
    // Ascending order makes the first candidate met for a role its smallest id and keeps the rest
    // sorted. Photos folders with ids 7, 3 and 5 give chosen 3 and others 5, 7.
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& a, const Candidate& b) { return a.id < b.id; });
    Choice choice;
    for (const auto& c : candidates) {
        auto& slot = choice.slots[c.root.index()];
        if (!slot.chosen)
            slot.chosen = c.id;
        else
            slot.others.push_back(c.id);
    }
    return choice;
}

std::vector<Root> Choice::missing() const {
    std::vector<Root> out;
    for (Root r : {Root::Ridez, Root::Photos})
        if (!(*this)[r].chosen) out.push_back(r);
    return out;
}

Result<Choice> choose(std::span<const feed::LocalNode> nodes) {
    if (auto ok = check_ids(nodes); !ok) return fail(ok.error());
    std::vector<Candidate> candidates;
    for (const auto& n : nodes) {
        if (n.parent || !n.folder) continue;
        if (auto root = Root::named(n.metadata)) candidates.push_back({n.id, *root});
    }
    return Choice::from_candidates(std::move(candidates));
}

Result<Choice> choose_remote(const Id& account, const Key& account_key,
                             std::span<const feed::RemoteNode> nodes) {
    if (auto ok = check_ids(nodes); !ok) return fail(ok.error());
    // Every top-level node is checked before any key is opened.
    for (const auto& n : nodes)
        if (!n.parent && !remote_top_ok(n)) return fail(Error::Format);

    std::vector<Candidate> candidates;
    for (const auto& n : nodes) {
        if (n.parent) continue;
        // One top-level node that fails to unwrap or open ends the whole call with its error; no
        // partial choice is returned.
        auto key = tree::unwrap_node_key(account_key, n.wrapped_key, account, n.id, zero_id);
        if (!key) return fail(key.error());
        auto metadata = meta::open(*key, n.id, n.meta_version, n.metadata);
        if (!metadata) return fail(metadata.error());
        // The folder flag comes from outside the sealed metadata, so it must agree with the sealed
        // type, for files as well as folders.
        if (n.folder != (metadata->media_type == folder_type)) return fail(Error::Refused);
        if (!n.folder) continue;
        if (auto root = Root::named(*metadata)) candidates.push_back({n.id, *root});
    }
    return Choice::from_candidates(std::move(candidates));
}

}  // namespace kovra_ridez_core::roots
