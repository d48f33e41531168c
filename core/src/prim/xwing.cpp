/*
 * Joins ML-KEM-768 and X25519 so that one key comes out of both shared secrets. Public keys and
 * ciphertexts hold the ML-KEM bytes first and the 32 X25519 bytes last, so the same offsets split
 * them everywhere. Encapsulation and decapsulation each run both halves and finish in combine,
 * which must see the same values on both sides.
 */
#include "prim/xwing.hpp"

#include <algorithm>

#include <sodium.h>

#include "prim/sha3.hpp"
#include "random.hpp"

namespace kovra_ridez_core::prim {

namespace {

constexpr std::size_t pk_m_size = mlkem768_ek_size;
constexpr std::size_t ct_m_size = mlkem768_ct_size;
// 1184 + 32 = 1216 and 1088 + 32 = 1120; the slicing below relies on these sums.
static_assert(pk_m_size + 32 == xwing_public_size);
static_assert(ct_m_size + 32 == xwing_ct_size);
// ML-KEM's decapsulation key holds its encapsulation key after the secret part.
constexpr std::size_t dk_ek_offset = mlkem768_dk_size - mlkem768_ek_size - 64;

// "\./" "/^\"
constexpr std::uint8_t label[6] = {0x5c, 0x2e, 0x2f, 0x2f, 0x5e, 0x5c};

// The order of the inputs is part of the scheme: swapping two of them would still compile but give
// a key no peer derives.
Key combine(const Key& ss_m, const Key& ss_x, ByteView ct_x, ByteView pk_x) {
    Key ss;
    sha3_256({ss_m.view(), ss_x.view(), ct_x, pk_x, ByteView(label, sizeof label)}, ss.span());
    return ss;
}

// X25519 that refuses an all-zero result (a peer point of small order).
bool x25519(std::uint8_t* out, const std::uint8_t* scalar, const std::uint8_t* point) {
    return crypto_scalarmult(out, scalar, point) == 0;
}

}  // namespace

XWingKeyPair XWingKeyPair::from_seed(const Key& seed) {
    SecretArray<96> expanded;
    // The 96 bytes split into d (0 to 31), z (32 to 63) and the X25519 scalar (64 to 95).
    shake256({seed.view()}, expanded.span());
    XWingKeyPair kp;
    {
        MlKemKeyPair m =
            mlkem768_keygen(Key(expanded.view().first(32)), Key(expanded.view().subspan(32, 32)));
        kp.dk_m_ = m.dk;
    }
    kp.sk_x_ = Key(expanded.view().subspan(64, 32));
    // Kept beside the scalar because decaps hashes it and public_key copies it out.
    crypto_scalarmult_base(kp.pk_x_.data(), kp.sk_x_.data());
    return kp;
}

XWingPublic XWingKeyPair::public_key() const {
    XWingPublic pk;
    // The offset is 2400 - 1184 - 64 = 1152; the last 64 bytes of the key are the hash of ek and
    // z.
    const std::uint8_t* ek = dk_m_.data() + dk_ek_offset;
    std::copy_n(ek, pk_m_size, pk.begin());
    std::copy(pk_x_.begin(), pk_x_.end(), pk.begin() + pk_m_size);
    return pk;
}

Result<Key> XWingKeyPair::decaps(ByteView ct) const {
    if (ct.size() != xwing_ct_size) return fail(Error::Format);
    // An altered ML-KEM part of the right length still yields a secret here, so the mismatch shows
    // only when the resulting key is used.
    auto ss_m = mlkem768_decaps(dk_m_.view(), ct.first(ct_m_size));
    if (!ss_m) return fail(ss_m.error());
    ByteView ct_x = ct.subspan(ct_m_size);
    Key ss_x;
    if (!x25519(ss_x.data(), sk_x_.data(), ct_x.data())) return fail(Error::Verify);
    return combine(*ss_m, ss_x, ct_x, pk_x_);
}

bool xwing_check_public(ByteView pk) {
    // The length test comes first, since first() needs at least that many bytes.
    if (pk.size() != xwing_public_size || !mlkem768_check_ek(pk.first(pk_m_size))) return false;
    // Any clamped scalar gives zero exactly for the points of small order.
    static constexpr std::uint8_t probe[32] = {1};
    std::uint8_t out[32];
    bool ok = x25519(out, probe, pk.data() + pk_m_size);
    sodium_memzero(out, sizeof out);
    return ok;
}

Result<XWingEncapsulation> xwing_encaps(ByteView pk, ByteView eseed) {
    // Both lengths are settled before any slicing. The first 32 bytes of eseed are the ML-KEM
    // message, the last 32 the ephemeral X25519 scalar.
    if (eseed.size() != xwing_eseed_size || pk.size() != xwing_public_size)
        return fail(Error::Format);
    ByteView pk_x = pk.subspan(pk_m_size);
    Key ek_x(eseed.subspan(32));
    XWingEncapsulation out;
    std::uint8_t* ct_x = out.ct.data() + ct_m_size;
    crypto_scalarmult_base(ct_x, ek_x.data());
    Key ss_x;
    if (!x25519(ss_x.data(), ek_x.data(), pk_x.data())) return fail(Error::Format);
    auto m = mlkem768_encaps(pk.first(pk_m_size), Key(eseed.first(32)));
    if (!m) return fail(m.error());
    std::copy(m->ct.begin(), m->ct.end(), out.ct.begin());
    // ct_x points into out.ct, and the copy above fills only the first 1088 bytes, so the share is
    // still intact.
    out.ss = combine(m->ss, ss_x, ByteView(ct_x, 32), pk_x);
    return out;
}

Result<XWingEncapsulation> xwing_encaps(ByteView pk) {
    SecretArray<xwing_eseed_size> eseed;
    if (auto r = random::fill(eseed.span()); !r) return fail(r.error());
    return xwing_encaps(pk, eseed.view());
}

}  // namespace kovra_ridez_core::prim
