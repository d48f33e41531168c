/*
 * Builds, signs, parses and verifies fixed-size version records: a body followed by the identity's
 * and then the device's signature over it. The magic tells a normal record from a restore, and
 * that choice also picks the signing labels and decides whether the stream header's id must equal
 * the version id or differ from it. Signing checks the fields before it writes them, and parsing
 * repeats the same checks. The field order written when signing and the offsets read when parsing
 * must change together.
 */
#include "manifest.hpp"

#include <algorithm>
#include <string_view>

#include "keys.hpp"

namespace kovra_ridez_core::manifest {

// ---- signing identity ---------------------------------------------------------

namespace {

constexpr std::string_view recovery_authority_label = "QEL recovery authority v1";
static_assert(recovery_authority_label.size() == 25);

}  // namespace

SigningIdentity SigningIdentity::from_seed(const Key& seed) {
    return SigningIdentity(seed, prim::ed25519_public(seed));
}

// The secret is not used as a seed directly; the labelled derivation gives the same authority each
// time for the same secret.
SigningIdentity SigningIdentity::recovery_authority(const Key& recovery_secret) {
    return from_seed(keys::derive(recovery_secret, std::nullopt, view(recovery_authority_label)));
}

prim::Ed25519Signature SigningIdentity::sign(ByteView msg) const {
    return prim::ed25519_sign(seed_, msg);
}

}  // namespace kovra_ridez_core::manifest

// ---- version manifest ---------------------------------------------------------

