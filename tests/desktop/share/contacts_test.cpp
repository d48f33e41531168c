/*
 * Drives contact book edits and reads against a test server, then compares what the server and the
 * device's own keeper hold. An edit reads the book, pins or compares a person's keys and writes
 * the sealed book with a PUT at the next revision; a 409 that carries a readable book leads to
 * another try. The keeper's seen revision must not fall, so an older server book never replaces a
 * newer kept one. The revision of each PUT shows which base the edit stood on. The last test
 * covers safety numbers, which need two identities and no book.
 */
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "desktop/share/book_world.hpp"

namespace share_contacts_test_unit {

using namespace ridez_desktop;
using namespace ridez_desktop::testing;
using api::ApiError;
using share::ContactBook;
using share::Trust;

namespace {

// Built once and returned by reference, so the case tables can hold pointers to it. The account
// comes from the second argument and the keys follow the first: 2 here and 4 in bob_again, both
// for account 0x22.
const CardHolder& bob() {
    static const CardHolder p(2, id_of(0x22));
    return p;
}
const CardHolder& carol() {
    static const CardHolder p(3, id_of(0x33));
    return p;
}
// Bob's account presenting other keys.
const CardHolder& bob_again() {
    static const CardHolder p(4, id_of(0x22));
    return p;
}

// A name of nullopt means the sighting carries no name; it does not ask for a stored name to be
// removed.
api::ApiResult<Trust> observe(BookWorld& w, const CardHolder& who, std::optional<std::string> name) {
    return share::observe_person(w.access, who.public_identity(), std::move(name), 5000);
}

}  // namespace

TEST(ContactBookEdit, FirstContactPinsAndWritesRevisionOne) {
    BookWorld w;
    w.serve();
    auto trust = observe(w, bob(), "bob");
    ASSERT_TRUE(trust);
    EXPECT_EQ(*trust, Trust::Pinned);
    EXPECT_EQ(w.server.put_revisions, (std::vector<std::uint64_t>{1}));
    const auto stored = w.server_book();
    const auto* entry = stored.contact(bob().account);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->name, "bob");
    // The keeper must end with the same revision and the same sealed bytes as the server, or a
    // later read from the device would open another book than the one written.
    EXPECT_EQ(w.keeper.kept.seen, 1u);
    ASSERT_TRUE(w.keeper.kept.contacts);
    EXPECT_EQ(w.keeper.kept.contacts->first, 1u);
    EXPECT_EQ(w.keeper.kept.contacts->second, *w.server.sealed);
    // The read has to come before the write, because the edit takes its base revision from it.
    const auto sent = w.transport->sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].url, "https://ridez.example/v1/contacts?empty=1");
    EXPECT_EQ(sent[1].method, "PUT");
    EXPECT_EQ(sent[1].url, "https://ridez.example/v1/contacts");
}

