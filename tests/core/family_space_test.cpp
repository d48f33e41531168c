/*
 * A share counts as a family space only if the family's chain and the share's chain agree, and
 * these tests put signed chains of both kinds against each other. Builders append one event at a
 * time to a freshly verified state, so the fixtures obey each chain's own rules and only the
 * combination is in question. The chain check comes first; check and check_hosted add the root
 * folder to it, at the top level or below a spaces folder, and return a VerifiedSpace. The table
 * of actions and policies for allows stands apart and needs no chains.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "chain_support.hpp"
#include "family_space.hpp"
#include "roots.hpp"

namespace family_space_test_unit {

using namespace kovra_ridez_core;
using namespace chain_support;
using family::SpaceKind;
using family_space::ChainCheck;
using family_space::VerifiedSpace;
using roots::Root;
using share_chain::Role;
using share_chain::ShareEvent;

namespace {

// Person n signs with identity(n) and has the account id(n). Person 1 owns the
// family; 2, 3 and 4 are members; 5 was one and left. Shares 0x51 (album) and
// 0x52 (folder) are listed; others are tagged or nothing.
const Id family_id = id(0xf0);
const Id other_family = id(0xf1);
const Id listed_album = id(0x51);
const Id listed_folder = id(0x52);
const Id tagged_share = id(0x71);

// The order matters: person 5 must be a member before leaving, and leaves under its own signature.
// Dissolve goes last, so a dissolved family has the same members and spaces in its history and
// differs in that step alone.
family::Family the_family(bool dissolve = false) {
    std::vector<std::pair<family::FamilyEvent, std::uint8_t>> steps;
    for (std::uint8_t n : {2, 3, 4, 5})
        steps.push_back({family::AddMember{identity(n).public_key(), id(n)}, 1});
    steps.push_back({family::RemoveMember{id(5)}, 5});
    steps.push_back({family::AddSpace{SpaceKind::Album, listed_album}, 1});
    steps.push_back({family::AddSpace{SpaceKind::Folder, listed_folder}, 1});
    if (dissolve) steps.push_back({family::Dissolve{}, 1});

    std::vector<Bytes> links = {family::start(family_id, id(1), identity(1)).value()};
    for (const auto& [event, signer] : steps) {
        auto f = family::verify(family_id, links, std::nullopt).value();
        links.push_back(family::append(f, event, identity(signer)).value());
    }
    return family::verify(family_id, links, std::nullopt).value();
}

// The share's root folder: 0x60 plus the share's last byte.
Id root_of(const Id& share) {
    // Only the low four bits of byte 15 count: a last byte of 0x52 gives 0x62, while 0x51 and 0x71
    // both give 0x61. Cases that need a root foreign to the share therefore use an id such as
    // 0x6e.
    return id(static_cast<std::uint8_t>(0x60 + share[15] % 16));
}

// A share owned by person `owner` (signing with `key`, its own key unless
// given), with `events` all signed by the owner.
share_chain::ShareState shared(const Id& share, std::uint8_t owner, std::vector<ShareEvent> events,
                               std::optional<std::uint8_t> key = std::nullopt) {
    // A key other than the owner's own gives a chain that is valid by itself, while its owner key
    // differs from the one the family knows for that account.
    const auto signer = identity(key.value_or(owner));
    std::vector<Bytes> links = {
        share_chain::start(share, id(owner), signer, root_of(share)).value()};
    for (const auto& e : events) {
        auto s = share_chain::verify(share, links, std::nullopt).value();
        links.push_back(share_chain::append(s, e, signer).value());
    }
    return share_chain::verify(share, links, std::nullopt).value();
}

// Member with account id(account) and the key of person `key` (its own unless given).
ShareEvent add(std::uint8_t account, Role role = Role::Editor,
               std::optional<std::uint8_t> key = std::nullopt) {
    // Account and key can come from different people: add(7, Role::Editor, 3) puts person 3's key
    // under account 7.
    return share_chain::Add{{role, id(account), identity(key.value_or(account)).public_key()}};
}

ShareEvent tag(SpaceKind kind, const Id& family = family_id) {
    return share_chain::FamilyTag{kind, family};
}

feed::LocalNode folder_node(const Id& node_id, std::optional<Id> parent, std::string name) {
    feed::LocalNode n;
    n.id = node_id;
    n.parent = parent;
    // Folder status is set twice, here and in media_type. The cases for a root that is not a
    // folder change media_type alone, so that field by itself must be enough for a refusal.
    n.folder = true;
    n.metadata.name = std::move(name);
    n.metadata.media_type = std::string(roots::folder_type);
    n.change = 3;
    return n;
}

feed::LocalNode root_node(Root root, const Id& node_id) {
    // Apart from its name this equals a plain top-level folder, so the name is what tells one root
    // role from another.
    return folder_node(node_id, std::nullopt, std::string(root.folder_name()));
}

}  // namespace

TEST(FamilySpace, ChainsAgainstEachOther) {
    const std::vector<Id> none;
    struct Case {
        const char* what;
        share_chain::ShareState share;
        std::optional<ChainCheck> want;  // none: Refused
        bool dissolved = false;
    };
    // A ChainCheck holds the share members who left the family, the kind, and whether the space is
    // tagged. A listed space is strict: it belongs to the family owner, and its members are
    // current, not viewers, and use the key the family knows. A tagged space may belong to any
    // current person of the family, and a member who left is tolerated with the old key and
    // reported, as id(5) is, until the share removes it. Numbers such as 22 or 55 are keys no
    // family account has.
    const Case cases[] = {
        // Listed spaces.
        {"listed album, no members", shared(listed_album, 1, {}),
         ChainCheck{none, SpaceKind::Album, false}},
        {"listed folder, editor members", shared(listed_folder, 1, {add(2), add(3)}),
         ChainCheck{none, SpaceKind::Folder, false}},
        {"listed, viewer member", shared(listed_album, 1, {add(2), add(3, Role::Viewer)}),
         std::nullopt},
        {"listed, lowered to viewer",
         shared(listed_album, 1, {add(2), share_chain::SetRole{id(2), Role::Viewer}}),
         std::nullopt},
        {"listed, family owner as member", shared(listed_album, 2, {add(1)}), std::nullopt},
        {"listed, member left the family", shared(listed_album, 1, {add(5)}), std::nullopt},
        {"listed, member never in the family", shared(listed_album, 1, {add(6)}), std::nullopt},
        {"listed, member with another key", shared(listed_album, 1, {add(2, Role::Editor, 22)}),
         std::nullopt},
        {"listed, owned by a member", shared(listed_album, 2, {}), std::nullopt},
        {"listed, owner with another key", shared(listed_album, 1, {}, 11), std::nullopt},
        {"listed and tagged", shared(listed_album, 1, {tag(SpaceKind::Album)}), std::nullopt},
        {"listed, share closed", shared(listed_album, 1, {share_chain::Close{}}), std::nullopt},
        {"listed, family dissolved", shared(listed_album, 1, {}), std::nullopt, true},
        // Tagged spaces.
        {"tagged by a member", shared(tagged_share, 2, {tag(SpaceKind::Folder), add(1), add(3)}),
         ChainCheck{none, SpaceKind::Folder, true}},
        {"tagged by the owner, a member left",
         shared(tagged_share, 1, {tag(SpaceKind::Album), add(5), add(2)}),
         ChainCheck{{id(5)}, SpaceKind::Album, true}},
        {"tagged, left member then removed from the share",
         shared(tagged_share, 3, {tag(SpaceKind::Album), add(5), share_chain::Remove{id(5)}}),
         ChainCheck{none, SpaceKind::Album, true}},
        {"tagged, another family", shared(tagged_share, 2, {tag(SpaceKind::Folder, other_family)}),
         std::nullopt},
        {"neither listed nor tagged", shared(tagged_share, 2, {add(3)}), std::nullopt},
        {"tagged, owner left the family", shared(tagged_share, 5, {tag(SpaceKind::Folder)}),
         std::nullopt},
        {"tagged, owner never in the family", shared(tagged_share, 6, {tag(SpaceKind::Folder)}),
         std::nullopt},
        {"tagged, owner with another key", shared(tagged_share, 2, {tag(SpaceKind::Folder)}, 22),
         std::nullopt},
        {"tagged, member key never seen", shared(tagged_share, 2, {tag(SpaceKind::Folder), add(6)}),
         std::nullopt},
        {"tagged, key of another family account",
         shared(tagged_share, 2, {tag(SpaceKind::Folder), add(7, Role::Editor, 3)}), std::nullopt},
        {"tagged, left member with another key",
         shared(tagged_share, 2, {tag(SpaceKind::Folder), add(5, Role::Editor, 55)}), std::nullopt},
        {"tagged, member with another key",
         shared(tagged_share, 2, {tag(SpaceKind::Folder), add(3, Role::Editor, 33)}), std::nullopt},
        {"tagged, family owner with another key",
         shared(tagged_share, 2, {tag(SpaceKind::Folder), add(1, Role::Editor, 11)}), std::nullopt},
        {"tagged, viewer member",
         shared(tagged_share, 2, {tag(SpaceKind::Folder), add(3, Role::Viewer)}), std::nullopt},
        {"tagged, share closed",
         shared(tagged_share, 2, {tag(SpaceKind::Folder), share_chain::Close{}}), std::nullopt},
        {"tagged, family dissolved", shared(tagged_share, 2, {tag(SpaceKind::Folder)}),
         std::nullopt, true},
    };
    const auto family = the_family();
    const auto dissolved = the_family(true);
    for (const auto& c : cases) {
        auto got = family_space::check_chains_detail(c.dissolved ? dissolved : family, c.share);
        if (c.want) {
            ASSERT_TRUE(got) << c.what;
            EXPECT_EQ(*got, *c.want) << c.what;
        } else {
            EXPECT_EQ(kind_of(got), Error::Refused) << c.what;
        }
    }
}

TEST(FamilySpace, CheckByRoot) {
    const auto family = the_family();
    const auto album = shared(listed_album, 1, {add(2)});
    const auto folder = shared(listed_folder, 1, {});
    const auto tagged = shared(tagged_share, 2, {tag(SpaceKind::Album), add(5)});
    // A listed album space belongs on the photo root, a listed folder space on Root::FamilyRidez.
    const auto photos = root_node(Root::FamilyPhotos, root_of(listed_album));

    auto ok = family_space::check(family, album, photos);
    ASSERT_TRUE(ok);
    // The fields run from family, share and root to the owner's account and key, the members who
    // left, the kind and the tagged flag.
    EXPECT_EQ(*ok, (VerifiedSpace{family_id,
                                  listed_album,
                                  root_of(listed_album),
                                  id(1),
                                  identity(1).public_key(),
                                  {},
                                  SpaceKind::Album,
                                  false}));

    // A tagged space needs no reserved name: a plain top-level folder called Trip will do, as long
    // as its id is the share's root.
    auto trip = folder_node(root_of(tagged_share), std::nullopt, "Trip");
    auto ok_tagged = family_space::check(family, tagged, trip);
    ASSERT_TRUE(ok_tagged);
    EXPECT_EQ(*ok_tagged, (VerifiedSpace{family_id,
                                         tagged_share,
                                         root_of(tagged_share),
                                         id(2),
                                         identity(2).public_key(),
                                         {id(5)},
                                         SpaceKind::Album,
                                         true}));

    // After a new share key the old root no longer is the space's root.
    const auto rekeyed = shared(listed_folder, 1, {share_chain::Rekey{id(0x6f)}});
    // The new root id(0x6f) passes; the table below offers the old one with the same share and
    // expects a refusal.
    EXPECT_TRUE(family_space::check(family, rekeyed, root_node(Root::FamilyRidez, id(0x6f))));

    auto with = [](feed::LocalNode n, const std::function<void(feed::LocalNode&)>& change) {
        change(n);
        return n;
    };
    struct Case {
        const char* what;
        // The share made inline for the last case lives as long as the array, because brace
        // initialization of an aggregate extends the lifetime of a temporary bound to a reference
        // member.
        const share_chain::ShareState& share;
        feed::LocalNode root;
    };
    // The chains agree in every row but the last, so there it is the root that gets refused. The
    // kind must match the reserved root, and a listed space fails on a plain folder where a tagged
    // one would pass.
    const Case refused[] = {
        {"album space on the drive's family root", album,
         root_node(Root::FamilyRidez, root_of(listed_album))},
        {"folder space on the photo family root", folder,
         root_node(Root::FamilyPhotos, root_of(listed_folder))},
        {"listed space on a plain folder", album,
         folder_node(root_of(listed_album), std::nullopt, "Trip")},
        {"root with a parent", album, with(photos, [](auto& n) { n.parent = id(0x99); })},
        {"root in the trash", album, with(photos, [](auto& n) { n.trashed = true; })},
        {"root not the share's", album, root_node(Root::FamilyPhotos, id(0x6e))},
        {"root replaced by a rekey", rekeyed, root_node(Root::FamilyRidez, root_of(listed_folder))},
        {"tagged root not a folder", tagged,
         with(trip, [](auto& n) { n.metadata.media_type = "text/plain"; })},
        {"tagged root with an unsafe name", tagged,
         with(trip, [](auto& n) { n.metadata.name = ".."; })},
        {"tagged root in the trash", tagged, with(trip, [](auto& n) { n.trashed = true; })},
        {"chains refused", shared(tagged_share, 2, {add(3)}), trip},
    };
    for (const auto& c : refused)
        EXPECT_EQ(kind_of(family_space::check(family, c.share, c.root)), Error::Refused) << c.what;
}

TEST(FamilySpace, CheckHosted) {
    const auto family = the_family();
    const auto tagged = shared(tagged_share, 3, {tag(SpaceKind::Folder), add(2), add(5)});
    const auto spaces = root_node(Root::Spaces, id(0x90));
    // The space hangs directly below the spaces root: its parent is id(0x90), the id of the node
    // passed with it. check, by contrast, refuses a root that has a parent.
    const auto trip = folder_node(root_of(tagged_share), id(0x90), "Trip");

    auto ok = family_space::check_hosted(family, tagged, trip, spaces);
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, (VerifiedSpace{family_id,
                                  tagged_share,
                                  root_of(tagged_share),
                                  id(3),
                                  identity(3).public_key(),
                                  {id(5)},
                                  SpaceKind::Folder,
                                  true}));

    auto with = [](feed::LocalNode n, const std::function<void(feed::LocalNode&)>& change) {
        change(n);
        return n;
    };
    const auto listed = shared(listed_folder, 1, {});
    struct Case {
        const char* what;
        const share_chain::ShareState& share;
        feed::LocalNode root;
        feed::LocalNode spaces;
    };
    // Rows keep the other conditions met, so a refusal points to one cause. The listed share gets
    // a node with its own root id, and the spaces root of another role keeps id(0x90), which
    // leaves only the listing and the name to fail. A parent of id(0x91) stands for one more level
    // in between.
    const Case refused[] = {
        {"a listed space", listed, with(trip, [](auto& n) { n.id = root_of(listed_folder); }),
         spaces},
        {"root one level deeper", tagged, with(trip, [](auto& n) { n.parent = id(0x91); }), spaces},
        {"root at the top", tagged, with(trip, [](auto& n) { n.parent.reset(); }), spaces},
        {"spaces root in the trash", tagged, trip, with(spaces, [](auto& n) { n.trashed = true; })},
        {"spaces root with a parent", tagged, trip,
         with(spaces, [](auto& n) { n.parent = id(0x92); })},
        {"spaces root of another role", tagged, trip, root_node(Root::Ridez, id(0x90))},
        {"root not a folder", tagged,
         with(trip, [](auto& n) { n.metadata.media_type = "image/jpeg"; }), spaces},
        {"root with an unsafe name", tagged, with(trip, [](auto& n) { n.metadata.name = "a/b"; }),
         spaces},
        {"root not the share's", tagged, with(trip, [](auto& n) { n.id = id(0x6e); }), spaces},
        {"root in the trash", tagged, with(trip, [](auto& n) { n.trashed = true; }), spaces},
        {"chains refused", shared(tagged_share, 3, {tag(SpaceKind::Folder, other_family)}), trip,
         spaces},
    };
    for (const auto& c : refused)
        EXPECT_EQ(kind_of(family_space::check_hosted(family, c.share, c.root, c.spaces)),
                  Error::Refused)
            << c.what;
}

TEST(FamilySpace, Allows) {
    // Per action, the answers for policy 0, 1 and 2 or more: Y yes, N no, O
    // only for the actor's own items.
    const char* rules[] = {"YYY", "YYN", "YON", "YYN", "YON", "YON", "NYY", "YNN", "NNN"};
    const Id me = id(1), other = id(2);
    const std::vector<Id> own = {me, me}, mixed = {me, other}, theirs = {other}, empty;
    for (std::uint8_t action = 0; action < 9; ++action) {
        for (std::uint8_t policy : {0, 1, 2, 3, 255}) {
            // Policies above 2 share the last column: 3 and 255 are folded onto index 2 and expect
            // what policy 2 does.
            const char rule = rules[action][std::min<int>(policy, 2)];
            const std::string at =
                "action " + std::to_string(action) + ", policy " + std::to_string(policy);
            // Y and O both allow the actor's own items. For action 2, YON, policy 1 gives O:
            // allowed here and denied for the three other lists.
            EXPECT_EQ(family_space::allows(policy, action, me, own), rule != 'N') << at;
            // One foreign item is enough to turn O into a no, and an empty list does not count as
            // the actor's own.
            for (const auto* adders : {&mixed, &theirs, &empty})
                EXPECT_EQ(family_space::allows(policy, action, me, *adders), rule == 'Y') << at;
        }
    }
    // Actions from 9 up have no row in the table. They are denied even for the actor's own items,
    // so an unknown action is a no.
    for (std::uint8_t action : {9, 200, 255})
        for (std::uint8_t policy : {0, 1, 2})
            EXPECT_FALSE(family_space::allows(policy, action, me, own));
}

}  // namespace family_space_test_unit
