// Transfers between a family space and a member's own tree: copies out,
// made in the caller's tree over the source's stored content (nothing is
// uploaded), and moves in either direction, which re-parent a node between
// the two trees with the key the client wrapped anew. Each item answers on
// its own; "/test/transfers" makes the next items answer as told.
#include <algorithm>

#include "family_state.hpp"
#include "manifest.hpp"
#include "prim/base64.hpp"
#include "server.hpp"
#include "sharing.hpp"
#include "tree.hpp"
#include "uploads.hpp"

namespace ridez_testserver {

namespace core = kovra_ridez_core;
using json = nlohmann::json;

namespace {
namespace transfer_tx {

// The node is added where the client needs its present state to try again.
json item_refused(int status, std::string_view code, const Node* node = nullptr) {
    json out{{"status", status}, {"error", code}};
    if (node) out["node"] = node->record();
    return out;
}

// The answer a refusal of the sharing side wrote into a scratch response.
json from_scratch(const httplib::Response& scratch) {
    // The status is kept as written; a body without a readable "error" text becomes "refused".
    const auto body = parse_object(scratch.body);
    const auto code = body ? text_field(*body, "error") : std::nullopt;
    return item_refused(scratch.status, code.value_or("refused"));
}

// Anything but a string fails here, so callers can pass a null json for a missing field and need
// no separate presence check.
bool is_id(const json& v) {
    return v.is_string() && id_of(v.get<std::string>()).has_value();
}

bool is_bytes(const json& v) {
    return v.is_string() && core::prim::from_base64url(v.get<std::string>()).has_value();
}

// A missing key, a value that is not a string and text that does not decode all give nullopt.
std::optional<Bytes> bytes_of(const json& obj, const char* key) {
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return core::prim::from_base64url(it->get_ref<const std::string&>());
}

// The node or a folder above it is in the trash.
bool trashed(const Account& a, const Node& n) {
    // The flag sits on the node that was trashed and not on what lies below it, so the walk climbs
    // through the parents. The step limit ends it even if parents form a loop.
    const Node* at = &n;
    for (std::size_t steps = 0; at && steps <= a.nodes.size(); ++steps) {
        if (at->trashed) return true;
        at = at->parent ? tree::live(a, *at->parent) : nullptr;
    }
    return false;
}

// The manifest of a stored version as it was signed.
std::optional<core::manifest::Manifest> stored_manifest(const json& record) {
    const auto raw = bytes_of(record, "manifest");
    // The size is checked before byte 3 is read. That byte tells a restore manifest from the other
    // kind, and from_body has to be told which one it parses; a version made by copy_out carries a
    // restore manifest itself.
    if (!raw || raw->size() != core::manifest::record_size) return std::nullopt;
    const bool restore = (*raw)[3] == 'R';
    auto m = core::manifest::Manifest::from_body(*raw, restore);
    if (!m) return std::nullopt;
    return *m;
}

// A live folder of `a` outside the trash that may take a child; the refusal otherwise.
std::optional<json> folder_refusal(const Account& a, const std::string& id) {
    const Node* folder = tree::live(a, id);
    if (!folder) return item_refused(404, "parent_not_found");
    if (folder->kind != "folder") return item_refused(409, "not_a_folder");
    // The folder's own flag is not enough: a folder inside a trashed one is refused too.
    if (trashed(a, *folder)) return item_refused(409, "trashed");
    return std::nullopt;
}

}  // namespace transfer_tx
}  // namespace

// Registers the transfer route and its test control. Items run in request order, each on the state
// the earlier ones left, and nothing is rolled back: when the second of three is refused, the
// first stays done and the third is still tried. Change events go out once, after the last item.
void Server::family_transfers() {
    http_.Post(
        "/v1/family/([A-Za-z0-9_-]{22})/transfers",
        signed_route([this](const auto& req, auto& res, const Caller& who) {
            const auto body = parse_object(req.body);
            // The empty iterator is a placeholder for a body that did not parse; !body is tested
            // first, so it is never compared.
            const auto items = body ? body->find("items") : json::const_iterator{};
            if (!body || items == body->end() || !items->is_array() || items->empty())
                return refuse(res, 400, "bad_request");
            const std::string fid = req.matches[1].str();
            const auto f = families_.by_id.find(fid);
            // An unknown family and one that does not list the caller get the same answer.
            if (f == families_.by_id.end() || !f->second.person(who.account->username))
                return refuse(res, 404, "not_found");
            // A member in a copy window moves nothing into a space.
            const bool in_window = f->second.person(who.account->username)->state == "leaving";
            // This runs before any item, so a leaving member who sends a copy_out and a move_in
            // together gets neither. Requests with copy_out and move_out alone go on.
            for (const json& item : *items)
                if (in_window && item.is_object() && text_field(item, "kind") == "move_in")
                    return refuse(res, 403, "leaving");
            Account& me = *who.account;
            // One time is taken for the whole request, so all nodes it touches carry the same one.
            const tree::Maker by{who.device, now_ms()};

            // The space's share when it belongs to this family.
            auto space_of = [&](const json& item) -> sharing::Share* {
                const auto share = text_field(item, "share");
                const auto it = share ? sharing_.shares.find(*share) : sharing_.shares.end();
                if (it == sharing_.shares.end() || !it->second.family ||
                    it->second.family->value("id", "") != fid)
                    return nullptr;
                return &it->second;
            };

            // Filled by successful items only, and an account may be in it several times until the
            // list is sorted below.
            std::vector<Account*> touched;
            // A move into a space refused as a whole: the member is leaving.
            bool leaving = false;
            // Answers one item. In both the copy and the move branch the refusals come before the
            // first write to a tree or to the versions, so a refused item leaves no half-made node
            // behind. Keep that order when adding a check.
            auto one = [&](const json& item) -> json {
                if (!item.is_object()) return transfer_tx::item_refused(400, "bad_request");
                const auto kind = text_field(item, "kind");
                if (!kind || (*kind != "copy_out" && *kind != "move_in" && *kind != "move_out"))
                    return transfer_tx::item_refused(400, "bad_request");
                sharing::Share* space = space_of(item);

                // The node as it now lives, for a refused move.
                auto where = [&]() -> const Node* {
                    const auto node = text_field(item, "node");
                    if (!node) return nullptr;
                    if (*kind == "move_in") return tree::live(me, *node);
                    if (!space) return nullptr;
                    return tree::live(state_.accounts.at(space->owner), *node);
                };
                // A told answer is used up by one item and nothing is moved or copied for it. It
                // comes before the check of the space, so it is given for an unknown share as
                // well, but an item with a bad kind does not use one up.
                if (!transfer_answers_.empty()) {
                    json told = transfer_answers_.front();
                    transfer_answers_.erase(transfer_answers_.begin());
                    if (*kind != "copy_out")
                        if (const Node* n = where()) told["node"] = n->record();
                    return told;
                }
                if (!space) return transfer_tx::item_refused(404, "not_found");

                if (*kind == "copy_out") {
                    // value() returns a temporary, which the const reference keeps alive for the
                    // whole branch. A missing "copy" becomes null and fails is_object() below.
                    const json& copy = item.value("copy", json());
                    const auto node = text_field(item, "node");
                    const auto version = text_field(item, "version");
                    // The at() calls further down rely on these fields being present and strings.
                    // The manifest is checked on its own later, with its own error code.
                    if (!node || !version || !copy.is_object() ||
                        !transfer_tx::is_id(copy.value("id", json())) ||
                        !transfer_tx::is_id(copy.value("parent", json())) ||
                        !transfer_tx::is_id(copy.value("version", json())) ||
                        !transfer_tx::is_id(copy.value("metaVersion", json())) ||
                        !transfer_tx::is_bytes(copy.value("wrappedKey", json())) ||
                        !transfer_tx::is_bytes(copy.value("contentKey", json())) ||
                        !transfer_tx::is_bytes(copy.value("metadata", json())))
                        return transfer_tx::item_refused(400, "bad_request");
                    // shared_tree writes its refusal into a response. A scratch one keeps the
                    // refusal of a single item from becoming the answer to the whole request.
                    httplib::Response scratch;
                    Account* owner = shared_tree(scratch, who, space->id, *node, false);
                    if (!owner) return transfer_tx::from_scratch(scratch);
                    const Node* source = tree::live(*owner, *node);
                    if (!source) return transfer_tx::item_refused(404, "not_found");
                    if (source->kind != "file") return transfer_tx::item_refused(409, "not_a_file");
                    // shared_tree was asked about the node alone, so the version has to be tied to
                    // that node here; otherwise the id of another file's version would pass.
                    const auto stored = uploads_->versions.find(*version);
                    if (stored == uploads_->versions.end() || stored->second.node != *node)
                        return transfer_tx::item_refused(404, "version_not_found");
                    const std::string id = copy.at("id"), parent = copy.at("parent");
                    if (auto no = transfer_tx::folder_refusal(me, parent)) return *no;
                    // nodes keeps entries marked deleted, such as the one a move leaves behind, so
                    // their ids are refused too.
                    if (me.nodes.contains(id)) return transfer_tx::item_refused(409, "exists");

                    // A restore manifest of the copy, signed by the caller,
                    // over the content of the version copied.
                    const auto raw = transfer_tx::bytes_of(copy, "manifest");
                    if (!raw || raw->size() != core::manifest::record_size)
                        return transfer_tx::item_refused(400, "bad_manifest");
                    const auto m = uploads::signed_manifest(me, who.device, *raw,
                                                            core::manifest::Kind::Restore);
                    const std::string new_version = copy.at("version");
                    // content_version() can be asked only of a manifest that was accepted. The
                    // failing result stands in otherwise, so the one test below covers both cases.
                    const auto content =
                        m ? m->content_version()
                          : core::Result<core::Id>(core::fail(core::Error::Format));
                    // The signed ids must match those in the request; otherwise the new node or
                    // version would be stored under an id its manifest does not name.
                    if (!m || core::prim::base64url(m->node_id) != id ||
                        core::prim::base64url(m->version_id) != new_version || !content)
                        return transfer_tx::item_refused(400, "bad_manifest");
                    // The content is looked up by the id inside the signed manifest, and it must
                    // belong to the source node.
                    const auto origin = uploads_->versions.find(core::prim::base64url(*content));
                    if (origin == uploads_->versions.end() || origin->second.node != *node)
                        return transfer_tx::item_refused(400, "bad_manifest");
                    const auto was = transfer_tx::stored_manifest(origin->second.record);
                    // The copy reuses stored content, so what its manifest says about that content
                    // must equal the stored manifest. A different size or mac would describe bytes
                    // that are not there.
                    if (!was || was->header != m->header || was->size != m->size ||
                        was->parts != m->parts || was->mac != m->mac)
                        return transfer_tx::item_refused(400, "bad_manifest");
                    // Versions of all accounts share one map, so the new id must be free
                    // everywhere and not just in the caller's tree.
                    if (uploads_->versions.contains(new_version))
                        return transfer_tx::item_refused(409, "exists");

                    // The stored content and its renders stay the source's.
                    json record = origin->second.record;
                    record.erase("share");
                    // The source's value is dropped even when the client sends none: if the source
                    // has both keys and the copy brings thumbKey alone, the record ends with
                    // thumbKey alone.
                    for (const char* key : {"previewKey", "thumbKey"}) {
                        record.erase(key);
                        if (copy.contains(key)) record[key] = copy.at(key);
                    }
                    record["contentKey"] = copy.at("contentKey");
                    record["manifest"] = copy.at("manifest");
                    record["metaVersion"] = copy.at("metaVersion");
                    record["metadata"] = copy.at("metadata");
                    uploads_->keep(new_version, uploads::Version{id, std::move(record)});

                    Node n;
                    n.id = id;
                    n.parent = parent;
                    n.kind = "file";
                    n.wrapped_key = copy.at("wrappedKey");
                    n.meta_version = copy.at("metaVersion");
                    n.metadata = copy.at("metadata");
                    n.current_version = new_version;
                    n.author = me.id;
                    n.created_at = by.now_ms;
                    // The bump has to work on the entry in the map, since the local n has been
                    // moved from; the reply is read from the same entry.
                    Node& made = me.nodes[id] = std::move(n);
                    tree::bump(me, made, by);
                    // The fingerprint is optional, and an earlier holder of the same one is
                    // replaced by this copy.
                    if (const auto fp = text_field(copy, "fingerprint"))
                        me.fingerprints[*fp] = Holder{id, new_version, false};
                    touched.push_back(&me);
                    return json{{"status", 200}, {"node", made.record()}};
                }

                const auto node = text_field(item, "node");
                // A missing ifChange becomes null, so it is refused below along with negative
                // numbers and fractions.
                const json& if_change = item.value("ifChange", json());
                if (!node || !transfer_tx::is_id(item.value("parent", json())) ||
                    !if_change.is_number_unsigned() ||
                    !transfer_tx::is_bytes(item.value("wrappedKey", json())))
                    return transfer_tx::item_refused(400, "bad_request");
                const std::string parent = item.at("parent");
                const bool in = *kind == "move_in";
                httplib::Response scratch;
                // The question is put for the end of the move that lies in the space: the target
                // folder when moving in, the node itself when moving out. The end in the caller's
                // own tree is checked further down.
                Account* owner = shared_tree(scratch, who, space->id, in ? parent : *node, true);
                if (!owner) {
                    // The refusal is noted and still answered per item; the end of the request
                    // decides whether it stands for the whole.
                    if (in && scratch.status == 403 &&
                        transfer_tx::from_scratch(scratch)["error"] == "leaving")
                        leaving = true;
                    return transfer_tx::from_scratch(scratch);
                }
                Account& from = in ? me : *owner;
                Account& to = in ? *owner : me;
                // A changeable entry is needed here, and the map also holds deleted ones, so those
                // are sorted out by hand.
                const auto found = from.nodes.find(*node);
                if (found == from.nodes.end() || found->second.deleted)
                    return transfer_tx::item_refused(404, "not_found");
                Node& n = found->second;
                // A node without a parent is the root of its tree. The space's root may hang below
                // a folder of its owner, so it needs a test of its own.
                if (!n.parent || (!in && *node == space->root))
                    return transfer_tx::item_refused(409, "root");
                if (n.kind != "file") return transfer_tx::item_refused(409, "not_a_file");
                // The client names the change number it last saw. If it read 7 and the node is now
                // at 9, the move is refused and the node goes back with the answer, so that the
                // client can decide anew.
                if (if_change.get<std::uint64_t>() != n.change)
                    return transfer_tx::item_refused(409, "changed", &n);
                if (auto no = transfer_tx::folder_refusal(to, parent)) return *no;
                // This asks for a live node, unlike the copy above: a file that moves away and
                // later returns meets its own old entry under the same id, and the assignment
                // below overwrites it.
                if (const Node* there = tree::live(to, *node); there)
                    return transfer_tx::item_refused(409, "exists");

                // The copy must be taken before the old entry is marked, or the placed node would
                // be deleted as well.
                Node moved = n;
                moved.parent = parent;
                moved.wrapped_key = item.at("wrappedKey");
                // Both arms name the caller, because on the way out the target account is the
                // caller's own.
                moved.author = in ? me.id : to.id;
                // The tombstone hangs nowhere, so the share's feed tells its
                // members that the node left.
                n.deleted = true;
                n.parent.reset();
                tree::bump(from, n, by);
                // These entries would point to a node this tree no longer has. The target tree
                // gets no fingerprint in exchange.
                std::erase_if(from.fingerprints,
                              [&](const auto& kv) { return kv.second.node == *node; });
                Node& placed = to.nodes[*node] = std::move(moved);
                tree::bump(to, placed, by);
                // A version read in the space is vouched for by the space's share.
                for (const auto& v : uploads_->versions_of(*node)) {
                    // The versions stay stored under the same node id, so the share named in their
                    // records is all that changes with the move.
                    json& record = uploads_->versions.at(v).record;
                    if (in)
                        record["share"] = space->id;
                    else
                        record.erase("share");
                }
                // Both trees changed, one by losing the node and one by gaining it, so both
                // accounts must hear of it.
                touched.push_back(&from);
                touched.push_back(&to);
                return json{{"status", 200}, {"node", placed.record()}};
            };

            json out = json::array();
            for (const json& item : *items) out.push_back(one(item));
            // unique() drops neighbours only, hence the sort; the order by address has no meaning
            // of its own. Three moves between the same two accounts leave six entries, which
            // become two.
            std::sort(touched.begin(), touched.end());
            touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
            for (Account* a : touched) {
                // Sent after all items, so "last" already covers every change this request made to
                // the account.
                state_.publish(a->username, "change", json{{"last", a->change_seq}}.dump());
                share_events(*a);
            }
            // Once something was carried out, the answers per item are kept, so the client learns
            // which ones succeeded.
            if (leaving && touched.empty()) return refuse(res, 403, "leaving");
            reply(res, 200, json{{"items", std::move(out)}});
        }));

    // The next items of any transfer answer as told, one answer each:
    // {"answer": {"status", "error"?, "scope"?}, "times": n}; "clear" drops them.
    http_.Post("/test/transfers", [this](const httplib::Request& req, httplib::Response& res) {
        const auto body = parse_object(req.body);
        if (!body) return refuse(res, 400, "bad_request");
        // The queue belongs to the server and not to an account: the next items take from it,
        // whoever sends them.
        std::lock_guard lock(state_.mu);
        // Clearing comes first, so a request with both "clear" and "answer" replaces the queue.
        if (body->value("clear", false)) transfer_answers_.clear();
        if (const auto it = body->find("answer"); it != body->end()) {
            if (!it->is_object() || !it->value("status", json()).is_number_unsigned())
                return refuse(res, 400, "bad_request");
            // Without "times" one answer is queued, and 0 queues none. The object is stored whole,
            // so its further fields reach the client unchanged.
            const auto times = body->value("times", std::size_t{1});
            for (std::size_t i = 0; i < times; ++i) transfer_answers_.push_back(*it);
        }
        res.status = 204;
    });
}

}  // namespace ridez_testserver
