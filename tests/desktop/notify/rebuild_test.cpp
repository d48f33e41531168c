/*
 * Checks how the notification directory, which holds accounts with their keys and names and spaces
 * with their kinds, is rebuilt from the contact book, the family and the listed shares, and how it
 * is then kept on disk. World holds these sources in plain fields and hands them to
 * build_directory as callbacks, two of which also log what they were asked. A test fills the
 * fields, calls build and compares the entries. Taken together the cases fix an order for a
 * person's key: the family's comes first, then the one pinned in the book, then the one in a share
 * chain. The last tests cover the recipients of a share and the sealed directory file.
 */
#include "notify/rebuild.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "keys.hpp"
#include "notify/directory.hpp"
#include "notify/notifications.hpp"
#include "prim/ed25519.hpp"

namespace notify_rebuild_test_unit {

namespace core = kovra_ridez_core;
namespace notify = ridez_desktop::notify;
namespace share = ridez_desktop::share;
namespace family = ridez_desktop::family;
using core::Id;
using core::chain::PublicKey;
using core::notify::directory::DirectoryAccount;
using core::notify::directory::DirectorySpace;
using core::notify::directory::NotifyDirectory;
using core::share_chain::Role;
using core::share_chain::ShareMember;
using core::share_chain::ShareState;

namespace {

Id id(std::uint8_t b) {
    Id out{};
    out.fill(b);
    return out;
}

// The byte fills the seed, and the result is the Ed25519 public key derived from it, so key(0xa1)
// is not a run of 0xa1 bytes. Real public keys are needed because the directory turns weak keys
// away.
PublicKey key(std::uint8_t b) {
    core::Key seed;
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = b;
    return core::prim::ed25519_public(seed);
}

// Only the share id is set; the other fields keep their defaults.
core::family_space::VerifiedSpace space_of(const Id& share) {
    core::family_space::VerifiedSpace space;
    space.share = share;
    return space;
}

const Id me = id(1);
// In the tests a person's usual key has the seed of the same letter followed by 1: 0xa1 for a,
// 0xb1 for b, and 0x11 for me. Other seeds such as 0xb7, 0xc2, 0xc7 or 0xc9 mean a different key
// for the same person.
const Id a = id(0xa), b = id(0xb), c = id(0xc), d = id(0xd);
const Id family_id = id(0xf0);

// Everything a rebuild reads, held in plain fields.
struct World {
    // Unset until the first pin, so tests without contacts run with no book at all.
    std::optional<share::ContactBook> book;
    family::Checked checked;
    std::vector<share::KeptShare> shares;
    std::map<Id, ShareState> chains;  // a share missing here fails its fetch
    // Names by share and account, as claimed inside the share. They are the weakest source: a name
    // from the book or a family card goes before them.
    std::map<std::pair<Id, Id>, std::string> claimed;
    std::map<Id, share::RootName> roots;
    // The shares whose chain was asked for, in order, including those whose fetch failed.
    std::vector<Id> fetched;
    // Owners and keys that passed the invitation's check of the owner.
    std::set<std::pair<Id, PublicKey>> owners_checked;
    std::vector<Id> owner_asked;  // by share

    // The callbacks hold `this` and read the fields when they are called, so the World must
    // outlive the result, and a change made before the rebuild is seen. Book, family and shares
    // are returned as copies.
    notify::RebuildAccess access(const Id& own = me) {
        notify::RebuildAccess out;
        out.me = own;
        out.book = [this] { return book; };
        out.family = [this] { return checked; };
        out.shares = [this] { return shares; };
        out.chain = [this](const Id& share) -> std::optional<ShareState> {
            // Logged before the lookup, so that a failed fetch leaves a trace too.
            fetched.push_back(share);
            auto it = chains.find(share);
            if (it == chains.end()) return std::nullopt;
            return it->second;
        };
        out.owner_checked = [this](const ShareState& state) {
            owner_asked.push_back(state.share);
            // Owner and key are looked up together: an owner who passed under one key does not
            // pass under another.
            return owners_checked.contains({state.owner, state.owner_key});
        };
        out.claimed_name = [this](const Id& share, const Id& account) -> std::optional<std::string> {
            auto it = claimed.find({share, account});
            if (it == claimed.end()) return std::nullopt;
            return it->second;
        };
        out.root_of = [this](const share::KeptShare& kept) {
            auto it = roots.find(kept.id);
            // A share without an entry gets an empty RootName, not an error.
            return it == roots.end() ? share::RootName{} : it->second;
        };
        return out;
    }

