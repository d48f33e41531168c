// Queued change records, for checks against other implementations.
#include <algorithm>
#include <string>

#include "changes/pending.hpp"
#include "harness/ops.hpp"

namespace harness {

using namespace kovra_ridez_core;

// Reads a stored record and writes it again.
HARNESS_OP("pending_roundtrip", [](const json& a) -> std::expected<json, Error> {
    auto record = changes::Pending::from_bytes(hex_arg(a, "bytes"));
    if (!record) return std::unexpected(record.error());
    // The answer is encoded anew from the parsed record, so a difference from the input shows what
    // reading did not keep.
    auto bytes = record->to_bytes();
    if (!bytes) return std::unexpected(bytes.error());
    return json{{"bytes", hex(*bytes)}};
});

namespace {

// Builds a folder key from its JSON form. Any scope other than "account" or "share" becomes
// SharePath, and a missing "depth" counts as 0.
feed::NodeKey node_key_arg(const json& k) {
    feed::NodeKey out;
    const std::string scope = k.at("scope");
    out.scope = scope == "account" ? feed::Scope::Account
                : scope == "share" ? feed::Scope::Share
                                   : feed::Scope::SharePath;
    out.depth = k.value("depth", std::size_t{0});
    // Account keys have no share or root, so these fields are asked for only in the other scopes;
    // leaving them out there throws.
    if (out.scope != feed::Scope::Account) {
        out.share = id_arg(k, "share");
        out.root = id_arg(k, "root");
    }
    out.owner = id_arg(k, "owner");
    out.folder = id_arg(k, "folder");
    out.key = key_arg(k, "key");
    return out;
}

}  // namespace

// A file moved into a family space ("into") or out of one ("out"), as its
// stored record.
HARNESS_OP("family_move", [](const json& a) -> std::expected<json, Error> {
    const json& s = a.at("space");
    // Filled directly from the request, so a test can set up a space without building its chain.
    family_space::VerifiedSpace space;
    space.family = id_arg(s, "family");
    space.share = id_arg(s, "share");
    space.owner = id_arg(s, "owner");
    space.kind = static_cast<family::SpaceKind>(s.at("kind").get<int>());
    space.tagged = s.at("tagged").get<bool>();

    const json& n = a.at("node");
    feed::LocalNode node;
    node.id = id_arg(n, "id");
    node.parent = id_arg(n, "parent");
    const Bytes wrapped = hex_arg(n, "wrapped_key");
    // The target has a fixed size and std::copy does not check it, so the lengths must match
    // before copying.
    if (wrapped.size() != node.wrapped_key.size()) return std::unexpected(Error::Format);
    std::copy(wrapped.begin(), wrapped.end(), node.wrapped_key.begin());
    node.change = n.at("change").get<std::uint64_t>();

    const auto source = node_key_arg(a.at("source"));
    const auto target = node_key_arg(a.at("target"));
    const std::string direction = a.at("direction");
    // Checked first because the choice below treats everything but "into" as "out". Both calls
    // take the source key before the node and the target key after it.
    if (direction != "into" && direction != "out") return std::unexpected(Error::Format);
    auto record = direction == "into"
                      ? changes::Pending::move_into_share(space, source, node, target)
                      : changes::Pending::move_out_of_share(space, source, node, target);
    if (!record) return std::unexpected(record.error());
    auto bytes = record->to_bytes();
    if (!bytes) return std::unexpected(bytes.error());
    return json{{"bytes", hex(*bytes)}};
});

}  // namespace harness
