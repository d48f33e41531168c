// The family page's record from a store filled by hand: the kept answer,
// the last check, the invitations, the hidden list, the roots and a contact
// book of people with real identity cards.
#include "family/view.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "desktop/share/book_world.hpp"
#include "family/invitations.hpp"
#include "family/records.hpp"

namespace family_view_test_unit {

using namespace ridez_desktop;
using namespace ridez_desktop::testing;
namespace core = kovra_ridez_core;
using family::Families;
using family::FamilyView;
using nlohmann::ordered_json;

namespace {

// Accounts: 0x11 me, 0x22 the owner, 0x33 a member nobody named, 0x44 "Zed",
// 0x55 "anna", 0x66 and 0x77 invited people.
std::string uuid_of(std::uint8_t n) {
    return b64::uuid(id_of(n));
}

const CardHolder& view_holder(std::uint8_t n) {
    // Built once and shared, so a holder has the same key in the book and in the chain for the
    // whole run. Any number but 0x22 and 0x44 gives anna, so callers should pass only these two
    // and 0x55.
    static const CardHolder owner(2, id_of(0x22)), zed(4, id_of(0x44)), anna(5, id_of(0x55));
    return n == 0x22 ? owner : n == 0x44 ? zed : anna;
}

core::family::PublicKey key_of_holder(std::uint8_t n) {
    return view_holder(n).identity.public_key();
}

// Goes through the real wire reader, so a slip in the test's JSON shows up here. The text is
// printed and the test goes on with an empty answer.
family::wire::FamilyAnswer view_answer(const std::string& text) {
    auto read = family::wire::read<family::wire::FamilyAnswer>(
        core::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    EXPECT_TRUE(read) << text;
    return read.value_or(family::wire::FamilyAnswer{});
}

// `more` is pasted in as it is after the state, so it has to start with a comma.
std::string member_json(std::uint8_t n, const std::string& state, const std::string& more = "") {
    return R"({"account":")" + uuid_of(n) + R"(","state":")" + state + '"' + more + "}";
}

// A family record of `role` and `state` with the given members.
std::string family_json(const std::string& role, const std::string& state,
                        const std::vector<std::string>& members) {
    // The comma goes before every entry but the first; with no members the record holds an empty
    // array.
    std::string list;
    for (const auto& m : members) list += (list.empty() ? "" : ",") + m;
    // The "me" object at the end has its own figures (9 used, 2 reserved), apart from my row in
    // the members list. The shares named here are not the ones the page is expected to show: those
    // come from the check.
    return R"({"seq":3,"family":{"id":")" + b64::encode(id_of(0xf1)) + R"(","owner":")" +
           uuid_of(0x22) + R"(","role":")" + role + R"(","state":")" + state +
           R"(","plan":{"state":"active","endsAt":"2026-03-05T00:00:00Z"},"chainSeq":4,)"
           R"("spaces":{"album":{"share":"YWxidW0tc2hhcmUtaWQtMQ","root":"cm9vdC0xLWFsYnVtLXJvb3Q"},)"
           R"("folder":{"share":"Zm9sZGVyLXNoYXJlLWlkLTI","root":"cm9vdC0yLWZvbGRlci1yb290"}},)"
           R"("pool":{"limit":1000,"used":100,"reserved":7},"members":[)" +
           list + R"(],"me":{"state":"member","used":9,"reserved":2}}})";
}

// Only the share id is set, since it is all these tests look at in a space.
core::family_space::VerifiedSpace space_of(std::uint8_t n) {
    core::family_space::VerifiedSpace s;
    s.share = id_of(n);
    return s;
}

// A check that verified the chain naming the owner, zed and anna, with both
// spaces and a card naming the member nobody else named.
family::Checked verified_check() {
    family::Checked checked;
    core::family::Family f;
    f.owner = id_of(0x22);
    f.owner_key = key_of_holder(0x22);
    // Zed comes first, and the trust test relies on that when it swaps the key of members[0].
    f.members = {{key_of_holder(0x44), id_of(0x44)}, {key_of_holder(0x55), id_of(0x55)}};
    checked.family_state = f;
    checked.album_space = space_of(0xa1);
    checked.folder_space = space_of(0xa2);
    // This account is not in the chain's member list, so the card is the only place its name can
    // come from.
    core::origin::AccountCard card;
    card.account = id_of(0x33);
    card.card.name = "card name";
    checked.member_cards.push_back(card);
    return checked;
}

