/*
 * Checks how share keys and arbitrary bytes are sealed to a member's X-Wing public key and opened
 * again with the matching receiving key. Apart from the vector check, the tests build keys from
 * fixed seeds, seal through the share functions, then change one input and compare the error.
 * Error::Format marks input refused for its length or value, Error::Verify input that is well
 * formed but does not match what was sealed or pinned. The last test replaces the random source,
 * and its guard holds until that test ends.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "core/random_sources.hpp"
#include "core/test_values.hpp"
#include "prim/hash.hpp"
#include "prim/sha3.hpp"
#include "random.hpp"
#include "share.hpp"

namespace share_test_unit {

using namespace kovra_ridez_core;

using test_support::FailingSource;
using test_support::filled_key;
using test_support::id;

namespace {

// Members initialise in declaration order, so rk must stand before pk, and pk before recipient,
// whose digest is the SHA-256 of pk. Reordering them would read a member before it is built.
struct Member {
    share::ReceivingKey rk = share::ReceivingKey::from_seed(filled_key(9));
    Bytes pk = rk.public_key();
    share::Recipient recipient{id(4), prim::sha256(pk)};
};

}  // namespace

// The receiving key is HPKE's DeriveKeyPair on the seed, as @hpke derives it.
TEST(ReceivingKey, MatchesIndependentDeriveKeyPair) {
    std::ifstream in(std::string(KOVRA_VECTORS_DIR) + "/hpke-xwing.json");
    auto doc = nlohmann::json::parse(in);
    for (const auto& c : doc["cases"]) {
        Key seed(*from_hex(c["ikm"].get<std::string>()));
        Bytes pk = share::ReceivingKey::from_seed(seed).public_key();
        ASSERT_EQ(pk.size(), share::public_key_size);
        std::array<std::uint8_t, 32> d;
        // The vectors carry the SHA3-256 of each public key, not the key itself, so the derived
        // key is hashed before comparing.
        prim::sha3_256({pk}, d);
        EXPECT_EQ(to_hex(d), c["pk_sha3"].get<std::string>());
    }
}

TEST(ShareKey, SealsTo1168BytesAndOpensOnlyForItsBinding) {
    Member m;
    Key share_key = filled_key(1);
    auto sealed = share::seal_share_key(m.recipient, m.pk, share_key, id(2), id(3), 7);
    ASSERT_TRUE(sealed);
    // 1168 is the 1120-byte X-Wing encapsulation, the 32-byte share key and a 16-byte tag.
    EXPECT_EQ(sealed->size(), 1168u);

    auto opened = share::open_share_key(m.rk, *sealed, id(2), id(3), 7, id(4));
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, share_key);

    struct Case {
        Id share, folder;
        std::uint32_t version;
        Id account;
    };
    // Each case changes one of share id, folder id, version and account and keeps the other three,
    // so a value left out of the binding would show up as a successful open.
    for (const Case& c : {Case{id(5), id(3), 7, id(4)}, Case{id(2), id(5), 7, id(4)},
                          Case{id(2), id(3), 8, id(4)}, Case{id(2), id(3), 7, id(5)}}) {
        EXPECT_EQ(
            share::open_share_key(m.rk, *sealed, c.share, c.folder, c.version, c.account).error(),
            Error::Verify);
    }
    auto other = share::ReceivingKey::from_seed(filled_key(10));
    EXPECT_EQ(share::open_share_key(other, *sealed, id(2), id(3), 7, id(4)).error(), Error::Verify);

    Bytes changed = *sealed;
    // Offsets 1120 to 1151 hold the encrypted key and 1152 to 1167 the tag.
    changed[1150] ^= 1;  // in the ciphertext
    EXPECT_EQ(share::open_share_key(m.rk, changed, id(2), id(3), 7, id(4)).error(), Error::Verify);
}

TEST(ShareKey, WrongLengthIsFormatBeforeAnyCryptography) {
    Member m;
    auto sealed = share::seal_share_key(m.recipient, m.pk, filled_key(1), id(2), id(3), 1);
    ASSERT_TRUE(sealed);
    Bytes longer = *sealed;
    longer.push_back(0);
    EXPECT_EQ(share::open_share_key(m.rk, longer, id(2), id(3), 1, id(4)).error(), Error::Format);
    EXPECT_EQ(
        share::open_share_key(m.rk, ByteView(*sealed).first(1167), id(2), id(3), 1, id(4)).error(),
        Error::Format);
}

TEST(ShareKey, ZeroIdsAndVersionAreFormat) {
    Member m;
    share::Recipient zero_account{zero_id, m.recipient.receiving_digest};
    EXPECT_EQ(share::seal_share_key(zero_account, m.pk, filled_key(1), id(2), id(3), 1).error(),
              Error::Format);
    EXPECT_EQ(share::seal_share_key(m.recipient, m.pk, filled_key(1), zero_id, id(3), 1).error(),
              Error::Format);
    EXPECT_EQ(share::seal_share_key(m.recipient, m.pk, filled_key(1), id(2), zero_id, 1).error(),
              Error::Format);
    EXPECT_EQ(share::seal_share_key(m.recipient, m.pk, filled_key(1), id(2), id(3), 0).error(),
              Error::Format);

    // A zeroed buffer of the right length passes the length rule but could not authenticate.
    // Getting Format and not Verify shows that the ids and the version are checked before
    // decryption.
    Bytes sealed(share::sealed_share_key_size);
    EXPECT_EQ(share::open_share_key(m.rk, sealed, zero_id, id(3), 1, id(4)).error(), Error::Format);
    EXPECT_EQ(share::open_share_key(m.rk, sealed, id(2), zero_id, 1, id(4)).error(), Error::Format);
    EXPECT_EQ(share::open_share_key(m.rk, sealed, id(2), id(3), 0, id(4)).error(), Error::Format);
    EXPECT_EQ(share::open_share_key(m.rk, sealed, id(2), id(3), 1, zero_id).error(), Error::Format);
}

TEST(ShareKey, PublicKeyMustMatchThePinnedDigest) {
    Member m;
    // A well-formed key of someone else: only the comparison with the recipient's digest can
    // refuse it, hence Verify.
    Bytes swapped = share::ReceivingKey::from_seed(filled_key(11)).public_key();
    EXPECT_EQ(share::seal_share_key(m.recipient, swapped, filled_key(1), id(2), id(3), 1).error(),
              Error::Verify);

    // A pinned digest of a key that is no X-Wing key: the key itself is refused.
    Bytes bad = m.pk;
    bad[0] = 0xff;
    // ML-KEM packs 12-bit coefficients low byte first, so these bytes give 0xff + (0x0f << 8) =
    // 4095, above the largest valid value, 3328.
    bad[1] |= 0x0f;  // a coefficient of 4095
    share::Recipient pinned_bad{id(4), prim::sha256(bad)};
    EXPECT_EQ(share::seal_share_key(pinned_bad, bad, filled_key(1), id(2), id(3), 1).error(),
              Error::Format);
}

TEST(SealBytes, FreshEncapsulationEachTimeAndExactLengths) {
    Member m;
    auto a = share::seal_bytes_with_aad(m.pk, view("secret"), view("info"), view("aad"));
    auto b = share::seal_bytes_with_aad(m.pk, view("secret"), view("info"), view("aad"));
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    // The last argument is the expected plain length: "secret" has 6 bytes, so asking for 5 is a
    // Format error although the sealed bytes are genuine.
    for (const Bytes& s : {*a, *b}) {
        auto plain = share::open_bytes_with_aad(m.rk, s, view("info"), view("aad"), 6);
        ASSERT_TRUE(plain);
        EXPECT_EQ(Bytes(plain->begin(), plain->end()), to_bytes("secret"));
        EXPECT_EQ(share::open_bytes_with_aad(m.rk, s, view("info"), view("aad"), 5).error(),
                  Error::Format);
    }
    EXPECT_EQ(share::open_bytes_with_aad(m.rk, *a, view("info"), view("AAD"), 6).error(),
              Error::Verify);

    auto empty = share::seal_bytes_with_aad(m.pk, {}, {}, {});
    ASSERT_TRUE(empty);
    // With nothing to encrypt, only the 1120-byte encapsulation and the 16-byte tag remain.
    EXPECT_EQ(empty->size(), 1136u);
    auto opened = share::open_bytes_with_aad(m.rk, *empty, {}, {}, 0);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->empty());

    // An X-Wing public key has 1216 bytes; one byte less and one byte more are both refused.
    EXPECT_EQ(share::seal_bytes_with_aad(ByteView(m.pk).first(1215), {}, {}, {}).error(),
              Error::Format);
    Bytes longer = m.pk;
    longer.push_back(0);
    EXPECT_EQ(share::seal_bytes_with_aad(longer, {}, {}, {}).error(), Error::Format);

    FailingSource failing;
    random::ScopedSource guard(failing);
    EXPECT_EQ(share::seal_bytes_with_aad(m.pk, {}, {}, {}).error(), Error::Random);
}

}  // namespace share_test_unit
