// A change as its request to the Ridez server.
#include <string>

#include "changes/pending.hpp"
#include "changes/wire.hpp"
#include "prim/base64.hpp"

namespace kovra_ridez_core::changes {

namespace wire {

namespace {

// The base64url alphabet is only letters, digits, '-' and '_', so the result goes into a path
// segment or a JSON string without escaping.
std::string b64(ByteView b) {
    return prim::base64url(b);
}

std::string quoted(ByteView b) {
    return '"' + b64(b) + '"';
}

}  // namespace

// A folder with no parent sends the bare JSON null for "parent", not an empty string.
std::string folder_body(const Id& node, const op::CreateFolder& folder) {
    return "{\"id\":" + quoted(node) +
           ",\"parent\":" + (folder.parent ? quoted(*folder.parent) : std::string("null")) +
           ",\"kind\":\"folder\",\"wrappedKey\":" + quoted(folder.wrapped_key) +
           ",\"metaVersion\":" + quoted(folder.meta_version) +
           ",\"metadata\":" + quoted(folder.metadata) + "}";
}

std::string metadata_body(const Id& meta_version, ByteView metadata, std::uint64_t if_change) {
    return "{\"metaVersion\":" + quoted(meta_version) + ",\"metadata\":" + quoted(metadata) +
           ",\"ifChange\":" + std::to_string(if_change) + "}";
}

// Only "move_in" selects the first layout; any other kind takes the second and is copied between
// quotes as given, so it must hold nothing that JSON would escape.
std::string transfer_body(std::string_view kind, const Id& node, std::uint64_t if_change,
                          const Id& share, const Id& parent, ByteView wrapped_key) {
    const std::string n = std::to_string(if_change);
    std::string item;
    if (kind == "move_in") {
        item = "{\"kind\":\"move_in\",\"node\":" + quoted(node) + ",\"ifChange\":" + n +
               ",\"share\":" + quoted(share) + ",\"parent\":" + quoted(parent) +
               ",\"wrappedKey\":" + quoted(wrapped_key) + "}";
    } else {
        item = "{\"kind\":\"" + std::string(kind) + "\",\"share\":" + quoted(share) +
               ",\"node\":" + quoted(node) + ",\"ifChange\":" + n +
               ",\"parent\":" + quoted(parent) + ",\"wrappedKey\":" + quoted(wrapped_key) + "}";
    }
    // The body is a list of items, and a record fills it with exactly one.
    return "{\"items\":[" + item + "]}";
}

}  // namespace wire

namespace {

// Visitor that picks method, path and body by the kind of operation. It refers to the record
// instead of copying it, so it may not outlive the call to request().
struct Requests {
    const Pending& p;
    std::string base;
    std::string node_path;

    std::string if_change() const { return "{\"ifChange\":" + std::to_string(p.if_change) + "}"; }
    // Rename, Albums, Cover, Mirror and Hide all end here. They differ in how their sealed
    // metadata came about, but the server gets the same PATCH for each of them.
    Request metadata(const Id& version, const Bytes& metadata) const {
        return {"PATCH", node_path, wire::metadata_body(version, metadata, p.if_change)};
    }
    // Transfers are addressed by family and leave out `base`, even when the record itself belongs
    // to a share.
    std::string transfers(const Id& family) const {
        return "/v1/family/" + prim::base64url(family) + "/transfers";
    }

    // The new node has no path of its own yet, so the request goes to the collection and the id
    // travels in the body.
    Request operator()(const op::CreateFolder& o) const {
        return {"POST", base + "/nodes", wire::folder_body(p.node, o)};
    }
    Request operator()(const op::Rename& o) const { return metadata(o.meta_version, o.metadata); }
    Request operator()(const op::Move& o) const {
        return {"POST", node_path + "/move",
                "{\"parent\":\"" + prim::base64url(o.to) + "\",\"wrappedKey\":\"" +
                    prim::base64url(o.wrapped_key) +
                    "\",\"ifChange\":" + std::to_string(p.if_change) + "}"};
    }
    Request operator()(const op::Trash&) const {
        return {"POST", node_path + "/trash", if_change()};
    }
    Request operator()(const op::Restore&) const {
        return {"POST", node_path + "/restore", if_change()};
    }
    Request operator()(const op::Delete&) const { return {"DELETE", node_path, if_change()}; }
    // The share in the body is the one the operation names as its target; a move out takes it from
    // the record's own `s` instead.
    Request operator()(const op::MoveIntoShare& o) const {
        return {"POST", transfers(o.family),
                wire::transfer_body("move_in", p.node, p.if_change, o.share, o.to, o.wrapped_key)};
    }
    Request operator()(const op::MoveOutOfShare& o) const {
        // A record of this kind always names its share; the reader refuses one without.
        return {"POST", transfers(o.family),
                wire::transfer_body("move_out", p.node, p.if_change, p.s.value_or(Id{}), o.to,
                                    o.wrapped_key)};
    }
    Request operator()(const op::Albums& o) const { return metadata(o.meta_version, o.metadata); }
    Request operator()(const op::Cover& o) const { return metadata(o.meta_version, o.metadata); }
    Request operator()(const op::Mirror& o) const { return metadata(o.meta_version, o.metadata); }
    Request operator()(const op::Hide& o) const { return metadata(o.meta_version, o.metadata); }
};

}  // namespace

// With `s` set the paths start with /v1/shares/<s>, otherwise with /v1, so a rename goes to
// /v1/shares/<s>/nodes/<node> or /v1/nodes/<node>.
Request Pending::request() const {
    std::string base = s ? "/v1/shares/" + prim::base64url(*s) : std::string("/v1");
    // Must be built before the next line moves `base` away.
    std::string node_path = base + "/nodes/" + prim::base64url(node);
    return std::visit(Requests{*this, std::move(base), std::move(node_path)}, op);
}

}  // namespace kovra_ridez_core::changes