// Sets only the slots asked for; the other one stays without a choice, which the page shows as no
// old root of that kind.
core::roots::Choice roots_with(bool family_photos, bool family_ridez) {
    core::roots::Choice choice;
    if (family_photos)
        choice.slots[core::roots::Root(core::roots::Root::FamilyPhotos).index()].chosen =
            id_of(0xb1);
    if (family_ridez)
        choice.slots[core::roots::Root(core::roots::Root::FamilyRidez).index()].chosen =
            id_of(0xb2);
    return choice;
}

// The text is taken as it is, so that a test can also make an invitation whose family is no id.
family::Invitation invitation_of(const std::string& family_text) {
    family::Invitation i;
    i.family = family_text;
    i.owner = uuid_of(0x22);
    return i;
}

class FamilyPage : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name keep tests that run side by side out of each other's
        // store.
        dir = std::filesystem::temp_directory_path() /
              ("family-view-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        families.emplace(Families::open(dir, "acct", std::nullopt, id_of(0x11)));
        // The book knows the owner as "Olga" and zed and anna by their names.
        (void)book.observe(view_holder(0x22).public_identity(), "Olga", 1000);
        (void)book.observe(view_holder(0x44).public_identity(), "Zed", 1000);
        (void)book.observe(view_holder(0x55).public_identity(), "anna", 1000);
        account.account = me_text;
        account.id = id_of(0x11);
        account.username = "me-myself";
        // The book and the roots are handed over as calls that read the fixture's members, so a
        // change made in a test shows in the next view().
        account.book = [this] { return book; };
        account.roots = [this] { return roots; };
    }
    void TearDown() override {
        // The store is closed before its directory is removed. The error code form keeps a failed
        // removal from throwing out of the teardown.
        families.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // Builds a new record on each call; one taken earlier does not follow later changes to the
    // store.
    FamilyView view() { return family::view(*families, account); }

    std::filesystem::path dir;
    std::optional<Families> families;
    core::contacts::ContactBook book;
    std::optional<core::roots::Choice> roots;
    std::string me_text = uuid_of(0x11);
    family::ViewAccount account;
};

}  // namespace

TEST_F(FamilyPage, WithoutAFamilyEverythingIsEmptyButTheInvitationsAndOldRoots) {
    const auto hidden_id = id_of(0xc1);
    // No answer is kept in this test, so whatever the page shows comes from the invitations and
    // the roots alone.
    families->set_invitations({invitation_of(b64::encode(id_of(0xc2))),
                               invitation_of(b64::encode(hidden_id)), invitation_of("not an id"),
                               invitation_of(b64::encode(id_of(0xc3)))});
    // Hiding goes by a decoded id, so the invitation with the text "not an id" has nothing to be
    // hidden by and stays on show.
    family::hide_invitation(*families, hidden_id, true);

    const auto none = view().to_json();
    EXPECT_EQ(none["status"], "none");
    // Values that are unknown without a family are null, while the yes-or-no keys below are false,
    // the lists are empty and the counts are 0.
    for (const char* key : {"family", "state", "owner", "ownerName", "planState", "planEndsMs",
                            "pool", "me", "albumShare", "folderShare"})
        EXPECT_TRUE(none[key].is_null()) << key;
    for (const char* key : {"ownerChecked", "album", "folder", "oldAlbum", "oldFolder"})
        EXPECT_EQ(none[key], false) << key;
    EXPECT_EQ(none["members"], ordered_json::array());
    EXPECT_EQ(none["people"], 0);
    EXPECT_EQ(none["seats"], 0);
    // Kept order, the text that is no id among the shown ones.
    std::vector<std::string> shown;
    for (const auto& i : none["invitations"]) shown.push_back(i["family"]);
    EXPECT_EQ(shown, (std::vector<std::string>{b64::encode(id_of(0xc2)), "not an id",
                                               b64::encode(id_of(0xc3))}));
    ASSERT_EQ(none["hiddenInvitations"].size(), 1u);
    EXPECT_EQ(none["hiddenInvitations"][0]["family"], b64::encode(hidden_id));

    // Roots of an earlier family show without a family, too.
    roots = roots_with(true, false);
    const auto with_roots = view();
    EXPECT_TRUE(with_roots.old_album);
    EXPECT_FALSE(with_roots.old_folder);
}

