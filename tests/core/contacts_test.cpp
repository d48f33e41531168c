/*
 * Tests a book that pins the first keys seen for an account, notes when other keys turn up, and
 * records when keys were verified. Cards from person() go in through observe and mark_verified;
 * where a test needs exact times or broken data, it writes contacts as CBOR and loads them with
 * from_plain. Merging must give the same book in either order, and entries the book does not know
 * must come through loading, merging and sealing. Sealed books are bound to a key, an owner and a
 * revision, and stored data with one bad contact is refused as a whole.
 */
#include <gtest/gtest.h>

#include <string>

#include "cbor.hpp"
#include "contacts.hpp"
#include "test_values.hpp"

namespace contacts_test_unit {

using namespace kovra_ridez_core;
using cbor::Value;
using contacts::ContactBook;
using contacts::Trust;

namespace {

using test_support::id;
// Another name for the same function: it supplies signing seeds in person() and sealing keys in
// the later tests.
constexpr auto& seed = test_support::key;

// The keys a person presents; `n` picks the key set.
card::IdentityCard person(std::uint8_t account, std::uint8_t n) {
    card::IdentityCard c;
    c.account = id(account);
    // Derived from a seed so that it is a real curve point, because from_plain refuses signing
    // keys that are not. The digest can be any 32 bytes, and filling it with `n` lets contact_of
    // build a name from its first byte.
    c.signing_key = prim::ed25519_public(seed(n));
    c.receiving_digest.fill(n);
    return c;
}

// Computes the expected value of a contact's `changed` mark: SHA-256 over the signing key followed
// by the receiving digest. Swapping the two would give another mark.
prim::Digest mark_of(const card::IdentityCard& c) {
    Bytes keys;
    append(keys, c.signing_key);
    append(keys, c.receiving_digest);
    return prim::sha256(keys);
}

// Builds a contact directly, so a test can choose first_seen_ms and verified_ms without a run of
// observe calls. Key set 2 gets the name "name 2", which later tells whose name a merge kept.
contacts::Contact contact_of(const card::IdentityCard& keys, std::uint64_t first_seen,
                             std::optional<std::uint64_t> verified = std::nullopt) {
    contacts::Contact c;
    c.account = keys.account;
    c.signing_key = keys.signing_key;
    c.receiving_digest = keys.receiving_digest;
    c.name = "name " + std::to_string(keys.receiving_digest[0]);
    c.first_seen_ms = first_seen;
    c.verified_ms = verified;
    return c;
}

// Encodes the values without checking them, so that broken contacts can reach from_plain.
Bytes plain_of(const std::vector<Value>& contacts) {
    return cbor::encode(Value::array(Value::Array(contacts.begin(), contacts.end())));
}

// Loads through from_plain, so the list must be valid and name each account once. If loading fails
// the test is marked as failed and goes on with an empty book.
ContactBook book_with(const std::vector<contacts::Contact>& list) {
    std::vector<Value> values;
    for (const auto& c : list) values.push_back(c.to_value());
    auto book = ContactBook::from_plain(plain_of(values));
    EXPECT_TRUE(book);
    return book.value_or(ContactBook{});
}

}  // namespace

TEST(ContactBook, ObservingPinsTheFirstKeys) {
    ContactBook book;
    const auto first = person(1, 1), other = person(1, 2);
    // Asking for trust records nothing: the observe that follows still meets an unknown account
    // and pins it.
    EXPECT_EQ(book.trust(first), Trust::Unknown);
    EXPECT_EQ(*book.observe(first, "Ada", 100), Trust::Pinned);
    EXPECT_EQ(*book.observe(first, "Ada L.", 200), Trust::Pinned);
    // The checks below read through this same pointer after further observe calls, so they rely on
    // the entry being changed in place.
    const auto* c = book.contact(first.account);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->name, "Ada L.");
    EXPECT_EQ(c->first_seen_ms, 100u);
    EXPECT_FALSE(c->verified_ms);