namespace kovra_ridez_core::manifest {

namespace {

constexpr std::string_view magic_normal = "QELM";
constexpr std::string_view magic_restore = "QELR";
constexpr std::uint8_t format_version = 1;

// One label per kind and signer, so no signature can stand for another.
constexpr std::string_view identity_label_normal = "QEL manifest identity v1";
constexpr std::string_view device_label_normal = "QEL manifest device v1";
constexpr std::string_view identity_label_restore = "QEL restore manifest identity v1";
constexpr std::string_view device_label_restore = "QEL restore manifest device v1";
static_assert(identity_label_normal.size() == 24 && device_label_normal.size() == 22);
static_assert(identity_label_restore.size() == 32 && device_label_restore.size() == 30);

constexpr std::size_t identity_sig_at = body_size;
constexpr std::size_t device_sig_at = body_size + prim::ed25519_signature_size;
static_assert(device_sig_at + prim::ed25519_signature_size == record_size);

std::string_view identity_label(bool restore) {
    return restore ? identity_label_restore : identity_label_normal;
}
std::string_view device_label(bool restore) {
    return restore ? device_label_restore : device_label_normal;
}

// Rounds up without adding to size, which could overflow near the maximum. Zero is handled apart
// because size - 1 would wrap, and empty content still counts as one part. Exactly one chunk gives
// 1, and one byte more gives 2.
std::uint64_t parts_for(std::uint64_t size) {
    return size == 0 ? 1 : (size - 1) / stream::chunk_size + 1;
}

// Copies 16 bytes from offset 9 without checking the header, so callers here validate it first.
Id header_id(const stream::HeaderBytes& header) {
    Id id;
    std::copy_n(header.begin() + 9, id.size(), id.begin());
    return id;
}

bool header_valid(const stream::HeaderBytes& header) {
    return stream::Header::parse(header).has_value();
}

// The part count fits the size and the embedded header is a valid one.
bool content_consistent(const Manifest& m) {
    return m.parts == parts_for(m.size) && header_valid(m.header);
}

// Content consistent, and the header's id names this version (normal) or
// another one (restore).
Result<void> consistent(const Manifest& m, bool restore) {
    if (!content_consistent(m)) return fail(Error::Format);
    // Differing ids give true, which must match restore: equal ids pass only for a normal
    // manifest, differing ids only for a restore.
    if ((header_id(m.header) != m.version_id) != restore) return fail(Error::Format);
    return {};
}

// "QELM" or "QELR" with version 1; nothing for anything else.
std::optional<bool> record_kind(ByteView record) {
    // Keeps the four-byte read below in bounds. Callers must tell an empty result from a held
    // false, which means a normal record.
    if (record.size() < 5) return std::nullopt;
    const std::string_view magic(reinterpret_cast<const char*>(record.data()), 4);
    if (magic != magic_normal && magic != magic_restore) return std::nullopt;
    return magic == magic_restore;
}

template <std::size_t N>
void put(Bytes& out, const std::array<std::uint8_t, N>& a) {
    out.insert(out.end(), a.begin(), a.end());
}

// The caller must ensure that at + N bytes exist; from_body does so with its size check.
template <std::size_t N>
std::array<std::uint8_t, N> get(ByteView b, std::size_t at) {
    return take<N>(b.subspan(at, N));
}

// Both signatures cover the same body and neither covers the other; the label and the offset
// select which one is checked.
bool signature_holds(ByteView key, std::string_view label, ByteView record, std::size_t at) {
    const Bytes message = labelled(view(label), record.first(body_size));
    return prim::ed25519_verify(key, message, record.subspan(at, prim::ed25519_signature_size));
}

}  // namespace

Bytes labelled(ByteView label, ByteView body) {
    return concat({label, body});
}

Result<Record> Manifest::sign(const SigningIdentity& identity,
                              const SigningIdentity& device) const {
    return sign_as(false, identity, device);
}

Result<Record> Manifest::sign_restored(const SigningIdentity& identity,
                                       const SigningIdentity& device) const {
    return sign_as(true, identity, device);
}

// An inconsistent manifest is refused before either identity signs, so no signature is made over
// fields that from_body would reject.
Result<Record> Manifest::sign_as(bool restore, const SigningIdentity& identity,
                                 const SigningIdentity& device) const {
    if (auto ok = consistent(*this, restore); !ok) return fail(ok.error());
    Bytes body;
    body.reserve(body_size);
    append(body, restore ? magic_restore : magic_normal);
    body.push_back(format_version);
    put(body, account_id);
    put(body, node_id);
    put(body, version_id);
    put(body, header);
    put_u64(body, parts);
    put_u64(body, size);
    put(body, mac);
    put(body, device_id);
    put_u64(body, created_ms);

    const auto identity_sig = identity.sign(labelled(view(identity_label(restore)), body));
    const auto device_sig = device.sign(labelled(view(device_label(restore)), body));
    Record record;
    // The three copies fill the record end to end, which relies on the body being exactly
    // body_size long.
    auto it = std::copy(body.begin(), body.end(), record.begin());
    it = std::copy(identity_sig.begin(), identity_sig.end(), it);
    std::copy(device_sig.begin(), device_sig.end(), it);
    return record;
}

// Accepts a bare body or a whole record, since bytes past body_size are ignored. It checks no
// signature; that is left to the caller.
Result<Manifest> Manifest::from_body(ByteView body, bool restore) {
    if (body.size() < body_size) return fail(Error::Format);
    const auto kind = record_kind(body);
    if (!kind || *kind != restore || body[4] != format_version) return fail(Error::Format);
    Manifest m;
    // Offsets follow the widths written by sign_as: magic and version end at 5, three ids at 53,
    // the header at 93, parts and size at 109, the mac at 141, the device id at 157 and the time
    // at 165.
    m.account_id = get<16>(body, 5);
    m.node_id = get<16>(body, 21);
    m.version_id = get<16>(body, 37);
    m.header = get<stream::header_size>(body, 53);
    m.parts = get_u64(body.data() + 93);
    m.size = get_u64(body.data() + 101);
    m.mac = get<32>(body, 109);
    m.device_id = get<16>(body, 141);
    m.created_ms = get_u64(body.data() + 157);
    if (auto ok = consistent(m, restore); !ok) return fail(ok.error());
    return m;
}

Result<Manifest> Manifest::verify_as(ByteView record, Kind kind, ByteView identity_key,
                                     ByteView device_key) {
    if (record.size() != record_size) return fail(Error::Format);
    const auto restore = record_kind(record);
    if (!restore) return fail(Error::Format);
    // Refuses just the two mismatches, so any other Kind value would accept either magic.
    if ((kind == Kind::Normal && *restore) || (kind == Kind::Restore && !*restore))
        return fail(Error::Format);
    // A small-order point is a key, if a useless one: strict verification refuses it.
    if (!prim::ed25519_point(identity_key) || !prim::ed25519_point(device_key))
        return fail(Error::Format);
    // Failed signatures report Verify, while malformed records, keys and fields report Format.
    if (!signature_holds(identity_key, identity_label(*restore), record, identity_sig_at))
        return fail(Error::Verify);
    if (!signature_holds(device_key, device_label(*restore), record, device_sig_at))
        return fail(Error::Verify);
    return from_body(record, *restore);
}

// Checks the identity's signature but not the device's. Fields are parsed first, so an
// inconsistent record reports Format even when its signature would also fail.
Result<Manifest> verify_any_by_identity(ByteView record, ByteView identity_key) {
    if (record.size() != record_size) return fail(Error::Format);
    const auto restore = record_kind(record);
    if (!restore) return fail(Error::Format);
    auto m = Manifest::from_body(record, *restore);
    if (!m) return m;
    if (!prim::ed25519_point(identity_key)) return fail(Error::Format);
    if (!signature_holds(identity_key, identity_label(*restore), record, identity_sig_at))
        return fail(Error::Verify);
    return m;
}

Result<Manifest> Manifest::restored(const Id& new_version, const Id& device,
                                    std::uint64_t created) const {
    if (!content_consistent(*this)) return fail(Error::Format);
    // The new id must be fresh against both ids: when version B reuses the content of A, neither A
    // nor B is accepted.
    if (new_version == version_id || new_version == header_id(header)) return fail(Error::Format);
    // Header, mac, size and parts carry over, so the result still describes the old content. As
    // its version id now differs from the header's, sign_restored accepts it and sign refuses it.
    Manifest m = *this;
    m.version_id = new_version;
    m.device_id = device;
    m.created_ms = created;
    return m;
}

// Names the version whose content is used. The header survives repeated restores: if A is restored
// as B and B as C, this still gives A for C.
Result<Id> Manifest::content_version() const {
    if (!header_valid(header)) return fail(Error::Format);
    return header_id(header);
}

// The caller supplies the digest; it passes only if the MAC keyed from content_key matches the one
// held in the manifest.
Result<void> Manifest::check_content(const Key& content_key, const prim::Digest& digest) const {
    const Key mac_key = content_mac_key(content_key);
    return check_content_mac(mac_key, digest, mac);
}

}  // namespace kovra_ridez_core::manifest
