/*
 * Checks that each wrapped key opens only with the key and context it was sealed for, and that a
 * wrong length gives Format while a failed authentication gives Verify. The tests build up from
 * random keys, derivation and the plain wrap to node, version and seed wraps, which bind ids and
 * kinds as associated data. Fingerprints and signing identities are compared with the underlying
 * HMAC and Ed25519 primitives. Scripted and failing random sources replace the system one where a
 * test must control what is drawn.
 */
#include <gtest/gtest.h>

#include "core/random_sources.hpp"
#include "core/test_values.hpp"
#include "fingerprint.hpp"
#include "identity.hpp"
#include "keys.hpp"
#include "manifest.hpp"
#include "prim/ed25519.hpp"
#include "tree.hpp"
#include "wrap.hpp"

namespace keys_test_unit {

using namespace kovra_ridez_core;
using test_support::FailingSource;
using test_support::id;
using test_support::key;
using test_support::ScriptedSource;

namespace {}  // namespace

TEST(Keys, RandomKeyAndIdFailWithRandom) {
    FailingSource failing;
    // The failing source stays in place for the scope of the guard, so every draw in this test
    // fails.
    random::ScopedSource guard(failing);
    ASSERT_FALSE(keys::random_key());
    EXPECT_EQ(keys::random_key().error(), Error::Random);
    ASSERT_FALSE(tree::new_id());
    EXPECT_EQ(tree::new_id().error(), Error::Random);
    // Wrapping draws a fresh nonce, so it too must report the failure rather than seal with a
    // predictable one.
    auto w = wrap::wrap(key(1), key(2), {});
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(), Error::Random);
}

// The all-zero id stands for "no parent" in node wraps, so a new node must never receive it.
TEST(Keys, NewIdDrawsAgainOnAllZero) {
    ScriptedSource source;
    source.push(Bytes(16, 0));
    source.push(Bytes(16, 0));
    Bytes good(16, 0);
    // Only the last byte is set, so a check that looked at fewer than all 16 bytes would reject
    // this id as well.
    good[15] = 1;
    source.push(good);
    random::ScopedSource guard(source);
    auto id = tree::new_id();
    ASSERT_TRUE(id);
    EXPECT_EQ(to_hex(*id), to_hex(good));
    // Two rejected draws and the accepted one. A higher count would mean that a valid id was
    // thrown away.
    EXPECT_EQ(source.calls(), 3u);
}

// Derivation is deterministic, and changing any one of input key, salt or label must give another
// key.
TEST(Keys, Derive) {
    Key input = key(3);
    Bytes salt = to_bytes("salt");
    Key a = keys::derive(input, std::nullopt, view("label one"));
    EXPECT_TRUE(a == keys::derive(input, std::nullopt, view("label one")));
    EXPECT_FALSE(a == keys::derive(input, std::nullopt, view("label two")));
    EXPECT_FALSE(a == keys::derive(input, ByteView(salt), view("label one")));
    EXPECT_FALSE(a == keys::derive(key(4), std::nullopt, view("label one")));
    // No salt is HKDF's default: 32 zero bytes.
    Bytes zeros(32, 0);
    EXPECT_TRUE(a == keys::derive(input, ByteView(zeros), view("label one")));
}

TEST(Wrap, RoundTripAndLayout) {
    Key kek = key(1), plain = key(100);
    Bytes aad = to_bytes("context");
    auto w = wrap::wrap(kek, plain, aad);
    ASSERT_TRUE(w);
    // 72 bytes are the 32 of the key plus 40 for nonce and tag, so the size reveals nothing about
    // the key inside.
    static_assert(sizeof(*w) == 72);
    auto back = wrap::unwrap(kek, *w, aad);
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == plain);
    // Fresh nonce every time.
    auto w2 = wrap::wrap(kek, plain, aad);
    EXPECT_NE(to_hex(*w), to_hex(*w2));
}

