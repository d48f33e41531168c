// SHA-3, ML-KEM-768, X-Wing and HPKE against known answers. The JSON files
// under tests/vectors come from independent implementations (see their
// "source"); tests/interop checks far more cases against the same packages.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "bytes.hpp"
#include "prim/hpke.hpp"
#include "prim/mlkem.hpp"
#include "prim/sha3.hpp"
#include "prim/xwing.hpp"
#include "random.hpp"

namespace pq_test_unit {

using namespace kovra_ridez_core;
using namespace kovra_ridez_core::prim;

namespace {

// The parse result is dereferenced unchecked, so callers must pass well-formed hex; here that
// means literals in this file and fields of the vector files.
Bytes hex(std::string_view s) {
    return *from_hex(s);
}
Bytes field(const nlohmann::json& j) {
    return hex(j.get<std::string>());
}

// Returns the list by value because doc dies with the call; the range-for loops in the tests keep
// that returned copy alive while they iterate.
nlohmann::json cases(const char* file) {
    std::ifstream in(std::string(KOVRA_VECTORS_DIR) + "/" + file);
    auto doc = nlohmann::json::parse(in);
    // With an empty list a loop over the cases would run zero times and the test would pass
    // without checking anything.
    EXPECT_FALSE(doc.at("cases").empty());
    return doc.at("cases");
}

// Lets the vectors hold a 32-byte digest in place of keys and ciphertexts that are over a thousand
// bytes long.
std::string sha3_hex(ByteView b) {
    std::array<std::uint8_t, 32> d;
    sha3_256({b}, d);
    return to_hex(d);
}

class FailingSource final : public random::Source {
  public:
    bool fill(std::span<std::uint8_t>) override { return false; }
};

}  // namespace

// FIPS 202 examples.
TEST(Sha3, KnownAnswers) {
    EXPECT_EQ(sha3_hex({}), "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a");
    std::array<std::uint8_t, 64> d512;
    // The message arrives in two pieces but the expected digest is that of "abc", so this also
    // shows that pieces are joined with nothing between them.
    sha3_512({view("a"), view("bc")}, d512);
    EXPECT_EQ(to_hex(d512),
              "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e10e116e9192af3c91a7e"
              "c57647e3934057340b4cf408d5a56592f8274eec53f0");
    // SHAKE has no fixed digest length: the size of out decides how much is produced.
    Bytes out(32);
    shake128({}, out);
    EXPECT_EQ(to_hex(out), "7f9c2ba4e88f827d616045507605853ed73b8093f6efbc88eb1a6eacfa66ef26");
    shake256({}, out);
    EXPECT_EQ(to_hex(out), "46b9dd2b0ba88d13233b3feb743eeb243fcd52ea62b81b82b50c27646ed5762f");
}

TEST(MlKem768, KnownAnswers) {
    for (const auto& c : cases("mlkem768.json")) {
        // Key generation and encapsulation take their randomness (d, z and m) as arguments, which
        // makes every output reproducible and comparable with the vector.
        auto kp = mlkem768_keygen(Key(field(c["d"])), Key(field(c["z"])));
        EXPECT_EQ(sha3_hex(kp.ek), c["ek_sha3"].get<std::string>());
        EXPECT_EQ(sha3_hex(kp.dk.view()), c["dk_sha3"].get<std::string>());

        auto e = mlkem768_encaps(kp.ek, Key(field(c["m"])));
        ASSERT_TRUE(e);
        EXPECT_EQ(sha3_hex(e->ct), c["ct_sha3"].get<std::string>());
        EXPECT_EQ(to_hex(e->ss.view()), c["ss"].get<std::string>());

        auto ss = mlkem768_decaps(kp.dk.view(), e->ct);
        ASSERT_TRUE(ss);
        EXPECT_EQ(to_hex(ss->view()), c["ss"].get<std::string>());

        // A changed ciphertext is not reported as an error. Decapsulation still succeeds but
        // yields a different secret, derived from z and the ciphertext, so the test asserts
        // success first and then compares with rejected_ss.
        MlKemCiphertext bad = e->ct;
        bad[c["flip_at"].get<std::size_t>()] ^= 0x80;
        auto rejected = mlkem768_decaps(kp.dk.view(), bad);
        ASSERT_TRUE(rejected);
        EXPECT_EQ(to_hex(rejected->view()), c["rejected_ss"].get<std::string>());
    }
}

TEST(MlKem768, InputChecks) {
    auto kp = mlkem768_keygen(Key(), Key());
    Key m;
    // A coefficient equal to q fails the modulus check; q - 1 passes.
    MlKemEncapsKey ek = kp.ek;
    // Coefficients are packed as 12 bits, low bits first: byte 0 holds the low eight and the low
    // nibble of byte 1 the top four. 3328 is 0xD00, giving 0x00 and 0xD; the high nibble of byte 1
    // belongs to the next coefficient and is kept.
    ek[0] = 3328 & 0xff;
    ek[1] = static_cast<std::uint8_t>((ek[1] & 0xf0) | (3328 >> 8));
    EXPECT_TRUE(mlkem768_encaps(ek, m));
    // 3329 is 0xD01, so only the low byte changes and the 0xD written above still stands.
    ek[0] = 3329 & 0xff;
    EXPECT_EQ(mlkem768_encaps(ek, m).error(), Error::Format);
    EXPECT_EQ(mlkem768_encaps(ByteView(kp.ek).first(1183), m).error(), Error::Format);

    auto e = mlkem768_encaps(kp.ek, m);
    ASSERT_TRUE(e);
    MlKemDecapsKey dk = kp.dk;
    // The key is laid out as 1152 bytes of secret vector, 1184 of encapsulation key, a 32-byte
    // hash and 32 bytes of z, 2400 in all. Index 2336 is therefore the first hash byte. Unlike a
    // damaged ciphertext, a damaged key is an explicit error.
    dk[1152 + 1184] ^= 1;  // the stored hash of ek
    EXPECT_EQ(mlkem768_decaps(dk.view(), e->ct).error(), Error::Format);
    EXPECT_EQ(mlkem768_decaps(kp.dk.view(), ByteView(e->ct).first(1087)).error(), Error::Format);
    EXPECT_EQ(mlkem768_decaps(kp.dk.view().first(2399), e->ct).error(), Error::Format);
}

TEST(XWing, KnownAnswers) {
    for (const auto& c : cases("xwing.json")) {
        auto kp = XWingKeyPair::from_seed(Key(field(c["seed"])));
        XWingPublic pk = kp.public_key();
        EXPECT_EQ(sha3_hex(pk), c["pk_sha3"].get<std::string>());
        EXPECT_TRUE(xwing_check_public(pk));
        auto e = xwing_encaps(pk, field(c["eseed"]));
        ASSERT_TRUE(e);
        EXPECT_EQ(sha3_hex(e->ct), c["ct_sha3"].get<std::string>());
        EXPECT_EQ(to_hex(e->ss.view()), c["ss"].get<std::string>());
        auto ss = kp.decaps(e->ct);
        ASSERT_TRUE(ss);
        EXPECT_EQ(to_hex(ss->view()), c["ss"].get<std::string>());
    }
}

TEST(XWing, SmallOrderX25519IsRefused) {
    auto kp = XWingKeyPair::from_seed(Key());
    XWingPublic pk = kp.public_key();
    auto e = xwing_encaps(pk);
    ASSERT_TRUE(e);
    // Order 8 point, then the identity.
    for (auto p : {"e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
                   "0100000000000000000000000000000000000000000000000000000000000000"}) {
        XWingPublic weak = pk;
        Bytes point = hex(p);
        // The X25519 key is the last 32 bytes, after the 1184-byte ML-KEM key, so the ML-KEM half
        // stays valid and only the point can cause the refusal.
        std::copy(point.begin(), point.end(), weak.begin() + 1184);
        EXPECT_FALSE(xwing_check_public(weak));
        EXPECT_EQ(xwing_encaps(weak).error(), Error::Format);
        XWingCiphertext ct = e->ct;
        // In the ciphertext the X25519 share follows 1088 bytes of ML-KEM ciphertext. A bad point
        // here gives Verify, whereas in a public key it gives Format.
        std::copy(point.begin(), point.end(), ct.begin() + 1088);
        EXPECT_EQ(kp.decaps(ct).error(), Error::Verify);
    }
}

TEST(Hpke, KnownAnswers) {
    for (const auto& c : cases("hpke-xwing.json")) {
        auto kp = hpke_derive_key_pair(field(c["ikm"]));
        XWingPublic pk = kp.public_key();
        EXPECT_EQ(sha3_hex(pk), c["pk_sha3"].get<std::string>());
        Bytes psk, psk_id;
        // Stays empty for cases without a psk, which selects the base mode; otherwise the same
        // value goes to both seal and open.
        std::optional<HpkePsk> mode;
        if (c.contains("psk")) {
            psk = field(c["psk"]);
            psk_id = field(c["psk_id"]);
            mode = HpkePsk{psk, psk_id};
        }
        Bytes info = field(c["info"]), aad = field(c["aad"]), pt = field(c["pt"]);
        auto sealed = hpke_seal_derand(pk, field(c["ikm_e"]), info, aad, pt, mode);
        ASSERT_TRUE(sealed);
        // Fatal on mismatch, since the slices below rely on this length. The encapsulated key
        // comes first, then the encrypted text with its tag.
        ASSERT_EQ(sealed->size(), pt.size() + hpke_overhead);
        EXPECT_EQ(sha3_hex(ByteView(*sealed).first(hpke_enc_size)),
                  c["enc_sha3"].get<std::string>());
        EXPECT_EQ(to_hex(ByteView(*sealed).subspan(hpke_enc_size)), c["ct"].get<std::string>());

        auto opened = hpke_open(kp, *sealed, info, aad, mode);
        ASSERT_TRUE(opened);
        EXPECT_EQ(Bytes(opened->begin(), opened->end()), pt);
        // The other mode does not open it.
        Bytes other_psk(32, 7), other_id{1};
        // The mode enters the key schedule, so the wrong one gives another key and the failure
        // shows up at the tag. The 32-byte psk meets the minimum length, which keeps the result
        // from being Format.
        auto flipped = mode ? std::nullopt : std::optional<HpkePsk>(HpkePsk{other_psk, other_id});
        EXPECT_EQ(hpke_open(kp, *sealed, info, aad, flipped).error(), Error::Verify);
    }
}

TEST(Hpke, Failures) {
    auto kp = hpke_derive_key_pair(view("recipient"));
    XWingPublic pk = kp.public_key();
    auto sealed = hpke_seal(pk, view("info"), view("aad"), view("plain"));
    ASSERT_TRUE(sealed);

    EXPECT_EQ(hpke_open(kp, *sealed, view("infO"), view("aad")).error(), Error::Verify);
    EXPECT_EQ(hpke_open(kp, *sealed, view("info"), view("aaD")).error(), Error::Verify);
    // Decapsulating with another recipient's key still produces a secret, so the mismatch is only
    // noticed when the tag is checked.
    EXPECT_EQ(
        hpke_open(hpke_derive_key_pair(view("other")), *sealed, view("info"), view("aad")).error(),
        Error::Verify);
    // One byte less than the overhead cannot hold even an empty message, so this is refused as
    // malformed.
    EXPECT_EQ(hpke_open(kp, ByteView(*sealed).first(hpke_overhead - 1), view("info"), view("aad"))
                  .error(),
              Error::Format);

    Bytes short_psk(31, 1), id{1}, good_psk(32, 1);
    EXPECT_EQ(hpke_seal(pk, {}, {}, {}, HpkePsk{short_psk, id}).error(), Error::Format);
    EXPECT_EQ(hpke_seal(pk, {}, {}, {}, HpkePsk{good_psk, {}}).error(), Error::Format);
    EXPECT_EQ(hpke_seal(ByteView(pk).first(1215), {}, {}, {}).error(), Error::Format);

    FailingSource failing;
    // Comes last because the successful seal above needs working randomness. The guard is declared
    // after the source it refers to, so it is destroyed first.
    random::ScopedSource guard(failing);
    EXPECT_EQ(hpke_seal(pk, {}, {}, {}).error(), Error::Random);
}

}  // namespace pq_test_unit
