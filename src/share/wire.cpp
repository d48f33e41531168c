/*
 * Turns the JSON answers of the sharing endpoints into plain records, then converts some of those
 * records into the types that the feed and chain code use. Reading and converting are separate
 * stages: the readers keep ids, keys and sealed data as text, and decoding happens later in the
 * conversions. A record that reads without error can therefore still fail to convert.
 */
#include "share/wire.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>

#include "b64/b64.hpp"

namespace ridez_desktop::share::wire {

namespace feed = kovra_ridez_core::feed;

namespace {

// A required unsigned 32-bit integer; a larger whole number is refused as a
// wrong value, as a fraction or a sign is.
json::ReadResult<std::uint32_t> u32(const json::Fields& f, std::string_view key) {
    // The comparison is made in 64 bits, before the cast, which would otherwise wrap: 4294967295
    // passes, while 4294967296 would turn into 0.
    auto v = f.u64(key);
    if (!v) return std::unexpected(v.error());
    if (*v > UINT32_MAX) return json::refuse(std::string(key) + " is out of range");
    return static_cast<std::uint32_t>(*v);
}

}  // namespace

json::ReadResult<FamilyTag> FamilyTag::from_json(const json::Value& value) {
    auto f = json::Fields::of(value, "family tag");
    if (!f) return std::unexpected(f.error());
    FamilyTag t;
    RIDEZ_READ(t.id, f->text("id"));
    RIDEZ_READ(t.space, f->text("space"));
    RIDEZ_READ(t.scope, f->optional_text("scope"));
    RIDEZ_READ(t.closing_until, f->optional_text("closingUntil"));
    return t;
}

// Role, view and state are kept as the text that arrived, with no check against known words, so a
// caller must be ready for a value it does not know.
json::ReadResult<ShareJson> ShareJson::from_json(const json::Value& value) {
    auto f = json::Fields::of(value, "share");
    if (!f) return std::unexpected(f.error());
    ShareJson s;
    RIDEZ_READ(s.id, f->text("id"));
    RIDEZ_READ(s.owner, f->text("owner"));
    RIDEZ_READ(s.root, f->text("root"));
    RIDEZ_READ(s.role, f->text("role"));
    RIDEZ_READ(s.view, f->optional_text("view"));
    RIDEZ_READ(s.state, f->text("state"));
    RIDEZ_READ(s.available, f->flag("available"));
    // The key version and the member count go through the 32-bit check to fit their fields; the
    // chain position and the feed position stay 64 bits wide.
    RIDEZ_READ(s.key_version, u32(*f, "keyVersion"));
    RIDEZ_READ(s.chain_seq, f->u64("chainSeq"));
    RIDEZ_READ(s.last, f->u64("last"));
    RIDEZ_READ(s.member_count, u32(*f, "memberCount"));
    RIDEZ_READ(s.updated_at, f->text("updatedAt"));
    RIDEZ_READ(s.family, f->optional_record<FamilyTag>("family"));
    return s;
}

json::ReadResult<ShareAnswer> ShareAnswer::from_json(const json::Value& value) {
    auto f = json::Fields::of(value, "share answer");
    if (!f) return std::unexpected(f.error());
    ShareAnswer a;
    RIDEZ_READ(a.share, f->record<ShareJson>("share"));
    return a;
}

json::ReadResult<ShareList> ShareList::from_json(const json::Value& value) {
    auto f = json::Fields::of(value, "share list");
    if (!f) return std::unexpected(f.error());
    ShareList l;
    RIDEZ_READ(l.seq, f->u64("seq"));
    RIDEZ_READ(l.shares, f->list<ShareJson>("shares"));
    RIDEZ_READ(l.more, f->flag("more"));
    return l;
}

// The two optional fields stay empty when absent, so a caller can tell a missing count from 0 and
// a missing flag from false.
json::ReadResult<MemberJson> MemberJson::from_json(const json::Value& value) {
    auto f = json::Fields::of(value, "member");
    if (!f) return std::unexpected(f.error());
    MemberJson m;
    RIDEZ_READ(m.account, f->text("account"));
    RIDEZ_READ(m.role, f->text("role"));
    RIDEZ_READ(m.used_bytes, f->optional_u64("usedBytes"));
    RIDEZ_READ(m.pending, f->optional_flag("pending"));
    return m;
}

json::ReadResult<Details> Details::from_json(const json::Value& value) {
    auto f = json::Fields::of(value, "share details");
    if (!f) return std::unexpected(f.error());
    Details d;
    RIDEZ_READ(d.share, f->record<ShareJson>("share"));
    RIDEZ_READ(d.members, f->list<MemberJson>("members"));
    return d;
}

// Accepts the links in whatever order they arrive; their positions and encoding are tested in
// `bytes`.
json::ReadResult<Links> Links::from_json(const json::Value& value) {
    auto f = json::Fields::of(value, "links");
    if (!f) return std::unexpected(f.error());
    Links l;
    RIDEZ_READ(l.links, f->list<LinkJson>("links"));
    return l;
}

// All or nothing: one bad link discards the links already decoded, so a caller never gets part of
// a chain. An empty list gives an empty vector, which is different from none.
std::optional<std::vector<Bytes>> Links::bytes() const {
    std::vector<Bytes> out;
    out.reserve(links.size());
    for (std::size_t i = 0; i < links.size(); ++i) {
        // Each link must carry its own index, counted from 0, which rules out gaps, repeats and
        // reordering at once. Links numbered 0, 1, 3 fail at index 2, and a list that starts at 1
        // fails on its first link.
        if (links[i].seq != i) return std::nullopt;
        auto decoded = b64::decode(links[i].link);
        if (!decoded) return std::nullopt;
        out.push_back(std::move(*decoded));
    }
    return out;
}

// The sealed key is not decoded here, so a text that is not base64url still reads without error.
json::ReadResult<KeyAnswer> KeyAnswer::from_json(const json::Value& value) {
    auto f = json::Fields::of(value, "share key");
    if (!f) return std::unexpected(f.error());
    KeyAnswer k;
    RIDEZ_READ(k.key_version, u32(*f, "keyVersion"));
    RIDEZ_READ(k.sealed_key, f->text("sealedKey"));
    return k;
}

json::ReadResult<CardJson> CardJson::from_json(const json::Value& value) {
    auto f = json::Fields::of(value, "card");
    if (!f) return std::unexpected(f.error());
    CardJson c;
    RIDEZ_READ(c.account, f->text("account"));
    RIDEZ_READ(c.revision, u32(*f, "revision"));
    RIDEZ_READ(c.sealed, f->text("sealed"));
    RIDEZ_READ(c.signature, f->text("signature"));
    return c;
}

json::ReadResult<Cards> Cards::from_json(const json::Value& value) {
    auto f = json::Fields::of(value, "cards");
    if (!f) return std::unexpected(f.error());
    Cards c;
    RIDEZ_READ(c.cards, f->list<CardJson>("cards"));
    return c;
}

// An absent card is a valid answer and leaves the field empty.
json::ReadResult<CardChanged> CardChanged::from_json(const json::Value& value) {
    auto f = json::Fields::of(value, "card conflict");
    if (!f) return std::unexpected(f.error());
    CardChanged c;
    RIDEZ_READ(c.card, f->optional_record<CardJson>("card"));
    return c;
}

json::ReadResult<DirectoryEntry> DirectoryEntry::from_json(const json::Value& value) {
    auto f = json::Fields::of(value, "directory entry");
    if (!f) return std::unexpected(f.error());
    DirectoryEntry d;
    RIDEZ_READ(d.account, f->text("account"));
    RIDEZ_READ(d.signing_key, f->text("signingKey"));
    RIDEZ_READ(d.receiving_key, f->text("receivingKey"));
    RIDEZ_READ(d.card, f->text("card"));
    return d;
}

// The revision is required even when there is no sealed book, so a caller has a number in both
// cases.
json::ReadResult<ContactsAnswer> ContactsAnswer::from_json(const json::Value& value) {
    auto f = json::Fields::of(value, "contacts");
    if (!f) return std::unexpected(f.error());
    ContactsAnswer c;
    RIDEZ_READ(c.revision, f->u64("revision"));
    RIDEZ_READ(c.sealed, f->optional_text("sealed"));
    return c;
}

// The flags and the node's fields lie side by side in one JSON object, so the same value is read
// twice, once for each part.
json::ReadResult<SharedNodeJson> SharedNodeJson::from_json(const json::Value& value) {
    auto f = json::Fields::of(value, "shared node");
    if (!f) return std::unexpected(f.error());
    SharedNodeJson n;
    RIDEZ_READ(n.entered, f->optional_flag("entered"));
    RIDEZ_READ(n.left, f->optional_flag("left"));
    // The node reader skips the two flags as keys it does not name.
    RIDEZ_READ(n.node, NodeJson::from_json(value));
    return n;
}

// The left flag is tested first and wins if both flags are set. A left node needs just a readable
// id and its change number, so a record stripped of metadata still converts.
std::optional<feed::ShareEntry> SharedNodeJson::entry() const {
    if (left == true) {
        auto id = b64::id(node.id);
        if (!id) return std::nullopt;
        return feed::ShareEntry(feed::Gone{*id, node.change});
    }
    auto remote = shared_remote(node);
    if (!remote) return std::nullopt;
    // Comparing the optional with true makes a missing flag and an explicit false mean the same:
    // not entered.
    return feed::ShareEntry(feed::SharedNode{std::move(*remote), entered == true});
}

json::ReadResult<ShareChanges> ShareChanges::from_json(const json::Value& value) {
    auto f = json::Fields::of(value, "share changes");
    if (!f) return std::unexpected(f.error());
    ShareChanges c;
    RIDEZ_READ(c.nodes, f->list<SharedNodeJson>("nodes"));
    RIDEZ_READ(c.last, f->u64("last"));
    RIDEZ_READ(c.more, f->flag("more"));
    return c;
}

json::ReadResult<Children> Children::from_json(const json::Value& value) {
    auto f = json::Fields::of(value, "children");
    if (!f) return std::unexpected(f.error());
    Children c;
    RIDEZ_READ(c.nodes, f->list<NodeJson>("nodes"));
    RIDEZ_READ(c.more, f->flag("more"));
    return c;
}

json::ReadResult<SharedNodeAnswer> SharedNodeAnswer::from_json(const json::Value& value) {
    auto f = json::Fields::of(value, "shared node answer");
    if (!f) return std::unexpected(f.error());
    SharedNodeAnswer a;
    RIDEZ_READ(a.node, f->optional_record<NodeJson>("node"));
    return a;
}

std::optional<Id> account(std::string_view text) {
    return b64::account_id(text);
}

std::optional<feed::RemoteNode> shared_remote(const NodeJson& node) {
    // Either field alone is enough to take this path. A node with a parent but no wrapped key is
    // judged by the drive record's rules and is not mistaken for the root.
    if (node.parent || node.wrapped_key) return node.remote();
    // The share's root: the drive record's rules without parent and wrapped key.
    feed::RemoteNode r;
    // Just the two known kinds are accepted; any other word gives none instead of being treated as
    // a file.
    if (node.kind == "folder") {
        r.folder = true;
    } else if (node.kind != "file") {
        return std::nullopt;
    }
    auto id = b64::id(node.id);
    if (!id) return std::nullopt;
    r.id = *id;
    if (!node.meta_version) return std::nullopt;
    auto meta = b64::id(*node.meta_version);
    if (!meta) return std::nullopt;
    r.meta_version = *meta;
    if (!node.metadata) return std::nullopt;
    auto sealed = b64::decode(*node.metadata);
    if (!sealed) return std::nullopt;
    r.metadata = std::move(*sealed);
    // The one field here that may be absent, but if present it must decode: a bad version id fails
    // the whole node rather than being dropped.
    if (node.current_version) {
        auto v = b64::id(*node.current_version);
        if (!v) return std::nullopt;
        r.current_version = *v;
    }
    // A missing flag is refused and not read as false, so a root of unknown trash state does not
    // pass as a live one.
    if (!node.trashed) return std::nullopt;
    r.trashed = *node.trashed;
    if (!node.changed_by) return std::nullopt;
    // The signer's key must decode to exactly 32 bytes, the fixed size of the array it is stored
    // in.
    auto by = b64::array<32>(*node.changed_by);
    if (!by) return std::nullopt;
    r.changed_by = *by;
    // The change number and the creation time are copied without a test of their own; the parent
    // and the wrapped key are left as the new record had them.
    r.change = node.change;
    r.created_ms = node.created_ms();
    return r;
}

}  // namespace ridez_desktop::share::wire
