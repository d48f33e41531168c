/*
 * Tests how people are found and recognised: a directory entry is checked against its own keys, a
 * name or an account is looked up over a scripted transport, and the result is compared with the
 * contact book. share::find joins these steps, pinning the keys in the book and leaving the person
 * in FoundPeople, from where share::trusted can take them later without a new lookup. Requests and
 * book writes are counted to show what was not sent. Loops whose cases queue an answer or store a
 * book build a new BookWorld per case, so nothing carries over.
 */
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "desktop/share/book_world.hpp"

namespace share_people_test_unit {

using namespace ridez_desktop;
using namespace ridez_desktop::testing;
using api::ApiError;
using share::ShareError;
using share::Trust;

namespace {

const CardHolder& bob() {
    static const CardHolder p(12, id_of(0x22));
    return p;
}
const CardHolder& carol() {
    static const CardHolder p(13, id_of(0x33));
    return p;
}
// Bob's account presenting other keys.
const CardHolder& bob_again() {
    static const CardHolder p(14, id_of(0x22));
    return p;
}

// Gives null when the error is not one from the API, so callers test the pointer before they
// compare what it points to.
const ApiError* api_error(const ShareError& e) {
    return e.api();
}

json::Value body_of(const net::HttpRequest& r) {
    return *json::parse(kovra_ridez_core::ByteView(r.body.data(), r.body.size()));
}

}  // namespace

// Separates two kinds of failure. A field that cannot be read gives Unexpected, while fields that
// read well but do not belong together give a Core error from checking the card.
TEST(DirectoryPerson, ChecksTheCardAgainstTheKeys) {
    const auto good = bob().entry();
    auto person = share::directory_person(good, "bob");
    ASSERT_TRUE(person);
    EXPECT_EQ(person->account, good.account);
    EXPECT_EQ(person->name, "bob");
    EXPECT_EQ(person->receiving_key, bob().receiving);
    EXPECT_EQ(person->identity, bob().public_identity());

    const auto key = bob().identity.public_key();
    struct Case {
        const char* what;
        share::wire::DirectoryEntry entry;
        bool core;
    };
    // Copies the good entry and changes one field, so a refusal can only come from that field.
    auto with = [&](auto change) {
        auto e = good;
        change(e);
        return e;
    };
    // Lengths of 31 and 33 bytes lie on either side of the 32 a signing key has, so neither a
    // short nor a long key may be cut or padded to fit. The last three cases take a valid value
    // from Carol, which no check of the format alone would catch.
    const Case cases[] = {
        {"signing key of 31 bytes",
         with([&](auto& e) { e.signing_key = b64::encode({key.data(), 31}); }), false},
        {"signing key of 33 bytes", with([&](auto& e) {
             kovra_ridez_core::Bytes b(key.begin(), key.end());
             b.push_back(0);
             e.signing_key = b64::encode(b);
         }),
         false},
        {"account not a uuid", with([](auto& e) { e.account = "bob"; }), false},
        {"zero account", with([](auto& e) { e.account = b64::uuid(kovra_ridez_core::Id{}); }),
         false},
        {"card not base64", with([](auto& e) { e.card = "!!"; }), false},
        {"receiving key not base64", with([](auto& e) { e.receiving_key = "a=b"; }), false},
        {"another's receiving key", with([](auto& e) { e.receiving_key = carol().entry().receiving_key; }),
         true},
        {"another's card", with([](auto& e) { e.card = carol().entry().card; }), true},
        {"another account", with([](auto& e) { e.account = carol().entry().account; }), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = share::directory_person(c.entry, std::nullopt);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().is<ApiError::Core>(), c.core);
        EXPECT_EQ(r.error().is<ApiError::Unexpected>(), !c.core);
    }
}

// Spaces around the name are dropped and capitals lowered, so "  Bob_Smith " becomes "bob_smith".
// The person gets that same form as name: the directory entry brings none, as the lookup by
// account shows.
TEST(DirectoryLookup, SendsTheNameInNormalForm) {
    BookWorld w;
    w.transport->push(Answer::of(200, bob().entry_json()));
    auto person = share::lookup(*w.api, "  Bob_Smith ");
    ASSERT_TRUE(person);
    EXPECT_EQ(person->name, "bob_smith");
    const auto sent = w.transport->sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].url, "https://ridez.example/v1/directory/lookup");
    EXPECT_EQ(body_of(sent[0]), json::Value({{"username", "bob_smith"}}));
}

