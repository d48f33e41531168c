/*
 * Checks the conversion between 32-byte secrets and 24-word phrases, and the wrapping of an
 * account key under such a secret. The first tests drive the general BIP-39 functions with
 * reference vectors and bad sizes; the later ones use to_words and from_words, which accept the
 * 24-word form alone. Most phrases come from repeat, so a case can be checked by counting words.
 * The wrap test swaps in a failing random source as its last step, because wrapping itself draws
 * randomness.
 */
#include "recovery.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "core/random_sources.hpp"
#include "core/test_values.hpp"
#include "keys.hpp"
#include "manifest.hpp"

namespace recovery_test_unit {

using namespace kovra_ridez_core;
using test_support::filled_key;

namespace {

// Copies the bytes into an ordinary string that gtest can compare and print. The length comes from
// the buffer, so no terminator is needed.
std::string text(const SecretBytes& b) {
    return std::string(b.begin(), b.end());
}

// Puts a space after each copy of word and then appends last: repeat("abandon", 2, "art") gives
// "abandon abandon art". With a one-word last the phrase has n + 1 words.
std::string repeat(const std::string& word, int n, const std::string& last) {
    std::string out;
    for (int i = 0; i < n; ++i) out += word + " ";
    return out + last;
}

// Entropy of 32 zero bytes.
const std::string zero_words = repeat("abandon", 23, "art");

}  // namespace

// Reference vectors of the BIP-39 English list, 12 to 24 words.
TEST(Recovery, Bip39Vectors) {
    std::ifstream in(KOVRA_VECTORS_DIR "/bip39-english.json");
    auto doc = nlohmann::json::parse(in);
    // A truncated vector file would let the loop below pass while checking next to nothing.
    ASSERT_GE(doc.size(), 20u);
    for (const auto& v : doc) {
        const std::string entropy_hex = v[0], words = v[1];
        Bytes entropy = *from_hex(entropy_hex);
        auto w = recovery::bip39_words(entropy);
        ASSERT_TRUE(w) << entropy_hex;
        EXPECT_EQ(text(*w), words);
        auto e = recovery::bip39_entropy(words);
        ASSERT_TRUE(e) << words;
        EXPECT_EQ(to_hex(*e), entropy_hex);
        // to_words takes a Key, which holds 32 bytes, so shorter vectors are tested through the
        // bip39 functions alone.
        if (entropy.size() == 32) {
            Key secret(entropy);
            EXPECT_EQ(text(recovery::to_words(secret)), words);
            auto back = recovery::from_words(words);
            ASSERT_TRUE(back);
            EXPECT_TRUE(*back == secret);
        }
    }
}

TEST(Recovery, Bip39EntropySizes) {
    // BIP-39 allows 16, 20, 24, 28 or 32 bytes. 0, 12 and 36 are multiples of four outside that
    // range; 15, 17 and 33 lie right beside its ends.
    for (std::size_t n : {0, 12, 15, 17, 33, 36}) {
        auto w = recovery::bip39_words(Bytes(n, 1));
        ASSERT_FALSE(w) << n;
        EXPECT_EQ(w.error(), Error::Format);
    }
}

// Enough random secrets that nearly every word of the list shows up.
TEST(Recovery, RoundTripsRandomSecrets) {
    // 1000 phrases of 24 words make 24,000 draws from a list of 2048, close to 12 for each word on
    // average.
    for (int i = 0; i < 1000; ++i) {
        auto secret = keys::random_key();
        ASSERT_TRUE(secret);
        SecretBytes words = recovery::to_words(*secret);
        // 23 spaces for 24 words: single separators, and none left over at either end.
        EXPECT_EQ(std::count(words.begin(), words.end(), ' '), 23);
        auto back = recovery::from_words(text(words));
        ASSERT_TRUE(back) << text(words);
        ASSERT_TRUE(*back == *secret);
    }
}

TEST(Recovery, FromWordsNormalises) {
    // 256 zero bits and an 8-bit checksum split into 24 groups of 11 bits. 23 groups are zero,
    // "abandon"; the last is the checksum 0x66, index 102, "art".
    const Key zero = filled_key(0);
    std::string spaced = "\n\t  " + repeat("abandon", 23, "art") + " \r\n";
    std::string upper = repeat("ABANDON", 23, "ArT");
    std::string mixed_ws;
    const char* separators[] = {
        " ",        "\t",       "\n",           "\r\n",         "\v",           "\f",
        "\xc2\x85", "\xc2\xa0", "\xe1\x9a\x80", "\xe2\x80\x8a", "\xe2\x80\xa8", "\xe3\x80\x80"};
    // 23 gaps share 12 separators: i % 12 uses the first eleven twice and the last one once, at i
    // = 11.
    for (int i = 0; i < 23; ++i) mixed_ws += std::string("abandon") + separators[i % 12];
    mixed_ws += "art";
    // U+212A KELVIN SIGN lower-cases to "k" under the full mapping.
    const Key kelvin_secret(
        *from_hex("7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f"));
    std::string kelvin = text(recovery::to_words(kelvin_secret));
    // The zero phrase contains no "k", hence the second secret. Without a match the replace below
    // would throw, as npos is not a valid position.
    std::size_t at = kelvin.find('k');
    ASSERT_NE(at, std::string::npos);
    kelvin.replace(at, 1, "\xe2\x84\xaa");

    struct Case {
        const char* what;
        std::string typed;
        // Held by reference, so the keys named in the table must outlive it; both are locals
        // declared above.
        const Key& want;
    };
    const Case cases[] = {
        {"plain", zero_words, zero},
        {"surrounding and repeated white space", spaced, zero},
        {"upper and mixed case", upper, zero},
        {"every kind of white space", mixed_ws, zero},
        {"kelvin sign", kelvin, kelvin_secret},
    };
    for (const auto& c : cases) {
        auto r = recovery::from_words(c.typed);
        ASSERT_TRUE(r) << c.what;
        EXPECT_TRUE(*r == c.want) << c.what;
    }
}

TEST(Recovery, FromWordsRefuses) {
    const std::string twelve = repeat("abandon", 11, "about");
    struct Case {
        const char* what;
        std::string typed;
    };
    // Each count follows from repeat: "23 words" is 22 + 1. In the zero-width case, treating
    // U+200B as white space would split the tail into "abandon art" and yield the valid 24-word
    // phrase. Its literal is cut after \x8b because the "a" of "art" would otherwise be read as
    // another hex digit.
    const Case cases[] = {
        {"valid 12-word mnemonic", twelve},
        {"valid 18-word mnemonic", repeat("abandon", 17, "agent")},
        {"checksum", repeat("abandon", 23, "abandon")},
        {"one word changed", "zoo " + repeat("abandon", 22, "art")},
        {"word not in the list", repeat("abandon", 23, "arts")},
        {"23 words", repeat("abandon", 22, "art")},
        {"25 words", zero_words + " abandon"},
        {"empty", ""},
        {"only white space", " \t\n\xe3\x80\x80 "},
        {"zero-width space is not white space", repeat("abandon", 22,
                                                       "abandon\xe2\x80\x8b"
                                                       "art")},
        {"invalid UTF-8", repeat("abandon", 23, "art\xff")},
        {"glued words", repeat("abandon", 22, "abandonart")},
    };
    for (const auto& c : cases) {
        auto r = recovery::from_words(c.typed);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), Error::Format) << c.what;
    }
}