    // A failed rebuild is reported and replaced by an empty directory, so the caller's own checks
    // still run. The zero account, for which no result is expected, is tested without this helper.
    NotifyDirectory build(const Id& own = me) {
        auto built = notify::build_directory(access(own));
        EXPECT_TRUE(built);
        return built ? std::move(*built) : NotifyDirectory(own);
    }

    // The first call creates the book. `k` is a seed byte, as in key().
    void pin(const Id& account, std::uint8_t k, std::optional<std::string> name) {
        if (!book) book.emplace();
        ASSERT_TRUE(book->observe(core::card::IdentityCard{account, key(k), {}}, name, 1000));
    }

    // A share of someone else with me, accepted, owned by `owner`, whose
    // key passed the owner's check unless `checked` is false.
    ShareState& share_with_me(const Id& share, const Id& owner, std::uint8_t owner_key,
                              std::vector<std::pair<Id, std::uint8_t>> members,
                              std::optional<std::string> root = "Trip", bool checked = true) {
        if (checked) owners_checked.insert({owner, key(owner_key)});
        auto kept = share::KeptShare::fresh(share, owner, "", id(0x70));
        // Together these three values make a share of someone else a listened one; see the
        // matching row in ListenedShares. Tests spoil one of them to have the share passed over.
        kept.role = "editor";
        kept.view = "accepted";
        kept.state = "active";
        shares.push_back(kept);
        // The second field says that the root is a folder, which gives the space kind 2 unless the
        // chain carries a tag.
        roots[share] = share::RootName{std::move(root), true};
        auto& state = chains[share];
        state.share = share;
        state.owner = owner;
        state.owner_key = key(owner_key);
        state.members.clear();
        for (const auto& [account, k] : members)
            state.members.push_back(ShareMember{Role::Editor, account, key(k)});
        // The reference points into a std::map, so it stays good while further shares are added.
        // Tests use it to tag the chain afterwards.
        return state;
    }

