/*
 * Applies tree changes to one account's map of nodes and answers reads from it, giving back a
 * status and a JSON body. A change to an existing node passes `target` first, then its own checks,
 * and writes once nothing refuses, so a refusal leaves the account as it was. Writes end in
 * `bump`, which gives the node the next change number and moves its entry to the end of the feed
 * that `changes` pages through. Deleted nodes stay in the map as markers, so lookups go through
 * `live` or test the flag.
 */
#include "tree.hpp"

#include <algorithm>
#include <charconv>
#include <functional>

#include "prim/base64.hpp"

namespace ridez_testserver::tree {

namespace core = kovra_ridez_core;
using json = nlohmann::json;

namespace {

bool is_bytes(const json& v) {
    return v.is_string() && core::prim::from_base64url(v.get_ref<const std::string&>());
}

// An id is base64url text for exactly 16 bytes that are not all zero; other JSON types fail
// instead of throwing.
bool is_id(const json& v) {
    if (!v.is_string()) return false;
    const auto raw = core::prim::from_base64url(v.get_ref<const std::string&>());
    return raw && raw->size() == 16 && !core::is_zero(*raw);
}

// A missing key reads as null, so callers test the type in one step, and in `create` a missing
// parent equals an explicit null. The result may point into `body`, which has to outlive it.
const json& member(const json& body, const char* key) {
    static const json none;
    const auto it = body.find(key);
    return it == body.end() ? none : *it;
}

Outcome refused(int status, std::string_view code, const Node* node = nullptr) {
    json body{{"error", code}};
    if (node) body["node"] = node->record();
    return {status, std::move(body)};
}

Outcome bad_request() {
    return refused(400, "bad_request");
}

Outcome answer(int status, const Node& node) {
    return {status, json{{"node", node.record()}}};
}

std::optional<Outcome> read_only(const Account& a) {
    // `value` throws on JSON that is not an object, so the type is tested first.
    if (a.quota.is_object() && a.quota.value("readOnly", false))
        return Outcome{409, json{{"error", "read_only"}, {"scope", "account"}}};
    return std::nullopt;
}

Node* live_mut(Account& a, const std::string& id) {
    const auto it = a.nodes.find(id);
    return it == a.nodes.end() || it->second.deleted ? nullptr : &it->second;
}

// Levels from the top down to `id`, the top-level node being 1.
std::size_t depth(const Account& a, const std::string& id) {
    // The walk climbs parent links and counts each live node: 1 for a top-level node, 2 for its
    // child, 0 for an id that is absent or deleted. The bound on `d` ends it even if the links
    // formed a loop.
    std::size_t d = 0;
    for (const Node* n = live(a, id); n && d <= a.nodes.size();
         n = n->parent ? live(a, *n->parent) : nullptr)
        ++d;
    return d;
}

std::vector<std::string> children(const Account& a, const std::string& id) {
    std::vector<std::string> out;
    for (const auto& [key, n] : a.nodes)
        if (!n.deleted && n.parent == id) out.push_back(key);
    return out;
}

// Levels of the subtree below `id`, 0 for a node without children.
std::size_t height(const Account& a, const std::string& id) {
    // A folder whose child has a child gives 1 + (1 + 0) = 2. The recursion has no bound of its
    // own and relies on `move` refusing cycles.
    std::size_t h = 0;
    for (const auto& c : children(a, id)) h = std::max(h, 1 + height(a, c));
    return h;
}

bool is_below(const Account& a, const std::string& node, const std::string& ancestor) {
    std::size_t steps = 0;
    for (const Node* n = live(a, node); n && steps <= a.nodes.size(); ++steps) {
        // The start node is compared too, so a folder counts as below itself and a move into
        // itself is refused as a cycle.
        if (n->id == ancestor) return true;
        n = n->parent ? live(a, *n->parent) : nullptr;
    }
    return false;
}

// The checks every change of an existing node makes before its own: the node
// is there and the client knows its latest change.
struct Target {
    Node* node = nullptr;
    std::optional<Outcome> refusal;
};

// Exactly one of node and refusal is set. The order decides which error a client sees: read-only
// account, malformed `ifChange`, missing node, stale change. With the node at change 7, an
// `ifChange` of 5 gets 409 with the current record.
Target target(Account& a, const std::string& id, const json& body) {
    if (auto refusal = read_only(a)) return {nullptr, std::move(refusal)};
    const json& if_change = member(body, "ifChange");
    if (!if_change.is_number_unsigned()) return {nullptr, bad_request()};
    Node* n = live_mut(a, id);
    if (!n) return {nullptr, refused(404, "not_found")};
    if (if_change.get<std::uint64_t>() != n->change) return {nullptr, refused(409, "changed", n)};
    return {n, std::nullopt};
}

// Why `parent` cannot take a child; nothing when it can.
std::optional<Outcome> parent_refusal(const Account& a, const std::string& parent) {
    const Node* p = live(a, parent);
    if (!p) return refused(404, "parent_not_found");
    if (p->kind != "folder") return refused(409, "not_a_folder");
    if (p->trashed) return refused(409, "parent_trashed");
    return std::nullopt;
}

std::optional<std::uint64_t> decimal(const std::string& text) {
    std::uint64_t v = 0;
    // `from_chars` takes no sign or leading space for an unsigned type and reports overflow. It
    // stops at the first other character, so "12a" is refused because `end` is not the end of the
    // text.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return v;
}

}  // namespace

void bump(Account& a, Node& n, const Maker& by) {
    // The old entry goes, so the feed holds a node once, at its latest change. A node at change 5
    // in an account at 9 loses entry 5 and gains entry 10. The id test keeps another node's entry
    // from being erased.
    const auto old = a.feed.find(n.change);
    if (old != a.feed.end() && old->second == n.id) a.feed.erase(old);
    n.change = ++a.change_seq;
    n.changed_by = by.device;
    a.feed[n.change] = n.id;
}

const Node* live(const Account& a, const std::string& id) {
    const auto it = a.nodes.find(id);
    return it == a.nodes.end() || it->second.deleted ? nullptr : &it->second;
}

Outcome create(Account& a, const json& body, const Maker& by) {
    if (auto refusal = read_only(a)) return *refusal;
    const json& parent = member(body, "parent");
    if (!is_id(member(body, "id")) || !(parent.is_null() || is_id(parent)) ||
        member(body, "kind") != "folder" || !is_bytes(member(body, "wrappedKey")) ||
        !is_id(member(body, "metaVersion")) || !is_bytes(member(body, "metadata")))
        return bad_request();
    const std::string id = body["id"];
    // A deleted node still occupies its id, so the id cannot be used again; its record is then
    // left out of the answer.
    if (const auto it = a.nodes.find(id); it != a.nodes.end())
        return refused(409, "exists", it->second.deleted ? nullptr : &it->second);
    if (parent.is_string()) {
        if (auto refusal = parent_refusal(a, parent)) return *refusal;
        // A parent at level 63 takes a child at level 64; a parent already at 64 is refused.
        if (depth(a, parent) + 1 > max_depth) return refused(409, "too_deep");
    } else {
        const auto tops = std::count_if(a.nodes.begin(), a.nodes.end(), [](const auto& kv) {
            return !kv.second.deleted && !kv.second.parent;
        });
        if (static_cast<std::size_t>(tops) >= max_roots) return refused(409, "too_many_roots");
    }
    Node n;
    n.id = id;
    if (parent.is_string()) n.parent = parent.get<std::string>();
    n.kind = "folder";
    n.wrapped_key = body["wrappedKey"];
    n.meta_version = body["metaVersion"];
    n.metadata = body["metadata"];
    n.author = a.id;
    n.created_at = by.now_ms;
    // The node is stored before `bump`, so the change number lands on the copy in the map and not
    // on the moved-from local.
    Node& stored = a.nodes[id] = std::move(n);
    bump(a, stored, by);
    return answer(201, stored);
}

Outcome patch(Account& a, const std::string& id, const json& body, const Maker& by) {
    auto [n, refusal] = target(a, id, body);
    if (refusal) return *refusal;
    if (!is_id(member(body, "metaVersion")) || !is_bytes(member(body, "metadata")))
        return bad_request();
    n->meta_version = body["metaVersion"];
    n->metadata = body["metadata"];
    bump(a, *n, by);
    return answer(200, *n);
}

Outcome move(Account& a, const std::string& id, const json& body, const Maker& by) {
    auto [n, refusal] = target(a, id, body);
    if (refusal) return *refusal;
    const json& to = member(body, "parent");
    if (!is_id(to) || !is_bytes(member(body, "wrappedKey"))) return bad_request();
    if (!n->parent) return refused(409, "root");
    if (auto no = parent_refusal(a, to)) return *no;
    // This comes before any write, as a cycle would leave `height` and `remove` recursing without
    // end.
    if (is_below(a, to, id)) return refused(409, "cycle");
    // Parent level, the node itself and the levels below it must fit: 62 + 1 + 1 = 64 passes, one
    // more level does not.
    if (depth(a, to) + 1 + height(a, id) > max_depth) return refused(409, "too_deep");
    n->parent = to.get<std::string>();
    n->wrapped_key = body["wrappedKey"];
    bump(a, *n, by);
    return answer(200, *n);
}

Outcome trash(Account& a, const std::string& id, const json& body, const Maker& by) {
    auto [n, refusal] = target(a, id, body);
    if (refusal) return *refusal;
    if (!n->parent) return refused(409, "root");
    // Trashing twice succeeds without a new change number, so a repeated request adds nothing to
    // the feed.
    if (n->trashed) return answer(200, *n);
    // Only this node is flagged; those below keep their own flags, and `restore` likewise touches
    // just the one.
    n->trashed = true;
    bump(a, *n, by);
    return answer(200, *n);
}

Outcome restore(Account& a, const std::string& id, const json& body, const Maker& by) {
    auto [n, refusal] = target(a, id, body);
    if (refusal) return *refusal;
    if (!n->trashed) return refused(409, "not_trashed");
    n->trashed = false;
    bump(a, *n, by);
    return answer(200, *n);
}

Outcome remove(Account& a, const std::string& id, const json& body, const Maker& by) {
    auto [n, refusal] = target(a, id, body);
    if (refusal) return *refusal;
    if (!n->parent) return refused(409, "root");
    if (!n->trashed) return refused(409, "not_trashed");
    // Everything below goes first, so that no removal leaves an orphan behind in the feed.
    std::function<void(Node&)> drop = [&](Node& node) {
        // `children` returns a copy of the keys, so marking nodes deleted does not disturb this
        // loop.
        for (const auto& c : children(a, node.id)) drop(a.nodes.at(c));
        node.deleted = true;
        node.trashed = false;
        bump(a, node, by);
        std::erase_if(a.fingerprints, [&](const auto& kv) { return kv.second.node == node.id; });
    };
    drop(*n);
    return answer(200, *n);
}

Outcome changes(const Account& a, const std::string& after_text, const std::string& limit_text) {
    const auto after = decimal(after_text);
    const auto limit = decimal(limit_text);
    if (!after || !limit || *limit == 0) return bad_request();
    // A cursor from another life of the feed: the client starts again from 0.
    if (*after > a.change_seq) return refused(410, "resync");
    json nodes = json::array();
    // An empty page returns the caller's own cursor, so polling again continues from the same
    // place.
    std::uint64_t last = *after;
    auto it = a.feed.upper_bound(*after);
    // A limit above `max_page` is cut to it rather than refused: 5000 yields at most 1000 nodes,
    // with `more` telling whether entries remain.
    for (std::size_t n = 0; it != a.feed.end() && n < std::min<std::uint64_t>(*limit, max_page);
         ++it, ++n) {
        const Node& node = a.nodes.at(it->second);
        nodes.push_back(node.record());
        last = node.change;
    }
    return {200, json{{"nodes", std::move(nodes)}, {"last", last}, {"more", it != a.feed.end()}}};
}

Outcome roots(const Account& a) {
    json nodes = json::array();
    for (const auto& [id, n] : a.nodes)
        if (!n.deleted && !n.parent) nodes.push_back(n.record());
    return {200, json{{"nodes", std::move(nodes)}}};
}

Outcome lookup(const Account& a, const json& body) {
    const json& asked = member(body, "fingerprints");
    if (!asked.is_array()) return bad_request();
    if (asked.size() > max_lookup) return refused(400, "too_many");
    // The set drops duplicates, so a fingerprint asked twice is answered once; the limit above
    // counts the list as sent.
    std::set<std::string> texts;
    for (const json& t : asked) {
        if (!t.is_string()) return bad_request();
        const auto raw = core::prim::from_base64url(t.get_ref<const std::string&>());
        if (!raw || raw->size() != 32) return bad_request();
        texts.insert(t.get<std::string>());
    }
    json found = json::array();
    for (const auto& text : texts) {
        const auto hit = a.fingerprints.find(text);
        if (hit == a.fingerprints.end()) continue;
        const Node* n = live(a, hit->second.node);
        if (!n) continue;
        json record = n->record();
        // For an entry marked malformed the answer carries a broken id in the copied record; the
        // stored node is unchanged.
        if (hit->second.malformed) record["id"] = "not-an-id";
        found.push_back({{"fingerprint", text},
                         {"node", std::move(record)},
                         {"version", hit->second.version},
                         {"inTrash", n->trashed}});
    }
    return {200, json{{"found", std::move(found)}}};
}

}  // namespace ridez_testserver::tree
