// Sealed share keys and the KEMs under them. Each run seals with our own
// writers (a share key, HPKE with or without a PSK, ML-KEM-768 and X-Wing
// encapsulations) for values the input chooses, then edits the sealed bytes
// or opens them for other ids, and opens: the untouched value opens to what
// was sealed, and an edited KEM ciphertext never gives the sender's shared
// secret. (Edited seals are not said to fail: the random source is a counter,
// so an edit may rebuild a value that really was sealed in another run.)
#include <cstdlib>

#include "prim/hpke.hpp"
#include "prim/mlkem.hpp"
#include "prim/xwing.hpp"
#include "share.hpp"
#include "support.hpp"

using namespace kovra_ridez_core;

namespace {

const share::ReceivingKey& receiving() {
    static const share::ReceivingKey key = [] {
        Key seed;
        seed.span()[0] = 0x31;
        return share::ReceivingKey::from_seed(seed);
    }();
    return key;
}

const Bytes& public_key() {
    static const Bytes pk = receiving().public_key();
    return pk;
}

const prim::MlKemKeyPair& mlkem() {
    static const prim::MlKemKeyPair pair = [] {
        Key d, z;
        d.span()[0] = 1;
        z.span()[0] = 2;
        return prim::mlkem768_keygen(d, z);
    }();
    return pair;
}

Id id_from(kovra_fuzz::Input& in) {
    Id out{};
    out[0] = in.byte() % 3;  // zero ids now and then
    return out;
}

void share_key(kovra_fuzz::Input& in) {
    const auto key_bytes = in.fixed<32>();
    const Key key{ByteView(key_bytes)};
    Id share = id_from(in), folder = id_from(in), account = id_from(in);
    const std::uint32_t version = in.byte() % 3;
    share::Recipient to{.account = account, .receiving_digest = prim::sha256(public_key())};
    auto sealed = share::seal_share_key(to, public_key(), key, share, folder, version);
    if (!sealed) return;
    Bytes edited = *sealed;
    kovra_fuzz::edit(in, edited);
    const std::uint8_t other = in.byte();
    Id open_share = share, open_folder = folder, open_account = account;
    std::uint32_t open_version = version;
    if (other & 1) open_share[15] ^= 1;
    if (other & 2) open_folder[15] ^= 1;
    if (other & 4) open_account[15] ^= 1;
    if (other & 8) open_version ^= 1;
    auto opened = share::open_share_key(receiving(), edited, open_share, open_folder, open_version,
                                        open_account);
    const bool same = edited == *sealed && (other & 15) == 0;
    if (same && (!opened || !(*opened == key))) std::abort();
}

void hpke(kovra_fuzz::Input& in) {
    const ByteView info = in.sized(64), aad = in.sized(64), plain = in.sized(255);
    const ByteView psk = in.sized(64), psk_id = in.sized(32);
    const bool with_psk = in.byte() & 1;
    std::optional<prim::HpkePsk> p;
    if (with_psk) p = prim::HpkePsk{psk, psk_id};
    const ByteView eseed = in.bytes(64);
    Bytes seed(64, 0);
    std::copy(eseed.begin(), eseed.end(), seed.begin());
    auto sealed = prim::hpke_seal_derand(public_key(), seed, info, aad, plain, p);
    if (!sealed) return;  // a PSK that the mode refuses
    Bytes edited = *sealed;
    kovra_fuzz::edit(in, edited);
    auto opened = prim::hpke_open(receiving().key_pair(), edited, info, aad, p);
    if (edited == *sealed &&
        (!opened || !std::equal(opened->begin(), opened->end(), plain.begin(), plain.end())))
        std::abort();
    // Raw bytes as a sealed value.
    (void)prim::hpke_open(receiving().key_pair(), in.rest(), info, aad, p);
}

void mlkem_decaps(kovra_fuzz::Input& in) {
    const auto m_bytes = in.fixed<32>();
    const Key m{ByteView(m_bytes)};
    auto enc = prim::mlkem768_encaps(mlkem().ek, m);
    if (!enc) std::abort();
    Bytes ct(enc->ct.begin(), enc->ct.end());
    kovra_fuzz::edit(in, ct);
    auto ss = prim::mlkem768_decaps(mlkem().dk.view(), ct);
    if (ct.size() != prim::mlkem768_ct_size) {
        if (ss) std::abort();
        return;
    }
    // Implicit rejection: an altered ciphertext gives another secret.
    if (!ss || ((*ss == enc->ss) != (ct == Bytes(enc->ct.begin(), enc->ct.end())))) std::abort();
}

void xwing_decaps(kovra_fuzz::Input& in) {
    const ByteView eseed = in.bytes(64);
    Bytes seed(64, 0);
    std::copy(eseed.begin(), eseed.end(), seed.begin());
    auto enc = prim::xwing_encaps(public_key(), seed);
    if (!enc) std::abort();
    Bytes ct(enc->ct.begin(), enc->ct.end());
    kovra_fuzz::edit(in, ct);
    auto ss = receiving().key_pair().decaps(ct);
    const bool same = ct == Bytes(enc->ct.begin(), enc->ct.end());
    if (same && (!ss || !(*ss == enc->ss))) std::abort();
    if (!same && ss && *ss == enc->ss) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kovra_fuzz::Input in(data, size);
    kovra_fuzz::CountingSource counter;
    random::ScopedSource scoped(counter);
    switch (in.byte() % 4) {
        case 0:
            share_key(in);
            break;
        case 1:
            hpke(in);
            break;
        case 2:
            mlkem_decaps(in);
            break;
        default:
            xwing_decaps(in);
    }
    return 0;
}