TEST(ContactBookEdit, WritesOnlyWhatChanges) {
    struct Case {
        const char* what;
        const CardHolder* again;
        std::optional<std::string> name;
        Trust trust;
        // Serves as both the number of writes and the final server revision, as each accepted
        // write from an empty server raises the revision by one.
        std::size_t puts;
    };
    // The first sighting has already written revision 1. Repeating the name or giving none changes
    // nothing and stays at 1, while a new name writes revision 2. Other keys also write revision
    // 2, because the Changed mark is itself stored in the book.
    const Case cases[] = {
        {"same keys, same name", &bob(), "bob", Trust::Pinned, 1},
        {"same keys, no name", &bob(), std::nullopt, Trust::Pinned, 1},
        {"same keys, new name", &bob(), "bobby", Trust::Pinned, 2},
        {"other keys", &bob_again(), "bob", Trust::Changed, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BookWorld w;
        w.serve();
        ASSERT_TRUE(observe(w, bob(), "bob"));
        auto trust = observe(w, *c.again, c.name);
        ASSERT_TRUE(trust);
        EXPECT_EQ(*trust, c.trust);
        EXPECT_EQ(w.server.put_revisions.size(), c.puts);
        EXPECT_EQ(w.server.revision, c.puts);
    }
}

TEST(ContactBookEdit, ConflictRetriesOnTheMergedBook) {
    BookWorld w;
    w.serve();
    // Another device of the account writes Carol first.
    w.server.before_put = [&w](BookServer& s) {
        s.before_put = nullptr;
        s.revision = 4;
        // The seal is made for revision 4 too, as a book sealed for one revision does not open
        // under another.
        s.sealed = w.seal(book_with(carol().public_identity(), "carol"), 4);
    };
    auto trust = observe(w, bob(), "bob");
    ASSERT_TRUE(trust);
    EXPECT_EQ(*trust, Trust::Pinned);
    // The PUT at 1 meets revision 4 and is refused; the retry stands on the answer's book and goes
    // out at 4 + 1 = 5. The hook acts on the first PUT only, so the second is accepted.
    EXPECT_EQ(w.server.put_revisions, (std::vector<std::uint64_t>{1, 5}));
    const auto book = w.server_book();
    EXPECT_NE(book.contact(bob().account), nullptr);
    EXPECT_NE(book.contact(carol().account), nullptr);
    EXPECT_EQ(w.keeper.kept.seen, 5u);
}

// A conflict whose book is older than this device has seen: the edit is
// still written, at the answer's revision + 1, not counted as done unwritten.
TEST(ContactBookEdit, ConflictWithAnUntakenBookWritesTheEditAgain) {
    BookWorld w;
    const auto kept = book_with(carol().public_identity(), "carol");
    // The device has seen revision 5 while the server stands at 2 with an empty book, so the
    // server's book may not be taken, neither on the first read nor from the conflict.
    w.keeper.kept.seen = 5;
    w.keeper.kept.contacts.emplace(5, w.seal(kept, 5));
    w.server.revision = 2;
    w.server.sealed = w.seal(ContactBook{}, 2);
    w.serve();
    auto trust = observe(w, bob(), "bob");
    ASSERT_TRUE(trust);
    EXPECT_EQ(*trust, Trust::Pinned);
    // The first PUT builds on the kept book, 5 + 1 = 6, which the server at 2 refuses. The second
    // keeps that content but takes the number the server accepts, 2 + 1 = 3.
    EXPECT_EQ(w.server.put_revisions, (std::vector<std::uint64_t>{6, 3}));
    ASSERT_EQ(w.server.revision, 3u);
    const auto book = w.server_book();
    EXPECT_NE(book.contact(bob().account), nullptr);
    // Carol was only in the kept book, so finding her on the server shows that the edit was not
    // applied to the server's older one.
    EXPECT_NE(book.contact(carol().account), nullptr);
    // Writing at 3 must not pull the seen revision down from 5.
    EXPECT_EQ(w.keeper.kept.seen, 5u);
}

TEST(ContactBookEdit, FourConflictsFailAsChanged) {
    BookWorld w;
    w.serve();
    // Moves the server on before each PUT, so no retry can catch up: 1 meets 10, 11 meets 20, 21
    // meets 30 and 31 meets 40. After the fourth refusal the edit gives up and hands on the 409.
    w.server.before_put = [&w](BookServer& s) {
        s.revision += 10;
        s.sealed = w.seal(ContactBook{}, s.revision);
    };
    auto trust = observe(w, bob(), "bob");
    ASSERT_FALSE(trust);
    EXPECT_EQ(trust.error(), ApiError::http(409, "changed"));
    EXPECT_EQ(w.server.put_revisions, (std::vector<std::uint64_t>{1, 11, 21, 31}));
    // The conflict answers were taken; nothing of the edit was kept.
    EXPECT_EQ(w.keeper.kept.seen, 40u);
    EXPECT_EQ(share::kept_book(w.access).contact(bob().account), nullptr);
}

TEST(ContactBookEdit, FailuresKeepTheStoredBook) {
    struct Case {
        const char* what;
        Answer put;
        ApiError error;
    };
    // A 409 is worth a retry only if its book can be read. Without a revision the answer is
    // unexpected, and with a seal that does not open the core's error comes back; either way there
    // is no second PUT.
    const Case cases[] = {
        {"refused", Answer::of(403, R"({"error":"nope"})"), ApiError::http(403, "nope")},
        {"conflict not a book", Answer::of(409, R"({"error":"changed"})"), ApiError::unexpected()},
        {"conflict with a broken seal", Answer::of(409, R"({"error":"changed","revision":3,"sealed":"AAAA"})"),
         ApiError::core(kovra_ridez_core::Error::Format)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BookWorld w;
        // Only the opening read is served by the book server; the answer pushed next then meets
        // the PUT.
        w.serve(1);
        w.transport->push(c.put);
        auto trust = observe(w, bob(), "bob");
        ASSERT_FALSE(trust);
        // The kind is compared in each row, and status and code as well where the expected error
        // is an HTTP one.
        EXPECT_EQ(trust.error().kind().index(), c.error.kind().index());
        if (c.error.is<ApiError::Http>()) {
            EXPECT_EQ(trust.error(), c.error);
        }
        EXPECT_EQ(w.keeper.saves, 0);
        EXPECT_FALSE(w.keeper.kept.contacts);
    }
}

TEST(ContactBookEdit, BadNameIsACoreErrorAndNothingIsSent) {
    BookWorld w;
    w.serve();
    auto trust = observe(w, bob(), std::string("a\nb"));
    ASSERT_FALSE(trust);
    EXPECT_TRUE(trust.error().is<ApiError::Core>());
    // The line break makes the core refuse the name, which must end the edit before a PUT.
    EXPECT_TRUE(w.server.put_revisions.empty());
}

TEST(ContactBookRead, NeverGoesBackToAnOlderRevision) {
    struct Case {
        const char* what;
        std::uint64_t server_revision;
        bool server_has_book;
        // The revision that a following edit would build on, which is not always the revision of
        // the book returned.
        std::uint64_t base;
        bool server_book_used;
    };
    // This device holds Carol at revision 5.
    const Case cases[] = {
        {"server holds none", 3, false, 3, false},
        {"server book older", 3, true, 5, false},
        {"server book newer", 7, true, 7, true},
    };
    // With no book on the server, Carol's kept book is returned but the base is the server's 3. An
    // older server book leaves the base at the kept 5, and a newer one gives 7.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BookWorld w;
        w.keeper.kept.seen = 5;
        w.keeper.kept.contacts.emplace(5, w.seal(book_with(carol().public_identity(), "carol"), 5));
        w.server.revision = c.server_revision;
        if (c.server_has_book) {
            w.server.sealed = w.seal(book_with(bob().public_identity(), "bob"), c.server_revision);
        }
        w.serve(1);
        auto got = share::book(w.access);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->first, c.base);
        EXPECT_EQ(got->second.contact(bob().account) != nullptr, c.server_book_used);
        // A read picks one of the two books and does not merge them: Bob is there exactly when
        // Carol is not.
        EXPECT_EQ(got->second.contact(carol().account) != nullptr, !c.server_book_used);
        // Seen rises to 7 only when the server's book is used; otherwise the comparison is with
        // max(5, 0) = 5.
        EXPECT_EQ(w.keeper.kept.seen, std::max<std::uint64_t>(5, c.server_book_used ? c.base : 0));
        EXPECT_EQ(w.keeper.saves, c.server_book_used ? 1 : 0);
    }
}