TEST(Wrap, UnwrapFailures) {
    Key kek = key(1), plain = key(100);
    Bytes aad = to_bytes("context");
    Bytes w;
    {
        auto r = wrap::wrap(kek, plain, aad);
        ASSERT_TRUE(r);
        w.assign(r->begin(), r->end());
    }
    // Changes one bit in a copy, so each case starts from the same intact wrap.
    auto flipped = [&](std::size_t at) {
        Bytes b = w;
        b[at] ^= 1;
        return b;
    };
    Bytes short_w(w.begin(), w.end() - 1), long_w = w;
    long_w.push_back(0);
    struct Case {
        const char* what;
        Key key;
        Bytes wrapped, aad;
        Error want;
    };
    // Lengths other than 72 are rejected as Format. With the right length, a wrong key, other
    // associated data and a change to nonce, ciphertext or tag all end in the same Verify error.
    const Case cases[] = {
        {"71 bytes", kek, short_w, aad, Error::Format},
        {"73 bytes", kek, long_w, aad, Error::Format},
        {"empty", kek, {}, aad, Error::Format},
        {"wrong key", key(2), w, aad, Error::Verify},
        {"other aad", kek, w, to_bytes("contexT"), Error::Verify},
        {"nonce changed", kek, flipped(0), aad, Error::Verify},
        {"ciphertext changed", kek, flipped(30), aad, Error::Verify},
        {"tag changed", kek, flipped(71), aad, Error::Verify},
    };
    // Each case opens with its own key and data, and the name in the message tells which row
    // failed.
    for (const auto& c : cases) {
        auto r = wrap::unwrap(c.key, c.wrapped, c.aad);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.want) << c.what;
    }
}

TEST(Tree, NodeKeyBinding) {
    Key parent_key = key(1), node_key = key(50);
    Id owner = id(1), node = id(2), parent = id(3);
    Bytes aad = wrap::node_aad(owner, node, parent);
    // 59 bytes are an 11-byte start and three ids of 16, at offsets 11, 27 and 43. The fixed
    // positions keep owner, node and parent from being mistaken for one another.
    ASSERT_EQ(aad.size(), 59u);
    EXPECT_EQ(to_hex(ByteView(aad).subspan(11, 16)), to_hex(owner));
    EXPECT_EQ(to_hex(ByteView(aad).subspan(27, 16)), to_hex(node));
    EXPECT_EQ(to_hex(ByteView(aad).subspan(43, 16)), to_hex(parent));

    auto w = tree::wrap_node_key(parent_key, node_key, owner, node, parent);
    ASSERT_TRUE(w);
    // Interchangeable with the plain wrap over node_aad.
    auto plain = wrap::unwrap(parent_key, *w, aad);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(*plain == node_key);
    EXPECT_TRUE(tree::unwrap_node_key(parent_key, *w, owner, node, parent));

    struct Case {
        const char* what;
        Id owner, node, parent;
    };
    // Each row changes the context alone and keeps the right key, so a Verify error here comes
    // from the binding. This is what stops a wrapped key from being moved to another owner, node
    // or parent.
    const Case wrong[] = {
        {"node and parent swapped", owner, parent, node},
        {"other owner", id(9), node, parent},
        {"other node", owner, id(9), parent},
        {"no parent", owner, node, zero_id},
    };
    for (const auto& c : wrong) {
        auto r = tree::unwrap_node_key(parent_key, *w, c.owner, c.node, c.parent);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), Error::Verify) << c.what;
    }

    // A top-level node carries the zero parent and opens with nothing else.
    auto top = tree::wrap_node_key(parent_key, node_key, owner, node, zero_id);
    ASSERT_TRUE(top);
    EXPECT_TRUE(tree::unwrap_node_key(parent_key, *top, owner, node, zero_id));
    auto r = tree::unwrap_node_key(parent_key, *top, owner, node, parent);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::Verify);
}

