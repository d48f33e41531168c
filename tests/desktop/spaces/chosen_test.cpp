// The read side of chosen spaces from stores filled by hand: who may make
// one, who can be chosen and picked, how a kept share shows in the list, the
// list's order, and the builders of a space's people screen.
#include "spaces/chosen.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "b64/b64.hpp"
#include "contacts.hpp"
#include "family/checked.hpp"
#include "family/families.hpp"
#include "family/records.hpp"
#include "share/kept.hpp"
#include "share/shares.hpp"

namespace spaces_chosen_test_unit {

using namespace ridez_desktop;
namespace core = kovra_ridez_core;
namespace chosen = family::chosen;
using family::FamilyError;

namespace {

// Accounts: 0x11 me, 0x22 the owner, 0xbe "Bea", 0x44 a member without a name,
// 0x55 invited, 0x66 a member the chain does not hold.
core::Id person(std::uint8_t n) {
    // The whole id is one repeated byte, so a person is named by a single number and two calls
    // with the same number give equal ids.
    core::Id id{};
    id.fill(n);
    return id;
}

// The spelling the family record uses for an account. Picking compares this text as it stands, so
// tests build every valid account text here.
std::string uuid_of(std::uint8_t n) {
    return b64::uuid(person(n));
}

// The key is filled with the number one above the account's: person 0x22 gets a key of 0x23 bytes.
// Key and id bytes of one person therefore differ, and a mix-up of the two would show in a
// comparison.
core::chain::PublicKey key_for(std::uint8_t n) {
    core::chain::PublicKey key{};
    key.fill(static_cast<std::uint8_t>(n + 1));
    return key;
}

// A verified chain of the family 0xf1. The owner 0x22 stands in `owner` and `owner_key` and is not
// among the members unless a caller lists it, so a test that picks 0x22 needs the code to look at
// the owner's key too.
core::family::Family chain_of(std::initializer_list<std::uint8_t> members) {
    core::family::Family f;
    f.id = person(0xf1);
    f.owner = person(0x22);
    f.owner_key = key_for(0x22);
    for (std::uint8_t m : members) f.members.push_back({key_for(m), person(m)});
    return f;
}

family::wire::MemberJson member(std::string account, std::string state) {
    family::wire::MemberJson m;
    m.account = std::move(account);
    m.state = std::move(state);
    return m;
}

// A family record as the server would tell it, with the role, state and plan left to the test. The
// member list is fixed and mixes people who can be chosen with entries that must fall out: me, one
// invited, a text that is no account, and 0x66, whom the chains of these tests lack. Its order
// matters, since choices are expected in record order.
family::wire::FamilyJson record(std::string role, std::string state, std::string plan) {
    family::wire::FamilyJson f;
    f.id = b64::encode(person(0xf1));
    f.owner = uuid_of(0x22);
    f.role = std::move(role);
    f.state = std::move(state);
    f.plan.state = std::move(plan);
    f.members = {member(uuid_of(0x22), "owner"),     member(uuid_of(0xbe), "member"),
                 member(uuid_of(0x11), "member"),    member(uuid_of(0x55), "invited"),
                 member("not-an-account", "member"), member(uuid_of(0x66), "member"),
                 member(uuid_of(0x44), "member")};
    return f;
}

// A choice as the people picker would offer it, never marked as checked.
chosen::Choice choice(std::uint8_t n, std::optional<std::string> name = std::nullopt) {
    return chosen::Choice{uuid_of(n), std::move(name), false};
}

// Opens real family and share stores in a directory of the test's own and fills them by hand. The
// stores start without a family record, but with a verified chain and two name cards; a test adds
// the record through keep() when it needs one.
class ChosenSpaces : public ::testing::Test {
  protected:
    // The directory name holds the process id and the test's name, so tests that run at the same
    // time do not read each other's stores.
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("spaces-chosen-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Both stores are opened for me, 0x11, under the same account word and directory. They are
        // optionals because the directory is known only once the test runs, and because TearDown
        // must close them before it removes the files.
        families.emplace(family::Families::open(dir, "acct", std::nullopt, person(0x11)));
        shares.emplace(share::Shares::open(dir, "acct", std::nullopt, person(0x11)));
        account.account = me_text;
        account.id = person(0x11);
        account.username = "me-myself";
        // With an empty contact book, people's names in these tests come from the cards below or,
        // for me, from the username.
        account.book = [] { return core::contacts::ContactBook{}; };
        account.roots = [] { return std::optional<core::roots::Choice>(); };
        // Names come from the cards of the last check: the owner and Bea.
        family::Checked checked;
        // The chain holds 0x44, but no card is made for it below: that is the member who stays
        // without a name.
        checked.family_state = chain_of({0x11, 0xbe, 0x44});
        for (const auto& [n, name] : {std::pair{0x22, "Olga"}, std::pair{0xbe, "Bea"}}) {
            core::origin::AccountCard card;
            card.account = person(static_cast<std::uint8_t>(n));
            card.card.name = name;
            checked.member_cards.push_back(card);
        }
        families->set_checked(checked);
    }
    // The stores go first, so nothing holds or writes files while the directory is removed. The
    // error_code form of remove_all keeps a failed clean-up from throwing out of the test.
    void TearDown() override {
        shares.reset();
        families.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // Stores the record as the answer of the server. The sequence number is 1 each time, and tests
    // that call this repeatedly count on the later record taking the place of the earlier one.
    void keep(family::wire::FamilyJson family) {
        family::wire::FamilyAnswer answer;
        answer.seq = 1;
        answer.family = std::move(family);
        families->keep_answer(answer);
    }

    // A chosen share of `owner` in `state`; `members` others besides the host.
    share::KeptShare kept(std::uint8_t id, std::uint8_t owner, std::string state,
                          std::uint32_t members = 0) {
        // The root's id is one above the share's: share 0xa0 has root 0xa1. Callers step share ids
        // by two so that no share id is also another share's root.
        auto s = share::KeptShare::fresh(person(id), person(owner), uuid_of(owner),
                                         person(static_cast<std::uint8_t>(id + 1)));
        // My role follows from the host: a share hosted by 0x11 makes me its owner, one of someone
        // else's makes me an editor.
        s.role = owner == 0x11 ? "owner" : "editor";
        s.state = std::move(state);
        // The count leaves the host out, so a view is expected to show one person more than this
        // number.
        s.member_count = members;
        s.chosen = true;
        // The tag ties the share to the family 0xf1 and says "album"; tests change or drop it to
        // get a folder.
        s.family = share::FamilyRef{person(0xf1), "album"};
        return s;
    }

    // Uses `drive` as it is at the time of the call, so a test may replace the lookup first and
    // see the effect in later views.
    chosen::ChosenSpace view_of(const share::KeptShare& s) {
        return chosen::chosen_view(*families, account, *shares, drive, s);
    }

    std::filesystem::path dir;
    std::optional<family::Families> families;
    std::optional<share::Shares> shares;
    std::string me_text = uuid_of(0x11);
    family::ViewAccount account;
    // The drive holds nothing unless a test puts something there.
    share::DriveLookup drive = [](const core::Id&) -> std::optional<core::feed::LocalNode> {
        return std::nullopt;
    };
};

}  // namespace

TEST_F(ChosenSpaces, OnlyAMemberOrOwnerOfAnActiveCheckedFamilyMayMakeOne) {
    // No record has been kept yet. The verified chain from the setup is not enough by itself:
    // without a record there is no family.
    EXPECT_TRUE(chosen::ready_for_space(*families).error().is<FamilyError::NoFamily>());

    // What a lapsed family must give, whether the record's state or its plan says so.
    const FamilyError lapsed = api::ApiError::http(409, std::string("family_lapsed"));
    struct Case {
        std::string role, state, plan;
        std::optional<FamilyError> error;
    };
    // Role words are compared exactly, so "Member" is refused like a role that may not make a
    // space. A lapsed state and a lapsed plan give the same error, while a dissolved family counts
    // as unverified although the stored chain is still there.
    const std::vector<Case> cases = {
        {"member", "active", "active", std::nullopt},
        {"owner", "active", "active", std::nullopt},
        {"invited", "active", "active", FamilyError::NoFamily{}},
        {"leaving", "active", "active", FamilyError::NoFamily{}},
        {"Member", "active", "active", FamilyError::NoFamily{}},
        {"member", "lapsed", "active", lapsed},
        {"member", "active", "lapsed", lapsed},
        {"member", "dissolved", "active", FamilyError::Unverified{}},
    };
    // Each round replaces the kept record; the checked chain stays the same, so the differing
    // results come from role, state and plan.
    for (const auto& c : cases) {
        keep(record(c.role, c.state, c.plan));
        auto ready = chosen::ready_for_space(*families);
        if (c.error) {
            ASSERT_FALSE(ready) << c.role << " " << c.state << " " << c.plan;
            EXPECT_EQ(ready.error(), *c.error) << c.role << " " << c.state << " " << c.plan;
        } else {
            ASSERT_TRUE(ready) << c.role;
            EXPECT_EQ(ready->family.role, c.role);
            // The answer carries both sides: the record as kept, and the family state that was
            // verified.
            EXPECT_EQ(ready->verified.id, person(0xf1));
        }
    }

    // A failed check, or none that verified: unverified, even when lapsed is not in play.
    keep(record("member", "active", "active"));
    // A copy of the good result with the flag raised. The chain is still inside it, so the refusal
    // comes from the flag alone; the empty result further down covers the case without a chain.
    family::Checked failed = families->checked();
    failed.unverified = true;
    families->set_checked(failed);
    EXPECT_EQ(chosen::ready_for_space(*families).error(), FamilyError(FamilyError::Unverified{}));
    families->set_checked(family::Checked{});
    EXPECT_EQ(chosen::ready_for_space(*families).error(), FamilyError(FamilyError::Unverified{}));
    // A lapsed plan refuses even with a verified chain.
    keep(record("owner", "active", "lapsed"));
    // The empty check set above still stands here, and the error is the lapsed one, not
    // Unverified: the plan is weighed before the chain.
    EXPECT_EQ(chosen::ready_for_space(*families).error(), lapsed);
}

TEST_F(ChosenSpaces, ChoicesAreTheFamilysMembersAndOwnerButMeInRecordOrder) {
    const auto f = record("member", "active", "active");
    // Of the seven entries three remain. Olga is the family's owner and not in the chain's member
    // list, yet she can be chosen; 0x44 is in the chain but has no card, so the choice comes
    // without a name.
    const auto list = chosen::choosable(f.members, person(0x11), chain_of({0x11, 0xbe, 0x44}),
                                        *families, account);
    // Not me, not invited, not a text that is no account, not one the chain lacks.
    EXPECT_EQ(list, (std::vector<chosen::Choice>{
                        {uuid_of(0x22), "Olga", false},
                        {uuid_of(0xbe), "Bea", false},
                        {uuid_of(0x44), std::nullopt, false},
                    }));
    // The dump is compared as text, which fixes the order of the keys as well as their values.
    EXPECT_EQ(list[0].to_json().dump(),
              R"({"account":")" + uuid_of(0x22) + R"(","name":"Olga","checked":false})");
    EXPECT_EQ(list[2].to_json()["name"], nullptr);
}

TEST_F(ChosenSpaces, PickTakesEachChosenPersonOnceInOrderOrRefusesTheWhole) {
    const auto family = chain_of({0x11, 0xbe, 0x44});
    // 0x66 and 0x77 are offered here although the chain holds no key for them, one with a name and
    // one without. 0x55 and me are not offered at all.
    const std::vector<chosen::Choice> choices = {choice(0x22, "Olga"), choice(0xbe, "Bea"),
                                                 choice(0x44), choice(0x66, "Gone"), choice(0x77)};
    using Picks = std::vector<chosen::Picked>;
    // Bea's account in capitals: the same id once read, but a different text from the one in the
    // choices.
    std::string upper = uuid_of(0xbe);
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    struct Case {
        std::vector<std::string> chosen;
        std::variant<Picks, FamilyError> want;
    };
    const std::vector<Case> cases = {
        {{uuid_of(0x44), uuid_of(0xbe), uuid_of(0x44), uuid_of(0x11)},
         Picks{{person(0x44), key_for(0x44)}, {person(0xbe), key_for(0xbe)}}},
        {{uuid_of(0x22)}, Picks{{person(0x22), key_for(0x22)}}},
        {{}, FamilyError::NoneChosen{}},
        {{uuid_of(0x11), uuid_of(0x11)}, FamilyError::NoneChosen{}},
        {{uuid_of(0xbe), "bea"}, FamilyError::NotInFamily{}},
        {{"00000000-0000-0000-0000-000000000000"}, FamilyError::NotInFamily{}},
        // Read as an account, yet not spelled as the family record spells it.
        {{upper}, FamilyError::NotInFamily{}},
        {{uuid_of(0x55)}, FamilyError::NotInFamily{}},
        // A choice the verified chain has no key for: named when it has a name.
        {{uuid_of(0xbe), uuid_of(0x66)}, FamilyError::NotInFamily{"Gone"}},
        {{uuid_of(0x77)}, FamilyError::NotInFamily{}},
    };
    for (const auto& c : cases) {
        const auto got = chosen::pick(c.chosen, choices, family, person(0x11));
        // The last text serves as the label because in the mixed cases that are refused it is the
        // one that causes the refusal.
        const std::string label = c.chosen.empty() ? "(none)" : c.chosen.back();
        if (const auto* picks = std::get_if<Picks>(&c.want)) {
            ASSERT_TRUE(got) << label;
            EXPECT_EQ(*got, *picks) << label;
        } else {
            ASSERT_FALSE(got) << label;
            EXPECT_EQ(got.error(), std::get<FamilyError>(c.want)) << label;
        }
    }
}

TEST_F(ChosenSpaces, AKeptShareShowsItsKindPeopleHostAndWhetherItClosed) {
    struct Case {
        std::string label;
        share::KeptShare share;
        std::string kind;
        std::uint32_t people;
        bool host;
        bool closed;
    };
    // Takes the share by value, changes the copy and hands it back, so a case can be written in
    // one expression within the table.
    auto with = [](share::KeptShare s, auto change) {
        change(s);
        return s;
    };
    const std::vector<Case> cases = {
        {"mine, live", kept(0xa0, 0x11, "active", 2), "album", 3, true, false},
        {"mine, alone", kept(0xa2, 0x11, "active"), "album", 1, true, false},
        {"mine, closing", with(kept(0xa4, 0x11, "active"), [](auto& s) { s.closing_until = 5000; }),
         "album", 1, true, true},
        {"mine, left", kept(0xa6, 0x11, "left"), "album", 1, true, true},
        {"mine, removed", kept(0xa8, 0x11, "removed"), "album", 1, true, true},
        {"mine, closed", kept(0xaa, 0x11, "closed"), "album", 1, true, true},
        {"Bea's, closing",
         with(kept(0xac, 0xbe, "active", 1), [](auto& s) { s.closing_until = 5000; }), "album", 2,
         false, false},
        {"Bea's, tagged Album",
         with(kept(0xae, 0xbe, "active"), [](auto& s) { s.family->space = "Album"; }), "folder", 1,
         false, false},
        {"Bea's, untagged", with(kept(0xb0, 0xbe, "active"), [](auto& s) { s.family.reset(); }),
         "folder", 1, false, false},
    };
    for (const auto& c : cases) {
        const auto v = view_of(c.share);
        EXPECT_EQ(v.kind, c.kind) << c.label;
        EXPECT_EQ(v.people, c.people) << c.label;
        EXPECT_EQ(v.host, c.host) << c.label;
        EXPECT_EQ(v.closed, c.closed) << c.label;
        // The closing time is passed on as kept, even where `closed` stays false, as in Bea's
        // closing space.
        EXPECT_EQ(v.closing_until, c.share.closing_until) << c.label;
        EXPECT_EQ(v.share, b64::encode(c.share.id)) << c.label;
        EXPECT_EQ(v.root, b64::encode(c.share.root)) << c.label;
    }

    // The host's name as the family knows it; the root's name from the drive
    // for a space of mine, from the invitation for one of another host.
    core::feed::LocalNode folder;
    folder.metadata.name = "Trip";
    // Knows one node, 0xa1, which is the root of share 0xa0. The lambda holds `folder` by
    // reference, so `folder` has to live as long as the views that follow.
    drive = [&](const core::Id& id) -> std::optional<core::feed::LocalNode> {
        if (id == person(0xa1)) return folder;
        return std::nullopt;
    };
    // My share 0xa0 leads to root 0xa1, and the lookup names that "Trip". My own name counts as
    // checked, and an unset closing time is written as null.
    const auto mine = view_of(kept(0xa0, 0x11, "active", 2)).to_json();
    EXPECT_EQ(mine.dump(), R"({"share":")" + b64::encode(person(0xa0)) + R"(","root":")" +
                               b64::encode(person(0xa1)) +
                               R"(","name":"Trip","kind":"album","host":true,"hostAccount":")" +
                               uuid_of(0x11) +
                               R"(","hostName":"me-myself","hostChecked":true,"people":3,)"
                               R"("closingUntil":null,"closed":false})");
    // This share's root is 0xad, which the drive does not hold, so the name can come only from the
    // invitation.
    auto beas = kept(0xac, 0xbe, "active");
    beas.invite = share::Invite{};
    beas.invite->item = "Bea's pictures";
    beas.closing_until = 5000;
    const auto theirs = view_of(beas);
    EXPECT_EQ(theirs.name, "Bea's pictures");
    EXPECT_EQ(theirs.host_account, uuid_of(0xbe));
    EXPECT_EQ(theirs.host_name, "Bea");
    // Bea's name comes from her card, and such a name is shown but not marked as checked.
    EXPECT_FALSE(theirs.host_checked);
    EXPECT_EQ(theirs.to_json()["closingUntil"], 5000);
    // Root 0xb3 is not in the drive and there is no invitation, so this space has no name to show.
    EXPECT_EQ(view_of(kept(0xb2, 0x44, "active")).to_json()["name"], nullptr);
}