TEST(ContactBookRead, UnreadableAnswers) {
    // The rows fail layer by layer: a missing revision, a negative one, text that is not base64,
    // and a seal the core cannot open. Only the last reaches the core and so gives a core error.
    const std::pair<const char*, ApiError> cases[] = {
        {R"({"sealed":null})", ApiError::unexpected()},
        {R"({"revision":-1})", ApiError::unexpected()},
        {R"({"revision":1,"sealed":"not base64!"})", ApiError::unexpected()},
        {R"({"revision":1,"sealed":"AAAA"})", ApiError::core(kovra_ridez_core::Error::Format)},
    };
    for (const auto& [body, error] : cases) {
        SCOPED_TRACE(body);
        BookWorld w;
        w.transport->push(Answer::of(200, body));
        auto got = share::book(w.access);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().kind().index(), error.kind().index());
        EXPECT_EQ(w.keeper.saves, 0);
    }
}

TEST(ContactBookRead, KeptBookAndKnownName) {
    BookWorld w;
    EXPECT_TRUE(share::kept_book(w.access).entries().empty());
    w.keeper.kept.contacts.emplace(2, w.seal(book_with(bob().public_identity(), "bob"), 2));
    EXPECT_EQ(share::known_name(w.access, bob().account), "bob");
    EXPECT_EQ(share::known_name(w.access, carol().account), std::nullopt);
    // A blob that does not open (sealed for another revision) reads as empty.
    w.keeper.kept.contacts->first = 3;
    // Only the stored revision was changed, not the blob, so the seal no longer fits. The reader
    // gets an empty book instead of an error.
    EXPECT_TRUE(share::kept_book(w.access).entries().empty());
    EXPECT_EQ(share::known_name(w.access, bob().account), std::nullopt);
}

TEST(SafetyNumbers, SameOnBothSides) {
    const auto a = bob().public_identity();
    const auto b = carol().public_identity();
    auto mine = share::safety(a, b);
    auto theirs = share::safety(b, a);
    ASSERT_TRUE(mine);
    ASSERT_TRUE(theirs);
    // The number may not depend on which side is given first, or two people comparing their
    // screens would see a mismatch.
    EXPECT_EQ(mine->number, theirs->number);
    EXPECT_EQ(mine->number.size(), kovra_ridez_core::card::safety_number_size);
    ASSERT_EQ(mine->groups.size(), 12u);
    for (const auto& g : mine->groups) {
        EXPECT_EQ(g.size(), 5u);
        EXPECT_EQ(g.find_first_not_of("0123456789"), std::string::npos);
    }
    EXPECT_EQ(mine->qr, *kovra_ridez_core::card::safety_qr(a, b));
    // The prefix takes 6 of the 134 characters and leaves 128 for the rest.
    EXPECT_EQ(mine->qr.size(), 134u);
    EXPECT_TRUE(mine->qr.starts_with("QELV1:"));
    // Both identities belong to Bob's account, so no number is given although their keys differ.
    EXPECT_FALSE(share::safety(a, bob_again().public_identity()));
}

}  // namespace share_contacts_test_unit
