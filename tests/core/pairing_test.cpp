/*
 * Plays both sides of pairing a new device with an account, then changes the messages one at a
 * time. The new device makes a request, which yields a record and a short text; the other side
 * scans the text, checks the record against it and approves, and the new device accepts the
 * approval and returns a proof for check_proof. Each step needs what an earlier one returned, so a
 * test that targets a late step first runs the ones before it. The device's keys are fixed, and
 * two requests differ through fresh randomness.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "pairing.hpp"
#include "prim/base64.hpp"
#include "prim/hpke.hpp"
#include "random_sources.hpp"
#include "test_values.hpp"

namespace pairing_test_unit {

using namespace kovra_ridez_core;
using test_support::id;
using test_support::key;

namespace {

constexpr std::uint64_t now = 1'800'000'000'000;

// The new device's keys and one request it made.
struct NewDevice {
    // Has to equal the default account of check_altered, or the altered records would be Refused
    // for their account.
    Id account = id(1);
    Id device = id(2);
    manifest::SigningIdentity signing = manifest::SigningIdentity::from_seed(key(3));
    share::ReceivingKey receiving = share::ReceivingKey::from_seed(key(4));

    // Each call draws a new request id, so two calls give two separate requests of the same
    // device.
    Result<pairing::Pending> ask(ByteView name, std::uint64_t at = now) const {
        return pairing::request(account, device, signing.public_key(), receiving, name, at);
    }
};

const Bytes laptop = to_bytes("Laptop in the hall");

std::string_view text_of(const pairing::Pending& p) {
    return {p.text.data(), p.text.size()};
}

// A record changed after the fact, with a scanned text that names the change,
// so that the checks behind the digest are reached.
Result<pairing::Request> check_altered(const pairing::Pending& p, Bytes record,
                                       const Id& account = id(1)) {
    // EXPECT is used because ASSERT needs a function that returns void.
    auto scanned = pairing::scan(text_of(p));
    EXPECT_TRUE(scanned);
    scanned->digest = prim::sha256(record);
    return pairing::check(*scanned, record, account, now);
}

}  // namespace

TEST(Pairing, BothSidesAgreeAndTheNewDeviceGetsTheAccountKey) {
    NewDevice nd;
    auto pending = nd.ask(laptop);
    ASSERT_TRUE(pending);
    // The part before the name takes 1311 bytes. The 18-byte name seals to 72: 2 + 18 rounded up
    // to 32, plus 40 for nonce and tag.
    EXPECT_EQ(pending->record.size(), 1311u + 72u);
    // Six characters of prefix and 107 of base64url, which carry 80 bytes: 640 bits at 6 bits a
    // character, rounded up.
    EXPECT_EQ(pending->text.size(), 113u);
    EXPECT_TRUE(text_of(*pending).starts_with("QELP1:"));
    EXPECT_TRUE(std::regex_match(pending->code, std::regex("[0-9]{3} [0-9]{3}")));
    EXPECT_EQ(pending->digest, prim::sha256(pending->record));

    auto scanned = pairing::scan(text_of(*pending));
    ASSERT_TRUE(scanned);
    EXPECT_EQ(scanned->id, pending->id);
    auto req = pairing::check(*scanned, pending->record, nd.account, now);
    ASSERT_TRUE(req);
    // Each side works out the code for itself, here from the scanned text and the record, and both
    // must come to the same digits.
    EXPECT_EQ(req->code, pending->code);
    EXPECT_EQ(Bytes(req->name.begin(), req->name.end()), laptop);
    EXPECT_EQ(req->device, nd.device);
    EXPECT_EQ(req->signing_key, nd.signing.public_key());
    EXPECT_EQ(req->receiving_key, nd.receiving.public_key());
    EXPECT_EQ(req->time, now);

    const Key account_key = key(0x5a);
    auto approval = pairing::approve(*req, account_key);
    ASSERT_TRUE(approval);
    EXPECT_EQ(approval->sealed.size(), 1200u);
    // accept takes the pending request along with the device's keys, since an approval opens only
    // for the request it answers.
    auto accepted = pairing::accept(*pending, nd.receiving, nd.signing, approval->sealed);
    ASSERT_TRUE(accepted);
    EXPECT_TRUE(accepted->account_key == account_key);
    EXPECT_TRUE(pairing::check_proof(*req, *approval, accepted->proof));
}

TEST(Pairing, SecurityCodeKnownAnswerAndPadding) {
    // Worked out independently with Python's hmac and hashlib.
    prim::Digest digest;
    digest.fill(2);
    Key ones;
    for (std::size_t i = 0; i < ones.size(); ++i) ones[i] = 1;
    // A fixed answer pins the derivation. If it changed, two devices running different builds
    // would show different codes for the same request.
    EXPECT_EQ(pairing::security_code(ones, digest), "167 249");
    EXPECT_EQ(pairing::security_code(ones, digest), pairing::security_code(ones, digest));
    EXPECT_NE(pairing::security_code(key(7), digest), "167 249");
    // A code with leading zeros has to keep all six digits, so 7123 is shown as 007 123. Forty
    // keys make it likely that at least one code starts with a zero.
    for (std::uint8_t b = 0; b < 40; ++b) {
        auto code = pairing::security_code(key(b), digest);
        EXPECT_TRUE(std::regex_match(code, std::regex("[0-9]{3} [0-9]{3}"))) << code;
    }
}

TEST(Pairing, ScanTable) {
    NewDevice nd;
    auto pending = nd.ask(laptop);
    ASSERT_TRUE(pending);
    const std::string good(text_of(*pending));
    const std::string body = good.substr(6);
    // An id of sixteen zero bytes: 21 characters and the top 2 bits of the next.
    std::string zero_id = good;
    for (std::size_t i = 6; i < 6 + 21; ++i) zero_id[i] = 'A';
    {
        // The 22nd character keeps only its low 4 bits, which belong to the digest.
        static const std::string alphabet =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
        // Index 27 is the 22nd character after the prefix. The 21 characters before it hold 126
        // bits, so its top two bits complete the 128 of the id, and masking with 0x0f clears just
        // those.
        auto v = alphabet.find(zero_id[27]);
        zero_id[27] = alphabet[v & 0x0f];
    }
    // The altered text must still decode, so that its refusal in the table is due to the zero id
    // and not to bad base64url.
    ASSERT_TRUE(prim::from_base64url(std::string_view(zero_id).substr(6)));
    struct Case {
        std::string name;
        std::string text;
        bool ok;
    };
    // White space is dropped at both ends, including the Unicode spaces U+3000 and U+00A0, but not
    // accepted inside. The row with the standard alphabet has the right 107 characters, so it
    // fails for its plus signs and not for its length.
    const std::vector<Case> cases = {
        {"plain", good, true},
        {"spaces and newlines", "  \n" + good + "\r\n\t ", true},
        {"ideographic space", "\u3000" + good + "\u00a0", true},
        {"lower-case prefix", "qelp1:" + body, false},
        {"other version", "QELP2:" + body, false},
        {"padding", good + "=", false},
        {"one more", good + "A", false},
        {"one less", good.substr(0, good.size() - 1), false},
        {"space inside", good.substr(0, 50) + " " + good.substr(51), false},
        {"standard alphabet", "QELP1:" + std::string(107, '+'), false},
        {"zero id", zero_id, false},
        {"prefix only", "QELP1:", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        auto s = pairing::scan(c.text);
        EXPECT_EQ(bool(s), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(s->digest, pending->digest) << c.name;
        } else {
            EXPECT_EQ(s.error(), Error::Format) << c.name;
        }
    }
}

TEST(Pairing, AnyChangedByteFailsVerifyFirst) {
    NewDevice nd;
    auto pending = nd.ask(laptop);
    ASSERT_TRUE(pending);
    auto scanned = pairing::scan(text_of(*pending));
    ASSERT_TRUE(scanned);
    // The offsets are spread over the record: magic at 0, version at 4, request id from 5, account
    // from 21, device from 37, signing key from 53, receiving key from 85 to 1300, eight more
    // bytes, name length at 1309 and sealed name from 1311.
    for (std::size_t at : {0u, 4u, 5u, 21u, 40u, 60u, 100u, 1300u, 1305u, 1309u, 1320u}) {
        Bytes r = pending->record;
        r[at] ^= 0x01;
        // Another account would be Refused, a late time too: the digest wins.
        auto got = pairing::check(*scanned, r, id(9), now + 10'000'000);
        ASSERT_FALSE(got) << at;
        EXPECT_EQ(got.error(), Error::Verify) << at;
    }
    // The digest covers the whole record, so an added byte is noticed as well.
    Bytes longer = pending->record;
    longer.push_back(0);
    EXPECT_EQ(pairing::check(*scanned, longer, nd.account, now).error(), Error::Verify);
}

TEST(Pairing, CheckRefusesMalformedRecords) {
    NewDevice nd;
    auto pending = nd.ask(laptop);
    ASSERT_TRUE(pending);
    const Bytes& rec = pending->record;
    // Overwrites bytes in place and keeps the record's length, so the changed field is the only
    // thing wrong. The bytes have to fit, as the copy does not check the end of the record.
    auto with = [&](std::size_t at, ByteView b) {
        Bytes r = rec;
        std::copy(b.begin(), b.end(), r.begin() + static_cast<std::ptrdiff_t>(at));
        return r;
    };
    auto flipped = [&](std::size_t at) {
        Bytes r = rec;
        r[at] ^= 0x01;
        return r;
    };
    // These bytes do decode to a point of the curve, so a check that only decodes the key would
    // accept them. check has to refuse points of small order too.
    Bytes small_order(32, 0);
    small_order[0] = 1;  // the identity point
    const Bytes other_id(16, 0x77), zero16(16, 0);
    struct Case {
        std::string name;
        Bytes record;
        Error want;
    };
    // The errors show which rule stopped the record: Format for bytes that form no proper record
    // or do not match the scanned id, Refused for another account, Verify for a sealed name that
    // does not open. The name length row claims 71 bytes where 72 follow. A replaced device id
    // leaves a well-formed record, but the name was sealed for the old id and no longer opens.
    std::vector<Case> cases = {
        {"magic", with(0, view("QELQ")), Error::Format},
        {"version", with(4, Bytes{2}), Error::Format},
        {"short", Bytes(rec.begin(), rec.begin() + 1310), Error::Format},
        {"trailing byte",
         [&] {
             Bytes r = rec;
             r.push_back(0);
             return r;
         }(),
         Error::Format},
        {"name length", with(1309, Bytes{0, 71}), Error::Format},
        {"other request id", with(5, other_id), Error::Format},
        {"zero device", with(37, zero16), Error::Format},
        {"other account", with(21, other_id), Error::Refused},
        {"small-order signing key", with(53, small_order), Error::Format},
        {"signing key off the curve", with(53, Bytes(32, 0xff)), Error::Format},
        {"receiving key", with(85, Bytes(1216, 0xff)), Error::Format},
        {"sealed name", flipped(1320), Error::Verify},
        {"device id under the name", with(37, other_id), Error::Verify},
    };
    for (const auto& c : cases) {
        auto got = check_altered(*pending, c.record);
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error(), c.want) << c.name;
    }
    // The record of another account, checked by the right one.
    auto other = check_altered(*pending, rec, id(8));
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(), Error::Refused);
}

TEST(Pairing, FreshnessWindowEdges) {
    NewDevice nd;
    struct Case {
        std::int64_t offset;  // record time minus the checker's time
        bool ok;
    };
    // Both limits are inclusive: a record may be up to 60'000 ahead of the checker's time and up
    // to 180'000 behind it. One more in either direction is Refused.
    for (const auto& c : std::vector<Case>{{0, true},
                                           {60'000, true},
                                           {60'001, false},
                                           {-180'000, true},
                                           {-180'001, false},
                                           {-10'000'000, false}}) {
        // The offset may be negative, so the sum is formed in signed arithmetic before it goes
        // back to unsigned.
        auto pending = nd.ask(laptop, static_cast<std::uint64_t>(std::int64_t(now) + c.offset));
        ASSERT_TRUE(pending);
        auto scanned = pairing::scan(text_of(*pending));
        ASSERT_TRUE(scanned);
        auto got = pairing::check(*scanned, pending->record, nd.account, now);
        EXPECT_EQ(bool(got), c.ok) << c.offset;
        if (!c.ok) {
            EXPECT_EQ(got.error(), Error::Refused) << c.offset;
        }
    }
    // Near the epoch the differences saturate instead of wrapping.
    auto early = nd.ask(laptop, 5);
    ASSERT_TRUE(early);
    auto scanned = pairing::scan(text_of(*early));
    // The record's time 5 lies ahead of the checker's 0, where an unsigned 0 - 5 would wrap to a
    // huge age. At 180'006 the age is 180'001, one past the limit.
    EXPECT_TRUE(pairing::check(*scanned, early->record, nd.account, 0));
    EXPECT_EQ(pairing::check(*scanned, early->record, nd.account, 180'006).error(), Error::Refused);
}

TEST(Pairing, DeviceNameLimits) {
    NewDevice nd;
    struct Case {
        std::size_t length;
        std::size_t sealed;  // 0: refused
    };
    // An empty name is allowed, and 256 bytes is the longest. The sealed size grows in steps of
    // 32, as 30 bytes and their two length bytes fill one block and 31 need a second.
    for (const auto& c : std::vector<Case>{{0, 72}, {30, 72}, {31, 104}, {256, 328}, {257, 0}}) {
        const Bytes name(c.length, 'n');
        auto pending = nd.ask(name);
        if (c.sealed == 0) {
            ASSERT_FALSE(pending);
            EXPECT_EQ(pending.error(), Error::Format);
            continue;
        }
        ASSERT_TRUE(pending) << c.length;
        EXPECT_EQ(pending->record.size(), 1311 + c.sealed);
        auto scanned = pairing::scan(text_of(*pending));
        auto req = pairing::check(*scanned, pending->record, nd.account, now);
        ASSERT_TRUE(req) << c.length;
        EXPECT_EQ(Bytes(req->name.begin(), req->name.end()), name);
    }
}

TEST(Pairing, RequestRefusesZeroIdsAndFailedRandomness) {
    NewDevice nd;
    const auto pk = nd.signing.public_key();
    EXPECT_EQ(pairing::request(zero_id, nd.device, pk, nd.receiving, laptop, now).error(),
              Error::Format);
    EXPECT_EQ(pairing::request(nd.account, zero_id, pk, nd.receiving, laptop, now).error(),
              Error::Format);

    // A zero request id is drawn again.
    test_support::ScriptedSource scripted;
    // A request id takes sixteen bytes, so the first draw is the zero id and the second is the one
    // kept. The script relies on the id being drawn before other random values.
    scripted.push(Bytes(16, 0));
    scripted.push(Bytes(16, 0x33));
    {
        random::ScopedSource guard(scripted);
        auto pending = nd.ask(laptop);
        ASSERT_TRUE(pending);
        EXPECT_EQ(pending->id, id(0x33));
    }

    // This request has to be made and checked before the failing source is installed, since
    // approve needs a valid one to get as far as its own random draw.
    auto pending = nd.ask(laptop);
    ASSERT_TRUE(pending);
    auto req = pairing::check(*pairing::scan(text_of(*pending)), pending->record, nd.account, now);
    ASSERT_TRUE(req);
    test_support::FailingSource failing;
    random::ScopedSource guard(failing);
    EXPECT_EQ(nd.ask(laptop).error(), Error::Random);
    EXPECT_EQ(pairing::approve(*req, key(5)).error(), Error::Random);
}

// The server knows the receiving key and the request digest but never the
// name key: an approval sealed without it must not be taken.
TEST(Pairing, AcceptTakesOnlyApprovalsSealedWithTheNameKey) {
    NewDevice nd;
    auto pending = nd.ask(laptop);
    ASSERT_TRUE(pending);
    // 64 bytes seal to the 1200 that accept requires. With another size the result would be
    // Format, and the missing name key would not be put to the test.
    SecretBytes payload(64, 0xee);
    // The info text and the digest are the right ones, so that the pre-shared key is all that is
    // wrong in the next two approvals.
    Bytes info = to_bytes("QEL pairing approval");
    append(info, pending->digest);
    const Bytes pk = nd.receiving.public_key();

    auto base = share::seal_bytes_with_aad(pk, payload, info, {});
    ASSERT_TRUE(base);
    const Key other = key(0x44);
    // The psk id is right as well and only the key behind it differs, while the base mode approval
    // above uses no psk at all.
    auto foreign =
        prim::hpke_seal(pk, info, {}, payload, prim::HpkePsk{other.view(), view("QEL pairing v1")});
    ASSERT_TRUE(foreign);

    struct Case {
        std::string name;
        Bytes sealed;
        Error want;
    };
    const std::vector<Case> cases = {
        {"base mode", *base, Error::Verify},
        {"psk of another key", *foreign, Error::Verify},
        {"short", Bytes(1199, 0), Error::Format},
        {"long", Bytes(1201, 0), Error::Format},
    };
    for (const auto& c : cases) {
        auto got = pairing::accept(*pending, nd.receiving, nd.signing, c.sealed);
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error(), c.want) << c.name;
    }

    // An approval for another request of the same device does not open either.
    auto second = nd.ask(laptop);
    ASSERT_TRUE(second);
    auto req = pairing::check(*pairing::scan(text_of(*second)), second->record, nd.account, now);
    ASSERT_TRUE(req);
    auto approval = pairing::approve(*req, key(5));
    ASSERT_TRUE(approval);
    EXPECT_EQ(pairing::accept(*pending, nd.receiving, nd.signing, approval->sealed).error(),
              Error::Verify);
    // Nor for another receiving key.
    auto stranger = share::ReceivingKey::from_seed(key(0x66));
    // The pending request is the matching one this time, and the receiving key alone is wrong.
    EXPECT_EQ(pairing::accept(*second, stranger, nd.signing, approval->sealed).error(),
              Error::Verify);
}

TEST(Pairing, ProofIsBoundToRequestAndChallenge) {
    NewDevice nd;
    // Runs one whole exchange. Both runs share the device and the account key, so a proof that
    // passed for the other run would show that it is not tied to its request and challenge.
    auto make = [&] {
        auto pending = nd.ask(laptop);
        EXPECT_TRUE(pending);
        auto req =
            pairing::check(*pairing::scan(text_of(*pending)), pending->record, nd.account, now);
        EXPECT_TRUE(req);
        auto approval = pairing::approve(*req, key(5));
        EXPECT_TRUE(approval);
        auto accepted = pairing::accept(*pending, nd.receiving, nd.signing, approval->sealed);
        EXPECT_TRUE(accepted);
        return std::tuple{std::move(*req), std::move(*approval), std::move(*accepted)};
    };
    auto [req1, approval1, accepted1] = make();
    auto [req2, approval2, accepted2] = make();
    ASSERT_TRUE(pairing::check_proof(req1, approval1, accepted1.proof));

    pairing::Approval other_challenge = approval1;
    // One flipped bit in a copy of the approval, so the challenge is the only difference from the
    // pair that passed above.
    other_challenge.challenge[0] ^= 1;
    const Bytes short_proof(accepted1.proof.begin(), accepted1.proof.end() - 1);
    pairing::Request undecodable = req1;
    // The signing key no longer decodes, which gives Format and not Verify, although the proof
    // itself is unchanged.
    undecodable.signing_key.fill(0xff);

    struct Case {
        std::string name;
        const pairing::Request* req;
        const pairing::Approval* approval;
        Bytes proof;
        Error want;
    };
    const Bytes p1(accepted1.proof.begin(), accepted1.proof.end());
    // The first and third rows mix parts of two valid exchanges, each of which would pass with its
    // own partners. The rows hold pointers, so the requests and approvals above have to outlive
    // the table.
    const std::vector<Case> cases = {
        {"another request", &req2, &approval1, p1, Error::Verify},
        {"another challenge", &req1, &other_challenge, p1, Error::Verify},
        {"the other proof", &req1, &approval1,
         Bytes(accepted2.proof.begin(), accepted2.proof.end()), Error::Verify},
        {"short proof", &req1, &approval1, short_proof, Error::Format},
        {"undecodable key", &undecodable, &approval1, p1, Error::Format},
    };
    for (const auto& c : cases) {
        auto got = pairing::check_proof(*c.req, *c.approval, c.proof);
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error(), c.want) << c.name;
    }
}

}  // namespace pairing_test_unit