TEST_F(ChosenSpaces, SpacesSortUnnamedFirstThenByNameBytesThenByShare) {
    auto space = [](std::optional<std::string> name, std::string share) {
        chosen::ChosenSpace s;
        s.name = std::move(name);
        s.share = std::move(share);
        return s;
    };
    struct Case {
        std::vector<chosen::ChosenSpace> spaces;
        std::vector<std::string> order;  // by share
    };
    // First case: the unnamed space leads, then "A" (0x41), "a" (0x61) and "b" (0x62), giving
    // shares 4, 3, 2, 1. In the second case equal names, and equally missing ones, fall back to
    // the share text: b before y, then m before z. In the third the accented name starts with byte
    // 0xc3, which as an unsigned value lies above "z" (0x7a), so it comes last.
    const std::vector<Case> cases = {
        {{space("b", "1"), space("a", "2"), space("A", "3"), space(std::nullopt, "4")},
         {"4", "3", "2", "1"}},
        {{space("Trip", "z"), space("Trip", "m"), space(std::nullopt, "y"),
          space(std::nullopt, "b")},
         {"b", "y", "m", "z"}},
        // No folding of case or accents: bytes decide.
        {{space("\xc3\xa9t\xc3\xa9", "1"), space("zoo", "2"), space("Zoo", "3")}, {"3", "2", "1"}},
        {{}, {}},
    };
    // Taken by value, since the sort works in place and the table is const.
    for (auto c : cases) {
        chosen::sort_spaces(c.spaces);
        std::vector<std::string> order;
        for (const auto& s : c.spaces) order.push_back(s.share);
        EXPECT_EQ(order, c.order);
    }
}

