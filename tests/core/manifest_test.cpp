/*
 * Takes signed manifest records through signing, parsing, restoring and tampering, with fixed
 * inputs. The fixture builds a consistent Manifest and signs it with an identity and a device; the
 * tests then alter fields, record bytes, keys or the expected kind and look at which error comes
 * back. Error::Format stands for a wrong shape or inconsistent fields, Error::Verify for a
 * signature or content check that fails. A restore gets a new version id but keeps the header, so
 * the header id goes on naming the uploaded content.
 */
#include <gtest/gtest.h>

#include "manifest.hpp"
#include "prim/ed25519.hpp"
#include "stream.hpp"
#include "test_values.hpp"

namespace manifest_test_unit {

using namespace kovra_ridez_core;
using manifest::Kind;
using manifest::Manifest;
using manifest::SigningIdentity;
using test_support::id;
using test_support::key;

namespace {

// Builds the stream header that a manifest embeds. The fixed nonce prefix makes two calls with the
// same id give equal bytes, which tests that compare a parsed manifest with a fresh normal()
// depend on.
stream::HeaderBytes header_for(const Id& content_version) {
    stream::Header h;
    h.id = content_version;
    h.nonce_prefix.fill(0x5a);
    return h.bytes();
}

class ManifestTest : public ::testing::Test {
  protected:
    SigningIdentity identity = SigningIdentity::from_seed(key(1));
    SigningIdentity device = SigningIdentity::from_seed(key(2));
    SigningIdentity other = SigningIdentity::from_seed(key(3));

    // Returns a manifest that sign() accepts as it stands: the header id equals version_id and
    // parts matches size. The ids have different fill bytes, so a field read from the wrong offset
    // shows up in the layout test.
    Manifest normal(std::uint64_t size = 10) const {
        Manifest m;
        m.account_id = id(0xa1);
        m.node_id = id(0xb2);
        m.version_id = id(0xc3);
        m.header = header_for(m.version_id);
        m.size = size;
        // Rounds up to whole chunks, but an empty file still counts as one part. With a chunk of
        // 4,194,304 bytes, size 10 gives 1 and size 5,000,000 gives 9,194,303 / 4,194,304 = 2.
        m.parts = size == 0 ? 1 : (size + stream::chunk_size - 1) / stream::chunk_size;
        m.mac.fill(0x77);
        m.device_id = id(0xd4);
        m.created_ms = 1'700'000'000'123;
        return m;
    }

    manifest::Record signed_normal() const { return *normal().sign(identity, device); }
    // Goes through restored() so that the new version id 0xe5 differs from the header id 0xc3,
    // which sign_restored() requires. Both steps are expected to succeed; there is no error path
    // here.
    manifest::Record signed_restore() const {
        return *normal().restored(id(0xe5), id(0xd4), 5).value().sign_restored(identity, device);
    }
};

Result<Manifest> verify(const manifest::Record& r, Kind kind, const SigningIdentity& i,
                        const SigningIdentity& d) {
    return Manifest::verify_as(r, kind, i.public_key(), d.public_key());
}

}  // namespace

// Pins the record layout: a 165-byte body and two 64-byte signatures, 165 + 64 + 64 = 293.
// Written-out offsets catch a field that moves even when signing and parsing move it together,
// which a round trip alone would miss.
TEST_F(ManifestTest, RecordLayout) {
    const Manifest m = normal(5'000'000);
    auto record = m.sign(identity, device);
    ASSERT_TRUE(record);
    const auto& r = *record;
    ASSERT_EQ(r.size(), 293u);
    EXPECT_EQ(std::string(r.begin(), r.begin() + 4), "QELM");
    EXPECT_EQ(r[4], 1);
    EXPECT_EQ(Id(take<16>(ByteView(r).subspan(5))), m.account_id);
    EXPECT_EQ(Id(take<16>(ByteView(r).subspan(21))), m.node_id);
    EXPECT_EQ(Id(take<16>(ByteView(r).subspan(37))), m.version_id);
    // These 13 bytes are the first nine of the embedded header and the start of its id. Header
    // bytes 5 to 8 hold the chunk size, high byte first: 0x00400000 is 4,194,304.
    EXPECT_EQ(to_hex(ByteView(r).subspan(53, 13)),
              "51454c31"
              "0100400000"
              "c3c3c3c3");
    EXPECT_EQ(get_u64(r.data() + 93), 2u);
    EXPECT_EQ(get_u64(r.data() + 101), 5'000'000u);
    EXPECT_EQ(r[109], 0x77);
    EXPECT_EQ(r[141], 0xd4);
    EXPECT_EQ(get_u64(r.data() + 157), 1'700'000'000'123u);

    // The two signatures are Ed25519 over label and body, with labels of the fixed lengths.
    const ByteView body = ByteView(r).first(165);
    EXPECT_TRUE(prim::ed25519_verify(identity.public_key(),
                                     manifest::labelled(view("QEL manifest identity v1"), body),
                                     ByteView(r).subspan(165, 64)));
    EXPECT_TRUE(prim::ed25519_verify(device.public_key(),
                                     manifest::labelled(view("QEL manifest device v1"), body),
                                     ByteView(r).subspan(229, 64)));

    auto back = verify(r, Kind::Normal, identity, device);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, m);
}

