/*
 * Checks how a changed item is matched to the shared space it lies in, and how the bodies of
 * notices are filled. A small folder tree stands in for the drive, and the search walks it through
 * a lookup function from a folder up to the root of a share. From that come the space's kind and
 * name, and the folder directly below the root. The later tests cover the kind of a file by its
 * name, names and deadlines left out of bodies, and who is told when a family is dissolved.
 */
#include "notify/targets.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "notify/events.hpp"

namespace notify_targets_test_unit {

namespace core = kovra_ridez_core;
namespace notify = ridez_desktop::notify;
namespace targets = notify::targets;
using core::Id;
using core::feed::LocalNode;
using notify::sender::ItemClass;
using notify::sender::Target;
using ridez_desktop::share::FamilyRef;
using ridez_desktop::share::KeptShare;

namespace {

Id id_of(std::uint8_t b) {
    Id id{};
    id.fill(b);
    return id;
}

// A small tree: Trip (1) / Day 1 (2) / Morning (3), Trip/photo (4), a file
// "Plan" (5) shared alone, and Other (6) nobody sees; 9 is my drive's root.
struct Tree {
    // Tests erase nodes from here to stand for places that can't be looked up.
    std::map<Id, LocalNode> nodes;
    // Grows with each lookup, found or not, so a test can bound the length of a search.
    int looked = 0;

