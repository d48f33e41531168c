/*
 * Checks a family invitation against a simulated world of family chain, contact book, directory
 * and space invitations, then looks at what is kept. Tests bend one part of the world through its
 * fields, run the check, and compare the returned record with the kept list and the number of book
 * writes. An invitation proven bad comes back as a successful result whose record has a problem,
 * while a network failure on the chain read is an error and leaves the list alone. The later tests
 * cover the refresh over the server's list and the dropping, replacing and hiding of entries.
 */
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "b64/b64.hpp"
#include "desktop/family/member_world.hpp"
#include "desktop/support/on_fake_clock.hpp"
#include "family/kept.hpp"
#include "family/records.hpp"

namespace family_invitations_test_unit {

using namespace ridez_desktop;
using namespace ridez_desktop::testing;
using family::FamilyError;
using family::Invitation;

namespace {

// Kept apart from the gtest fixture so that the table test can build a new world for each row; the
// fixture below inherits the same members for the other tests.
struct Inviting : FamilyMemberWorld {
    // Reads `owner_text` at the moment of the call, so a test changes it first and then checks.
    // The default time 1234 has to turn up as `invited_at_ms` in the record.
    family::FamilyResult<Invitation> check(std::optional<std::uint64_t> at = 1234) {
        auto a = access();
        return family::check_invitation(a, family_id, owner_text, at);
    }
    std::string owner_text = b64::uuid(id_of(0x22));
};

class FamilyInvitation : public ::testing::Test, public Inviting {};

TEST_F(FamilyInvitation, FirstContactPinsTheOwnerOnceAndKeepsTheRecord) {
    auto record = check();
    ASSERT_TRUE(record) << family::explain(record.error());
    Invitation want;
    want.family = b64::encode(family_id);
    want.owner = owner_text;
    want.owner_name = "Alice";  // the album space's name comes first
    want.owner_checked = true;
    want.invited_at_ms = 1234;
    EXPECT_EQ(*record, want);
    EXPECT_EQ(families.invitations(), std::vector<Invitation>{want});
    EXPECT_EQ(book_writes(), 1u);
    EXPECT_EQ(w.server_book().trust_key(alice.account, alice.identity.public_key()),
              share::Trust::Pinned);

    // The owner is pinned now: a second check writes nothing and asks no one.
    auto again = check();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, want);
    EXPECT_EQ(book_writes(), 1u);
    // The count covers both checks: the one directory request came from the first, before the key
    // was pinned.
    EXPECT_EQ(w.server_routes.count("GET /v1/directory/accounts/"), 1u);
    EXPECT_EQ(families.invitations().size(), 1u);
}

TEST_F(FamilyInvitation, NameAndMarkComeFromTheFirstSpaceThatNamesTheOwner) {
    album_invite.owner_name.reset();
    auto record = check();
    ASSERT_TRUE(record);
    // The mark goes with the name. The album's invitation is now nameless, so both come from the
    // folder's, whose name is not verified.
    EXPECT_EQ(record->owner_name, "Alice F");
    EXPECT_FALSE(record->owner_checked);

    folder_invite.owner_name.reset();
    folder_invite.name_verified = true;
    record = check();
    ASSERT_TRUE(record);
    // With no name in either invitation the record has none, yet the mark still follows the
    // folder's invitation. The owner was pinned by the check above, so this also shows that name
    // and mark are read anew for a pinned owner.
    EXPECT_FALSE(record->owner_name);
    EXPECT_TRUE(record->owner_checked);  // the folder space's mark
}

// Each row proves the invitation bad: the record carries the problem and
// replaces the family's record in the list.
TEST_F(FamilyInvitation, InvitationsProvenBadGetTheirProblem) {
    struct Case {
        const char* what;
        std::function<void(Inviting&)> change;
        const char* problem;
        // Tells how far the check got: true where the owner's key was pinned before the fault
        // showed, false where the fault came up earlier.
        bool book_written;
    };
    const Case cases[] = {
        {"the chain does not list me",
         [](Inviting& t) { t.add_family_event(fam::RemoveMember{t.w.account}); }, "broken", false},
        {"the chain lists me with another key",
         [](Inviting& t) {
             // Removing and adding the same account leaves me listed, but under the key of `again`
             // instead of mine. Looking for the account alone would let this row pass as good.
             t.add_family_event(fam::RemoveMember{t.w.account});
             const CardHolder again(15, t.w.account);
             t.add_family_event(fam::AddMember{again.identity.public_key(), t.w.account});
         },
         "broken", false},
        {"the family is dissolved", [](Inviting& t) { t.add_family_event(fam::Dissolve{}); },
         "broken", false},
        {"the owner text names an account the chain does not",
         [](Inviting& t) { t.owner_text = b64::uuid(id_of(0x23)); }, "broken", false},
        {"the owner text does not read", [](Inviting& t) { t.owner_text = "alice"; }, "broken",
         false},
        {"the book pins another key for the owner",
         [](Inviting& t) {
             // The book is put on the server ready sealed, with the key of `other` under Alice's
             // account, so the check meets a conflicting pin. It must not overwrite that pin: the
             // row expects no write.
             const CardHolder other(13, t.alice.account);
             t.w.server.sealed = t.w.seal(book_with(other.public_identity(), "Alice"), 1);
             t.w.server.revision = 1;
         },
         "key_changed", false},
        {"the directory gives the owner another key",
         [](Inviting& t) { t.directory = CardHolder(13, t.alice.account); }, "broken", false},
        {"the directory does not know the owner",
         [](Inviting& t) {
             t.w.server_routes.routes.erase("GET /v1/directory/accounts/" +
                                            b64::uuid(t.alice.account));
         },
         "broken", false},
        {"the directory cannot be reached", [](Inviting& t) { t.directory_fails = true; }, "broken",
         false},
        {"no folder space in the chain", [](Inviting& t) { t.family_links.pop_back(); }, "broken",
         true},
        {"the album share is not kept",
         [](Inviting& t) {
             // Takes out the first kept share, so the row relies on the album's share standing
             // there.
             t.w.shares.update_kept([](share::Kept& k) { k.shares.erase(k.shares.begin()); });
         },
         "broken", true},
        {"a space's invitation has a changed key",
         [](Inviting& t) { t.folder_invite.problem = "key_changed"; }, "key_changed", true},
        {"a space's invitation is broken", [](Inviting& t) { t.album_invite.problem = "broken"; },
         "broken", true},
        {"the space key did not open", [](Inviting& t) { t.key_opens = false; }, "broken", true},
        {"the album root is not a family album root",
         [](Inviting& t) {
             // A root with any other name passes through unchanged, so the fault stays with the
             // one named "FamilyPhotos".
             t.root_change = [](core::feed::LocalNode& n) {
                 if (n.metadata.name == "FamilyPhotos") n.metadata.name = "Photos";
             };
         },
         "broken", true},
        {"the chain does not verify",
         [](Inviting& t) {
             // A core refusal says the chain itself is bad, so it gives a record with a problem. A
             // network error at the same place gives none, as the next test shows.
             t.chain_error = FamilyError(api::ApiError::core(core::Error::Refused));
         },
         "broken", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new world for each row: a pinned key or a kept record from the row before would change
        // both the path of the check and the write count.
        Inviting t;
        c.change(t);
        auto record = on_fake_clock(*t.w.clock, [&] { return t.check(); });
        ASSERT_TRUE(record) << family::explain(record.error());
        EXPECT_EQ(record->problem, c.problem);
        // Name and mark are withheld even in rows where a space's invitation still supplies them,
        // so a bad invitation does not vouch for its sender.
        EXPECT_FALSE(record->owner_name);
        EXPECT_FALSE(record->owner_checked);
        EXPECT_EQ(t.book_writes() > 0, c.book_written);
        EXPECT_EQ(t.families.invitations(), std::vector<Invitation>{*record});
    }
}

TEST_F(FamilyInvitation, FailuresThatSayNothingOfTheInvitationKeepNothing) {
    auto first = check();
    ASSERT_TRUE(first);
    chain_error = FamilyError(api::ApiError::network());
    // Time 99 would show if the failed check had replaced anything: the kept record must still
    // have 1234.
    auto failed = check(99);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), FamilyError(api::ApiError::network()));
    EXPECT_EQ(families.invitations(), std::vector<Invitation>{*first});
}

