// The long-buffer paths of the primitives (OpenSSL) against libsodium and
// known answers, across the size where the AEAD switches implementation.
#include <gtest/gtest.h>
#include <sodium.h>

#include "prim/aead.hpp"
#include "prim/hash.hpp"

namespace prim_bulk_test_unit {

using namespace kovra_ridez_core;

namespace {

Bytes pattern(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 13 + (i >> 9));
    return b;
}

const std::size_t aead_sizes[] = {0, 1, 16383, 16384, 16385, 100'003, 4'194'304};

}  // namespace

TEST(XChaChaBulk, MatchesLibsodiumInPlaceAndApart) {
    Key key;
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0x80 + i);
    const Bytes nonce = pattern(24, 5);
    for (const Bytes& aad : {Bytes{}, pattern(32, 9)}) {
        for (std::size_t n : aead_sizes) {
            const Bytes plain = pattern(n, 1);
            Bytes want(n + 16);
            unsigned long long len = 0;
            crypto_aead_xchacha20poly1305_ietf_encrypt(want.data(), &len, plain.data(), n,
                                                       aad.data(), aad.size(), nullptr,
                                                       nonce.data(), key.data());
            const ByteView want_tag = ByteView(want).subspan(n);

            Bytes apart(n);
            const auto tag = prim::xchacha_seal_to(key, nonce, aad, plain, apart);
            ASSERT_TRUE(tag) << n;
            EXPECT_TRUE(std::equal(apart.begin(), apart.end(), want.begin())) << n;
            EXPECT_TRUE(std::equal(tag->begin(), tag->end(), want_tag.begin())) << n;

            Bytes in_place = plain;
            const auto tag2 = prim::xchacha_seal_in_place(key, nonce, aad, in_place);
            EXPECT_EQ(in_place, apart) << n;
            EXPECT_EQ(tag2, tag) << n;

            Bytes opened(n);
            EXPECT_TRUE(prim::xchacha_open_to(key, nonce, aad, apart, opened, want_tag)) << n;
            EXPECT_EQ(opened, plain) << n;
            EXPECT_TRUE(prim::xchacha_open_in_place(key, nonce, aad, in_place, want_tag)) << n;
            EXPECT_EQ(in_place, plain) << n;
        }
    }
}

// A forged buffer is refused and nothing of its decryption is left.
TEST(XChaChaBulk, TagMismatchWipesOutput) {
    const Key key;
    const Bytes nonce = pattern(24, 2);
    for (std::size_t n : aead_sizes) {
        if (n == 0) continue;
        Bytes buf = pattern(n, 3);
        auto tag = *prim::xchacha_seal_in_place(key, nonce, {}, buf);
        Bytes forged = buf;
        forged[n / 2] ^= 1;
        Bytes out(n, 0x77);
        EXPECT_FALSE(prim::xchacha_open_to(key, nonce, {}, forged, out, tag)) << n;
        EXPECT_TRUE(is_zero(out)) << n;
        tag[0] ^= 1;
        EXPECT_FALSE(prim::xchacha_open_in_place(key, nonce, {}, buf, tag)) << n;
        EXPECT_TRUE(is_zero(buf)) << n;
    }
}