TEST(Recovery, AccountKeyWrap) {
    const Key secret = filled_key(1), account_key = filled_key(2);
    Id account;
    account.fill(3);
    Id other = account;
    // Differs from account in its last byte alone, so a wrap bound to just a prefix of the id
    // would be caught.
    other[15] = 4;
    auto w = recovery::wrap_account_key(secret, account_key, account);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->size(), 72u);
    // Unwrapping leaves the wrapped bytes usable, so a second pass gives the same key.
    for (int i = 0; i < 2; ++i) {
        auto back = recovery::unwrap_account_key(secret, *w, account);
        ASSERT_TRUE(back);
        EXPECT_TRUE(*back == account_key);
    }
    // Neither the plain recovery secret nor a salt-less derivation opens it.
    const Bytes aad = to_bytes(std::string(account.begin(), account.end()) + "recovery");
    EXPECT_FALSE(wrap::unwrap(secret, *w, aad));

    struct Case {
        const char* what;
        Key secret;
        Bytes wrapped;
        Id account;
        Error want;
    };
    Bytes changed(w->begin(), w->end());
    changed[40] ^= 1;
    // A wrong length is reported as Format, while 72 bytes that fail authentication give Verify,
    // whether the id, the secret or the data is wrong.
    const Case cases[] = {
        {"other account", secret, Bytes(w->begin(), w->end()), other, Error::Verify},
        {"other words", filled_key(9), Bytes(w->begin(), w->end()), account, Error::Verify},
        {"changed bytes", secret, changed, account, Error::Verify},
        {"71 bytes", secret, Bytes(w->begin(), w->end() - 1), account, Error::Format},
    };
    for (const auto& c : cases) {
        auto r = recovery::unwrap_account_key(c.secret, c.wrapped, c.account);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.want) << c.what;
    }

    // Comes last because the guard stays in force to the end of the test, and the wrap at the top
    // needs working randomness.
    test_support::FailingSource failing;
    random::ScopedSource guard(failing);
    auto r = recovery::wrap_account_key(secret, account_key, account);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::Random);
}

TEST(Recovery, AuthorityIsDerived) {
    auto a = manifest::SigningIdentity::recovery_authority(filled_key(1));
    auto b = manifest::SigningIdentity::recovery_authority(filled_key(1));
    EXPECT_EQ(a.public_key(), b.public_key());
    EXPECT_NE(a.public_key(),
              manifest::SigningIdentity::recovery_authority(filled_key(2)).public_key());
    // Not the secret used as a seed directly.
    EXPECT_NE(a.public_key(), manifest::SigningIdentity::from_seed(filled_key(1)).public_key());
    Bytes msg = to_bytes("device chain");
    // Signing with b and verifying with a shows that the private halves agree as well as the
    // public ones.
    EXPECT_TRUE(prim::ed25519_verify(a.public_key(), msg, b.sign(msg)));
}

}  // namespace recovery_test_unit
