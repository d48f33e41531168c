/*
 * Checks how a notification key pair is derived from an account key, an account id and a
 * generation, and how its public half travels in a signed card. The card tests fix the byte layout
 * and then break it piece by piece. read_card judges a card by its bytes alone, while check_card
 * also takes the expected account, the signer's public key and the lowest generation to accept.
 */
#include "notify/key.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "test_values.hpp"

namespace notify_key_test_unit {

using namespace kovra_ridez_core;
using notify::NotifyKey;
namespace key = notify::key;

namespace {

using test_support::id;

// An account: its key, id and signing identity.
struct Account {
    Key account_key;
    Id account;
    manifest::SigningIdentity identity;
    Bytes card(std::uint32_t generation) const {
        // The derived pair is dereferenced without a check, so the generation must not be 0, which
        // derive refuses.
        return NotifyKey::derive(account_key, account, generation)->card(identity);
    }
};

const Account& alice() {
    static const Account a{test_support::key(1), id(0x11),
                           manifest::SigningIdentity::from_seed(test_support::key(2))};
    return a;
}
const Account& bob() {
    static const Account b{test_support::key(3), id(0x22),
                           manifest::SigningIdentity::from_seed(test_support::key(4))};
    return b;
}

// Returned as Bytes so that the cases below can put keys of a wrong length in the same field.
Bytes identity_key(const Account& a) {
    const auto& pk = a.identity.public_key();
    return Bytes(pk.begin(), pk.end());
}

}  // namespace

TEST(NotifyKey, DerivationIsPerAccountAndGeneration) {
    const auto& a = alice();
    for (auto [account, generation] : {std::pair{id(0x11), 0u}, std::pair{Id{}, 1u}}) {
        auto k = NotifyKey::derive(a.account_key, account, generation);
        ASSERT_FALSE(k);
        EXPECT_EQ(k.error(), Error::Format);
    }
    // The derivation has no random part: the same account key, id and generation give the same
    // pair, and changing one of the three gives another.
    auto one = NotifyKey::derive(a.account_key, a.account, 1);
    auto again = NotifyKey::derive(test_support::key(1), id(0x11), 1);  // another device
    auto two = NotifyKey::derive(a.account_key, a.account, 2);
    auto other_account = NotifyKey::derive(a.account_key, id(0x12), 1);
    auto other_key = NotifyKey::derive(bob().account_key, a.account, 1);
    ASSERT_TRUE(one && again && two && other_account && other_key);
    EXPECT_EQ(one->public_key.size(), 1216u);
    EXPECT_EQ(one->public_key, again->public_key);
    EXPECT_EQ(one->seed, again->seed);
    EXPECT_EQ(one->generation, 1u);
    EXPECT_EQ(one->account, a.account);
    EXPECT_NE(one->public_key, two->public_key);
    EXPECT_NE(one->public_key, other_account->public_key);
    EXPECT_NE(one->public_key, other_key->public_key);
    EXPECT_EQ(one->public_key, one->private_key.public_key());
}

TEST(NotifyKey, CardLayout) {
    const auto& a = alice();
    const Bytes card = a.card(1);
    // 4 bytes of magic, 1 of version, 16 of account, 4 of generation, 1216 of X-Wing key and 64 of
    // signature make 1305. The signature therefore starts at 1241, which matters for the edits in
    // CheckCard.
    ASSERT_EQ(card.size(), 1305u);
    EXPECT_EQ(std::string(card.begin(), card.begin() + 4), "QELN");
    EXPECT_EQ(card[4], 1);
    EXPECT_EQ(Bytes(card.begin() + 5, card.begin() + 21),
              Bytes(a.account.begin(), a.account.end()));
    EXPECT_EQ(Bytes(card.begin() + 21, card.begin() + 25), (Bytes{0, 0, 0, 1}));
    const auto pair = NotifyKey::derive(a.account_key, a.account, 1);
    EXPECT_EQ(Bytes(card.begin() + 25, card.begin() + 1241), pair->public_key);

    auto read = key::read_card(card);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->account, a.account);
    EXPECT_EQ(read->generation, 1u);
    EXPECT_EQ(read->key, pair->public_key);
    // Four different bytes, so a wrong byte order would show.
    EXPECT_EQ(key::read_card(a.card(0x01020304))->generation, 0x01020304u);
}