// Sizes that do not fit are refused on both paths before any byte is read or
// written: a short nonce, and an output shorter or longer than the input.
TEST(XChaChaBulk, RefusesNonceAndOutputOfTheWrongSize) {
    const Key key;
    const Bytes nonce = pattern(24, 4);
    for (std::size_t n : {std::size_t{100}, std::size_t{100'003}}) {
        const Bytes in = pattern(n, 6);
        const prim::Tag tag{};
        const struct {
            const char* what;
            std::size_t nonce_size, out_size;
        } cases[] = {
            {"nonce of 23 bytes", 23, n},
            {"nonce of 12 bytes", 12, n},
            {"output one byte short", 24, n - 1},
            {"output one byte long", 24, n + 1},
        };
        for (const auto& c : cases) {
            const ByteView short_nonce = ByteView(nonce).first(c.nonce_size);
            // Only the bytes named by the span exist, so a check that is missing reads or
            // writes past them (found by the address sanitizer, or by the sentinel here).
            Bytes out(c.out_size + 1, 0x5a);
            const auto to = std::span(out).first(c.out_size);
            EXPECT_FALSE(prim::xchacha_seal_to(key, short_nonce, {}, in, to)) << n << c.what;
            EXPECT_FALSE(prim::xchacha_open_to(key, short_nonce, {}, in, to, tag)) << n << c.what;
            EXPECT_EQ(out.back(), 0x5a) << n << c.what;
        }
    }
}

// Fed in uneven pieces the cipher gives libsodium's bytes and tag, and opening
// checks the tag only at the end, over every piece.
TEST(XChaChaBulk, PiecesMatchOneCall) {
    Key key;
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(3 * i);
    const Bytes nonce = pattern(24, 8), aad = pattern(32, 4);
    const Bytes plain = pattern(200'000, 6);
    Bytes want(plain.size() + 16);
    unsigned long long len = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(want.data(), &len, plain.data(), plain.size(),
                                               aad.data(), aad.size(), nullptr, nonce.data(),
                                               key.data());
    const ByteView want_text = ByteView(want).first(plain.size());
    const ByteView want_tag = ByteView(want).subspan(plain.size());
    const std::size_t cuts[] = {0, 1, 64, 65, 1000, 65'536, 131'073, plain.size()};
    using Mode = prim::XChachaCipher::Mode;
    const auto feed = [&](prim::XChachaCipher& cipher, ByteView in, std::span<std::uint8_t> out) {
        for (std::size_t i = 0; i + 1 < std::size(cuts); ++i) {
            const std::size_t n = cuts[i + 1] - cuts[i];
            if (!cipher.update(in.subspan(cuts[i], n), out.subspan(cuts[i], n))) return false;
        }
        return true;
    };

    prim::XChachaCipher sealer(key, nonce, aad, Mode::seal);
    ASSERT_TRUE(sealer.ready());
    Bytes text(plain.size());
    ASSERT_TRUE(feed(sealer, plain, text));
    prim::Tag tag{};
    ASSERT_TRUE(sealer.finish() && sealer.get_tag(tag));
    EXPECT_TRUE(std::equal(text.begin(), text.end(), want_text.begin()));
    EXPECT_TRUE(std::equal(tag.begin(), tag.end(), want_tag.begin()));

    for (std::size_t forge_at : {std::size_t{0}, plain.size() - 1, plain.size()}) {
        Bytes forged = want;
        forged[forge_at] ^= 1;  // the last one is in the tag
        prim::XChachaCipher opener(key, nonce, aad, Mode::open);
        ASSERT_TRUE(opener.set_tag(ByteView(forged).subspan(plain.size())));
        Bytes opened(plain.size());
        ASSERT_TRUE(feed(opener, ByteView(forged).first(plain.size()), opened));
        EXPECT_FALSE(opener.finish()) << forge_at;
    }
    prim::XChachaCipher opener(key, nonce, aad, Mode::open);
    ASSERT_TRUE(opener.set_tag(want_tag));
    Bytes opened(plain.size());
    ASSERT_TRUE(feed(opener, want_text, opened));
    EXPECT_TRUE(opener.finish());
    EXPECT_EQ(opened, plain);
    // A bad tag or nonce is refused before any work.
    EXPECT_FALSE(prim::XChachaCipher(key, nonce, aad, Mode::open).set_tag(ByteView(tag).first(15)));
    EXPECT_FALSE(prim::XChachaCipher(key, ByteView(nonce).first(12), aad, Mode::open).ready());
}

// FIPS 180-2 examples, and a copy taken mid-way goes on independently.
TEST(Sha256, KnownAnswersAndCopies) {
    EXPECT_EQ(to_hex(prim::sha256(view("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(to_hex(prim::sha256({})),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const Bytes million(1'000'000, 'a');
    prim::Sha256 h;
    h.update(ByteView(million).first(123'457));
    prim::Sha256 copy = h;
    h.update(ByteView(million).subspan(123'457));
    EXPECT_EQ(to_hex(h.finish()),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    copy.update(view("x"));
    prim::Sha256 assigned;
    assigned = copy;
    Bytes want_input(million.begin(), million.begin() + 123'457);
    want_input.push_back('x');
    std::array<std::uint8_t, 32> want{};
    crypto_hash_sha256(want.data(), want_input.data(), want_input.size());
    EXPECT_EQ(assigned.finish(), want);
    EXPECT_EQ(copy.finish(), want);
}

}  // namespace prim_bulk_test_unit