    // A family of `owner` with `members`, with the cards' names.
    void family_of(const Id& owner, std::uint8_t owner_key,
                   std::vector<std::pair<Id, std::uint8_t>> members,
                   std::vector<std::pair<Id, std::string>> names = {}) {
        core::family::Family f;
        f.id = family_id;
        f.owner = owner;
        f.owner_key = key(owner_key);
        // This map leads from a key to its account and may also name people who have left. One
        // test adds such a key without adding a member.
        f.key_accounts[f.owner_key] = owner;
        for (const auto& [account, k] : members) {
            f.members.push_back(core::family::Member{key(k), account});
            f.key_accounts[key(k)] = account;
        }
        checked.family_state = f;
        for (auto& [account, name] : names)
            checked.member_cards.push_back(core::origin::AccountCard{account, {name, {}}});
    }
};

struct Entry {
    PublicKey key{};
    std::optional<std::string> name;
    bool verified = false;
};

// Copies the fields that the tests compare, and turns the null pointer for an unknown account into
// an empty result.
std::optional<Entry> entry(const NotifyDirectory& dir, const Id& account) {
    const auto* e = dir.known_account(account);
    if (!e) return std::nullopt;
    return Entry{e->key, e->name, e->verified};
}

void expect_entry(const NotifyDirectory& dir, const Id& account, std::uint8_t k,
                  std::optional<std::string> name, bool verified) {
    auto e = entry(dir, account);
    // Inside a helper this ends the helper only. The test goes on to its next check.
    ASSERT_TRUE(e) << "no entry";
    EXPECT_EQ(e->key, key(k));
    EXPECT_EQ(e->name, name);
    EXPECT_EQ(e->verified, verified);
}

}  // namespace

TEST(NotifyRebuild, ZeroAccountBuildsNothing) {
    World world;
    // A contact is there to be entered, so an empty result can only be due to the zero account.
    world.pin(a, 0xa1, "Ayla");
    EXPECT_FALSE(notify::build_directory(world.access(core::zero_id)));
}

TEST(NotifyRebuild, ContactPassEntersPinnedKeysWithTheUsersNames) {
    World world;
    world.pin(a, 0xa1, "Ayla");
    world.pin(b, 0xb1, std::nullopt);
    world.pin(me, 0x11, "Me");
    auto dir = world.build();
    expect_entry(dir, a, 0xa1, "Ayla", true);
    // A contact without a name is still verified: that flag follows the pinned key, not the name.
    expect_entry(dir, b, 0xb1, std::nullopt, true);
    EXPECT_FALSE(dir.known_account(me));
}

// Where the book's name may stand: only beside the key the book pins. Each
// row puts one person C into a share (and maybe the family) under some key.
TEST(NotifyRebuild, BookNameOnlyBesideThePinnedKey) {
    struct Case {
        const char* what;
        std::optional<std::uint8_t> pinned;  // the book's key for C, if any
        std::optional<std::uint8_t> family;  // C's family key, if C is family
        std::uint8_t chain;                  // C's key in the share chain
        std::uint8_t want_key;
        std::optional<std::string> want_name;
        bool want_verified;
    };
    // In the second row the book pins 0xc9 and the chain has 0xc1: the entry gets 0xc9 with the
    // book's name. In the last row the family has 0xc1, which goes before the pinned 0xc9. The
    // book's name would then stand beside a key it was not given to, so the card's name is used
    // and the entry is not verified.
    const std::vector<Case> cases = {
        {"share member, book pins the chain key", 0xc1, std::nullopt, 0xc1, 0xc1, "Cem", true},
        {"share member, book pins another key", 0xc9, std::nullopt, 0xc1, 0xc9, "Cem", true},
        {"share member, not in the book", std::nullopt, std::nullopt, 0xc1, 0xc1,
         "Claimed in tree", false},
        {"family member, book pins the family key", 0xc1, 0xc1, 0xc2, 0xc1, "Cem", true},
        {"family member, book pins another key", 0xc9, 0xc1, 0xc1, 0xc1, "Card Cem", false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        World world;
        if (row.pinned) world.pin(c, *row.pinned, "Cem");
        if (row.family) world.family_of(a, 0xa1, {{c, *row.family}}, {{c, "Card Cem"}});
        world.share_with_me(id(0x51), a, 0xa1, {{me, 0x11}, {c, row.chain}});
        // Claimed in each row, but used only where neither the book nor the family knows C.
        world.claimed[{id(0x51), c}] = "Claimed in tree";
        auto dir = world.build();
        expect_entry(dir, c, row.want_key, row.want_name, row.want_verified);
    }
}

// The server lists a share as accepted and serves a chain of its own making:
// owned by C under a key the owner's check refuses. Nothing of it goes in,
// and C keeps the key the book pins.
TEST(NotifyRebuild, AShareWhoseOwnerFailsTheCheckFeedsNothing) {
    World world;
    world.pin(c, 0xc1, "Cem");
    // The last argument keeps the pair of C and key 0xc7 out of the checked owners. The key also
    // differs from the pinned 0xc1, so a change to C's entry would be seen.
    world.share_with_me(id(0x51), c, 0xc7, {{me, 0x11}, {d, 0xd1}}, "Forged", false);
    // The role in the list must not spare the share from the check: the owner is asked about all
    // the same.
    world.shares.back().role = "owner";  // whatever the list says
    // A good share after the refused one shows that the rebuild goes on and loses only the refused
    // share.
    world.share_with_me(id(0x52), a, 0xa1, {{me, 0x11}, {b, 0xb1}}, "Trip");
    auto dir = world.build();
    EXPECT_EQ(world.owner_asked, (std::vector<Id>{id(0x51), id(0x52)}));
    expect_entry(dir, c, 0xc1, "Cem", true);
    EXPECT_FALSE(dir.known_account(d));
    EXPECT_FALSE(dir.known_space(id(0x51)));
    // A comes from the chain alone, with no book entry and no claimed name, so the entry has
    // neither a name nor the verified flag.
    expect_entry(dir, a, 0xa1, std::nullopt, false);
    expect_entry(dir, b, 0xb1, std::nullopt, false);
    EXPECT_TRUE(dir.known_space(id(0x52)));
}

// A chosen family space is checked against the family chain, not as an
// invitation: it enters its people but replaces no key the book pins.
TEST(NotifyRebuild, AChosenSpaceReplacesNoPinnedKey) {
    World world;
    world.pin(c, 0xc9, "Cem");
    world.family_of(a, 0xa1, {{me, 0x11}, {b, 0xb1}});
    // C was in the family once, under the key the chain names.
    world.checked.family_state->key_accounts[key(0xc1)] = c;
    // The owner is left unchecked on purpose. The space must get in through the family chain,
    // where B is a member with this same key.
    world.share_with_me(id(0x52), b, 0xb1, {{me, 0x11}, {c, 0xc1}}, "Chosen", false);
    world.shares.back().family = share::FamilyRef{family_id, "folder"};
    world.shares.back().chosen = true;
    // The list's family reference is not enough; the share's chain must carry the family tag too.
    world.chains[id(0x52)].family = core::share_chain::FamilyTag{core::family::SpaceKind::Folder,
                                                                 family_id};
    auto dir = world.build();
    // The owner check belongs to invitations, so a chosen space must not even ask for it.
    EXPECT_TRUE(world.owner_asked.empty());
    ASSERT_TRUE(dir.known_space(id(0x52)));
    expect_entry(dir, c, 0xc9, "Cem", true);
}

TEST(NotifyRebuild, FamilyMemberInAShareIsEnteredOnceWithTheFamilyKey) {
    World world;
    world.family_of(a, 0xa1, {{me, 0x11}, {b, 0xb1}}, {{a, "Ayla"}, {b, "Bora"}});
    // B appears here under 0xb7 and, below, under another name. The family's key 0xb1 and the
    // card's name have to stand against both.
    world.share_with_me(id(0x51), c, 0xc1, {{me, 0x11}, {b, 0xb7}});
    world.claimed[{id(0x51), b}] = "Other name";
    world.claimed[{id(0x51), c}] = "Cem";
    auto dir = world.build();
    expect_entry(dir, a, 0xa1, "Ayla", false);
    expect_entry(dir, b, 0xb1, "Bora", false);
    expect_entry(dir, c, 0xc1, "Cem", false);
    EXPECT_FALSE(dir.known_account(me));
    EXPECT_EQ(dir.accounts.size(), 3U);
}

TEST(NotifyRebuild, FamilySpacesCarryFixedNamesAndMarksWithoutOtherShares) {
    World world;
    world.family_of(a, 0xa1, {{me, 0x11}});
    world.checked.album_space = space_of(id(0x61));
    world.checked.folder_space = space_of(id(0x62));
    auto dir = world.build();
    // No share is listed, so these two entries come from the checked family alone.
    ASSERT_EQ(dir.spaces.size(), 2U);
    const auto* album = dir.known_space(id(0x61));
    const auto* folder = dir.known_space(id(0x62));
    ASSERT_TRUE(album && folder);
    // The order is name, kind, origin, mark. The album has kind 1 and mark 1, the folder kind 2
    // and mark 2. Origin 1 is the family's own space; a chosen space below has 2 and an ordinary
    // share 3.
    EXPECT_EQ((std::tuple{album->name, album->kind, album->origin, album->mark}),
              (std::tuple{std::string("FamilyPhotos"), 1, 1, 1}));
    EXPECT_EQ((std::tuple{folder->name, folder->kind, folder->origin, folder->mark}),
              (std::tuple{std::string("FamilyRidez"), 2, 1, 2}));
}

TEST(NotifyRebuild, ListenedShares) {
    struct Case {
        std::string role;
        std::optional<std::string> view;
        std::string state;
        bool family;
        bool want;
    };
    // What the rows add up to: the state must be "active"; then my own share is listened to, a
    // family share is unless it is hidden, and another person's share is only once accepted. So an
    // unset view means no for an ordinary share and yes for a family one.
    const std::vector<Case> cases = {
        {"owner", std::nullopt, "active", false, true},
        {"owner", std::nullopt, "left", false, false},
        {"editor", "accepted", "removed", false, false},
        {"editor", "accepted", "closed", true, false},
        {"editor", "accepted", "active", false, true},
        {"editor", std::nullopt, "active", false, false},
        {"editor", std::nullopt, "active", true, true},
        {"editor", "hidden", "active", true, false},
        {"editor", "offered", "active", true, true},
    };
    for (const auto& row : cases) {
        auto kept = share::KeptShare::fresh(id(0x51), a, "", id(0x70));
        kept.role = row.role;
        kept.view = row.view;
        kept.state = row.state;
        if (row.family) kept.family = share::FamilyRef{family_id, "folder"};
        EXPECT_EQ(notify::listened(kept), row.want)
            << row.role << " " << row.view.value_or("-") << " " << row.state << " " << row.family;
    }
}

TEST(NotifyRebuild, SharePassTakesOnlyListenedSharesOutsideTheFamilysOwnSpaces) {
    World world;
    world.family_of(a, 0xa1, {{me, 0x11}, {b, 0xb1}});
    // Chosen by B, hidden: left out although its chain agrees.
    world.share_with_me(id(0x51), b, 0xb1, {{me, 0x11}}, "Hidden space");
    world.shares.back().family = share::FamilyRef{family_id, "folder"};
    world.shares.back().chosen = true;
    world.shares.back().view = "hidden";
    world.chains[id(0x51)].family = core::share_chain::FamilyTag{core::family::SpaceKind::Folder,
                                                                 family_id};
    // The same, accepted: taken as a chosen space, kind from the chain's tag.
    world.share_with_me(id(0x52), b, 0xb1, {{me, 0x11}}, "Chosen");
    world.shares.back().family = share::FamilyRef{family_id, "folder"};
    world.shares.back().chosen = true;
    world.chains[id(0x52)].family = core::share_chain::FamilyTag{core::family::SpaceKind::Folder,
                                                                 family_id};
    // The family's own space: tagged, not chosen; the family pass covers it.
    world.share_with_me(id(0x53), a, 0xa1, {{me, 0x11}}, "Own space");
    world.shares.back().family = share::FamilyRef{family_id, "album"};
    // My own share that I left.
    world.share_with_me(id(0x54), me, 0x11, {{d, 0xd1}}, "Left");
    world.shares.back().role = "owner";
    world.shares.back().state = "left";
    auto dir = world.build();
    // The three other shares are passed over before their chains are fetched, although each of
    // them has a chain that would answer.
    EXPECT_EQ(world.fetched, std::vector<Id>{id(0x52)});
    // The family here has no album or folder of its own set, so the chosen space is the only one.
    ASSERT_EQ(dir.spaces.size(), 1U);
    const auto* chosen = dir.known_space(id(0x52));
    ASSERT_TRUE(chosen);
    EXPECT_EQ((std::tuple{chosen->name, chosen->kind, chosen->origin, chosen->mark}),
              (std::tuple{std::string("Chosen"), 2, 2, 0}));
    EXPECT_FALSE(dir.known_account(d));
}

TEST(NotifyRebuild, ChosenSpaceRefusedByTheFamilyChainAddsNothing) {
    // Two grounds for refusal: a family that does not have C as a member, and no family at all to
    // check the tag against.
    for (bool with_family : {true, false}) {
        SCOPED_TRACE(with_family);
        World world;
        if (with_family) world.family_of(a, 0xa1, {{me, 0x11}});
        // Owned by C, who is no family member.
        world.share_with_me(id(0x52), c, 0xc1, {{me, 0x11}, {d, 0xd1}}, "Chosen");
        world.shares.back().family = share::FamilyRef{family_id, "folder"};
        world.shares.back().chosen = true;
        world.chains[id(0x52)].family =
            core::share_chain::FamilyTag{core::family::SpaceKind::Folder, family_id};
        auto dir = world.build();
        EXPECT_TRUE(dir.spaces.empty());
        EXPECT_FALSE(dir.known_account(c));
        EXPECT_FALSE(dir.known_account(d));
    }
}

TEST(NotifyRebuild, SpaceKindFollowsTheChainTagElseTheRoot) {
    struct Case {
        std::optional<core::family::SpaceKind> tag;
        bool folder;
        std::uint8_t want;
    };
    // Without a tag the root decides: a folder gives 2, a file 3. With a tag the root is not
    // asked, so an album tag on a folder root gives 1.
    const std::vector<Case> cases = {
        {std::nullopt, true, 2},
        {std::nullopt, false, 3},
        {core::family::SpaceKind::Album, true, 1},
        {core::family::SpaceKind::Folder, false, 2},
    };
    for (const auto& row : cases) {
        World world;
        auto& state = world.share_with_me(id(0x51), a, 0xa1, {{me, 0x11}}, "Item");
        // Only the chain is tagged, while the listed share has no family reference. It is
        // therefore still an ordinary share, with origin 3 and no mark.
        if (row.tag) state.family = core::share_chain::FamilyTag{*row.tag, family_id};
        world.roots[id(0x51)].folder = row.folder;
        auto dir = world.build();
        const auto* space = dir.known_space(id(0x51));
        ASSERT_TRUE(space);
        EXPECT_EQ(space->kind, row.want) << row.folder;
        EXPECT_EQ(space->origin, 3);
        EXPECT_EQ(space->mark, 0);
    }
}

TEST(NotifyRebuild, UnnamedOrUnsafeRootLeavesThePeopleWithoutTheSpace) {
    // A root with no name and one with a slash in it end the same way: no space is entered, but
    // the owner from the chain is.
    for (std::optional<std::string> root : {std::optional<std::string>{}, std::optional<std::string>{"a/b"}}) {
        World world;
        world.share_with_me(id(0x51), a, 0xa1, {{me, 0x11}}, root);
        auto dir = world.build();
        EXPECT_TRUE(dir.spaces.empty());
        expect_entry(dir, a, 0xa1, std::nullopt, false);
    }
}

TEST(NotifyRebuild, RefusedNameIsEnteredAsNoNameUnverified) {
    World world;
    world.pin(a, 0xa1, "Ayla");
    world.share_with_me(id(0x51), c, 0xc1, {{me, 0x11}, {a, 0xa1}});
    // 300 characters are more than the directory takes as a name. The person matters more than the
    // name, so C is entered without one.
    world.claimed[{id(0x51), c}] = std::string(300, 'x');
    auto dir = world.build();
    // A refused name costs only itself: A, in the same share, keeps the book's name and the
    // verified flag.
    expect_entry(dir, c, 0xc1, std::nullopt, false);
    expect_entry(dir, a, 0xa1, "Ayla", true);
    // A weak key leaves the person out altogether.
    NotifyDirectory bare(me);
    // Called directly, because the rebuild's other steps are not needed to show the refusal.
    notify::put_account(bare, d, PublicKey{}, "Deniz", true);
    EXPECT_FALSE(bare.known_account(d));
}

TEST(NotifyRebuild, AFailedChainFetchLeavesOnlyThatShareOut) {
    World world;
    world.share_with_me(id(0x51), a, 0xa1, {{me, 0x11}}, "First");
    world.share_with_me(id(0x52), c, 0xc1, {{me, 0x11}}, "Second");
    // The share stays in the list while its chain is gone, which makes the fetch return nothing.
    world.chains.erase(id(0x51));
    auto dir = world.build();
    // The first failure does not end the pass: the second share is fetched after it.
    EXPECT_EQ(world.fetched, (std::vector<Id>{id(0x51), id(0x52)}));
    EXPECT_FALSE(dir.known_space(id(0x51)));
    // A was known from the lost chain only, so no entry without a source may remain.
    EXPECT_FALSE(dir.known_account(a));
    ASSERT_TRUE(dir.known_space(id(0x52)));
    expect_entry(dir, c, 0xc1, std::nullopt, false);
}

TEST(NotifyRebuild, TheSameInputsGiveTheSameDirectory) {
    World world;
    world.pin(c, 0xc9, "Cem");
    world.pin(d, 0xd1, "Deniz");
    world.family_of(a, 0xa1, {{me, 0x11}}, {{a, "Ayla"}});
    world.checked.album_space = space_of(id(0x61));
    world.share_with_me(id(0x51), a, 0xa1, {{me, 0x11}, {c, 0xc1}, {d, 0xd1}});
    // Each kind of source has a part in this World: contacts, a family with an album, and a share
    // whose member C has a key other than the pinned one. The two builds must agree in full, so
    // nothing in the result may hang on the time or the run.
    EXPECT_EQ(world.build(), world.build());
}

TEST(NotifyRebuild, ShareRecipientsKeepTheChainOrderLessMe) {
    ShareState state;
    state.owner = a;
    state.owner_key = key(0xa1);
    state.members = {{Role::Editor, c, key(0xc1)}, {Role::Viewer, me, key(0x11)},
                     {Role::Viewer, b, key(0xb1)}};
    // The owner goes first, then the members in the order of the chain. The role plays no part: B
    // is a viewer and is included.
    EXPECT_EQ(notify::share_recipients(state, me),
              (std::vector<std::pair<Id, PublicKey>>{{a, key(0xa1)}, {c, key(0xc1)}, {b, key(0xb1)}}));
    // Seen from the owner's side the owner drops out, and the account called `me` is a recipient
    // like the others.
    EXPECT_EQ(notify::share_recipients(state, a),
              (std::vector<std::pair<Id, PublicKey>>{{c, key(0xc1)}, {me, key(0x11)}, {b, key(0xb1)}}));
}

// Works on a real folder, since the tests check the file's mode, its size and whether it exists.
class NotifyKeepDirectory : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test's name keep runs at the same time out of each other's
        // folders.
        data = std::filesystem::temp_directory_path() /
               ("notify-keep-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids come round again, so a folder left by a run that broke off is cleared first.
        std::filesystem::remove_all(data);
        for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = 0x5a;
    }
    void TearDown() override { std::filesystem::remove_all(data); }

    std::filesystem::path data;
    core::Key seed;
};

TEST_F(NotifyKeepDirectory, WritesTheSealedFileAndSwapsTheDirectoryInMemory) {
    auto notices = notify::Notifications::open(data, "acct", seed, me);
    NotifyDirectory dir(me);
    ASSERT_TRUE(dir.set_account(a, key(0xa1), "Ayla", true));
    ASSERT_TRUE(dir.set_space(id(0x51), "Trip", 2, 3, 0));
    // One call both replaces the directory in memory and writes the file. The checks that follow
    // look at each side in turn.
    notices.keep_directory(dir);
    EXPECT_EQ(notices.with_directory([](const NotifyDirectory& d) { return d; }), dir);
    EXPECT_EQ(notices.space_name(id(0x51)), (std::pair<std::string, std::string>{"Trip", "folder"}));

    const auto file = notices.dir() / "directory.qel";
    // The word struct is needed because a function has the same name.
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask strips the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600U);
    // The exact size for this directory of one account and one space. A change to the sealed
    // layout would show here.
    EXPECT_EQ(st.st_size, 4136);
    // No file under the temporary name may be left beside the finished one.
    EXPECT_FALSE(std::filesystem::exists(notices.dir() / ".directory.qel.new"));
    // A second object with the same key has only the file to go by, so equality here covers the
    // whole way through sealing and reading.
    auto again = notify::Notifications::open(data, "acct", seed, me);
    EXPECT_EQ(again.with_directory([](const NotifyDirectory& d) { return d; }), dir);
}

TEST_F(NotifyKeepDirectory, WithoutAKeyTheDirectoryLivesInMemoryOnly) {
    auto notices = notify::Notifications::open(data, "acct", std::nullopt, me);
    NotifyDirectory dir(me);
    ASSERT_TRUE(dir.set_account(a, key(0xa1), std::nullopt, false));
    notices.keep_directory(dir);
    EXPECT_EQ(notices.with_directory([](const NotifyDirectory& d) { return d; }), dir);
    // Not even the account's folder is created when there is no key to seal with.
    EXPECT_FALSE(std::filesystem::exists(notices.dir()));
}

}  // namespace notify_rebuild_test_unit