// The part count must equal size divided by 4,194,304, rounded up, with 1 for size 0. One byte
// past a boundary needs one more part. The largest 64-bit size needs 2^64 / 2^22 = 2^42 parts, and
// adding chunk_size - 1 to it before dividing would wrap around.
TEST_F(ManifestTest, PartCountRule) {
    const struct {
        std::uint64_t size, parts;
        bool ok;
    } cases[] = {
        {0, 1, true},         {0, 0, false},         {4'194'304, 1, true},
        {4'194'305, 2, true}, {4'194'305, 1, false}, {8'388'608, 2, true},
        {8'388'609, 3, true}, {1, 2, false},         {~std::uint64_t{0}, 4'398'046'511'104, true},
    };
    for (const auto& c : cases) {
        Manifest m = normal();
        m.size = c.size;
        m.parts = c.parts;
        auto r = m.sign(identity, device);
        EXPECT_EQ(r.has_value(), c.ok) << c.size << " " << c.parts;
        if (!c.ok) {
            EXPECT_EQ(r.error(), Error::Format);
        }
    }
}

TEST_F(ManifestTest, ConsistencyRulesWhenSigning) {
    Manifest bad_magic = normal();
    bad_magic.header[0] = 'X';
    Manifest bad_chunk = normal();
    bad_chunk.header[7] = 0x41;
    Manifest bad_version = normal();
    bad_version.header[4] = 2;
    // The same header check guards signing, reading the content version and restoring. Id 9
    // differs from the header id, so restored() has no other reason to refuse.
    for (const Manifest& m : {bad_magic, bad_chunk, bad_version}) {
        EXPECT_EQ(m.sign(identity, device).error(), Error::Format);
        EXPECT_EQ(m.content_version().error(), Error::Format);
        EXPECT_EQ(m.restored(id(9), id(9), 1).error(), Error::Format);
    }
    // Normal: header id equals the version id; restore: it differs.
    EXPECT_EQ(normal().sign_restored(identity, device).error(), Error::Format);
    // Changing version_id alone turns a valid normal manifest into a valid restore. The flag true
    // of sign_as() selects the restore form.
    Manifest moved = normal();
    moved.version_id = id(0x01);
    EXPECT_EQ(moved.sign(identity, device).error(), Error::Format);
    EXPECT_TRUE(moved.sign_restored(identity, device));
    EXPECT_TRUE(moved.sign_as(true, identity, device));
}

