/*
 * Turns one X-Wing encapsulation into one sealed message. The sender encapsulates to the public
 * key, the recipient decapsulates, and both run the shared secret, info and optional PSK through
 * the same key schedule to reach the same ChaCha20-Poly1305 key and nonce. If the two sides differ
 * in info or PSK, their keys differ and opening fails on the tag.
 */
#include "prim/hpke.hpp"

#include "prim/aead.hpp"
#include "prim/hash.hpp"
#include "prim/sha3.hpp"
#include "random.hpp"

namespace kovra_ridez_core::prim {

namespace {

constexpr std::size_t nn = 12;  // its nonce

// "HPKE" || kem_id || kdf_id || aead_id
constexpr std::uint8_t suite_id[10] = {'H', 'P', 'K', 'E', 0x64, 0x7a, 0x00, 0x01, 0x00, 0x03};
constexpr std::string_view version_label = "HPKE-v1";

enum class Mode : std::uint8_t { Base = 0x00, Psk = 0x01 };

// Feeding HMAC in pieces equals hashing them joined and spares a copy of the secret `ikm`. An
// empty salt needs no special case: HMAC pads short keys with zeros, so it gives the same result
// as 32 zero bytes.
Key labeled_extract(ByteView salt, std::string_view label, ByteView ikm) {
    HmacSha256 h(salt);
    h.update(view(version_label));
    h.update(ByteView(suite_id, sizeof suite_id));
    h.update(view(label));
    h.update(ikm);
    Digest d = h.finish();
    Key prk(d);
    wipe(d.data(), d.size());
    return prk;
}

template <std::size_t N>
void labeled_expand(const Key& prk, std::string_view label, ByteView info,
                    std::span<std::uint8_t, N> out) {
    // The output length goes first, high byte first: 32 is 00 20 and 12 is 00 0c.
    const std::uint8_t length[2] = {static_cast<std::uint8_t>(out.size() >> 8),
                                    static_cast<std::uint8_t>(out.size())};
    const Bytes labeled = concat(
        {length, view(version_label), ByteView(suite_id, sizeof suite_id), view(label), info});
    hkdf_expand(prk, labeled, out);
}

struct Context {
    Key key;
    SecretArray<nn> nonce;  // the base nonce; sequence number 0 leaves it as is
};

bool psk_ok(const std::optional<HpkePsk>& psk) {
    return !psk || (psk->psk.size() >= 32 && !psk->psk_id.empty());
}

Context key_schedule(const Key& shared_secret, ByteView info, const std::optional<HpkePsk>& psk) {
    Mode mode = psk ? Mode::Psk : Mode::Base;
    ByteView psk_bytes = psk ? psk->psk : ByteView();
    ByteView psk_id = psk ? psk->psk_id : ByteView();

    // The mode byte and two 32-byte hashes, 65 bytes in all. The mode byte keeps base and PSK keys
    // apart; in base mode the empty id is still hashed.
    Bytes context{static_cast<std::uint8_t>(mode)};
    append(context, labeled_extract({}, "psk_id_hash", psk_id).view());
    append(context, labeled_extract({}, "info_hash", info).view());
    // The shared secret takes the salt's place and the PSK is the input key material, empty in
    // base mode.
    Key secret = labeled_extract(shared_secret.view(), "secret", psk_bytes);

    Context c;
    labeled_expand(secret, "key", context, c.key.span());
    labeled_expand(secret, "base_nonce", context, c.nonce.span());
    return c;
}

}  // namespace

XWingKeyPair hpke_derive_key_pair(ByteView ikm) {
    Key seed;
    shake256({ikm}, seed.span());
    return XWingKeyPair::from_seed(seed);
}

// Everything here follows from the arguments, so repeating `eseed` with the same key, info and PSK
// repeats the AEAD key and nonce; two different plaintexts must never share one.
Result<Bytes> hpke_seal_derand(ByteView pk, ByteView eseed, ByteView info, ByteView aad,
                               ByteView plain, std::optional<HpkePsk> psk) {
    if (!psk_ok(psk) || !xwing_check_public(pk)) return fail(Error::Format);
    auto e = xwing_encaps(pk, eseed);
    if (!e) return fail(e.error());
    Context c = key_schedule(e->ss, info, psk);
    Bytes out(e->ct.begin(), e->ct.end());
    out.reserve(hpke_overhead + plain.size());
    append(out, chacha_seal(c.key.view(), c.nonce.view(), aad, plain));
    return out;
}

Result<Bytes> hpke_seal(ByteView pk, ByteView info, ByteView aad, ByteView plain,
                        std::optional<HpkePsk> psk) {
    SecretArray<xwing_eseed_size> eseed;
    if (auto r = random::fill(eseed.span()); !r) return fail(r.error());
    return hpke_seal_derand(pk, eseed.view(), info, aad, plain, psk);
}

Result<SecretBytes> hpke_open(const XWingKeyPair& recipient, ByteView sealed, ByteView info,
                              ByteView aad, std::optional<HpkePsk> psk) {
    if (!psk_ok(psk) || sealed.size() < hpke_overhead) return fail(Error::Format);
    auto ss = recipient.decaps(sealed.first(hpke_enc_size));
    if (!ss) return fail(Error::Verify);
    Context c = key_schedule(*ss, info, psk);
    SecretBytes plain;
    if (!chacha_open(c.key.view(), c.nonce.view(), aad, sealed.subspan(hpke_enc_size), plain))
        return fail(Error::Verify);
    return plain;
}

}  // namespace kovra_ridez_core::prim