    Tree() {
        add(9, std::nullopt, "", true);
        add(1, 9, "Trip", true);
        add(2, 1, "Day 1", true);
        add(3, 2, "Morning", true);
        add(4, 1, "photo.jpg", false);
        add(5, 9, "Plan", false);
        add(6, 9, "Other", true);
    }
    void add(std::uint8_t id, std::optional<std::uint8_t> parent, std::string name, bool folder) {
        LocalNode n;
        n.id = id_of(id);
        if (parent) n.parent = id_of(*parent);
        n.folder = folder;
        n.metadata.name = std::move(name);
        // Files alone get a current version. That is what makes a share's root count as a file,
        // space kind 3, rather than a folder.
        if (!folder) n.current_version = id_of(100 + id);
        nodes[n.id] = n;
    }
    targets::Lookup lookup() {
        // Captures the tree by pointer, so the tree must outlive the function, and later changes
        // to its nodes are seen by it. Nodes are handed out as copies.
        return [this](const Id& id) -> std::optional<LocalNode> {
            ++looked;
            auto it = nodes.find(id);
            if (it == nodes.end()) return std::nullopt;
            return it->second;
        };
    }
};

// Gives an open share unless told otherwise: active, owned by default, with no view and no family.
// Tests spoil one field at a time from there.
KeptShare share_of(std::uint8_t id, std::uint8_t root, std::string role = "owner") {
    KeptShare s;
    s.id = id_of(id);
    s.root = id_of(root);
    s.role = std::move(role);
    s.state = "active";
    return s;
}

TEST(NoticeTargets, AnItemInAnOwnedShareNamesTheFolderBelowTheRoot) {
    Tree tree;
    const std::vector<KeptShare> shares{share_of(50, 1)};
    // The sub is the folder right below the share's root, not the one the item went into. For
    // Morning (3) the way up is 3, 2, 1, so the sub is Day 1 while the folder stays 3. Going
    // straight into the root leaves no sub.
    struct Case {
        const char* what;
        std::uint8_t item, folder;
        std::optional<std::pair<std::uint8_t, std::string>> sub;
    };
    for (const auto& c : {Case{"into Day 1", 40, 2, std::pair<std::uint8_t, std::string>{2, "Day 1"}},
                          Case{"into Morning", 41, 3, std::pair<std::uint8_t, std::string>{2, "Day 1"}},
                          Case{"into the root", 42, 1, std::nullopt},
                          Case{"a new folder in Day 1", 3, 2, std::pair<std::uint8_t, std::string>{2, "Day 1"}}}) {
        // Items 40 to 42 aren't in the tree, so a target must not depend on finding the item
        // itself.
        const auto t = targets::own(shares, tree.lookup(), id_of(c.item), id_of(c.folder));
        ASSERT_TRUE(t) << c.what;
        EXPECT_EQ(t->share, id_of(50)) << c.what;
        EXPECT_EQ(t->family, std::nullopt) << c.what;
        EXPECT_EQ(t->space_kind, 2) << c.what;
        EXPECT_EQ(t->space_name, "Trip") << c.what;
        EXPECT_EQ(t->folder, id_of(c.folder)) << c.what;
        std::optional<std::pair<Id, std::string>> sub;
        if (c.sub) sub = std::pair{id_of(c.sub->first), c.sub->second};
        EXPECT_EQ(t->sub, sub) << c.what;
    }
}

TEST(NoticeTargets, ASharedFileUpdatedIsFoundAtTheFirstStep) {
    Tree tree;
    const std::vector<KeptShare> shares{share_of(51, 5)};
    // The item's own id is the share's root, so it matches before the walk up from folder 9
    // matters. Nothing lies between the root and the item, hence no sub.
    const auto t = targets::own(shares, tree.lookup(), id_of(5), id_of(9));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->space_kind, 3) << "the root has a current version";
    EXPECT_EQ(t->space_name, "Plan");
    EXPECT_EQ(t->sub, std::nullopt) << "the folder lies above the root";
}

TEST(NoticeTargets, PlacesNobodyElseSeesMakeNoTarget) {
    Tree tree;
    KeptShare closed = share_of(50, 1);
    closed.state = "closed";
    // Someone else's share counts once its view is accepted, so a pending one is as good as none
    // even though its state is active.
    KeptShare not_accepted = share_of(52, 1, "editor");
    not_accepted.view = "pending";
    for (const auto& shares : {std::vector<KeptShare>{}, std::vector{closed},
                               std::vector{not_accepted}, std::vector{share_of(53, 6)}})
        EXPECT_EQ(targets::own(shares, tree.lookup(), id_of(40), id_of(2)), std::nullopt);

    // A node without a way up ends the search.
    tree.nodes.erase(id_of(1));
    // Node 1 is the share's own root. Its id can still be reached from folder 2, but without the
    // node there is no target.
    EXPECT_EQ(targets::own(std::vector{share_of(50, 1)}, tree.lookup(), id_of(40), id_of(2)),
              std::nullopt);
}

TEST(NoticeTargets, TheSearchEndsAfterSixtyFourStepsUp) {
    Tree tree;
    // A loop of two folders never reaches a root.
    tree.add(70, 71, "a", true);
    // Each folder names the other as its parent, so without a limit on steps the walk would never
    // end.
    tree.add(71, 70, "b", true);
    EXPECT_EQ(targets::own(std::vector{share_of(50, 1)}, tree.lookup(), id_of(40), id_of(70)),
              std::nullopt);
    // The bound covers the lookups of the whole search, not just those of the loop.
    EXPECT_LE(tree.looked, targets::max_steps);
}

TEST(NoticeTargets, OpenSharesAndFamilySpaces) {
    // The state must be "active" in each open case. Beyond that, the owner's share needs no view,
    // another's needs "accepted", and a family space is open without one. An accepted view doesn't
    // save a space that was left or removed.
    struct Case {
        const char* what;
        std::string role, state;
        std::optional<std::string> view;
        bool family;
        bool open;
    };
    for (const auto& c : {Case{"mine", "owner", "active", std::nullopt, false, true},
                          Case{"mine, closed", "owner", "closed", std::nullopt, false, false},
                          Case{"accepted", "editor", "active", "accepted", false, true},
                          Case{"not accepted", "editor", "active", "pending", false, false},
                          Case{"a family space", "editor", "active", std::nullopt, true, true},
                          Case{"a family space left", "editor", "left", "accepted", true, false},
                          Case{"removed", "viewer", "removed", "accepted", false, false}}) {
        KeptShare s = share_of(1, 2, c.role);
        s.state = c.state;
        s.view = c.view;
        if (c.family) s.family = FamilyRef{id_of(60), "folder"};
        EXPECT_EQ(targets::open(s), c.open) << c.what;
    }
}

TEST(NoticeTargets, FamilySpacesCarryTheFamilyAndOnlyChosenOnesAName) {
    Tree tree;
    // The family's kind decides the space kind here, "album" giving 1 and "folder" giving 2,
    // although both shares have the same root folder.
    KeptShare album = share_of(54, 1, "editor");
    album.family = FamilyRef{id_of(60), "album"};
    auto t = targets::shared(album, tree.lookup(), id_of(2));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->family, id_of(60));
    EXPECT_EQ(t->space_kind, 1);
    EXPECT_EQ(t->space_name, std::nullopt) << "the family's own album has no name";

    KeptShare chosen = share_of(55, 1, "editor");
    chosen.family = FamilyRef{id_of(60), "folder"};
    // This flag is what lets the root's name through; the album above has the same root and stays
    // unnamed.
    chosen.chosen = true;
    t = targets::shared(chosen, tree.lookup(), id_of(2));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->space_kind, 2);
    EXPECT_EQ(t->space_name, "Trip");

    // No share at all gives no target, and so does a share whose root has gone from the tree.
    EXPECT_EQ(targets::shared(std::nullopt, tree.lookup(), id_of(2)), std::nullopt);
    tree.nodes.erase(id_of(1));
    EXPECT_EQ(targets::shared(chosen, tree.lookup(), id_of(2)), std::nullopt)
        << "a root that cannot be looked up";
}

TEST(NoticeTargets, ALostFolderOnTheWayUpDropsOnlyTheSub) {
    Tree tree;
    tree.nodes.erase(id_of(2));
    // The share is matched through the item's id, so the target stands. The walk from folder 3 for
    // the sub then breaks at the erased folder 2, and the sub is dropped without failing the rest.
    const auto t = targets::own(std::vector{share_of(50, 1)}, tree.lookup(), id_of(1), id_of(3));
    ASSERT_TRUE(t) << "the item's own id is the root";
    EXPECT_EQ(t->sub, std::nullopt);
    EXPECT_EQ(t->folder, id_of(3));
}

