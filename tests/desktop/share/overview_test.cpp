/*
 * Checks how kept shares are sorted into four groups, how owners and root names are filled in, and
 * when the share list must be read again. Tests add records through update_kept, and overview then
 * combines them with a contacts book and a drive lookup. The fixture's book names bob and its
 * drive knows a single node, the root of share 1, so the expected names and owner checks follow
 * from the records. Share ids come from small numbers, which lets an expected order be written as
 * a list of those numbers.
 */
#include "share/overview.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "b64/b64.hpp"
#include "desktop/share/book_world.hpp"
#include "index/index.hpp"
#include "lanes/clock.hpp"

namespace share_overview_test_unit {

namespace core = kovra_ridez_core;
namespace share = ridez_desktop::share;
namespace events = ridez_desktop::events;
using core::Id;
using core::Key;
using core::feed::LocalNode;
using ridez_desktop::index::Index;
using ridez_desktop::index::NodeRow;
using ridez_desktop::share::Invite;
using ridez_desktop::share::Kept;
using ridez_desktop::share::KeptShare;
using ridez_desktop::share::ListWanted;
using ridez_desktop::share::Shares;
using ridez_desktop::share::ShareView;
using ridez_desktop::testing::book_with;
using ridez_desktop::testing::BookWorld;
using ridez_desktop::testing::CardHolder;
using ridez_desktop::testing::id_of;

namespace {

const Id bob = id_of(0x22);  // my book names him "bob"
const Id me = id_of(0x10);

// One share: `n` gives its id (and its root, n + 0x80).
KeptShare share_of(std::uint8_t n, std::string role, std::optional<std::string> view,
                   std::string state = "active") {
    // The role decides the owner: "owner" makes the share mine, and other roles make it bob's.
    // This must come before `role` is moved from below.
    const Id owner = role == "owner" ? me : bob;
    auto s = KeptShare::fresh(id_of(n), owner, ridez_desktop::b64::uuid(owner),
                              id_of(static_cast<std::uint8_t>(n + 0x80)));
    s.role = std::move(role);
    s.view = std::move(view);
    s.state = std::move(state);
    return s;
}

// The defaults agree with the fixture's book, so passing an item alone gives an invitation whose
// owner counts as checked. Its role is editor, which shows when it replaces a kept viewer role.
Invite invite(std::optional<std::string> item, std::optional<std::string> owner_name = "bob",
              bool verified = true) {
    Invite i;
    i.owner_name = std::move(owner_name);
    i.name_verified = verified;
    i.item = std::move(item);
    i.folder = true;
    i.role = "editor";
    return i;
}

class SharesOverview : public ::testing::Test {
  protected:
    // Puts a sealed book that names bob in place before a test runs. Without it the invitations
    // that name bob would have nothing to agree with, and their owners would not count as checked.
    void SetUp() override {
        const CardHolder bob_card(12, bob);
        book.keeper.kept.contacts.emplace(
            1, book.seal(book_with(bob_card.public_identity(), "bob"), 1));
    }

    void add(KeptShare s) {
        shares.update_kept([&](Kept& k) { k.shares.push_back(std::move(s)); });
    }
    share::Overview overview() { return share::overview(shares, book.access, drive); }

    static std::vector<std::string> ids(const std::vector<ShareView>& views) {
        std::vector<std::string> out;
        for (const auto& v : views) out.push_back(v.id);
        return out;
    }
    static std::string id_text(std::uint8_t n) { return ridez_desktop::b64::encode(id_of(n)); }