TEST_F(FamilyPage, PeopleAreListedByStandingThenNameThenAccount) {
    const std::string reserved = R"(,"limit":50,"used":10,"reserved":5,"spacesUsed":3)";
    // The rows are sent out of order, so the order below is the page's own doing and not the
    // server's.
    families->keep_answer(view_answer(family_json(
        "member", "active",
        {member_json(0x66, "invited"), member_json(0x55, "member"),
         member_json(0x44, "member", R"(,"reserved":5)"), member_json(0x11, "member", reserved),
         member_json(0x22, "owner"), member_json(0x77, "invited")})));
    families->set_checked(verified_check());

    const auto v = view();
    std::vector<std::string> order;
    for (const auto& m : v.members) order.push_back(m.account);
    // Me without a name in the book, yet named by my own user name.
    EXPECT_EQ(order, (std::vector<std::string>{uuid_of(0x22), uuid_of(0x44), uuid_of(0x55),
                                               uuid_of(0x11), uuid_of(0x66), uuid_of(0x77)}));
    // People are the owner and the three members. Seats leave out the owner but count the invited:
    // 3 members and 2 invitations make 5.
    EXPECT_EQ(v.people, 4u);
    EXPECT_EQ(v.seats, 5u);

    const auto& owner = v.members[0];
    EXPECT_EQ(owner.name, "Olga");
    EXPECT_TRUE(owner.checked);
    EXPECT_EQ(owner.trust, "pinned");
    const auto& zed = v.members[1];
    EXPECT_EQ(zed.used, std::nullopt);  // reserved alone is no figure
    const auto& me = v.members[3];
    EXPECT_TRUE(me.me);
    EXPECT_EQ(me.name, "me-myself");
    // A member's row adds the two figures, 10 used and 5 reserved.
    EXPECT_EQ(me.used, 15u);
    EXPECT_EQ(me.limit, 50u);
    EXPECT_EQ(me.spaces_used, 3u);
    // Not in the verified chain: no key to trust.
    EXPECT_EQ(me.trust, "unknown");
    // The first invited row. It has no name, so 0x66 stands before 0x77 by account text alone.
    EXPECT_FALSE(v.members[4].me);

    // "me" keeps the used and reserved bytes apart.
    ASSERT_TRUE(v.me);
    EXPECT_EQ(v.me->used, 9u);
    EXPECT_EQ(v.me->reserved, 2u);
    EXPECT_EQ(v.owner_name, "Olga");
    // The plan's end text turned into milliseconds since 1970: 20517 days of 86400000 ms.
    EXPECT_EQ(v.plan_ends_ms, 1772668800000u);
}

TEST_F(FamilyPage, TheOrderWithinARankIsCaseSensitiveAndNamelessFirst) {
    // A member nobody named comes first among the members; the book's names
    // rank "Zed" before "anna".
    families->keep_answer(view_answer(family_json(
        "owner", "active",
        {member_json(0x77, "invited"), member_json(0x55, "member"), member_json(0x44, "member"),
         member_json(0x66, "member"), member_json(0x22, "owner")})));
    // The check has a card for 0x33 only, so 0x66 stays without a name.
    families->set_checked(verified_check());
    auto v = view();
    std::vector<std::pair<std::string, std::optional<std::string>>> rows;
    for (const auto& m : v.members) rows.emplace_back(m.account, m.name);
    EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::optional<std::string>>>{
                        {uuid_of(0x22), "Olga"},
                        {uuid_of(0x66), std::nullopt},
                        {uuid_of(0x44), "Zed"},
                        {uuid_of(0x55), "anna"},
                        {uuid_of(0x77), std::nullopt}}));
    EXPECT_EQ(v.people, 4u);
    // Five rows less the owner: three members and one invitation.
    EXPECT_EQ(v.seats, 4u);

    // Two people of one name go by their account texts.
    book = {};
    (void)book.observe(view_holder(0x55).public_identity(), "twin", 1000);
    (void)book.observe(view_holder(0x44).public_identity(), "twin", 1000);
    // The new book no longer knows the owner, but standing goes before names, so the owner stays
    // at 0 and the nameless 0x66 at 1. The twins follow, 0x44 before 0x55.
    v = view();
    EXPECT_EQ(v.members[2].account, uuid_of(0x44));
    EXPECT_EQ(v.members[3].account, uuid_of(0x55));
}

