/*
 * Builds a copy of a stored file version under fresh ids and a fresh node key, and turns a
 * finished copy into a transfer request. The copy runs in one pass: the source is checked and its
 * content key unwrapped, new ids and a node key are drawn, the keys are wrapped again, and the
 * manifest and metadata are made last because they need those ids and keys. A failing step returns
 * its error at once, so a caller never receives a half-filled copy. The request step does no
 * cryptography; it only writes out fields that the copy already holds.
 */
#include "copy.hpp"

#include "keys.hpp"
#include "prim/base64.hpp"

namespace kovra_ridez_core::copy {

namespace {

constexpr std::string_view folder_type = "inode/directory";

// Members of a one-line JSON object whose values are all base64url texts,
// which need no escaping.
class JsonObject {
  public:
    explicit JsonObject(std::string& out) : out_(out) {}
    JsonObject& member(std::string_view name, ByteView value) {
        // The last character written decides the comma: none after an opening brace or in an empty
        // string, one after anything else. Starting from "{", members a and b give
        // {"a":"…","b":"…"}, and a string that already ends in a member's closing quote is simply
        // continued.
        out_ += out_.empty() || out_.back() == '{' ? "\"" : ",\"";
        out_ += name;
        out_ += "\":\"";
        out_ += prim::base64url(value);
        out_ += '"';
        return *this;
    }
    template <class T>
    JsonObject& member_if(std::string_view name, const std::optional<T>& value) {
        // An absent value leaves the member out altogether; no null is written.
        return value ? member(name, *value) : *this;
    }