TEST_F(ChosenSpaces, PeopleScreenBuildersFollowTheChainAndCompareAccountsAsTheyStand) {
    core::share_chain::ShareState state;
    state.owner = person(0x11);
    state.members = {{core::share_chain::Role::Editor, person(0xbe), key_for(0xbe)},
                     {core::share_chain::Role::Viewer, person(0x11), key_for(0x11)},
                     {core::share_chain::Role::Editor, person(0x44), key_for(0x44)}};
    std::vector<chosen::SpacePerson> people;
    // The host's row is put in by the caller; add_people appends to the list and leaves what is
    // there alone.
    people.push_back(chosen::SpacePerson{uuid_of(0x22), "Olga", false, false, true, false});
    const std::vector<core::Id> stale = {person(0x44)};
    // The rows follow the order of the state's members. The added ones are not marked as host, not
    // even mine, and 0x44 is stale because its id is in the list passed in. My row alone is
    // checked and marked as me.
    chosen::add_people(people, state, person(0x11), stale, *families, account);
    EXPECT_EQ(people, (std::vector<chosen::SpacePerson>{
                          {uuid_of(0x22), "Olga", false, false, true, false},
                          {uuid_of(0xbe), "Bea", false, false, false, false},
                          {uuid_of(0x11), "me-myself", true, true, false, false},
                          {uuid_of(0x44), std::nullopt, false, false, false, true},
                      }));
    EXPECT_EQ(people[3].to_json().dump(), R"({"account":")" + uuid_of(0x44) +
                                              R"(","name":null,"checked":false,"me":false,)"
                                              R"("host":false,"stale":true})");

    EXPECT_EQ(chosen::member_keys(state),
              (std::vector<chosen::Picked>{{person(0xbe), key_for(0xbe)},
                                           {person(0x11), key_for(0x11)},
                                           {person(0x44), key_for(0x44)}}));

    std::string upper = uuid_of(0xbe);
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // Bea appears twice, once as the record spells her and once in capitals, to show which of the
    // two is taken for someone already in the space.
    const std::vector<chosen::Choice> choices = {choice(0x55), choice(0xbe, "Bea"),
                                                 chosen::Choice{upper, "Bea", false}, choice(0x22),
                                                 choice(0x66)};
    // Two of the five fall out: Bea and 0x22, whose texts equal a row in `people`. The capital
    // spelling stays, because accounts are compared as text and not read into ids first.
    EXPECT_EQ(chosen::addable(choices, people),
              (std::vector<chosen::Choice>{choice(0x55), chosen::Choice{upper, "Bea", false},
                                           choice(0x66)}));

    chosen::SpacePeople screen{view_of(kept(0xa0, 0x11, "active", 3)), people,
                               chosen::addable(choices, people), false};
    // Kept in a variable because items() refers to the object it walks. The expected keys are not
    // in alphabetical order, so the record has to keep the order of insertion.
    const auto json = screen.to_json();
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"space", "people", "addable", "strict"}));
    EXPECT_EQ(json["people"].size(), 4u);
    EXPECT_EQ(json["addable"].size(), 3u);
}

}  // namespace spaces_chosen_test_unit