TEST_F(FamilyPage, TheStatusDecidesTheSpacesAndOldRoots) {
    struct Case {
        const char* what;
        const char* role;
        const char* state;
        bool unverified;
        const char* status;
        bool spaces;
        bool old_roots;
    };
    // Spaces show for an owner of a live family and for a member or someone leaving even after it
    // is dissolved, but not for the owner of a dissolved one. Old roots stay hidden from the owner
    // of a live family, also when it is unverified; the other rows here show them.
    const Case cases[] = {
        {"an owner of a live family", "owner", "active", false, "owner", true, false},
        {"an owner of a dissolved family", "owner", "dissolved", false, "dissolved", false, true},
        {"a member of a dissolved family", "member", "dissolved", false, "member", true, true},
        {"a member leaving", "leaving", "dissolved", false, "leaving", true, true},
        {"an invited person", "invited", "active", false, "none", false, true},
        {"an unknown role", "guest", "active", false, "none", false, true},
        {"an unverified owner", "owner", "active", true, "unverified", false, false},
        {"an unverified member", "member", "active", true, "unverified", false, true},
    };
    // Both roots are chosen for the whole table, so a false in the last column comes from the
    // status and not from a missing root.
    roots = roots_with(true, true);
    for (const auto& c : cases) {
        families->keep_answer(
            view_answer(family_json(c.role, c.state, {member_json(0x22, "owner")})));
        // Both spaces stay in the check even when it is marked unverified. The page must hold them
        // back because of the flag, not because they are gone.
        auto checked = verified_check();
        checked.unverified = c.unverified;
        families->set_checked(checked);
        const auto v = view();
        EXPECT_EQ(v.status, c.status) << c.what;
        EXPECT_EQ(v.album, c.spaces) << c.what;
        EXPECT_EQ(v.folder, c.spaces) << c.what;
        // The expected id is the one in the check, so the share named in the server's record is
        // not what the page passes on.
        EXPECT_EQ(v.album_share, c.spaces ? std::optional(b64::encode(id_of(0xa1))) : std::nullopt)
            << c.what;
        EXPECT_EQ(v.folder_share, c.spaces ? std::optional(b64::encode(id_of(0xa2))) : std::nullopt)
            << c.what;
        EXPECT_EQ(v.old_album, c.old_roots) << c.what;
        EXPECT_EQ(v.old_folder, c.old_roots) << c.what;
    }

    // A member whose check found no folder space sees the album alone.
    families->keep_answer(view_answer(family_json("member", "active", {})));
    auto album_only = verified_check();
    // The kept answer still names a folder space; with none in the check, the page must not offer
    // it.
    album_only.folder_space.reset();
    families->set_checked(album_only);
    const auto v = view();
    EXPECT_TRUE(v.album);
    EXPECT_FALSE(v.folder);
    EXPECT_EQ(v.folder_share, std::nullopt);
}