    // Other keys for a pinned account leave a mark and nothing else. The pinned keys, the name and
    // the first time stay, so whoever presents new keys cannot rename the contact.
    EXPECT_EQ(*book.observe(other, "Mallory", 300), Trust::Changed);
    EXPECT_EQ(c->signing_key, first.signing_key);
    EXPECT_EQ(c->receiving_digest, first.receiving_digest);
    EXPECT_EQ(c->name, "Ada L.");
    EXPECT_EQ(c->first_seen_ms, 100u);
    EXPECT_EQ(c->changed, mark_of(other));

    // The pinned keys again: the mark stays and the name is not taken.
    EXPECT_EQ(*book.observe(first, "Ada 2", 400), Trust::Changed);
    EXPECT_EQ(c->name, "Ada L.");
    EXPECT_EQ(book.trust(first), Trust::Changed);
}

TEST(ContactBook, TrustComparesBothKeysAndTrustKeyOnlyTheSigningKey) {
    ContactBook book;
    const auto pinned = person(1, 1);
    ASSERT_TRUE(book.observe(pinned, std::nullopt, 10));
    auto other_digest = pinned;
    // Flips one bit of the digest and leaves the signing key alone. trust sees a change, while
    // trust_key, which is given no digest, still answers Pinned.
    other_digest.receiving_digest[0] ^= 1;
    EXPECT_EQ(book.trust(other_digest), Trust::Changed);
    EXPECT_EQ(book.trust_key(pinned.account, pinned.signing_key), Trust::Pinned);
    EXPECT_EQ(book.trust_key(pinned.account, person(1, 2).signing_key), Trust::Changed);
    // The lookup goes by account, so a signing key pinned for account 1 means nothing under
    // account 9.
    EXPECT_EQ(book.trust_key(id(9), pinned.signing_key), Trust::Unknown);

    ASSERT_TRUE(book.mark_verified(pinned, 20));
    EXPECT_EQ(book.trust(pinned), Trust::Verified);
    EXPECT_EQ(book.trust_key(pinned.account, pinned.signing_key), Trust::Verified);

    // Observing the other digest leaves a mark that trust_key sees too.
    EXPECT_EQ(*book.observe(other_digest, std::nullopt, 30), Trust::Changed);
    EXPECT_EQ(book.trust_key(pinned.account, pinned.signing_key), Trust::Changed);
}

TEST(ContactBook, MarkingVerifiedAcceptsThePresentedKeys) {
    ContactBook book;
    const auto old_keys = person(1, 1), new_keys = person(1, 2);
    ASSERT_TRUE(book.observe(old_keys, "Ada", 100));
    // Leaves a mark for the new keys, which the verification below has to clear.
    ASSERT_TRUE(book.observe(new_keys, std::nullopt, 200));
    ASSERT_TRUE(book.mark_verified(new_keys, 300));
    const auto* c = book.contact(old_keys.account);
    EXPECT_EQ(c->signing_key, new_keys.signing_key);
    EXPECT_EQ(c->receiving_digest, new_keys.receiving_digest);
    // First seen starts over at 300 because it belongs to the keys, and these were not pinned
    // before. The name belongs to the person and stays.
    EXPECT_EQ(c->first_seen_ms, 300u);
    EXPECT_EQ(c->verified_ms, 300u);
    EXPECT_FALSE(c->changed);
    EXPECT_EQ(c->name, "Ada");
    EXPECT_EQ(book.trust(new_keys), Trust::Verified);

    // Verifying keys that are already pinned moves verified_ms alone, from 300 to 400.
    ASSERT_TRUE(book.mark_verified(new_keys, 400));
    EXPECT_EQ(c->first_seen_ms, 300u);
    EXPECT_EQ(c->verified_ms, 400u);

    // Someone never seen before is pinned and verified at once.
    ASSERT_TRUE(book.mark_verified(person(2, 3), 500));
    EXPECT_EQ(book.contact(id(2))->first_seen_ms, 500u);
    EXPECT_EQ(book.trust(person(2, 3)), Trust::Verified);
}

