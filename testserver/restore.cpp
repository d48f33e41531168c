// Making an old version current again: the client sends a restore manifest
// that reuses a stored version's content, with fresh metadata, guarded by the
// node's change number. Nothing is uploaded; the new version serves the old
// content stream under its own id.
#include "manifest.hpp"
#include "prim/base64.hpp"
#include "server.hpp"
#include "tree.hpp"

namespace ridez_testserver {

namespace core = kovra_ridez_core;
using json = nlohmann::json;

namespace {

std::optional<Bytes> bytes_of(const json& body, const char* key) {
    const auto it = body.find(key);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    return core::prim::from_base64url(it->get_ref<const std::string&>());
}

bool id_of(const json& body, const char* key) {
    const auto raw = bytes_of(body, key);
    return raw && raw->size() == 16 && !core::is_zero(*raw);
}

// The node or a folder above it is in the trash.
bool in_trash(const Account& a, const Node& n) {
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
    if (!raw || raw->size() != core::manifest::record_size) return std::nullopt;
    const bool restore = (*raw)[3] == 'R';
    auto m = core::manifest::Manifest::from_body(*raw, restore);
    if (!m) return std::nullopt;
    return *m;
}

}  // namespace

void Server::restore_routes() {
    // The same under "/v1/shares/{share}": a member restores a version of a
    // file in a shared folder, in the owner's tree; a viewer may not.
    for (const std::string& base :
         {std::string("/v1"), std::string("/v1/shares/([A-Za-z0-9_-]{22})")}) {
        const std::string path =
            base + "/nodes/([A-Za-z0-9_-]{22})/versions/([A-Za-z0-9_-]{22})/restore";
        http_.Post(
            path, signed_route([this](const auto& req, auto& res, const Caller& who) {
                const std::size_t last = req.matches.size() - 1;
                const std::string node = req.matches[last - 1].str(), old = req.matches[last].str();
                const std::string share = last > 2 ? req.matches[1].str() : std::string();
                Account* tree = share.empty() ? who.account : shared_tree(res, who, share, node);
                if (!tree) return;
                Account& a = *tree;
                const auto n = a.nodes.find(node);
                if (n == a.nodes.end() || n->second.deleted) return refuse(res, 404, "not_found");
                const auto v = uploads_->versions.find(old);
                if (v == uploads_->versions.end() || v->second.node != node)
                    return refuse(res, 404, "version_not_found");

                // Exactly the five members, written compactly in byte order.
                const json body = json::parse(req.body, nullptr, false);
                if (!body.is_object() || body.dump() != req.body || body.size() != 5 ||
                    !body.value("ifChange", json()).is_number_unsigned() ||
                    !id_of(body, "version") || !id_of(body, "metaVersion"))
                    return refuse(res, 400, "bad_request");
                const auto manifest = bytes_of(body, "manifest");
                const auto metadata = bytes_of(body, "metadata");
                if (!manifest || manifest->size() != core::manifest::record_size || !metadata ||
                    metadata->size() < 104 || metadata->size() > 16'424)
                    return refuse(res, 400, "bad_request");
                if (n->second.kind != "file") return refuse(res, 409, "not_a_file");

                // A restore manifest of this node and new version, signed by the
                // account and a listed device, whose content is one this node stores.
                const auto m = uploads::signed_manifest(*who.account, who.device, *manifest,
                                                        core::manifest::Kind::Restore);
                if (!m) return refuse(res, 400, "bad_manifest");
                const std::string version = body.at("version").get<std::string>();
                const auto content = m->content_version();
                if (core::prim::base64url(m->node_id) != node ||
                    core::prim::base64url(m->version_id) != version || !content)
                    return refuse(res, 400, "bad_manifest");
                const auto source = uploads_->versions.find(core::prim::base64url(*content));
                if (source == uploads_->versions.end() || source->second.node != node)
                    return refuse(res, 400, "bad_manifest");
                const auto stored = stored_manifest(source->second.record);
                if (!stored || stored->header != m->header || stored->size != m->size ||
                    stored->parts != m->parts || stored->mac != m->mac)
                    return refuse(res, 400, "bad_manifest");
                if (uploads_->versions.contains(version)) return refuse(res, 409, "exists");

                Node& target = n->second;
                if (in_trash(a, target)) return refuse(res, 409, "trashed");
                if (target.current_version == old) return refuse(res, 409, "already_current");
                if (body.at("ifChange").get<std::uint64_t>() != target.change)
                    return refuse(res, 409, "changed");

                // The stored content, its keys and renders stay those of the source.
                json record = source->second.record;
                record.erase("share");
                if (!share.empty()) record["share"] = share;
                record["manifest"] = body.at("manifest");
                record["metaVersion"] = body.at("metaVersion");
                record["metadata"] = body.at("metadata");
                uploads_->keep(version, uploads::Version{node, std::move(record)});
                target.current_version = version;
                target.meta_version = body.at("metaVersion").get<std::string>();
                target.metadata = body.at("metadata").get<std::string>();
                tree::bump(a, target, tree::Maker{who.device, now_ms()});
                state_.publish(a.username, "change", json{{"last", a.change_seq}}.dump());
                share_events(a);
                res.status = 200;
                res.set_content(json{{"node", target.record()}}.dump(), "application/json");
            }));
    }
}

}  // namespace ridez_testserver