TEST(DirectoryLookup, Refusals) {
    struct Case {
        const char* what;
        std::optional<Answer> answer;
        // A case sets either `refusal` or `error`, and the loop compares only the one that is set.
        // Status 400 and 404 have meanings of their own here, while 409 passes through with its
        // status and text.
        std::optional<ShareError> refusal;
        std::optional<ApiError> error;
    };
    const Case cases[] = {
        {"400", Answer::of(400, R"({"error":"bad"})"), ShareError::BadUsername{}, std::nullopt},
        {"404", Answer::of(404), ShareError::NotOnRidez{}, std::nullopt},
        {"other status", Answer::of(409, R"({"error":"no_identity"})"), std::nullopt,
         ApiError::http(409, "no_identity")},
        {"not an entry", Answer::of(200, R"({"account":"x"})"), std::nullopt, ApiError::unexpected()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BookWorld w;
        w.transport->push(*c.answer);
        auto r = share::lookup(*w.api, "bob");
        ASSERT_FALSE(r);
        if (c.refusal) {
            EXPECT_TRUE(r.error() == *c.refusal);
        }
        if (c.error) {
            ASSERT_NE(api_error(r.error()), nullptr);
            EXPECT_EQ(*api_error(r.error()), *c.error);
        }
    }
    // A name the account rule refuses is not sent.
    BookWorld w;
    // No answer is queued for this world, and the count of 0 shows that the name was turned down
    // before any request.
    auto r = share::lookup(*w.api, "1x");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<ShareError::BadUsername>());
    EXPECT_EQ(w.transport->count(), 0u);
}

// The first sight of a person pins the keys at once. The book did not exist on the server, so it
// is written as revision 1, and the person can then be had from `found` without another request.
TEST(FindPerson, PinsTheKeysAndRemembersThePerson) {
    BookWorld w;
    share::FoundPeople found;
    w.transport->push(Answer::of(200, bob().entry_json()));
    w.serve();
    auto r = share::find(w.access, found, "Bob", 5000);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->second, Trust::Pinned);
    EXPECT_EQ(r->first.name, "bob");
    EXPECT_EQ(w.server.put_revisions, (std::vector<std::uint64_t>{1}));
    EXPECT_EQ(w.server_book().contact(bob().account)->name, "bob");
    auto cached = found.get(bob().account);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->identity, bob().public_identity());
}

// The entry carries the account of this very world. The lookup itself is the one request counted,
// so the book is neither read nor written, and the person is not remembered either.
TEST(FindPerson, YourselfWritesNothing) {
    BookWorld w;
    share::FoundPeople found;
    const CardHolder me(15, w.account);
    w.transport->push(Answer::of(200, me.entry_json()));
    w.serve();
    auto r = share::find(w.access, found, "myself", 5000);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<ShareError::Yourself>());
    EXPECT_EQ(w.transport->count(), 1u);
    EXPECT_FALSE(found.get(w.account));
}

// A lookup by account has no typed name to attach, so the name stays empty even though the same
// entry is served as in the lookups by name.
TEST(ByAccount, ReadsThePersonWithoutAName) {
    BookWorld w;
    w.transport->push(Answer::of(200, bob().entry_json()));
    auto r = share::by_account(*w.api, bob().account);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->name, std::nullopt);
    EXPECT_EQ(w.transport->sent()[0].url,
              "https://ridez.example/v1/directory/accounts/" + b64::uuid(bob().account));

    struct Case {
        const char* what;
        Answer answer;
        bool unknown;
    };
    // Carol's entry is valid in itself but was served for Bob's account. It has to be refused, or
    // the server could pass one person off as another. A 404 means Unknown here, not NotOnRidez as
    // in the lookup by name.
    const Case cases[] = {
        {"404", Answer::of(404, R"({"error":"not_found"})"), true},
        {"another account's entry", Answer::of(200, carol().entry_json()), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BookWorld v;
        v.transport->push(c.answer);
        auto e = share::by_account(*v.api, bob().account);
        ASSERT_FALSE(e);
        if (c.unknown) {
            EXPECT_TRUE(e.error().is<ShareError::Unknown>());
        } else {
            ASSERT_NE(api_error(e.error()), nullptr);
            EXPECT_TRUE(api_error(e.error())->is<ApiError::Core>());
        }
    }
}