  private:
    std::string& out_;
};

}  // namespace

Result<wrap::Wrapped> rewrap(const Key& old_node_key, const Key& new_node_key, ByteView wrapped,
                             const Id& old_node, const Id& new_node, const Id& content_version,
                             tree::Rep rep) {
    // The unwrap uses the old node's id and the wrap below the new one's, while content version
    // and representation stay the same on both sides. Mixing up the two ids would bind the key to
    // the wrong node.
    auto plain = tree::unwrap_version_key(old_node_key, wrapped, old_node, content_version, rep);
    if (!plain) return fail(plain.error());
    return tree::wrap_version_key(new_node_key, *plain, new_node, content_version, rep);
}

Result<FileCopy> copy_file(const CopySource& source, const CopyTarget& target,
                           const CopySigner& signer) {
    if (is_zero(signer.account) || source.metadata.media_type == folder_type)
        return fail(Error::Format);
    // The node id given beside the manifest has to be the one inside it, since the unwraps below
    // use the former and the content checks rely on the latter.
    if (is_zero(source.node) || source.node != source.manifest.node_id) return fail(Error::Verify);
    if (is_zero(target.parent)) return fail(Error::Refused);
    auto content_version = source.manifest.content_version();
    if (!content_version) return fail(content_version.error());

    auto content_key = tree::unwrap_version_key(source.node_key, source.content_key, source.node,
                                                *content_version, tree::Rep::Original);
    if (!content_key) return fail(content_key.error());

    // Only content that the manifest vouches for is copied.
    const auto& hash = source.metadata.hash;
    if (!hash) return fail(Error::Format);
    // The new manifest takes its size from the metadata, so both sizes must agree before anything
    // is built.
    if (source.metadata.size != source.manifest.size) return fail(Error::Verify);
    if (auto ok = source.manifest.check_content(*content_key, *hash); !ok) return fail(ok.error());

    FileCopy out;
    auto node = tree::new_id();
    if (!node) return fail(node.error());
    out.node = *node;
    do {  // a restore manifest needs a version id other than the content's
        auto version = tree::new_id();
        if (!version) return fail(version.error());
        out.version = *version;
    } while (out.version == *content_version);
    auto node_key = keys::random_key();
    if (!node_key) return fail(node_key.error());

    auto wrapped =
        tree::wrap_node_key(target.parent_key, *node_key, target.owner, out.node, target.parent);
    if (!wrapped) return fail(wrapped.error());
    out.wrapped_key = *wrapped;
    // Bound to the content's version and not to `out.version`: the stored stream stays where it
    // is, and only the node and the node key change.
    auto content = tree::wrap_version_key(*node_key, *content_key, out.node, *content_version,
                                          tree::Rep::Original);
    if (!content) return fail(content.error());
    out.content_key = *content;

    // Each row ties a source key to its place in `out` and to the representation it is wrapped
    // for. The `to` references write straight into `out`; a missing source key is skipped and
    // leaves its target empty.
    const struct {
        const std::optional<Bytes>& from;
        std::optional<wrap::Wrapped>& to;
        tree::Rep rep;
    } reps[] = {{source.preview_key, out.preview_key, tree::Rep::Preview},
                {source.thumb_key, out.thumb_key, tree::Rep::Thumb}};
    for (const auto& r : reps) {
        if (!r.from) continue;
        auto again = rewrap(source.node_key, *node_key, *r.from, source.node, out.node,
                            *content_version, r.rep);
        if (!again) return fail(again.error());
        r.to = *again;
    }

    // Header, parts and MAC are taken over unchanged because they describe the stored stream,
    // which is not rewritten. Account, node, version, device and time are the copy's own, and all
    // of them must be set before signing.
    manifest::Manifest m;
    m.account_id = signer.account;
    m.node_id = out.node;
    m.version_id = out.version;
    m.header = source.manifest.header;
    m.parts = source.manifest.parts;
    m.size = source.metadata.size;
    m.mac = source.manifest.mac;
    m.device_id = signer.device_id;
    m.created_ms = signer.time_ms;
    auto record = m.sign_as(true, signer.identity, signer.device);
    if (!record) return fail(record.error());
    out.manifest = *record;

    auto meta_version = tree::new_id();
    if (!meta_version) return fail(meta_version.error());
    out.meta_version = *meta_version;
    // Sealed with the new node id and a metadata version id of its own, so this has to follow the
    // drawing of both.
    auto sealed = meta::seal(*node_key, out.node, out.meta_version, source.metadata);
    if (!sealed) return fail(sealed.error());
    out.metadata = std::move(*sealed);

    if (signer.fingerprint_key)
        out.fingerprint = fingerprint::fingerprint(*signer.fingerprint_key, *hash);

    out.parent = target.parent;
    out.content_version = *content_version;
    // The source version is the id in the source's manifest; the content version above may be a
    // different one when the source is itself a restore.
    out.source_node = source.node;
    out.source_version = source.manifest.version_id;
    out.owner = target.owner;
    out.source_share = source.share;
    out.target_share = target.share;
    return out;
}

Result<Request> FileCopy::copy_out_request(const CopyOutContext& context) const {
    // Only a copy whose source lies in this very share and whose target lies in no share can
    // become this request.
    if (!source_share || *source_share != context.share || target_share) return fail(Error::Format);
    if (owner == context.owner) return fail(Error::Refused);

    std::string copy = "{";
    JsonObject(copy)
        .member("id", node)
        .member("parent", parent)
        .member("version", version)
        .member("wrappedKey", wrapped_key)
        .member("contentKey", content_key)
        .member_if("previewKey", preview_key)
        .member_if("thumbKey", thumb_key)
        .member("manifest", manifest)
        .member("metaVersion", meta_version)
        .member("metadata", metadata)
        .member_if("fingerprint", fingerprint);
    copy += '}';

    // The body is left open after "kind", so the first member added gets a comma. The nested
    // object is joined by hand because `member` would encode it as base64url text.
    std::string body = "{\"items\":[{\"kind\":\"copy_out\"";
    JsonObject(body)
        .member("share", context.share)
        .member("node", source_node)
        .member("version", source_version);
    body += ",\"copy\":" + copy + "}]}";
    return Request{"/v1/family/" + prim::base64url(context.family) + "/transfers", std::move(body),
                   "POST"};
}

}  // namespace kovra_ridez_core::copy
