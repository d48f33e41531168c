/*
 * Carries both halves of a pairing between a new device and an enrolled one. The new device calls
 * request and keeps the Pending; the enrolled one runs scan on the text, check on the record and
 * approve on the checked Request. The new device then answers through accept, and check_proof ends
 * the exchange. The record's SHA-256 digest enters the text, the code, the approval and the proof,
 * so one changed record byte breaks the steps after it. Nothing is stored here, so callers must
 * hold Pending, Request and Approval between the calls.
 */
#include "pairing.hpp"

#include <algorithm>
#include <cstdio>

#include "changes/text.hpp"
#include "keys.hpp"
#include "padded.hpp"
#include "prim/base64.hpp"
#include "prim/hpke.hpp"
#include "prim/xwing.hpp"
#include "random.hpp"

namespace kovra_ridez_core::pairing {

namespace {

constexpr std::string_view magic = "QELP";
constexpr std::uint8_t version = 1;
constexpr std::string_view text_prefix = "QELP1:";
// Id, digest and name key make 80 bytes, which unpadded base64url turns into 107 characters; with
// the 6 of the prefix that is the 113 of text_size.
constexpr std::size_t text_payload = 16 + 32 + 32;

constexpr std::string_view name_label = "QEL pairing name";
constexpr std::string_view code_label = "QEL pairing code";
constexpr std::string_view approval_label = "QEL pairing approval";
constexpr std::string_view proof_label = "QEL pairing proof";
// The approval is sealed in HPKE PSK mode with a key that only the two devices
// hold, so the server, which knows the receiving key and the digest, cannot
// seal an account key of its own to the new device.
constexpr std::string_view psk_label = "QEL pairing approval psk";
constexpr std::string_view psk_id = "QEL pairing v1";
// The labels run straight into the fields after them with no separator, so their lengths are part
// of the signed and sealed formats.
static_assert(name_label.size() == 16 && code_label.size() == 16);
static_assert(approval_label.size() == 20 && proof_label.size() == 17);

// Record offsets.
constexpr std::size_t at_version = 4;
// Each offset is the one before plus that field's width: 5 + 16 = 21 for the account, and 85 +
// 1216 = 1301 for the time.
constexpr std::size_t at_id = 5;
constexpr std::size_t at_account = 21;
constexpr std::size_t at_device = 37;
constexpr std::size_t at_signing = 53;
constexpr std::size_t at_receiving = 85;
constexpr std::size_t at_time = 1301;
constexpr std::size_t at_name_length = 1309;
static_assert(at_receiving + share::public_key_size == at_time);
static_assert(at_name_length + 2 == record_head_size);

// A 32-byte account key followed by the 32-byte challenge; accept splits it at the same place.
constexpr std::size_t payload_size = 64;
static_assert(payload_size + prim::hpke_overhead == sealed_approval_size);

// Ties the sealed name to its request: check rebuilds these bytes from the record, and the name
// opens only if all three ids are the ones it was sealed with.
Bytes name_aad(const Id& id, const Id& account, const Id& device) {
    return concat({view(name_label), id, account, device});
}

Bytes approval_info(const prim::Digest& digest) {
    return concat({view(approval_label), digest});
}

Bytes proof_message(const prim::Digest& digest, const Challenge& challenge) {
    return concat({view(proof_label), digest, challenge});
}

// The name key also seals the name and feeds the security code; a label of its own keeps this
// derived key separate from the code's.
Key approval_psk(const Key& name_key) {
    Key psk;
    prim::hkdf(std::nullopt, name_key.view(), view(psk_label), psk.span());
    return psk;
}

prim::HpkePsk hpke_psk(const Key& psk) {
    return {psk.view(), view(psk_id)};
}

SecretText make_text(const Id& id, const prim::Digest& digest, const Key& name_key) {
    SecretBytes raw;
    // Reserving the full size up front keeps the inserts from reallocating, so the name key is
    // written to one buffer only.
    raw.reserve(text_payload);
    raw.insert(raw.end(), id.begin(), id.end());
    raw.insert(raw.end(), digest.begin(), digest.end());
    raw.insert(raw.end(), name_key.view().begin(), name_key.view().end());
    std::string encoded = prim::base64url(raw);
    SecretText text;
    text.reserve(text_size);
    text.append(text_prefix);
    text.append(encoded);
    // The encoder returns an ordinary string, which does not clear itself, and it holds the name
    // key in readable form.
    wipe(encoded.data(), encoded.size());
    return text;
}

}  // namespace

// Both devices reach the same code only from the same name key and the same record digest. Eight
// bytes of the HMAC are reduced to six digits: a remainder of 42917 splits into 42 and 917 and
// prints as "042 917". The buffer holds those seven characters and the closing zero.
std::string security_code(const Key& name_key, const prim::Digest& digest) {
    Key k;
    prim::hkdf(std::nullopt, name_key.view(), view(code_label), k.span());
    prim::Digest t = prim::hmac_sha256(k.view(), digest);
    const std::uint64_t v = get_u64(t.data()) % 1'000'000;
    wipe(t.data(), t.size());
    char out[8];
    std::snprintf(out, sizeof out, "%03u %03u", static_cast<unsigned>(v / 1000),
                  static_cast<unsigned>(v % 1000));
    return std::string(out, 7);
}

Result<Pending> request(const Id& account, const Id& device, const prim::Ed25519Public& signing_key,
                        const share::ReceivingKey& receiving_key, ByteView name,
                        std::uint64_t now_ms) {
    if (is_zero(account) || is_zero(device)) return fail(Error::Format);
    if (name.size() > max_name) return fail(Error::Format);

    // scan refuses an all-zero id, so such a draw is repeated.
    Id id{};
    do {
        if (auto r = random::fill(id); !r) return fail(Error::Random);
    } while (is_zero(id));

    auto name_key = keys::random_key();
    if (!name_key) return fail(name_key.error());
    auto sealed_name = padded::seal(*name_key, name, name_aad(id, account, device), max_name);
    if (!sealed_name) return fail(sealed_name.error());

    // The time and the sealed name's length, big-endian.
    std::array<std::uint8_t, 10> time_and_length{};
    for (std::size_t i = 0; i < 8; ++i)
        time_and_length[i] = static_cast<std::uint8_t>(now_ms >> (56 - 8 * i));
    // Two bytes are enough: the longest name, 256 bytes, pads to 288 and seals to 328.
    time_and_length[8] = static_cast<std::uint8_t>(sealed_name->size() >> 8);
    time_and_length[9] = static_cast<std::uint8_t>(sealed_name->size());

    Pending out;
    // The field order must match the at_ offsets, which check uses to read the record back.
    out.record = concat({view(magic), ByteView(&version, 1), id, account, device, signing_key,
                         receiving_key.public_key(), time_and_length, *sealed_name});

    out.id = id;
    // The digest covers the whole record, so it is taken once the record is complete; the text and
    // the code are then made from it.
    out.digest = prim::sha256(out.record);
    out.text = make_text(id, out.digest, *name_key);
    out.code = security_code(*name_key, out.digest);
    return out;
}

Result<Scanned> scan(std::string_view text) {
    text = changes::text::trim(text);
    if (!text.starts_with(text_prefix)) return fail(Error::Format);
    text.remove_prefix(text_prefix.size());
    // Exactly 107 characters must remain, so text cut short or run on is refused before decoding.
    if (text.size() != text_size - text_prefix.size()) return fail(Error::Format);
    auto raw = prim::from_base64url(text);
    if (!raw) return fail(Error::Format);
    Scanned out;
    const bool ok = raw->size() == text_payload && !is_zero(ByteView(*raw).first(16));
    if (ok) {
        ByteView b(*raw);
        out.id = take<16>(b.first(16));
        out.digest = take<32>(b.subspan(16, 32));
        out.key = Key(b.subspan(48, 32));
    }
    // The decoded bytes include the name key, so they are wiped before the verdict is returned,
    // for refused text as well.
    wipe(raw->data(), raw->capacity());
    if (!ok) return fail(Error::Format);
    return out;
}

Result<Request> check(const Scanned& scanned, ByteView record, const Id& account,
                      std::uint64_t now_ms) {
    // The digest is compared before any parsing, so every field read below belongs to the record
    // that the text names.
    const prim::Digest digest = prim::sha256(record);
    if (!equal_ct(digest, scanned.digest)) return fail(Error::Verify);

    // The length test comes first because the later ones read inside the head. The total must be
    // exactly 1311 plus the stated name length, so trailing bytes are refused too.
    if (record.size() < record_head_size || !std::ranges::equal(record.first(4), view(magic)) ||
        record[at_version] != version ||
        record.size() != record_head_size + get_u16(record.data() + at_name_length))
        return fail(Error::Format);

    const Id id = take<16>(record.subspan(at_id, 16));
    const Id record_account = take<16>(record.subspan(at_account, 16));
    const Id device = take<16>(record.subspan(at_device, 16));
    if (id != scanned.id || is_zero(device)) return fail(Error::Format);
    if (record_account != account) return fail(Error::Refused);

    const std::uint64_t t = get_u64(record.data() + at_time);
    // Subtracting only from the larger time avoids unsigned wrap-around. A record 50,000 ms ahead
    // passes and one 200,000 ms behind is refused; the limits themselves still pass.
    const std::uint64_t ahead = t > now_ms ? t - now_ms : 0;
    const std::uint64_t behind = now_ms > t ? now_ms - t : 0;
    if (ahead > max_ahead_ms || behind > max_behind_ms) return fail(Error::Refused);

    ByteView signing = record.subspan(at_signing, 32);
    ByteView receiving = record.subspan(at_receiving, share::public_key_size);
    if (!prim::strong_key(signing) || !prim::xwing_check_public(receiving))
        return fail(Error::Format);

    auto name = padded::open(scanned.key, record.subspan(record_head_size),
                             name_aad(id, account, device), max_name);
    if (!name) return fail(name.error());

    Request out;
    out.receiving_key.assign(receiving.begin(), receiving.end());
    out.name = std::move(*name);
    out.code = security_code(scanned.key, digest);
    out.account = account;
    out.device = device;
    out.signing_key = take<32>(signing);
    out.time = t;
    out.digest = digest;
    // Only the derived key travels on in the Request, so approve does not need the scanned text.
    out.approval_psk = approval_psk(scanned.key);
    return out;
}

// The challenge is fresh for each approval and sealed beside the account key, so signing it shows
// that the approval was opened. The caller keeps the returned Approval, since check_proof needs
// its challenge.
Result<Approval> approve(const Request& request, const Key& account_key) {
    Approval out;
    if (auto r = random::fill(out.challenge); !r) return fail(Error::Random);
    // Request is an open struct that can be filled without check, so the key is tested again
    // before use.
    if (!prim::xwing_check_public(request.receiving_key)) return fail(Error::Format);

    SecretBytes payload;
    payload.reserve(payload_size);
    payload.insert(payload.end(), account_key.view().begin(), account_key.view().end());
    payload.insert(payload.end(), out.challenge.begin(), out.challenge.end());
    // The digest in the info ties the approval to this one record; accept must pass the same info,
    // empty associated data and derived key.
    auto sealed = prim::hpke_seal(request.receiving_key, approval_info(request.digest), {}, payload,
                                  hpke_psk(request.approval_psk));
    if (!sealed) return fail(sealed.error());
    out.sealed = std::move(*sealed);
    return out;
}

Result<Accepted> accept(const Pending& pending, const share::ReceivingKey& receiving_key,
                        const manifest::SigningIdentity& signing_key, ByteView sealed) {
    if (sealed.size() != sealed_approval_size) return fail(Error::Format);
    // Pending keeps the name key only inside its text, so the device scans its own text to get it
    // back.
    auto own = scan(std::string_view(pending.text.data(), pending.text.size()));
    if (!own) return fail(own.error());
    const Key psk = approval_psk(own->key);
    auto payload = prim::hpke_open(receiving_key.key_pair(), sealed, approval_info(pending.digest),
                                   {}, hpke_psk(psk));
    // A wrong receiving key, digest or derived key all end here alike, with no account key given
    // out.
    if (!payload) return fail(Error::Verify);
    if (payload->size() != payload_size) return fail(Error::Format);

    Accepted out;
    out.account_key = Key(ByteView(*payload).first(32));
    const Challenge challenge = take<32>(ByteView(*payload).subspan(32));
    // The record carries the public half of this signing key; a signature by another key would
    // fail in check_proof.
    out.proof = signing_key.sign(proof_message(pending.digest, challenge));
    return out;
}

// Request and Approval must come from the same run, because the signed message joins the digest of
// one with the challenge of the other. Testing the key first lets a key that does not decode give
// Format rather than Verify.
Result<void> check_proof(const Request& request, const Approval& approval, ByteView proof) {
    if (proof.size() != prim::ed25519_signature_size || !prim::ed25519_point(request.signing_key))
        return fail(Error::Format);
    if (!prim::ed25519_verify(request.signing_key,
                              proof_message(request.digest, approval.challenge), proof))
        return fail(Error::Verify);
    return {};
}

}  // namespace kovra_ridez_core::pairing