TEST_F(ManifestTest, KindsAndKeys) {
    const auto n = signed_normal();
    const auto r = signed_restore();
    EXPECT_EQ(std::string(r.begin(), r.begin() + 4), "QELR");
    const struct {
        const manifest::Record* record;
        Kind kind;
        bool ok;
    } cases[] = {
        {&n, Kind::Normal, true},  {&n, Kind::Restore, false}, {&n, Kind::Either, true},
        {&r, Kind::Normal, false}, {&r, Kind::Restore, true},  {&r, Kind::Either, true},
    };
    for (const auto& c : cases) {
        auto v = verify(*c.record, c.kind, identity, device);
        EXPECT_EQ(v.has_value(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(v.error(), Error::Format);
        }
    }
    // Wrong signer: Verify.
    EXPECT_EQ(verify(n, Kind::Either, other, device).error(), Error::Verify);
    EXPECT_EQ(verify(n, Kind::Either, identity, other).error(), Error::Verify);
    EXPECT_EQ(verify(n, Kind::Either, device, identity).error(), Error::Verify);

    // A small-order point is a key that verifies nothing (Verify); bytes that
    // are no point at all are Format.
    std::array<std::uint8_t, 32> identity_point{};
    identity_point[0] = 1;
    const std::array<std::uint8_t, 32> order_four{};  // y = 0
    std::array<std::uint8_t, 32> beyond_field{};      // y = 2^255 - 1, not below the prime
    beyond_field.fill(0xff);
    beyond_field[31] = 0x7f;
    const struct {
        const char* what;
        ByteView key;
        Error error;
    } keys[] = {
        {"the identity point", identity_point, Error::Verify},
        {"a point of order four", order_four, Error::Verify},
        {"no canonical point", beyond_field, Error::Format},
        {"31 bytes", ByteView(identity_point).first(31), Error::Format},
    };
    // An odd key is tried in the identity place and then in the device place, with the other key
    // correct, so the error must not depend on the role.
    for (const auto& k : keys) {
        EXPECT_EQ(Manifest::verify_as(n, Kind::Either, k.key, device.public_key()).error(), k.error)
            << k.what;
        EXPECT_EQ(Manifest::verify_as(n, Kind::Either, identity.public_key(), k.key).error(),
                  k.error)
            << k.what;
        EXPECT_EQ(manifest::verify_any_by_identity(n, k.key).error(), k.error) << k.what;
    }
}

TEST_F(ManifestTest, RecordShapeIsFormat) {
    const auto n = signed_normal();
    Bytes longer(n.begin(), n.end());
    longer.push_back(0);
    Bytes shorter(n.begin(), n.end() - 1);
    Bytes magic(n.begin(), n.end());
    magic[3] = 'X';
    for (const Bytes& b : {longer, shorter, magic, Bytes{}}) {
        EXPECT_EQ(Manifest::verify_as(b, Kind::Either, identity.public_key(), device.public_key())
                      .error(),
                  Error::Format);
        EXPECT_EQ(manifest::verify_any_by_identity(b, identity.public_key()).error(),
                  Error::Format);
    }
}

TEST_F(ManifestTest, TamperedRecordsFail) {
    const auto n = signed_normal();
    // Any changed body byte breaks both signatures (or the magic, which is Format).
    for (std::size_t i = 0; i < 165; ++i) {
        auto t = n;
        t[i] ^= 0x01;
        auto v = verify(t, Kind::Either, identity, device);
        ASSERT_FALSE(v) << i;
        EXPECT_EQ(v.error(), i < 4 ? Error::Format : Error::Verify) << i;
        auto a = manifest::verify_any_by_identity(t, identity.public_key());
        EXPECT_FALSE(a) << i;
    }
    auto created = n;
    created[164] ^= 0x01;
    EXPECT_EQ(manifest::verify_any_by_identity(created, identity.public_key()).error(),
              Error::Verify);

    // Swapped signatures.
    auto swapped = n;
    std::swap_ranges(swapped.begin() + 165, swapped.begin() + 229, swapped.begin() + 229);
    EXPECT_EQ(verify(swapped, Kind::Either, identity, device).error(), Error::Verify);

    // A restore record signed under the normal labels.
    const auto r = signed_restore();
    // The body keeps the QELR magic and both signatures are valid over it, but with the labels of
    // a normal record. The label has to follow the magic, or a signature for one kind could count
    // for the other.
    auto relabelled = r;
    const ByteView body = ByteView(r).first(165);
    const auto is = identity.sign(manifest::labelled(view("QEL manifest identity v1"), body));
    const auto ds = device.sign(manifest::labelled(view("QEL manifest device v1"), body));
    std::copy(is.begin(), is.end(), relabelled.begin() + 165);
    std::copy(ds.begin(), ds.end(), relabelled.begin() + 229);
    EXPECT_EQ(verify(relabelled, Kind::Either, identity, device).error(), Error::Verify);
    EXPECT_EQ(manifest::verify_any_by_identity(relabelled, identity.public_key()).error(),
              Error::Verify);
}

TEST_F(ManifestTest, IdentityAloneIgnoresTheDeviceSignature) {
    for (auto record : {signed_normal(), signed_restore()}) {
        // The identity signature covers only its label and the body, so it still holds after this,
        // while verify_as() needs both signatures and fails.
        std::fill(record.begin() + 229, record.end(), 0xee);
        auto m = manifest::verify_any_by_identity(record, identity.public_key());
        ASSERT_TRUE(m);
        EXPECT_EQ(m->account_id, id(0xa1));
        EXPECT_EQ(verify(record, Kind::Either, identity, device).error(), Error::Verify);
        EXPECT_EQ(manifest::verify_any_by_identity(record, device.public_key()).error(),
                  Error::Verify);
    }
}

TEST_F(ManifestTest, Restores) {
    const Manifest m = normal(123);
    auto r = m.restored(id(0xe5), id(0x66), 42);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->version_id, id(0xe5));
    EXPECT_EQ(r->device_id, id(0x66));
    EXPECT_EQ(r->created_ms, 42u);
    EXPECT_EQ(r->header, m.header);
    EXPECT_EQ(r->mac, m.mac);
    EXPECT_EQ(r->size, m.size);
    EXPECT_EQ(r->account_id, m.account_id);
    EXPECT_EQ(r->content_version(), m.version_id);
    EXPECT_EQ(r->sign(identity, device).error(), Error::Format);

    // A restore of a restore keeps naming the first upload.
    auto rr = r->restored(id(0xf6), id(0x66), 43);
    ASSERT_TRUE(rr);
    EXPECT_EQ(rr->content_version(), m.version_id);
    auto record = rr->sign_restored(identity, device);
    ASSERT_TRUE(record);
    auto back = verify(*record, Kind::Restore, identity, device);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *rr);

    // A restore needs a version id that equals neither the current version id nor the header id.
    // For r these are 0xe5 and 0xc3, so both are tried.
    EXPECT_EQ(m.restored(m.version_id, id(1), 1).error(), Error::Format);
    EXPECT_EQ(r->restored(r->version_id, id(1), 1).error(), Error::Format);
    EXPECT_EQ(r->restored(m.version_id, id(1), 1).error(), Error::Format);  // the header id
    Manifest bad_parts = m;
    bad_parts.parts = 7;
    EXPECT_EQ(bad_parts.restored(id(0xe5), id(1), 1).error(), Error::Format);
}