    // Without a key nothing touches the disk; open trees live in memory.
    Shares shares = Shares::open({}, "me", std::nullopt, me);
    BookWorld book;
    // The drive holds the root of share 1 only.
    share::DriveLookup drive = [](const Id& id) -> std::optional<LocalNode> {
        // Share n has root n + 0x80, so 0x81 belongs to share 1. Other roots give no node.
        if (id != id_of(0x81)) return std::nullopt;
        LocalNode node;
        node.id = id;
        node.folder = true;
        node.metadata.name = "Photos";
        return node;
    };
};

}  // namespace

TEST_F(SharesOverview, EachShareInItsGroup) {
    add(share_of(1, "owner", "accepted"));
    add(share_of(2, "owner", "accepted", "closed"));
    add(share_of(3, "editor", "invited"));
    add(share_of(4, "editor", "invited", "left"));
    add(share_of(5, "viewer", "hidden"));
    add(share_of(6, "viewer", "hidden", "removed"));
    add(share_of(7, "viewer", "accepted"));
    add(share_of(8, "viewer", std::nullopt));
    auto family = share_of(9, "viewer", "accepted");
    family.family = share::FamilyRef{id_of(0x99), "space"};
    add(std::move(family));

    // Shares 2 and 9 land in no group: 2 is mine but closed, and 9 has a family. Ended shares also
    // leave the invited and hidden groups, so 4 (left) and 6 (removed) come under with_me. Share 8
    // has no view and is grouped like the accepted share 7.
    auto o = overview();
    EXPECT_EQ(ids(o.mine), (std::vector<std::string>{id_text(1)}));
    EXPECT_EQ(ids(o.invitations), (std::vector<std::string>{id_text(3)}));
    EXPECT_EQ(ids(o.hidden), (std::vector<std::string>{id_text(5)}));
    // Active before ended; among equals by id.
    EXPECT_EQ(ids(o.with_me),
              (std::vector<std::string>{id_text(7), id_text(8), id_text(4), id_text(6)}));
}

TEST_F(SharesOverview, ActiveFirstThenUnnamedThenNamesByBytes) {
    auto named = [](std::uint8_t n, std::optional<std::string> item, std::string state) {
        auto s = share_of(n, "viewer", "accepted", std::move(state));
        s.invite = invite(std::move(item));
        return s;
    };
    add(named(1, "b", "active"));
    add(named(2, "Zebra", "active"));
    add(named(3, std::nullopt, "active"));
    add(named(4, "a", "left"));
    add(named(5, "ab", "active"));
    add(named(6, "a", "active"));
    add(named(7, "é", "active"));
    add(named(8, "a", "active"));
    auto o = overview();
    // Share 3 has no item name and leads. Names then go by their bytes: "Zebra" starts with 5a,
    // "a" with 61 and "é" in UTF-8 with c3, so the capital comes first and the accented letter
    // last. Equal names fall back to the id, 6 before 8. Share 4 has ended, so it comes last
    // although its name is "a".
    EXPECT_EQ(ids(o.with_me),
              (std::vector<std::string>{id_text(3), id_text(2), id_text(6), id_text(8), id_text(5),
                                        id_text(1), id_text(7), id_text(4)}));
}

TEST_F(SharesOverview, OwnerCheckedOnlyByAVerifiedInvitationTheBookAgreesWith) {
    struct Case {
        const char* what;
        std::optional<Invite> kept;
        bool checked;
        std::optional<std::string> name;
    };
    // The name shown is the invitation's: without an invitation it is absent even though the book
    // knows bob, and on a mismatch "robert" is shown as given. A checked owner needs both the
    // verified mark and the same name in the book.
    const Case cases[] = {
        {"no invitation, owner in the book", std::nullopt, false, std::nullopt},
        {"verified and the book agrees", invite("x"), true, "bob"},
        {"verified but the book says otherwise", invite("x", "robert"), false, "robert"},
        {"not verified", invite("x", "bob", false), false, "bob"},
    };
    std::uint8_t n = 1;
    for (const auto& c : cases) {
        auto s = share_of(n++, "viewer", "accepted");
        s.invite = c.kept;
        add(std::move(s));
    }
    auto o = overview();
    ASSERT_EQ(o.with_me.size(), 4u);
    // View i belongs to case i because the first share has no item and sorts first, while the
    // others share the item "x" and fall in id order. A case with a different item could break
    // this pairing.
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(cases[i].what);
        const auto& v = o.with_me[i];
        ASSERT_EQ(v.id, id_text(static_cast<std::uint8_t>(i + 1)));
        EXPECT_EQ(v.owner_checked, cases[i].checked);
        EXPECT_EQ(v.owner_name, cases[i].name);
        // The invitation's role stands in for a member's kept one.
        EXPECT_EQ(v.role, cases[i].kept ? "editor" : "viewer");
    }
}

// The invitation is marked verified but has no owner name, and the empty book has none either. Two
// absent names compare as equal, so the owner still counts as checked.
TEST_F(SharesOverview, NoNameOnEitherSideCountsAsTheSame) {
    BookWorld empty_book;
    auto s = share_of(1, "viewer", "accepted");
    s.invite = invite("x", std::nullopt);
    add(std::move(s));
    auto o = share::overview(shares, empty_book.access, drive);
    ASSERT_EQ(o.with_me.size(), 1u);
    EXPECT_TRUE(o.with_me[0].owner_checked);
}