TEST(Tree, VersionKeyBinding) {
    Id node = id(2), version = id(4);
    // The sizes differ by the length of the representation's name at the end: 42 + 8 for the
    // original, 42 + 7 for the preview and 42 + 5 for "thumb".
    EXPECT_EQ(tree::version_aad(node, version, tree::Rep::Original).size(), 50u);
    EXPECT_EQ(tree::version_aad(node, version, tree::Rep::Preview).size(), 49u);
    EXPECT_EQ(tree::version_aad(node, version, tree::Rep::Thumb).size(), 47u);
    Bytes aad = tree::version_aad(node, version, tree::Rep::Thumb);
    EXPECT_EQ(std::string(aad.end() - 5, aad.end()), "thumb");

    Key node_key = key(1), rep_key = key(70);
    auto w = tree::wrap_version_key(node_key, rep_key, node, version, tree::Rep::Preview);
    ASSERT_TRUE(w);
    auto back = tree::unwrap_version_key(node_key, *w, node, version, tree::Rep::Preview);
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == rep_key);
    // A key wrapped for the preview must not open as another representation of the same version.
    for (auto rep : {tree::Rep::Original, tree::Rep::Thumb}) {
        auto r = tree::unwrap_version_key(node_key, *w, node, version, rep);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), Error::Verify);
    }
    // Node and version are both plain ids, so swapping them passes the compiler and has to be
    // caught by the associated data.
    auto r = tree::unwrap_version_key(node_key, *w, version, node, tree::Rep::Preview);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::Verify);
}

TEST(Identity, SeedWraps) {
    Key account_key = key(1), seed = key(77);
    Id account = id(5);
    // The kind is part of the associated data, so the two sizes differ, and a signing seed cannot
    // be opened as a receiving one.
    EXPECT_EQ(identity::seed_aad(account, identity::SeedKind::Signing).size(), 38u);
    EXPECT_EQ(identity::seed_aad(account, identity::SeedKind::Receiving).size(), 40u);

    auto w = identity::wrap_seed(account_key, seed, account, identity::SeedKind::Signing);
    ASSERT_TRUE(w);
    auto back = identity::unwrap_seed(account_key, *w, account, identity::SeedKind::Signing);
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == seed);

    // The wrapping key is derived, not the account key itself.
    EXPECT_FALSE(
        wrap::unwrap(account_key, *w, identity::seed_aad(account, identity::SeedKind::Signing)));

    struct Case {
        const char* what;
        Key key;
        Id account;
        identity::SeedKind kind;
    };
    // Each row changes one of kind, account and account key and leaves the other two right.
    const Case wrong[] = {
        {"as receiving", account_key, account, identity::SeedKind::Receiving},
        {"other account", account_key, id(6), identity::SeedKind::Signing},
        {"other account key", key(2), account, identity::SeedKind::Signing},
    };
    for (const auto& c : wrong) {
        auto r = identity::unwrap_seed(c.key, *w, c.account, c.kind);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), Error::Verify) << c.what;
    }
    // One byte short of the 72 a wrap needs, so the length is refused as Format, as in the plain
    // unwrap.
    auto r = identity::unwrap_seed(account_key, ByteView(*w).first(71), account,
                                   identity::SeedKind::Signing);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::Format);
}

TEST(Fingerprint, KeyedByAccount) {
    prim::Digest digest = prim::sha256(view("content"));
    Key fk = fingerprint::fingerprint_key(key(1));
    auto f = fingerprint::fingerprint(fk, digest);
    // The fingerprint is HMAC-SHA256 of the content digest under a key derived from the account
    // key. The same content therefore matches within one account and differs between accounts.
    EXPECT_EQ(f, prim::hmac_sha256(fk.view(), digest));
    EXPECT_EQ(f, fingerprint::fingerprint(fingerprint::fingerprint_key(key(1)), digest));
    EXPECT_NE(f, fingerprint::fingerprint(fingerprint::fingerprint_key(key(2)), digest));
    // Neither the account key nor the plain digest.
    EXPECT_NE(f, prim::hmac_sha256(key(1).view(), digest));
    // The plain digest would let anyone who has the content recognise it without a key.
    EXPECT_NE(to_hex(f), to_hex(digest));
}

TEST(SigningIdentity, FromSeedMatchesEd25519) {
    // RFC 8032 test 2.
    Key seed(*from_hex("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb"));
    // The seed alone determines the key pair, so the public key can be compared with the published
    // one.
    auto id = manifest::SigningIdentity::from_seed(seed);
    EXPECT_EQ(to_hex(id.public_key()),
              "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
    Bytes msg{0x72};
    // Ed25519 signatures use no randomness, so the exact bytes can be compared and not just
    // verified.
    auto sig = id.sign(msg);
    EXPECT_EQ(to_hex(sig),
              "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
              "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
    EXPECT_TRUE(prim::ed25519_verify(id.public_key(), msg, sig));
}

}  // namespace keys_test_unit
