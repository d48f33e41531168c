// Opening or sealing a record leaves none of its plain contents in memory
// given back to the heap.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cbor.hpp"
#include "contacts.hpp"
#include "core/test_values.hpp"
#include "manifest.hpp"
#include "member_card.hpp"
#include "meta.hpp"
#include "wipe/released_memory.hpp"

namespace {

using namespace kovra_ridez_core;
using test_support::id;
using test_support::key;

// The bare marker is 12 characters, which libstdc++ keeps inside the string object itself. A copy
// of it therefore lies in the block of whatever holds the string, so releasing a record or a
// vector of them is what exposes it.
const std::string short_text(marker);
// At 47 characters this one needs a heap block of its own, so it tests the release of a string's
// buffer where the short text tests the release of its holder.
const std::string long_text = std::string(marker) + ", and a tail past any inline buffer";

// Needs n of at least 12, the marker's length, because the copy does not check; the callers pass
// 32 and 20. The bytes after the marker stay zero.
Bytes marker_bytes(std::size_t n) {
    Bytes out(n, 0);
    std::copy(marker.begin(), marker.end(), out.begin());
    return out;
}

meta::Metadata marked_metadata() {
    meta::Metadata m;
    m.name = long_text;
    m.media_type = "image/jpeg";
    m.size = 3;
    m.modified_ms = 1'700'000'000'000;
    const Bytes hash = marker_bytes(32);
    // The optional has to hold an array before the copy below can write through begin().
    m.hash.emplace();
    std::copy(hash.begin(), hash.end(), m.hash->begin());
    m.camera = short_text;
    m.thumbhash = marker_bytes(20);
    m.source_keys = {"photos:" + long_text};
    m.source_name = short_text;
    return m;
}

member_card::MemberCard marked_card() {
    member_card::MemberCard card;
    card.name = long_text;
    for (std::uint8_t i = 1; i <= 3; ++i)
        card.devices.push_back({id(i), prim::ed25519_public(key(i)), short_text});
    return card;
}

// Two people (one with a long name, one with a short one) and an entry of
// another writer that holds the marker too.
contacts::ContactBook marked_book() {
    Bytes plain;
    cbor::Writer w(plain);
    w.array(2);
    for (std::uint8_t i = 1; i <= 2; ++i) {
        contacts::Contact c;
        c.account = id(i);
        c.signing_key = prim::ed25519_public(key(i));
        c.receiving_digest.fill(i);
        c.name = i == 1 ? long_text : short_text;
        c.first_seen_ms = 5;
        c.extra.emplace_back(cbor::Value::text("nick"), cbor::Value::text(short_text));
        w.value(c.to_value());
    }
    return contacts::ContactBook::from_plain(plain).value();
}

}  // namespace

TEST(ReleasedMemory, TheScanFindsAMarkerLeftBehind) {
    EXPECT_EQ(released_with_marker([] {
                  // Shows that the scan can fail: the copy's buffer goes back to the heap when the
                  // lambda ends, while the scan is still on, and counts as one block. Without
                  // keep() the compiler could drop a copy that nothing reads.
                  std::string copy = long_text;
                  keep(copy.data());
              }),
              1u);
    EXPECT_EQ(released_with_marker([] {
                  SecretBytes copy(long_text.begin(), long_text.end());
                  keep(copy.data());
              }),
              0u);
}

TEST(ReleasedMemory, OpenedAndSealedRecordsLeaveNoPlainContentBehind) {
    const Key node_key = key(0x10), share_key = key(0x20), account_key = key(0x30);
    const Id node = id(0x11), version = id(0x12), share = id(0x21), account = id(0x31);
    const auto identity = manifest::SigningIdentity::from_seed(key(0x40));

    const Bytes sealed_meta = meta::seal(node_key, node, version, marked_metadata()).value();
    const auto sealed_card =
        member_card::seal(share_key, share, account, 1, 1, marked_card(), identity).value();
    // Inputs are built before any scan starts, so the plain temporaries made on the way to them
    // are not counted against the operations.
    const contacts::ContactBook book = marked_book();
    const Bytes sealed_book = book.seal(account_key, account, 1).value();

    // What the operations give back stays until the scan is off: wiping it is
    // its holder's business.
    std::optional<Result<meta::Metadata>> opened_meta;
    std::optional<Result<member_card::MemberCard>> opened_card;
    std::optional<Result<contacts::ContactBook>> opened_book;
    std::optional<Result<Bytes>> resealed_book;
    std::optional<Result<Bytes>> resealed_meta;

    // The order matters: the last entry reads the metadata that the first one opened, through the
    // optional and then the result inside it.
    const struct {
        const char* what;
        std::function<bool()> run;
    } operations[] = {
        {"opening sealed metadata",
         [&] {
             return opened_meta.emplace(meta::open(node_key, node, version, sealed_meta))
                 .has_value();
         }},
        {"opening a member card",
         [&] {
             return opened_card
                 .emplace(member_card::open(share_key, share, account, 1, 1, sealed_card.sealed,
                                            sealed_card.signature, identity.public_key(), 0))
                 .has_value();
         }},
        {"opening the contact book",
         [&] {
             return opened_book
                 .emplace(contacts::ContactBook::open(account_key, account, 1, sealed_book, 0))
                 .has_value();
         }},
        {"sealing the contact book",
         [&] { return resealed_book.emplace(book.seal(account_key, account, 2)).has_value(); }},
        {"sealing metadata",
         [&] {
             return resealed_meta.emplace(meta::seal(node_key, node, version, **opened_meta))
                 .has_value();
         }},
    };
    for (const auto& op : operations) {
        bool ok = false;
        // The success flag is checked apart from the count, since an operation that failed early
        // might release no marked block and so pass the scan without having tested anything.
        EXPECT_EQ(released_with_marker([&] { ok = op.run(); }), 0u) << op.what;
        EXPECT_TRUE(ok) << op.what;
    }
    // Compared only after the last scan, because the expected values are temporaries that hold the
    // marker and are released here.
    EXPECT_EQ(opened_meta->value(), marked_metadata());
    EXPECT_EQ(opened_card->value(), marked_card());
    EXPECT_EQ(opened_book->value(), book);
}