TEST_F(SharesOverview, RootNameFromTheDriveTheOpenTreeOrTheInvitation) {
    auto mine = share_of(1, "owner", "accepted");
    auto mine_gone = share_of(2, "owner", "accepted");
    auto with_me = share_of(3, "viewer", "accepted");
    with_me.invite = invite("As invited");
    with_me.root_key = Key{};
    // Added as a copy, since the record is used again below. The other records go straight to
    // root_of and do not join the list, which is why the overview further down has one view.
    add(with_me);

    EXPECT_EQ(share::root_of(shares, drive, mine), (share::RootName{"Photos", true}));
    // Share 2 has root 0x82, which the drive does not hold, so the result is an empty RootName.
    EXPECT_EQ(share::root_of(shares, drive, mine_gone), share::RootName{});
    EXPECT_EQ(share::root_of(shares, drive, share_of(4, "viewer", "accepted")), share::RootName{});
    // The tree is not opened for a name.
    EXPECT_EQ(share::root_of(shares, drive, with_me), (share::RootName{"As invited", true}));

    ridez_desktop::lanes::FakeClock clock;
    // Asking for the tree opens it. Once its index has a row for the root, root_of takes the name
    // from there and not from the invitation.
    auto tree = shares.tree(clock, with_me.id);
    ASSERT_TRUE(tree.has_value());
    (void)(*tree)->with_index([&](Index& index) {
        NodeRow row;
        // The row must carry the share's root id, as that is the node whose name is looked up.
        row.id = with_me.root;
        row.wrapped_key.assign(72, 0);
        row.metadata.name = "From the tree";
        index.put(std::move(row));
    });
    EXPECT_EQ(share::root_of(shares, drive, with_me), (share::RootName{"From the tree", false}));
    auto o = overview();
    ASSERT_EQ(o.with_me.size(), 1u);
    EXPECT_EQ(o.with_me[0].item, "From the tree");

    // The ended copy has the same id as the tree opened above, yet its name comes from the
    // invitation again.
    auto ended = with_me;
    ended.state = "left";
    EXPECT_EQ(share::root_of(shares, drive, ended), (share::RootName{"As invited", true}));
}

TEST_F(SharesOverview, JsonFieldsInOrder) {
    auto s = share_of(3, "viewer", "invited");
    s.member_count = 4;
    s.available = true;
    s.invite = invite("Docs");
    s.invite->problem = "broken";
    add(std::move(s));
    auto json = overview().to_json();
    std::vector<std::string> groups;
    // Walks the keys in stored order. The expected order is not alphabetical, since withMe comes
    // before mine, so to_json has to return an ordered JSON type; plain nlohmann::json sorts its
    // keys.
    for (const auto& [key, value] : json.items()) groups.push_back(key);
    EXPECT_EQ(groups, (std::vector<std::string>{"invitations", "withMe", "mine", "hidden"}));
    const auto& v = json["invitations"][0];
    std::vector<std::string> keys;
    for (const auto& [key, value] : v.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "root", "owner", "ownerName", "ownerChecked",
                                              "item", "folder", "role", "view", "state",
                                              "available", "problem", "members"}));
    // The owner is given as UUID text, unlike the share's id, which goes through b64::encode.
    EXPECT_EQ(v["owner"], ridez_desktop::b64::uuid(bob));
    EXPECT_EQ(v["problem"], "broken");
    EXPECT_EQ(v["members"], 4);
    EXPECT_TRUE(overview().body().has_value());
}

// With list number 5 kept, 6 asks for what came since, while 5 and 4 bring nothing new. A new
// connection asks for the whole list. The 99 in the last two cases is above 5 but does not number
// the share list, so it must not cause a read.
TEST_F(SharesOverview, WhenTheShareListMustBeReadAgain) {
    shares.update_kept([](Kept& k) { k.seq = 5; });
    using E = events::RidezEvent;
    const struct {
        const char* what;
        E event;
        ListWanted want;
    } cases[] = {
        {"newer list", E{E::Shares{6}}, ListWanted::Since},
        {"same list", E{E::Shares{5}}, ListWanted::Nothing},
        {"older list", E{E::Shares{4}}, ListWanted::Nothing},
        {"stream connected", E{E::Connected{}}, ListWanted::Whole},
        {"another event", E{E::Change{99}}, ListWanted::Nothing},
        {"one share's tree", E{E::Share{id_of(1), 99}}, ListWanted::Nothing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(share::list_wanted(shares, c.event), c.want);
    }
}

}  // namespace share_overview_test_unit
