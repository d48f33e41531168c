/*
 * Pins down the exact text that gets signed for a request, the limits on its fields, and the
 * signing built on top of it. request::message is a plain function of its arguments, so its output
 * is compared literally. request::sign adds a random nonce and a signature, which the tests check
 * by rebuilding the message with the returned nonce. Scripted and failing random sources make the
 * nonce predictable or unavailable.
 */
#include "request.hpp"

#include <gtest/gtest.h>

#include "core/random_sources.hpp"
#include "prim/base64.hpp"
#include "prim/ed25519.hpp"

namespace request_test_unit {

using namespace kovra_ridez_core;

namespace {

// Also the unpadded base64url form of 16 zero bytes: 128 bits at 6 bits a character need 22
// characters, and zero bits encode as "A".
const std::string nonce(22, 'A');
// SHA-256 of "" and of "abc" (FIPS 180-2).
constexpr std::string_view empty_sha =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr std::string_view abc_sha =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

manifest::SigningIdentity device() {
    Key seed;
    seed[0] = 5;
    return manifest::SigningIdentity::from_seed(seed);
}

}  // namespace

TEST(Request, CanonicalMessage) {
    auto m =
        request::message("POST", "/v1/nodes?after=7&limit=100", 1700000000123, nonce, {}, "abc");
    ASSERT_TRUE(m);
    // Seven lines joined by line feeds: label, method, path with its query untouched, time, nonce,
    // hash of the body, hash of the assertion. The body is empty here, hence the hash of "".
    EXPECT_EQ(*m, "QEL request v1\nPOST\n/v1/nodes?after=7&limit=100\n1700000000123\n" + nonce +
                      "\n" + std::string(empty_sha) + "\n" + std::string(abc_sha));
    auto zero = request::message("GET", "/", 0, nonce, to_bytes("abc"), "abc");
    ASSERT_TRUE(zero);
    EXPECT_EQ(*zero, "QEL request v1\nGET\n/\n0\n" + nonce + "\n" + std::string(abc_sha) + "\n" +
                         std::string(abc_sha));
    // A line feed after the last hash would change the signed bytes, so its absence is part of the
    // format.
    EXPECT_NE(zero->back(), '\n');
}

TEST(Request, AcceptedValues) {
    // 1 + 2047 = 2048 characters, the longest path accepted; one more "p" makes the refused 2049.
    const std::string long_path = "/" + std::string(2047, 'p');
    const std::string long_assertion(4096, 'a');
    struct Case {
        const char* what;
        std::string method, path, nonce, assertion;
        bool ok;
    };
    // Each refused row breaks a single field, so the failure can be put down to that field. The
    // limits are tested on both sides: method 16 and 17, path 2048 and 2049, assertion 4096 and
    // 4097. "nonce with space" keeps the length of 22, leaving the character as the sole reason.
    const Case cases[] = {
        {"plain", "PATCH", "/a", nonce, "x", true},
        {"longest path and assertion", "ABCDEFGHIJKLMNOP", long_path, nonce, long_assertion, true},
        {"lower-case method", "get", "/a", nonce, "x", false},
        {"empty method", "", "/a", nonce, "x", false},
        {"method of 17", "ABCDEFGHIJKLMNOPQ", "/a", nonce, "x", false},
        {"empty path", "GET", "", nonce, "x", false},
        {"relative path", "GET", "a/b", nonce, "x", false},
        {"path with space", "GET", "/a b", nonce, "x", false},
        {"path with non-ASCII", "GET", "/caf\xc3\xa9", nonce, "x", false},
        {"path with control byte", "GET", "/a\x7f", nonce, "x", false},
        {"path of 2049", "GET", long_path + "p", nonce, "x", false},
        {"nonce of 21", "GET", "/a", std::string(21, 'A'), "x", false},
        {"nonce with space", "GET", "/a", std::string(21, 'A') + " ", "x", false},
        {"empty assertion", "GET", "/a", nonce, "", false},
        {"assertion of 4097", "GET", "/a", nonce, long_assertion + "a", false},
        {"assertion with line feed", "GET", "/a", nonce, "x\ny", false},
    };
    for (const auto& c : cases) {
        auto m = request::message(c.method, c.path, 1, c.nonce, {}, c.assertion);
        EXPECT_EQ(m.has_value(), c.ok) << c.what;
        // error() may be read only when there is no value; a row accepted by mistake has already
        // been reported above.
        if (!c.ok && !m) {
            EXPECT_EQ(m.error(), Error::Format) << c.what;
        }
    }
}

TEST(Request, SignVerifiesOverTheMessage) {
    test_support::ScriptedSource source;
    // These 16 bytes become the nonce, which therefore equals the constant of 22 "A"s.
    source.push(Bytes(16, 0));
    random::ScopedSource guard(source);
    auto id = device();
    Bytes body = to_bytes("{\"a\":1}");
    auto s = request::sign(id, "PUT", "/v1/x", 42, body, "assertion.text");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->nonce, nonce);
    // 64 signature bytes are 512 bits, which take 86 base64url characters without padding.
    EXPECT_EQ(s->signature.size(), 86u);
    auto sig = prim::from_base64url(s->signature);
    ASSERT_TRUE(sig);
    auto msg = request::message("PUT", "/v1/x", 42, nonce, body, "assertion.text");
    ASSERT_TRUE(msg);
    EXPECT_TRUE(prim::ed25519_verify(id.public_key(), view(*msg), *sig));
    // One millisecond later and otherwise identical, so the time is shown to be covered by the
    // signature.
    auto other = request::message("PUT", "/v1/x", 43, nonce, body, "assertion.text");
    EXPECT_FALSE(prim::ed25519_verify(id.public_key(), view(*other), *sig));
}

TEST(Request, FreshNonceEachTime) {
    auto id = device();
    // Ed25519 is deterministic, so with equal arguments the signatures can differ only through the
    // nonce.
    auto a = request::sign(id, "GET", "/v1/x", 1, {}, "t"),
         b = request::sign(id, "GET", "/v1/x", 1, {}, "t");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->nonce.size(), 22u);
    EXPECT_NE(a->nonce, b->nonce);
    EXPECT_NE(a->signature, b->signature);
}

TEST(Request, SignErrors) {
    auto id = device();
    auto bad = request::sign(id, "get", "/v1/x", 1, {}, "t");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), Error::Format);
    // Installed after the Format check; the call below has valid fields, so the failed draw is
    // what it reports.
    test_support::FailingSource failing;
    random::ScopedSource guard(failing);
    auto r = request::sign(id, "GET", "/v1/x", 1, {}, "t");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::Random);
}

}  // namespace request_test_unit