TEST(NoticeTargets, FileKindsByMediaType) {
    // The extension decides, whatever its case, as IMG_1.HEIC shows. An unknown type, a missing
    // extension and a type that is neither image nor video are plain files.
    struct Case {
        const char* name;
        ItemClass kind;
    };
    for (const auto& c : {Case{"beach.jpg", ItemClass::Photo}, Case{"IMG_1.HEIC", ItemClass::Photo},
                          Case{"clip.mp4", ItemClass::Video}, Case{"notes.xyz123", ItemClass::File},
                          Case{"report.pdf", ItemClass::File}, Case{"noextension", ItemClass::File}})
        EXPECT_EQ(targets::file_kind(c.name), c.kind) << c.name;
}

TEST(NoticeEvents, BodiesCarryTheirMembersAndTheNameOnlyWhenThereIsOne) {
    using core::notify::NoticeKind;
    // An empty sender name is left out of the body instead of being sent as an empty text.
    auto b = notify::events::body("", NoticeKind::FamilyInvite);
    EXPECT_EQ(b.sender_name, std::nullopt);
    EXPECT_EQ(notify::events::body("ayse", NoticeKind::FamilyInvite).sender_name, "ayse");

    // The flag says whether the root is a file, giving kind 3; otherwise the space is a folder,
    // kind 2.
    EXPECT_EQ(notify::events::share_invite_body("a", id_of(1), true, "Plan").space_kind, 3);
    EXPECT_EQ(notify::events::share_invite_body("a", id_of(1), false, "Trip").space_kind, 2);

    const auto removed = notify::events::family_body("a", NoticeKind::FamilyRemoved, id_of(2),
                                                     id_of(3), std::nullopt);
    EXPECT_EQ(removed.until_ms, std::nullopt) << "no copy window, no deadline";
    EXPECT_EQ(removed.member, id_of(3));
    EXPECT_EQ(removed.share, std::nullopt);
}

// A hosted space whose root has no name is still told of, only without the
// name entry; a name it has goes as it is.
TEST(NoticeEvents, ASpaceWithoutANameLeavesTheNameOut) {
    using Build = std::function<core::notify::NoticeBody(std::string_view)>;
    // Each builder fixes the other arguments and leaves the name open, so the same checks run on
    // three different bodies.
    const std::vector<std::pair<const char*, Build>> builders = {
        {"added", [](std::string_view n) { return notify::events::added_body("a", id_of(1), id_of(2), 2, n); }},
        {"share invite",
         [](std::string_view n) { return notify::events::share_invite_body("a", id_of(1), false, n); }},
        {"closing",
         [](std::string_view n) { return notify::events::closing_body("a", id_of(1), id_of(2), 1, n, 5); }},
    };
    for (const auto& [what, build] : builders) {
        SCOPED_TRACE(what);
        const auto unnamed = build("");
        EXPECT_EQ(unnamed.space_name, std::nullopt);
        EXPECT_EQ(unnamed.share, id_of(1));
        // The name is optional to the encoder too: a body without it must still encode.
        EXPECT_TRUE(unnamed.encode());
        EXPECT_EQ(build("Trip").space_name, "Trip");
    }
}

TEST(NoticeEvents, TheDissolveNoticeGoesOnlyToPeopleWhoAccepted) {
    ridez_desktop::family::wire::FamilyJson record;
    const auto member = [](std::string account, std::string state) {
        ridez_desktop::family::wire::MemberJson m;
        m.account = std::move(account);
        m.state = std::move(state);
        return m;
    };
    const std::string a = "00000000-0000-4000-8000-000000000001";
    const std::string b = "00000000-0000-4000-8000-000000000002";
    const std::string c = "00000000-0000-4000-8000-000000000003";
    // Two of the five count, the owner and the member with a valid id. An invited person, an
    // account that is no id and the state "Member" with a capital are passed over.
    record.members = {member(a, "owner"), member(b, "invited"), member(c, "member"),
                      member("not an id", "member"), member(b, "Member")};
    const auto accepted = notify::events::accepted(record);
    ASSERT_EQ(accepted.size(), 2u);
    EXPECT_TRUE(notify::events::accepted(std::nullopt).empty());

    // The people are listed the other way round from the accepted list, with a stranger in
    // between, so the result shows both the filtering and whose order is kept.
    std::vector<notify::Recipient> people{{accepted[1], {}}, {id_of(7), {}}, {accepted[0], {}}};
    const auto told = notify::events::only_accepted(people, accepted);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0].account, accepted[1]) << "in the people's order";
    EXPECT_EQ(told[1].account, accepted[0]);
}

}  // namespace
}  // namespace notify_targets_test_unit