// The book pins a key for each account, and the chain names a key for each member. The same key
// gives the book's standing, another one gives "changed", and no key at all gives "unknown".
TEST_F(FamilyPage, TrustIsTheBooksWordForTheKeyTheChainNames) {
    families->keep_answer(view_answer(family_json(
        "owner", "active",
        {member_json(0x22, "owner"), member_json(0x44, "member"), member_json(0x55, "member"),
         R"({"account":"not-a-uuid","state":"member"})"})));
    auto checked = verified_check();
    // The chain names another key for zed than the one the book pinned.
    checked.family_state->members[0].key = key_of_holder(0x55);
    families->set_checked(checked);
    // Verifies anna's own key. Zed's account now carries that key in the chain, yet it must still
    // read "changed", because trust is looked up by account and not by key alone.
    ASSERT_TRUE(book.mark_verified(view_holder(0x55).public_identity(), 2000));
    std::map<std::string, std::string> trust;
    // The range is a member of the returned view, which keeps the whole temporary alive for the
    // loop.
    for (const auto& m : view().members) trust[m.account] = m.trust;
    EXPECT_EQ(trust[uuid_of(0x22)], "pinned");
    EXPECT_EQ(trust[uuid_of(0x44)], "changed");
    EXPECT_EQ(trust[uuid_of(0x55)], "verified");
    EXPECT_EQ(trust["not-a-uuid"], "unknown");

    // Without a verified chain no key is known.
    families->set_checked({});
    for (const auto& m : view().members) EXPECT_EQ(m.trust, "unknown") << m.account;
}

TEST_F(FamilyPage, NamesComeFromMeTheBookOrACardInThatOrder) {
    auto checked = verified_check();
    // A card without a name must count as no name, not as an empty one.
    core::origin::AccountCard nameless;
    nameless.account = id_of(0x77);
    checked.member_cards.push_back(nameless);
    families->set_checked(checked);
    struct Case {
        const char* what;
        std::string text;
        family::Name name;
    };
    // The second value tells how far the name can be relied on: true for this account and for
    // names from the book, false for a name known from a card alone. No answer is kept here, so a
    // name does not need the person to be in the members list.
    const Case cases[] = {
        {"this account", uuid_of(0x11), {"me-myself", true}},
        {"a person the book names", uuid_of(0x44), {"Zed", true}},
        {"a person known by a card alone", uuid_of(0x33), {"card name", false}},
        {"a person nobody named", uuid_of(0x66), {std::nullopt, false}},
        {"a person whose card carries no name", uuid_of(0x77), {std::nullopt, false}},
        {"a text that is no account id", "0x44", {std::nullopt, false}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(family::name(*families, account, c.text), c.name) << c.what;
}

TEST_F(FamilyPage, ThePageRecordKeepsItsKeysInOrder) {
    families->keep_answer(
        view_answer(family_json("owner", "active", {member_json(0x22, "owner")})));
    families->set_checked(verified_check());
    families->set_invitations({invitation_of(b64::encode(id_of(0xc2)))});
    const auto json = view().to_json();
    std::vector<std::string> keys;
    // The record is an ordered_json, which keeps its keys as they were inserted; the default json
    // type would sort them and this comparison could not tell the order.
    for (const auto& [k, v] : json.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "status",           "family",      "state",      "owner",     "ownerName",
                        "ownerChecked",     "planState",   "planEndsMs", "pool",      "me",
                        "members",          "people",      "seats",      "album",     "folder",
                        "albumShare",       "folderShare", "oldAlbum",   "oldFolder", "invitations",
                        "hiddenInvitations"}));
    // The answer says nothing of readOnly, and the page writes that as false.
    EXPECT_EQ(json["pool"],
              (ordered_json{{"limit", 1000}, {"used", 100}, {"reserved", 7}, {"readOnly", false}}));
    // An absent spacesUsed becomes 0 here, while in a members row it stays null. A reader of the
    // record has to expect both.
    EXPECT_EQ(json["me"], (ordered_json{{"limit", nullptr},
                                        {"used", 9},
                                        {"reserved", 2},
                                        {"spacesUsed", 0},
                                        {"leavingUntilMs", nullptr}}));
    // The figures the answer left out appear as null and their keys are kept, so a row has the
    // same shape whatever the server sent.
    EXPECT_EQ(json["members"][0], (ordered_json{{"account", uuid_of(0x22)},
                                                {"name", "Olga"},
                                                {"checked", true},
                                                {"state", "owner"},
                                                {"me", false},
                                                {"limit", nullptr},
                                                {"used", nullptr},
                                                {"spacesUsed", nullptr},
                                                {"leavingUntilMs", nullptr},
                                                {"trust", "pinned"}}));
    // The book knows this owner as "Olga", yet the invitation does not take the name from there
    // and says null.
    EXPECT_EQ(json["invitations"][0]["ownerName"], nullptr);
    EXPECT_TRUE(view().body());
}

}  // namespace family_view_test_unit