TEST(NotifyKey, ReadCardRefusesLayouts) {
    using Edit = std::function<void(Bytes&)>;
    struct Case {
        const char* what;
        Edit edit;
    };
    // The X25519 half is bytes 1209 to 1240, and all zeros there is a point of small order. In the
    // ML-KEM half, bytes of 0xFF read as 12-bit coefficients of 4095, above the modulus 3329. The
    // edits leave the old signature in place, but read_card is given no key to check it with, so
    // its Format is about the layout.
    const Case cases[] = {
        {"1304 bytes", [](Bytes& c) { c.pop_back(); }},
        {"1306 bytes", [](Bytes& c) { c.push_back(0); }},
        {"empty", [](Bytes& c) { c.clear(); }},
        {"other magic", [](Bytes& c) { c[3] = 'K'; }},
        {"version 2", [](Bytes& c) { c[4] = 2; }},
        {"generation 0", [](Bytes& c) { std::fill(c.begin() + 21, c.begin() + 25, 0); }},
        {"zero account", [](Bytes& c) { std::fill(c.begin() + 5, c.begin() + 21, 0); }},
        {"X25519 half of small order",
         [](Bytes& c) { std::fill(c.begin() + 1209, c.begin() + 1241, 0); }},
        {"ML-KEM half out of range",
         [](Bytes& c) { std::fill(c.begin() + 25, c.begin() + 57, 0xFF); }},
    };
    for (const auto& c : cases) {
        Bytes card = alice().card(1);
        c.edit(card);
        auto r = key::read_card(card);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), Error::Format) << c.what;
        EXPECT_FALSE(key::check_card(card, alice().account, identity_key(alice()), 0)) << c.what;
    }
}

TEST(NotifyKey, CheckCard) {
    const auto& a = alice();
    const Bytes small_order_key = [] {
        Bytes k(32, 0);
        k[0] = 1;  // the neutral point
        return k;
    }();
    // Byte 24 is the low byte of the generation: the layout stays valid and says 3, under a
    // signature made for 2.
    const Bytes moved_generation = [&] {
        Bytes c = a.card(2);
        c[24] = 3;
        return c;
    }();
    const Bytes flipped_signature = [&] {
        Bytes c = a.card(1);
        c[1250] ^= 1;
        return c;
    }();
    // The last byte is the top byte of S. Setting its three high bits puts S past the group order,
    // which is a little over 2^252, so the signature counts as malformed and not merely as wrong.
    const Bytes high_s = [&] {
        Bytes c = a.card(1);
        c[1304] |= 0xE0;
        return c;
    }();
    struct Case {
        const char* what;
        Bytes card;
        Id account;
        Bytes identity;
        std::uint32_t lowest;
        std::optional<Error> error;  // none: accepted
    };
    // Format is for malformed input, Verify for a signature that does not match, and Refused for a
    // card of another account or of too low a generation. The lowest generation is itself
    // accepted: with 3, a card of generation 2 is refused and one of 3 passes.
    const Case cases[] = {
        {"own card", a.card(1), a.account, identity_key(a), 0, std::nullopt},
        {"another account's card, validly signed", bob().card(1), a.account, identity_key(bob()), 0,
         Error::Refused},
        {"signed by another identity", a.card(1), a.account, identity_key(bob()), 0, Error::Verify},
        {"generation changed", moved_generation, a.account, identity_key(a), 0, Error::Verify},
        {"signature changed", flipped_signature, a.account, identity_key(a), 0, Error::Verify},
        {"signature with S past 2^253", high_s, a.account, identity_key(a), 0, Error::Format},
        {"identity key of zeros", a.card(1), a.account, Bytes(32, 0), 0, Error::Format},
        {"identity key of small order", a.card(1), a.account, small_order_key, 0, Error::Format},
        {"identity key of 31 bytes", a.card(1), a.account, Bytes(31, 9), 0, Error::Format},
        {"generation 2 under lowest 3", a.card(2), a.account, identity_key(a), 3, Error::Refused},
        {"generation 3 under lowest 3", a.card(3), a.account, identity_key(a), 3, std::nullopt},
        {"generation 4 under lowest 3", a.card(4), a.account, identity_key(a), 3, std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = key::check_card(c.card, c.account, c.identity, c.lowest);
        if (c.error) {
            ASSERT_FALSE(r) << c.what;
            EXPECT_EQ(r.error(), *c.error) << c.what;
        } else {
            ASSERT_TRUE(r) << c.what;
            EXPECT_EQ(*r, *key::read_card(c.card)) << c.what;
        }
    }
}

}  // namespace notify_key_test_unit
