/*
 * Checks identity cards and the safety numbers computed from them. Two fixed people are built from
 * small seeds; their signed cards are made, read, damaged and checked, and the error code shows
 * which check refused. The safety number tests start from cards already read, turn each into a
 * half, and compare the digits and QR text built from both halves. The people are shared
 * constants, so a test copies a card or key before changing it.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "card.hpp"
#include "prim/base64.hpp"
#include "share.hpp"
#include "test_values.hpp"

namespace card_test_unit {

using namespace kovra_ridez_core;

namespace {

using test_support::id;
constexpr auto& seed = test_support::key;

// Unwraps the parsed result without looking at it, so callers must pass valid hex of even length.
Bytes hex(const std::string& s) {
    return *from_hex(s);
}

// One person: identity, receiving key and the card they publish.
struct Person {
    explicit Person(std::uint8_t n, Id account)
        : account(account),
          identity(manifest::SigningIdentity::from_seed(seed(n))),
          receiving(share::ReceivingKey::from_seed(seed(n + 100)).public_key()),
          card(*card::make_card(account, identity, receiving)) {}
    // Members are initialised in the order declared here, whatever the constructor's list says.
    // The card must stay last, because it is built from identity and receiving.
    Id account;
    manifest::SigningIdentity identity;
    Bytes receiving;
    card::CardBytes card;
    Bytes bytes() const { return Bytes(card.begin(), card.end()); }
    card::IdentityCard read() const { return *card::read_card(card); }
};

// Built on first use and then shared by the tests. Seeds 1 and 101 go in here, 2 and 102 for bob,
// so no two keys share a seed.
const Person& alice() {
    static const Person p(1, id(0x11));
    return p;
}
const Person& bob() {
    static const Person p(2, id(0x22));
    return p;
}

}  // namespace

TEST(IdentityCard, MakesAndReadsTheRecord) {
    const Person& a = alice();
    // The five bytes are the ASCII letters QELK and version 1.
    EXPECT_EQ(to_hex(ByteView(a.card).first(5)), "51454c4b01");
    auto read = card::read_card(a.card);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->account, a.account);
    EXPECT_EQ(read->signing_key, a.identity.public_key());
    // The card carries the signing key whole but the receiving key only as its SHA-256.
    EXPECT_EQ(read->receiving_digest, prim::sha256(a.receiving));
    EXPECT_EQ(read->receiving_digest, card::receiving_key_sha256(a.receiving));
}

TEST(IdentityCard, MakeRefusesBadReceivingKeysAndZeroAccount) {
    const Person& a = alice();
    Bytes longer = a.receiving, shorter = a.receiving;
    longer.push_back(0);
    shorter.pop_back();
    struct Case {
        const char* what;
        Id account;
        Bytes receiving;
    };
    // The third key has the right length, so only its content can be refused: 0xff bytes unpack to
    // 12-bit coefficients of 4095, above the ML-KEM modulus 3329.
    const Case cases[] = {
        {"1217 bytes", a.account, longer},
        {"1215 bytes", a.account, shorter},
        {"ML-KEM part out of range", a.account, Bytes(1216, 0xff)},
        {"zero account", zero_id, a.receiving},
    };
    for (const auto& c : cases)
        EXPECT_EQ(card::make_card(c.account, a.identity, c.receiving).error(), Error::Format)
            << c.what;
}

// Any altered byte also spoils the signature, so a Format result shows that the shape or key check
// ran first; Verify means those checks passed.
TEST(IdentityCard, ReadChecksShapeAndKeyBeforeTheSignature) {
    const Bytes good = alice().bytes();
    const auto other_key = bob().identity.public_key();
    // Overwrites in place, so the length stays right and only the content can be at fault.
    auto changed = [&](std::size_t at, ByteView with) {
        Bytes b = good;
        std::copy(with.begin(), with.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
        return b;
    };
    auto flipped = [&](std::size_t at) {
        Bytes b = good;
        b[at] ^= 1;
        return b;
    };
    struct Case {
        const char* what;
        Bytes card;
        Error error;
    };
    // Offsets follow the 149-byte record: magic 0-3, version 4, account 5-20, signing key 21-52,
    // digest 53-84, signature 85-148. The flips at 20, 53, 84, 85 and 148 therefore hit the edges
    // of their fields.
    const Case cases[] = {
        {"148 bytes", Bytes(good.begin(), good.end() - 1), Error::Format},
        {"150 bytes",
         [&] {
             Bytes b = good;
             b.push_back(0);
             return b;
         }(),
         Error::Format},
        {"magic", changed(0, view("QELM")), Error::Format},
        {"version 2", changed(4, hex("02")), Error::Format},
        {"zero account", changed(5, zero_id), Error::Format},
        {"small-order key", changed(21, hex("01" + std::string(62, '0'))), Error::Format},
        {"key not a point", changed(21, hex("02" + std::string(62, '0'))), Error::Format},
        {"another strong key", changed(21, other_key), Error::Verify},
        {"account byte", flipped(20), Error::Verify},
        {"first digest byte", flipped(53), Error::Verify},
        {"last digest byte", flipped(84), Error::Verify},
        {"signature R", flipped(85), Error::Verify},
        {"signature S", flipped(148), Error::Verify},
    };
    for (const auto& c : cases) EXPECT_EQ(card::read_card(c.card).error(), c.error) << c.what;
}

TEST(IdentityCard, CheckBindsAccountAndBothKeys) {
    const Person& a = alice();
    const auto key = a.identity.public_key();
    EXPECT_EQ(*card::check_card(a.card, a.account, key, a.receiving), a.read());

    Bytes off_by_one = a.receiving;
    off_by_one[600] ^= 0x80;
    struct Case {
        const char* what;
        Id account;
        prim::Ed25519Public key;
        Bytes receiving;
        Error error;
    };
    // A different account gives Refused, while a key that does not match the card gives Verify.
    // That holds for a receiving key of the wrong length too, which make_card answers with Format.
    const Case cases[] = {
        {"another account, same keys", bob().account, key, a.receiving, Error::Refused},
        {"another signing key", a.account, bob().identity.public_key(), a.receiving, Error::Verify},
        {"receiving key one byte off", a.account, key, off_by_one, Error::Verify},
        {"another receiving key", a.account, key, bob().receiving, Error::Verify},
        {"short receiving key", a.account, key, Bytes(32, 1), Error::Verify},
    };
    for (const auto& c : cases)
        EXPECT_EQ(card::check_card(a.card, c.account, c.key, c.receiving).error(), c.error)
            << c.what;

    // Both the version and the account are wrong here; Format shows that the card is read before
    // its account is compared.
    Bytes broken = a.bytes();
    broken[4] = 2;
    EXPECT_EQ(card::check_card(broken, bob().account, key, a.receiving).error(), Error::Format);
}

TEST(IdentityCard, StrongKeyIsThePrimitiveTest) {
    EXPECT_TRUE(card::strong_key(alice().identity.public_key()));
    // A y coordinate of 1 is the neutral point, which has small order; y = 2 in the next line is
    // on no curve point.
    EXPECT_FALSE(card::strong_key(hex("01" + std::string(62, '0'))));
    EXPECT_FALSE(card::strong_key(hex("02" + std::string(62, '0'))));
    EXPECT_FALSE(card::strong_key(Bytes(31, 9)));
}

TEST(SafetyNumber, DigitGroupsOfFiveByteWindows) {
    struct Case {
        const char* window;
        const char* group;
    };
    // A window is read as a big-endian number, and its last five decimal digits are kept with
    // leading zeros: 0x00000186a0 is 100,000, which leaves 00000.
    const Case cases[] = {
        {"00000186a0", "00000"},  // 100,000
        {"ffffffffff", "27775"},  // 1,099,511,627,775
        {"0000003039", "12345"}, {"0000000007", "00007"}, {"000001869f", "99999"},
    };
    for (const auto& c : cases) {
        prim::Digest half{};
        auto w = hex(c.window);
        std::copy(w.begin(), w.end(), half.begin() + 25);  // the sixth window
        half[30] = half[31] = 0xff;                        // never used
        // The entry already present shows that half_digits appends: one old string plus six groups
        // makes seven.
        std::vector<std::string> out{"kept"};
        card::half_digits(half, out);
        ASSERT_EQ(out.size(), 7u);
        EXPECT_EQ(out[0], "kept");
        for (std::size_t i = 1; i < 6; ++i) EXPECT_EQ(out[i], "00000");
        EXPECT_EQ(out[6], c.group) << c.window;
    }
}

TEST(SafetyNumber, SameForBothSidesWithTheLowerAccountFirst) {
    const auto a = alice().read(), b = bob().read();  // a has the lower account
    auto ab = card::safety_number(a, b), ba = card::safety_number(b, a);
    ASSERT_TRUE(ab && ba);
    EXPECT_EQ(*ab, *ba);
    ASSERT_EQ(ab->size(), card::safety_number_size);
    for (std::size_t i = 0; i < ab->size(); ++i) {
        // Each group is five digits followed by a space, so spaces fall at indexes 5, 11, 17 and
        // so on.
        if (i % 6 == 5)
            EXPECT_EQ((*ab)[i], ' ');
        else
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>((*ab)[i])));
    }
    std::vector<std::string> first;
    card::half_digits(card::safety_half(a), first);
    EXPECT_EQ(ab->substr(0, 5), first[0]);

    auto qr = card::safety_qr(a, b), rq = card::safety_qr(b, a);
    ASSERT_TRUE(qr && rq);
    EXPECT_EQ(*qr, *rq);
    ASSERT_EQ(qr->size(), card::safety_qr_size);
    ASSERT_EQ(qr->substr(0, 6), "QELV1:");
    auto payload = prim::from_base64url(qr->substr(6));
    ASSERT_TRUE(payload);
    // The payload is account and half for the lower account, then for the higher: 2 * (16 + 32) =
    // 96 bytes, or 128 base64url characters after the prefix.
    Bytes expected;
    append(expected, a.account);
    append(expected, card::safety_half(a));
    append(expected, b.account);
    append(expected, card::safety_half(b));
    EXPECT_EQ(*payload, expected);
}

TEST(SafetyNumber, AccountsCompareAsUnsignedBigEndian) {
    // 0x80.. is above 0x7f.. as an unsigned number, so it comes second.
    Id low{}, high{};
    low[0] = 0x7f;
    high[0] = 0x80;
    auto a = alice().read(), b = bob().read();
    // The accounts are replaced after reading, so no signature covers them. The higher one is
    // passed first, yet the number must open with b's half; a signed byte comparison would take
    // 0x80 as -128 and put it first.
    a.account = high;
    b.account = low;
    std::vector<std::string> groups;
    card::half_digits(card::safety_half(b), groups);
    EXPECT_EQ(card::safety_number(a, b)->substr(0, 5), groups[0]);
}

// Equal accounts leave no order for the halves, so they are refused whether the keys differ or the
// same card is given twice.
TEST(SafetyNumber, RefusesTwoCardsOfOneAccount) {
    auto a = alice().read(), b = bob().read();
    b.account = a.account;
    EXPECT_EQ(card::safety_number(a, b).error(), Error::Format);
    EXPECT_EQ(card::safety_qr(a, b).error(), Error::Format);
    EXPECT_EQ(card::safety_number(a, a).error(), Error::Format);
}

}  // namespace card_test_unit