TEST_F(FamilyInvitation, RefreshReusesGoodRecordsAndChecksTheRestAgain) {
    family::wire::InvitationJson listed;
    listed.family = b64::encode(family_id);
    listed.owner = owner_text;
    listed.invited_at = "2024-03-01T12:30:05.123Z";
    family::wire::InvitationJson unreadable = listed;
    // Text that cannot be read as a family id is passed over without a check: two entries go in,
    // one record and one chain read come out.
    unreadable.family = "not-an-id";

    auto a = access();
    family::check_invitations(a, {listed, unreadable});
    ASSERT_EQ(families.invitations().size(), 1u);
    // 12:30:05.123 is 45005123 ms into the day; added to 1709251200000 for midnight it gives this
    // value, so the fraction of a second is kept.
    EXPECT_EQ(families.invitations()[0].invited_at_ms, 1709296205123u);
    EXPECT_FALSE(families.invitations()[0].problem);
    EXPECT_EQ(chain_reads, 1);

    // The same invitation again: its record stays, unchecked.
    family::check_invitations(a, {listed});
    // The number of chain reads shows whether a check ran. It stays at 1 here and goes up by one
    // with each refresh below that has to check.
    EXPECT_EQ(chain_reads, 1);
    ASSERT_EQ(families.invitations().size(), 1u);

    // Another time, or another owner text: checked again.
    listed.invited_at = "2024-03-02T00:00:00Z";
    family::check_invitations(a, {listed});
    EXPECT_EQ(chain_reads, 2);
    listed.owner = b64::uuid(id_of(0x23));
    family::check_invitations(a, {listed});
    EXPECT_EQ(chain_reads, 3);
    ASSERT_EQ(families.invitations().size(), 1u);
    EXPECT_EQ(families.invitations()[0].problem, "broken");  // the mend's rule

    // A record with a problem is checked at every refresh; a failed check
    // becomes "broken" with the invitation's own texts.
    chain_error = FamilyError(api::ApiError::network());
    // The listed entry has not changed since the last refresh; the kept problem alone causes this
    // fourth read. Unlike a single check, the refresh turns the network error into a record, so
    // the invitation stays in the list.
    family::check_invitations(a, {listed});
    EXPECT_EQ(chain_reads, 4);
    Invitation broken;
    broken.family = listed.family;
    broken.owner = listed.owner;
    // Midnight of 2 March 2024, from the changed `invited_at` and not from the first one.
    broken.invited_at_ms = 1709337600000u;
    broken.problem = "broken";
    EXPECT_EQ(families.invitations(), std::vector<Invitation>{broken});

    // Gone from the server: gone from the list.
    family::check_invitations(a, {});
    EXPECT_TRUE(families.invitations().empty());
}

