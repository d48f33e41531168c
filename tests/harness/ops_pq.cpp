// Harness operations of the post-quantum KEMs and HPKE.
#include "harness/ops.hpp"

#include "prim/hpke.hpp"
#include "prim/mlkem.hpp"
#include "prim/xwing.hpp"
#include "secret.hpp"

namespace harness {

using namespace kovra_ridez_core;

// Exposes ML-KEM-768, X-Wing and HPKE with their randomness supplied as arguments, so that results
// can be compared byte for byte with another implementation. Key pairs are rebuilt from a seed or
// from ikm inside each op that needs one, and nothing is kept between calls. The public key from
// hpke_derive_public fits hpke_seal, whose "enc" and "ct" go to hpke_open with the same ikm.
HARNESS_OP("mlkem768_keygen", [](const json& a) -> std::expected<json, Error> {
    auto kp = prim::mlkem768_keygen(key_arg(a, "d"), key_arg(a, "z"));
    return json{{"ek", hex(kp.ek)}, {"dk", hex(kp.dk.view())}};
});

HARNESS_OP("mlkem768_encaps", [](const json& a) -> std::expected<json, Error> {
    Bytes ek = hex_arg(a, "ek");
    // "m" stands in for the random message of encapsulation, so the same ek and m give the same
    // ciphertext and secret.
    auto r = prim::mlkem768_encaps(ek, key_arg(a, "m"));
    if (!r) return std::unexpected(r.error());
    return json{{"ct", hex(r->ct)}, {"ss", hex(r->ss.view())}};
});

HARNESS_OP("mlkem768_decaps", [](const json& a) -> std::expected<json, Error> {
    Bytes dk = hex_arg(a, "dk"), ct = hex_arg(a, "ct");
    // ML-KEM rejects implicitly: an altered ciphertext of the right length yields a different
    // secret, not an error, so compare "ss" to notice it.
    auto r = prim::mlkem768_decaps(dk, ct);
    if (!r) return std::unexpected(r.error());
    return json{{"ss", hex(r->view())}};
});

HARNESS_OP("xwing_public", [](const json& a) -> std::expected<json, Error> {
    return json{{"pk", hex(prim::XWingKeyPair::from_seed(key_arg(a, "seed")).public_key())}};
});

HARNESS_OP("xwing_encaps", [](const json& a) -> std::expected<json, Error> {
    Bytes pk = hex_arg(a, "pk"), eseed = hex_arg(a, "eseed");
    if (eseed.size() != prim::xwing_eseed_size) return std::unexpected(Error::Format);
    auto r = prim::xwing_encaps(pk, eseed);
    if (!r) return std::unexpected(r.error());
    return json{{"ct", hex(r->ct)}, {"ss", hex(r->ss.view())}};
});

HARNESS_OP("xwing_decaps", [](const json& a) -> std::expected<json, Error> {
    Bytes ct = hex_arg(a, "ct");
    auto r = prim::XWingKeyPair::from_seed(key_arg(a, "seed")).decaps(ct);
    if (!r) return std::unexpected(r.error());
    return json{{"ss", hex(r->view())}};
});

HARNESS_OP("hpke_derive_public", [](const json& a) -> std::expected<json, Error> {
    Bytes ikm = hex_arg(a, "ikm");
    return json{{"pk", hex(prim::hpke_derive_key_pair(ikm).public_key())}};
});

// PSK mode when both "psk" and "psk_id" are given.
static std::optional<Bytes> psk_storage(const json& a, const char* field) {
    if (!a.contains(field)) return std::nullopt;
    return hex_arg(a, field);
}

HARNESS_OP("hpke_seal", [](const json& a) -> std::expected<json, Error> {
    Bytes pk = hex_arg(a, "pk"), info = hex_arg(a, "info"), aad = hex_arg(a, "aad"),
          pt = hex_arg(a, "pt"), eseed = hex_arg(a, "ikm_e");
    auto psk = psk_storage(a, "psk"), psk_id = psk_storage(a, "psk_id");
    // One of the pair without the other is refused instead of falling back to the mode without a
    // PSK.
    if (psk.has_value() != psk_id.has_value()) return std::unexpected(Error::Format);
    std::optional<prim::HpkePsk> p;
    if (psk) p = prim::HpkePsk{*psk, *psk_id};
    auto r = prim::hpke_seal_derand(pk, eseed, info, aad, pt, p);
    if (!r) return std::unexpected(r.error());
    // The library returns the encapsulated key and the ciphertext as one string; it is cut after
    // hpke_enc_size bytes.
    ByteView s(*r);
    return json{{"enc", hex(s.first(prim::hpke_enc_size))},
                {"ct", hex(s.subspan(prim::hpke_enc_size))}};
});

HARNESS_OP("hpke_open", [](const json& a) -> std::expected<json, Error> {
    Bytes ikm = hex_arg(a, "ikm"), enc = hex_arg(a, "enc"), info = hex_arg(a, "info"),
          aad = hex_arg(a, "aad"), ct = hex_arg(a, "ct");
    auto psk = psk_storage(a, "psk"), psk_id = psk_storage(a, "psk_id");
    if (psk.has_value() != psk_id.has_value()) return std::unexpected(Error::Format);
    // The length must be checked before joining: with enc one byte short, the first byte of ct
    // would be read as the end of enc.
    if (enc.size() != prim::hpke_enc_size) return std::unexpected(Error::Format);
    std::optional<prim::HpkePsk> p;
    if (psk) p = prim::HpkePsk{*psk, *psk_id};
    // Rebuilds the joined form that hpke_seal cut apart, with enc first.
    Bytes sealed = enc;
    append(sealed, ct);
    auto r = prim::hpke_open(prim::hpke_derive_key_pair(ikm), sealed, info, aad, p);
    if (!r) return std::unexpected(r.error());
    return json{{"pt", hex(*r)}};
});

}  // namespace harness