// The person is already among the found people, so what decides is the book: no pin yet leads to
// one write, the same keys to none, and other keys to a refusal that leaves the book untouched.
TEST(TrustedPerson, FollowsTheBook) {
    struct Case {
        const char* what;
        const CardHolder* pinned;  // in the server's book, or none
        std::optional<ShareError> refusal;
        std::size_t puts;
    };
    const Case cases[] = {
        {"unknown gets pinned", nullptr, std::nullopt, 1},
        {"pinned", &bob(), std::nullopt, 0},
        {"other keys pinned", &bob_again(), ShareError::KeyChanged{}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BookWorld w;
        share::FoundPeople found;
        auto person = share::directory_person(bob().entry(), "bob");
        found.put(*person);
        if (c.pinned) {
            // A book is sealed for a revision, so the server's number has to be the same 1 that is
            // passed to seal.
            w.server.revision = 1;
            w.server.sealed = w.seal(book_with(c.pinned->public_identity(), "bob"), 1);
        }
        w.serve();
        auto r = share::trusted(w.access, found, bob().account, 5000);
        if (c.refusal) {
            ASSERT_FALSE(r);
            EXPECT_TRUE(r.error() == *c.refusal);
        } else {
            ASSERT_TRUE(r);
            EXPECT_EQ(r->identity, bob().public_identity());
        }
        EXPECT_EQ(w.server.put_revisions.size(), c.puts);
    }
    // With nobody found beforehand the call fails without asking the directory or the book. A
    // person has to be looked up first.
    BookWorld w;
    share::FoundPeople none;
    auto r = share::trusted(w.access, none, bob().account, 5000);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<ShareError::Unknown>());
    EXPECT_EQ(w.transport->count(), 0u);
}

// The name on a card is only a claim by its writer. It counts as confirmed when the book holds the
// same name for that account, or when the account is my own.
TEST(ShownPerson, NameConfirmedOnlyByTheBook) {
    BookWorld w;
    // The book lies in the local keeper under revision 1, and no server is started in this test.
    w.keeper.kept.contacts.emplace(1, w.seal(book_with(bob().public_identity(), "bob"), 1));
    auto origin = [](kovra_ridez_core::Id account, std::optional<std::string> name,
                     std::optional<std::string> label) {
        kovra_ridez_core::origin::SharedOrigin o;
        o.account = account;
        o.name = std::move(name);
        o.label = std::move(label);
        return o;
    };
    struct Case {
        const char* what;
        kovra_ridez_core::origin::SharedOrigin origin;
        share::ShownPerson shown;
    };
    // My own account is shown under the name passed in, "me", and the card's name is ignored.
    // "Bob" against the book's "bob" is not confirmed, as case counts. The label is passed on only
    // for a confirmed name: an empty one stays empty for me but becomes no value for the
    // unconfirmed "Bob".
    const Case cases[] = {
        {"own", origin(w.account, "card name", ""), {"me", true, ""}},
        {"book's name", origin(bob().account, "bob", "laptop"), {"bob", true, "laptop"}},
        {"other name", origin(bob().account, "Bob", ""), {"Bob", false, std::nullopt}},
        {"no name", origin(carol().account, std::nullopt, std::nullopt),
         {std::nullopt, false, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto shown = share::person(w.access, "me", c.origin);
        EXPECT_EQ(shown.name, c.shown.name);
        EXPECT_EQ(shown.confirmed, c.shown.confirmed);
        EXPECT_EQ(shown.device, c.shown.device);
    }
}

}  // namespace share_people_test_unit