TEST_F(FamilyInvitation, DeclineDropsTheFamilysRecordsOnly) {
    Invitation mine;
    mine.family = b64::encode(family_id);
    Invitation other;
    other.family = b64::encode(id_of(0xf1));
    Invitation unreadable;
    unreadable.family = "???";
    families.set_invitations({mine, other, unreadable, mine});

    family::decline(families, family_id);
    EXPECT_EQ(families.invitations(), (std::vector<Invitation>{other, unreadable}));

    // A check replaces every record of its family text and goes last.
    Invitation again = other;
    again.problem = "broken";
    families.set_invitations({other, unreadable, other});
    family::keep_invitation(families, again);
    EXPECT_EQ(families.invitations(), (std::vector<Invitation>{unreadable, again}));
    EXPECT_EQ(family::invitation_named(families, other.family), again);
    EXPECT_FALSE(family::invitation_named(families, "nothing"));
}

TEST_F(FamilyInvitation, HiddenFamiliesAreKeptOnceInHidingOrder) {
    const core::Id other = id_of(0xf1);
    family::hide_invitation(families, family_id, true);
    family::hide_invitation(families, other, true);
    family::hide_invitation(families, family_id, true);
    std::vector<core::Id> hidden;
    // `update` hands out the kept state; here it serves just to copy the list out.
    families.update([&](family::Kept& k) { hidden = k.hidden; });
    // Hiding a hidden family again moves it to the end instead of adding it twice: family, other,
    // family leaves other, family.
    EXPECT_EQ(hidden, (std::vector<core::Id>{other, family_id}));

    family::hide_invitation(families, other, false);
    // The second call finds nothing to take out and leaves the list as it is.
    family::hide_invitation(families, other, false);
    families.update([&](family::Kept& k) { hidden = k.hidden; });
    EXPECT_EQ(hidden, std::vector<core::Id>{family_id});
}

TEST_F(FamilyInvitation, ShowingAFamilyNotHiddenStillSealsTheStateAgain) {
    const auto dir = data / "sealed";
    // A folder left by an earlier run would already hold the state file, and the assertion that it
    // does not exist yet would fail.
    std::filesystem::remove_all(dir);
    auto sealed = family::Families::open(dir, "me", key_of(3), w.account);
    const auto file = family::Families::dir_for(dir, "me") / "state.qel";
    ASSERT_FALSE(std::filesystem::exists(file));
    // The hidden list does not change here, so the file can appear only if the call writes the
    // state regardless.
    family::hide_invitation(sealed, family_id, false);
    EXPECT_TRUE(std::filesystem::exists(file));

    family::hide_invitation(sealed, family_id, true);
    // Opened anew with the same key and account, so the hidden family has to come from the file
    // and not from the memory of `sealed`.
    auto reopened = family::Families::open(dir, "me", key_of(3), w.account);
    std::vector<core::Id> hidden;
    reopened.update([&](family::Kept& k) { hidden = k.hidden; });
    EXPECT_EQ(hidden, std::vector<core::Id>{family_id});
    std::filesystem::remove_all(dir);
}

}  // namespace

}  // namespace family_invitations_test_unit