TEST(ContactBook, BadNamesAndZeroAccountsChangeNothing) {
    ContactBook book;
    ASSERT_TRUE(book.observe(person(1, 1), "Ada", 100));
    // A full copy, so the comparisons below catch a change in any part of the book that its
    // equality covers.
    const ContactBook before = book;
    struct Case {
        const char* what;
        std::string name;
        bool ok;
    };
    // The limit counts bytes, 255 being the longest. The control rows sit on the edges: U+009F is
    // the last of the second control range and U+00A0 the first character after it. The lone byte
    // c3 starts a two-byte sequence that never ends.
    const Case cases[] = {
        {"255 bytes", std::string(255, 'n'), true},
        {"256 bytes", std::string(256, 'n'), false},
        {"empty", "", false},
        {"U+007F", "a\x7f", false},
        {"U+009F", "a\xc2\x9f", false},
        {"newline", "a\nb", false},
        {"not UTF-8", "\xc3", false},
        {"U+00A0 is no control", "a\xc2\xa0", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(contacts::valid_username(c.name), c.ok) << c.what;
        if (c.ok) continue;
        // Tries each bad name on the pinned account and then on a new one: the first must not
        // change, and the second must not be added without a name.
        EXPECT_EQ(book.observe(person(1, 1), c.name, 200).error(), Error::Format) << c.what;
        EXPECT_EQ(book.observe(person(2, 2), c.name, 200).error(), Error::Format) << c.what;
        EXPECT_EQ(book, before) << c.what;
    }
    // The keys are fine here and no name is given, so the zero account id alone causes the
    // refusal.
    EXPECT_EQ(book.observe(person(0, 2), std::nullopt, 200).error(), Error::Format);
    EXPECT_EQ(book.mark_verified(person(0, 2), 200).error(), Error::Format);
    EXPECT_EQ(book, before);
}

TEST(ContactBook, MergeSettlesOnTheSameKeysInBothOrders) {
    // One book's copy of account 1, where `keys` picks the key set as in person().
    struct Side {
        std::uint8_t keys;
        std::uint64_t first_seen;
        std::optional<std::uint64_t> verified;
    };
    struct Case {
        const char* what;
        Side a, b;
        bool a_wins;
    };
    // Key set 1's digest compared with key set 2's decides the last case.
    const bool one_smaller = mark_of(person(1, 1)) < mark_of(person(1, 2));
    // Verification counts first, then the smaller first_seen, then the digest. In the third row
    // both sides are verified, so 10 beats 50 and b wins, although a was verified earlier (60
    // against 70).
    const Case cases[] = {
        {"the verified copy wins", {1, 10, std::nullopt}, {2, 20, 30}, false},
        {"the verified copy wins though later", {1, 50, 60}, {2, 10, std::nullopt}, true},
        {"both verified: the earlier wins", {1, 50, 60}, {2, 10, 70}, false},
        {"unverified: the earlier wins", {1, 10, std::nullopt}, {2, 20, std::nullopt}, true},
        {"tie: the smaller digest wins", {1, 10, std::nullopt}, {2, 10, std::nullopt}, one_smaller},
    };
    auto book_of = [](const Side& s) {
        auto keys = person(1, s.keys);
        return book_with({contact_of(keys, s.first_seen, s.verified)});
    };
    for (const auto& c : cases) {
        ContactBook a = book_of(c.a), b = book_of(c.b);
        // Each merge must start from the other side's unmerged book, so the results go into copies
        // and a and b stay as they were.
        ContactBook ab = a, ba = b;
        ab.merge(b);
        ba.merge(a);
        const auto& win = c.a_wins ? c.a : c.b;
        const auto& lose = c.a_wins ? c.b : c.a;
        for (const ContactBook* m : {&ab, &ba}) {
            const auto* got = m->contact(id(1));
            ASSERT_TRUE(got) << c.what;
            EXPECT_EQ(got->signing_key, person(1, win.keys).signing_key) << c.what;
            // The losing keys are not forgotten: their digest becomes the mark. The winner
            // therefore reads as Changed below, even where it was verified.
            EXPECT_EQ(got->changed, mark_of(person(1, lose.keys))) << c.what;
            EXPECT_EQ(got->name, "name " + std::to_string(win.keys)) << c.what;
            EXPECT_EQ(m->trust(person(1, win.keys)), Trust::Changed) << c.what;
        }
        // Beyond the fields checked above, the two books must be equal as a whole, or two copies
        // merging with each other would not settle.
        EXPECT_EQ(ab, ba) << c.what;
    }
}

TEST(ContactBook, MergeOfTheSameKeysJoinsTimesNamesMarksAndExtras) {
    const auto keys = person(1, 1);
    // Seen at 50 and verified at 100, against 20 and 300 on the other side. The join keeps the
    // earliest sighting, 20, and the latest verification, 300.
    auto m = contact_of(keys, 50, 100);
    m.name = "Mine";
    m.extra = {{Value::text("x"), Value::uint(1)}, {Value::uint(7), Value::text("seven")}};
    auto t = contact_of(keys, 20, 300);
    t.name = "Theirs";
    t.changed = mark_of(person(1, 2));
    t.extra = {{Value::uint(7), Value::text("other seven")}, {Value::text("nick"), Value::null()}};

    ContactBook book = book_with({m});
    book.merge(book_with({t, contact_of(person(2, 2), 5)}));
    const auto* got = book.contact(keys.account);
    EXPECT_EQ(got->first_seen_ms, 20u);
    EXPECT_EQ(got->verified_ms, 300u);
    EXPECT_EQ(got->name, "Theirs");  // the later verification brings its name
    EXPECT_EQ(got->changed, mark_of(person(1, 2)));
    const decltype(got->extra) extra = {{Value::text("x"), Value::uint(1)},
                                        {Value::uint(7), Value::text("seven")},
                                        {Value::text("nick"), Value::null()}};
    EXPECT_EQ(got->extra, extra);
    // An account that only the other book knows is taken over unchanged.
    EXPECT_EQ(*book.contact(id(2)), contact_of(person(2, 2), 5));

    // `mine` and `theirs` are the verification times; `verified` and `name` are what the merged
    // contact must hold.
    struct Case {
        const char* what;
        std::optional<std::uint64_t> mine, theirs;
        std::optional<std::string> my_name, their_name;
        std::optional<std::uint64_t> verified;
        std::optional<std::string> name;
    };
    // Their name wins only if their verification is later than mine or mine is missing; at 9
    // against 9 mine stays. A side without a name never erases the other's, yet its time still
    // counts: in the fourth row verified_ms becomes 9 while the name stays "M".
    const Case cases[] = {
        {"neither verified: mine", std::nullopt, std::nullopt, "M", "T", std::nullopt, "M"},
        {"neither verified, I have none: theirs", std::nullopt, std::nullopt, std::nullopt, "T",
         std::nullopt, "T"},
        {"only theirs verified: theirs", std::nullopt, 9, "M", "T", 9, "T"},
        {"theirs verified without a name: mine", std::nullopt, 9, "M", std::nullopt, 9, "M"},
        {"mine verified later: mine", 10, 9, "M", "T", 10, "M"},
        {"same time: mine", 9, 9, "M", "T", 9, "M"},
        {"only mine verified: mine", 9, std::nullopt, "M", "T", 9, "M"},
    };
    for (const auto& c : cases) {
        // Same keys and same first_seen on both sides, so the verification times and the names
        // alone decide.
        auto mine = contact_of(keys, 1, c.mine), theirs = contact_of(keys, 1, c.theirs);
        mine.name = c.my_name;
        theirs.name = c.their_name;
        ContactBook b = book_with({mine});
        b.merge(book_with({theirs}));
        EXPECT_EQ(b.contact(keys.account)->verified_ms, c.verified) << c.what;
        EXPECT_EQ(b.contact(keys.account)->name, c.name) << c.what;
    }
}

TEST(ContactBook, SealsAndOpensWithItsRevisionRules) {
    const Key key = seed(0x42);
    const Id owner = id(0xee);
    ContactBook empty;
    auto sealed_empty = empty.seal(key, owner, 1);
    ASSERT_TRUE(sealed_empty);
    // An empty book gives the shortest sealed form, and min_sealed must equal exactly that length.
    EXPECT_EQ(sealed_empty->size(), contacts::min_sealed);
    EXPECT_EQ(*ContactBook::open(key, owner, 1, *sealed_empty, 0), empty);

    ContactBook book;
    ASSERT_TRUE(book.observe(person(1, 1), "Ada", 100));
    ASSERT_TRUE(book.mark_verified(person(2, 2), 200));
    // Account 2 is verified with key set 2, so set 3 leaves a mark and its name is ignored. With
    // account 3, which has no name and the largest 64-bit time, the round trip covers each
    // optional field both set and unset.
    ASSERT_TRUE(book.observe(person(2, 3), "ignored", 300));
    ASSERT_TRUE(book.observe(person(3, 3), std::nullopt, 0xffff'ffff'ffff'ffff));
    auto sealed = book.seal(key, owner, 5);
    ASSERT_TRUE(sealed);
    // A revision equal to the lowest accepted one still opens; the first row below asks for 6 and
    // is refused.
    EXPECT_EQ(*ContactBook::open(key, owner, 5, *sealed, 5), book);

    struct Case {
        const char* what;
        Key key;
        Id owner;
        std::uint64_t revision, min_revision;
        Error error;
    };
    // The other rows pass 0 as the lowest revision, so their errors come from the input they
    // change. Asking for revision 6 fails to verify because these bytes were sealed as 5: a stored
    // book cannot be passed off as a newer one.
    const Case cases[] = {
        {"a newer revision seen", key, owner, 5, 6, Error::Refused},
        {"revision 0", key, owner, 0, 0, Error::Format},
        {"another key", seed(0x43), owner, 5, 0, Error::Verify},
        {"another owner", key, id(0xef), 5, 0, Error::Verify},
        {"another revision", key, owner, 6, 0, Error::Verify},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ContactBook::open(c.key, c.owner, c.revision, *sealed, c.min_revision).error(),
                  c.error)
            << c.what;
    EXPECT_EQ(book.seal(key, owner, 0).error(), Error::Format);
    Bytes altered = *sealed;
    // Three contacts, each with a 16-byte account and two 32-byte values, put position 100 well
    // inside the sealed bytes.
    altered[100] ^= 1;
    EXPECT_EQ(ContactBook::open(key, owner, 5, altered, 0).error(), Error::Verify);
}

TEST(ContactBook, UnknownEntriesSurviveOpenMergeAndSeal) {
    const auto keys = person(1, 1);
    const Value known = contact_of(keys, 10).to_value();
    // Unknown entries between and after the known keys.
    Value::Map entries;
    // Puts "x" right after "s", so an unknown entry stands in the middle of the known ones and the
    // reader cannot stop at the first key it does not know.
    for (const auto& e : *known.as_map()) {
        entries.push_back(e);
        if (e.key == Value::text("s")) entries.push_back({Value::text("x"), Value::uint(1)});
    }
    entries.push_back({Value::text("nick"), Value::array({Value::text("A"), Value::null()})});
    entries.push_back({Value::uint(7), Value::map()});
    // A byte string "a" is a different key from the text "a", so it is neither the account nor a
    // duplicate of it.
    entries.push_back({Value::bytes(view("a")), Value::text("not the account")});

    auto book = ContactBook::from_plain(plain_of({Value::map(entries)}));
    ASSERT_TRUE(book);
    const auto* c = book->contact(keys.account);
    ASSERT_EQ(c->extra.size(), 4u);
    // The unknown entries keep the order in which they were read, and moving them behind the known
    // keys does not change it.
    EXPECT_EQ(c->extra[0].key, Value::text("x"));
    EXPECT_EQ(c->extra[3].key, Value::bytes(view("a")));

    // Written back: the known keys in their order, then the unknown ones.
    Value::Map expected = *known.as_map();
    for (const auto& x : c->extra) expected.push_back({x.key, x.value});
    auto plain = book->plain();
    ASSERT_TRUE(plain);
    EXPECT_EQ(Bytes(plain->begin(), plain->end()), plain_of({Value::map(expected)}));

    ContactBook mine;
    // Observed without a name and with no extras, so the entries checked after the merge can have
    // come from the other book alone.
    ASSERT_TRUE(mine.observe(keys, std::nullopt, 5));
    mine.merge(*book);
    EXPECT_EQ(mine.contact(keys.account)->extra, c->extra);

    const Key key = seed(3);
    auto reopened = ContactBook::open(key, id(0xee), 1, *mine.seal(key, id(0xee), 1), 0);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(*reopened, mine);
}

// Another writer may encode otherwise than we do (longer heads, indefinite
// lengths, wider floats): its book still reads, and its unknown entries go
// back byte for byte.
TEST(ContactBook, EntriesInOtherWritersEncodingsKeepTheBookReadable) {
    const auto keys = person(1, 1);
    // The required keys as this book writes them, without their map head, so that the pieces below
    // can be put between and after them.
    Bytes known;
    cbor::Writer(known)
        .text("a")
        .bytes(keys.account)
        .text("s")
        .bytes(keys.signing_key)
        .text("r")
        .bytes(keys.receiving_digest);
    const std::string double_entry = "6178fb3ff8000000000000";     // "x": 1.5 in eight bytes
    const std::string chunked_entry = "646e69636b7f6241646161ff";  // "nick": "Ad" "a"
    const std::string long_head_entry = "079f1800ff";              // 7: [0 in a two-byte head]
    // An indefinite book and contact, "f" with a long head, unknown entries among the known.
    const std::string stored =
        "9f"
        "bf" +
        to_hex(known).substr(0, 38) + double_entry + to_hex(known).substr(38) +
        "61661b0000000000000005" + chunked_entry + long_head_entry +
        "ff"
        "ff";
    auto book = ContactBook::from_plain(*from_hex(stored));
    ASSERT_TRUE(book);
    const auto* c = book->contact(keys.account);
    ASSERT_TRUE(c);
    // The eight-byte head still reads as 5, and further down it is written back in one byte.
    EXPECT_EQ(c->first_seen_ms, 5u);
    ASSERT_EQ(c->extra.size(), 3u);
    // The values compare by meaning: eight-byte 1.5 equals 1.5, and the chunks "Ad" and "a" equal
    // "Ada". Their original bytes are checked in the text written back.
    EXPECT_EQ(c->extra[0].value, Value::floating(1.5));
    EXPECT_EQ(c->extra[1].value, Value::text("Ada"));
    EXPECT_EQ(c->extra[2].key, Value::uint(7));

    // Written back: the known keys in our encoding, then the unknown entries as they came.
    const std::string written =
        "81"
        "a7" +
        to_hex(known) + "616605" + double_entry + chunked_entry + long_head_entry;
    auto plain = book->plain();
    ASSERT_TRUE(plain);
    EXPECT_EQ(to_hex(*plain), written);
    // The rewritten book must load as equal to the first, so the changed container and number
    // heads make no difference to equality.
    auto again = ContactBook::from_plain(*plain);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *book);

    const Key key = seed(4);
    auto sealed = book->seal(key, id(0xee), 1);
    ASSERT_TRUE(sealed);
    auto reopened = ContactBook::open(key, id(0xee), 1, *sealed, 0);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(*reopened, *book);
}

TEST(ContactBook, BrokenStoredContactsRefuseTheWholeBook) {
    const auto good = contact_of(person(1, 1), 10).to_value();
    // Works on a copy, so each row differs from a valid contact by its own change and nothing
    // else.
    auto edited = [&](auto change) {
        Value v = good;
        change(*v.mutable_map());
        return v;
    };
    // Replaces the value of a key that is already there. For a missing key it would hand back the
    // valid contact, so "c" and "v", which this contact lacks, are put in with add.
    auto set = [&](const char* key, Value value) {
        return edited([&](Value::Map& m) {
            for (auto& e : m)
                if (e.key == Value::text(key)) e.value = value;
        });
    };
    auto drop = [&](const char* key) {
        return edited([&](Value::Map& m) {
            std::erase_if(m, [&](const Value::Entry& e) { return e.key == Value::text(key); });
        });
    };
    // Appends without looking for the key, which is how the rows with a key given twice are made.
    auto add = [&](Value key, Value value) {
        return edited([&](Value::Map& m) { m.push_back({std::move(key), std::move(value)}); });
    };
    // y = 1 is the identity (small order); y = 2 is not on the curve.
    auto point = [](std::uint8_t y) {
        Bytes b(32, 0);
        // Ed25519 stores y with its lowest byte first, so the first byte holds the number.
        b[0] = y;
        return b;
    };
    struct Case {
        const char* what;
        Bytes plain;
    };
    const Case cases[] = {
        {"f missing", plain_of({drop("f")})},
        {"a missing", plain_of({drop("a")})},
        {"s missing", plain_of({drop("s")})},
        {"r missing", plain_of({drop("r")})},
        {"f negative", plain_of({set("f", Value::negint(0))})},
        {"f a text", plain_of({set("f", Value::text("10"))})},
        {"a of 15 bytes", plain_of({set("a", Value::bytes(Bytes(15, 1)))})},
        {"a all zero", plain_of({set("a", Value::bytes(zero_id))})},
        {"s small-order", plain_of({set("s", Value::bytes(point(1)))})},
        {"s not a point", plain_of({set("s", Value::bytes(point(2)))})},
        {"r of 31 bytes", plain_of({set("r", Value::bytes(Bytes(31, 1)))})},
        {"c of 33 bytes", plain_of({add(Value::text("c"), Value::bytes(Bytes(33, 1)))})},
        {"n empty", plain_of({set("n", Value::text(""))})},
        {"n with a control", plain_of({set("n", Value::text("a\x01"))})},
        {"v a byte string", plain_of({add(Value::text("v"), Value::bytes(Bytes(8, 0)))})},
        {"a twice", plain_of({add(Value::text("a"), Value::bytes(id(1)))})},
        {"an unknown key twice",
         plain_of({edited([](Value::Map& m) {
             // The values differ, but the repeated key alone is enough for a refusal, even though
             // the book does not know that key.
             m.push_back({Value::uint(7), Value::null()});
             m.push_back({Value::uint(7), Value::uint(1)});
         })})},
        {"two contacts of one account", plain_of({good, good})},
        {"contact not a map", plain_of({Value::array()})},
        {"book not an array", cbor::encode(good)},
        {"bytes after the book",
         [&] {
             Bytes b = plain_of({good});
             // A zero byte is a complete CBOR integer, so what is refused here is not a broken
             // value but having anything after the book.
             b.push_back(0);
             return b;
         }()},
        {"not CBOR", Bytes{0xff}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ContactBook::from_plain(c.plain).error(), Error::Format) << c.what;
    // Shows that the unchanged contact loads, so the refusals above come from the edits.
    EXPECT_TRUE(ContactBook::from_plain(plain_of({good})));
}

TEST(ContactBook, ValueReaders) {
    EXPECT_EQ(*contacts::name(Value::text("Ada")), "Ada");
    EXPECT_EQ(contacts::name(Value::bytes(view("Ada"))).error(), Error::Format);
    EXPECT_EQ(contacts::name(Value::text(std::string(256, 'a'))).error(), Error::Format);
    EXPECT_TRUE(contacts::bytes<32>(Value::bytes(Bytes(32, 1))));
    EXPECT_EQ(contacts::bytes<32>(Value::bytes(Bytes(31, 1))).error(), Error::Format);
    // The length is right here, so it is the kind of value that is refused: 32 bytes must come as
    // a byte string.
    EXPECT_EQ(contacts::bytes<32>(Value::byte_array(Bytes(32, 1))).error(), Error::Format);
    EXPECT_EQ(contacts::trust_text(Trust::Changed), "changed");
}

}  // namespace contacts_test_unit