// from_body() takes no key and so proves nothing about who signed. It reads the first 165 bytes
// and ignores what follows, so a full record and a bare body give the same manifest. The flag
// states whether a restore is expected.
TEST_F(ManifestTest, FromBody) {
    const auto n = signed_normal();
    EXPECT_EQ(Manifest::from_body(n, false), normal());
    EXPECT_EQ(Manifest::from_body(ByteView(n).first(165), false), normal());
    EXPECT_EQ(Manifest::from_body(ByteView(n).first(164), false).error(), Error::Format);
    EXPECT_EQ(Manifest::from_body(n, true).error(), Error::Format);
    auto version2 = n;
    version2[4] = 2;
    EXPECT_EQ(Manifest::from_body(version2, false).error(), Error::Format);
}

// The MAC ties the content digest to the content key, so a change of either one gives Verify. The
// manifest need not be signed for this check.
TEST_F(ManifestTest, ContentCheck) {
    Key content_key = key(9);
    prim::Digest digest = prim::sha256(view("content"));
    Manifest m = normal();
    m.mac = manifest::content_mac(content_key, digest);
    EXPECT_TRUE(m.check_content(content_key, digest));
    prim::Digest other_digest = prim::sha256(view("other"));
    EXPECT_EQ(m.check_content(content_key, other_digest).error(), Error::Verify);
    EXPECT_EQ(m.check_content(key(10), digest).error(), Error::Verify);
}

}  // namespace manifest_test_unit
