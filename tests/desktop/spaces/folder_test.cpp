/*
 * Calls the space functions on a space that lies in the account's own tree and checks what they
 * list, describe, find and refuse. The fixture starts a session with a small fixed tree, then
 * swaps in a transport handler that notes each request and answers 500; a test that ends with an
 * empty request list thereby shows that the work was done locally or refused before sending. A
 * space is passed to these functions as a plain value, whose role, kind, root and chosen flag
 * decide the outcome, so one tree serves all the cases. Two further tests need no session and fix
 * the JSON form of the results.
 */
#include "spaces/folder.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "b64/b64.hpp"
#include "desktop/support/session_world.hpp"
#include "desktop/support/tree_world.hpp"
#include "family/error.hpp"
#include "i18n/i18n.hpp"
#include "share/kept.hpp"
#include "share/shares.hpp"
#include "spaces/change.hpp"
#include "wire/nodes.hpp"

namespace spaces_folder_test_unit {

namespace core = kovra_ridez_core;
namespace b64 = ridez_desktop::b64;
namespace net = ridez_desktop::net;
namespace space = ridez_desktop::family::space;
namespace view = ridez_desktop::view;
using core::Id;
using ridez_desktop::api::ApiError;
using ridez_desktop::family::FamilyError;
using ridez_desktop::testing::Answer;
using ridez_desktop::testing::SessionWorld;
using ridez_desktop::testing::TreeWorld;

namespace {

// The account's tree: a space whose root is 10 beside an unrelated folder 1.
//   1 ── 2
//   10 ─┬─ 11 ── 12
//       ├─ 13 (a file)
//       └─ 14 (trashed) ── 15
constexpr std::uint32_t outside = 1, outside_child = 2, root = 10, sub = 11, subsub = 12,
                        photo = 13, trashed = 14, under_trashed = 15;

Id id(std::uint32_t n) { return TreeWorld::id(n); }

// A session whose tree holds the space's root, with own() to describe that space in different
// roles and requests() to read what was sent.
class SpaceInOwnDrive : public SessionWorld {
  protected:
    void SetUp() override {
        SessionWorld::SetUp();
        auto gone = world.folder(trashed, root);
        gone.trashed = true;
        // Node 15 is not trashed itself; only its parent 14 is. Leaving it out therefore takes a
        // look at the folders above it, not just at its own flag. Node 2 does the like for the
        // outside: it is below a top folder that is not the space's root.
        start({world.folder(outside, std::nullopt), world.folder(outside_child, outside),
               world.folder(root, std::nullopt), world.folder(sub, root),
               world.folder(subsub, sub), world.file(photo, root), gone,
               world.folder(under_trashed, trashed)});
        // Set after start(), so requests made before this point are not in the list. The answer of
        // 500 means a call that did go out would not succeed quietly.
        transport->on_ridez([this](const net::HttpRequest& r) {
            // The handler may run on another thread than the test, so writing to `sent` and
            // reading it both take the lock.
            std::lock_guard g(mutex);
            sent.push_back(r.method + " " + r.url);
            return Answer::of(500);
        });
    }

    // Describes the space at node 10 for a role. The tree stays the same whatever is passed; only
    // this description changes.
    space::Space own(space::SpaceRole role, space::SpaceKind kind = space::SpaceKind::Folder,
                     bool chosen = false) const {
        space::Space s;
        s.root = id(root);
        s.kind = kind;
        s.role = role;
        s.chosen = chosen;
        // An old space has no share behind it, so its share stays empty; the other roles carry
        // `share_id`.
        if (role != space::SpaceRole::Old) s.share = share_id;
        return s;
    }

    // Gives back a copy made under the lock, so the caller can look at it while the handler goes
    // on adding.
    std::vector<std::string> requests() {
        std::lock_guard g(mutex);
        return sent;
    }

    // Not the id of any node in the tree, so a share id taken for a node id would find nothing.
    const Id share_id = id(0x500);
    // Guards `sent`.
    std::mutex mutex;
    std::vector<std::string> sent;
};

// The one answer expected for whatever is not in the space. It is a FamilyError made from an API
// error, which is why some tests wrap the error they got in FamilyError before comparing.
FamilyError gone() { return ApiError::http(404, std::string("not_found")); }

TEST_F(SpaceInOwnDrive, CrumbsRunFromTheSpaceRootWhoseCrumbHasNoName) {
    struct Case {
        const char* what;
        // Empty means no folder was asked for, and the space's root is listed.
        std::optional<std::uint32_t> folder;
        std::vector<view::Crumb> path;
    };
    const auto crumb = [](std::uint32_t n, std::optional<std::string> name) {
        return view::Crumb{b64::encode(id(n)), std::move(name)};
    };
    // Asking for nothing and asking for the root by id must give the same single crumb. For node
    // 12 the path is 10, 11, 12, root first, and the root's crumb has no name even though the node
    // has one in the tree.
    const Case cases[] = {
        {"the root, by default", std::nullopt, {crumb(root, std::nullopt)}},
        {"the root, by id", root, {crumb(root, std::nullopt)}},
        {"two levels down", subsub,
         {crumb(root, std::nullopt), crumb(sub, "Klasör 11"), crumb(subsub, "Klasör 12")}},
    };
    for (const Case& c : cases) {
        const auto folder = c.folder ? std::optional(id(*c.folder)) : std::nullopt;
        auto listed = space::folder(*s, "old-folder", own(space::SpaceRole::Old), folder);
        ASSERT_TRUE(listed) << c.what;
        EXPECT_EQ(listed->view.path, c.path) << c.what;
        // For the case without a folder value_or puts in the root, so the view is expected to tell
        // the real id and not an empty one.
        EXPECT_EQ(listed->view.id, b64::encode(id(c.folder.value_or(root)))) << c.what;
    }
    // All three listings came from the local tree.
    EXPECT_TRUE(requests().empty());
}

TEST_F(SpaceInOwnDrive, AFolderOutsideTheRootAFileOrUnderTheTrashIsNotFound) {
    struct Case {
        const char* what;
        std::uint32_t folder;
    };
    // Each case fails for a different reason: beside the root, below another top folder, in the
    // space but not a folder, trashed, or below something trashed. The caller gets the same error
    // for all of them and cannot tell which it was.
    const Case cases[] = {
        {"a top folder beside the root", outside},
        {"a folder below another top folder", outside_child},
        {"a file of the space", photo},
        {"a trashed folder", trashed},
        {"a folder under a trashed one", under_trashed},
    };
    for (const Case& c : cases) {
        auto listed = space::folder(*s, "folder", own(space::SpaceRole::Owner), id(c.folder));
        ASSERT_FALSE(listed) << c.what;
        EXPECT_EQ(FamilyError(listed.error()), gone()) << c.what;
    }
}

TEST_F(SpaceInOwnDrive, TheListingLeavesTrashedItemsOutAndShowsNoDevice) {
    auto listed = space::folder(*s, "old-folder", own(space::SpaceRole::Old), std::nullopt);
    ASSERT_TRUE(listed);
    std::vector<std::string> names;
    for (const auto& entry : listed->view.entries) {
        names.push_back(entry.name);
        EXPECT_FALSE(entry.device) << entry.name;
        EXPECT_FALSE(entry.removed_device) << entry.name;
    }
    // The root has three direct children, 11, 13 and the trashed 14, so two are left, the folder
    // before the file. Node 12 is missing because it lies one level further down.
    EXPECT_EQ(names, (std::vector<std::string>{"Klasör 11", "IMG_13.jpg"}));
}

TEST_F(SpaceInOwnDrive, TheSpaceFactsFollowTheRoleAndTheKeptShare) {
    // A chosen space that counts two members besides its host.
    auto kept = ridez_desktop::share::KeptShare::fresh(share_id, s->context().id,
                                                       s->context().account, id(root));
    kept.chosen = true;
    kept.member_count = 2;
    s->shares().update_kept([&](ridez_desktop::share::Kept& k) { k.shares.push_back(kept); });

    struct Case {
        const char* what;
        space::Space space;
        std::string role;
        std::optional<std::string> share;
        std::optional<std::string> owner;
        std::uint64_t people;
        bool writes;
    };
    const std::string share_text = b64::encode(share_id);
    // The chosen space counts 3 people: the 2 members of the kept share and its host. The old
    // space has no share and counts 0, but still names its owner. The space being left carries the
    // same share id as the kept one, and yet shows no owner, counts 0 and cannot be written to.
    const Case cases[] = {
        {"an old space", own(space::SpaceRole::Old), "old", std::nullopt, "alice", 0, true},
        {"a chosen space with a kept share",
         own(space::SpaceRole::Owner, space::SpaceKind::Album, true), "owner", share_text, "alice",
         3, true},
        {"a space being left", own(space::SpaceRole::Leaving), "leaving", share_text, std::nullopt,
         0, false},
    };
    for (const Case& c : cases) {
        // The first word is the caller's name for the space; it comes back unchanged, whatever the
        // role.
        auto listed = space::folder(*s, "word", c.space, std::nullopt);
        ASSERT_TRUE(listed) << c.what;
        EXPECT_EQ(listed->space, "word") << c.what;
        EXPECT_EQ(listed->role, c.role) << c.what;
        EXPECT_EQ(listed->share, c.share) << c.what;
        EXPECT_EQ(listed->owner_name, c.owner) << c.what;
        EXPECT_EQ(listed->people, c.people) << c.what;
        EXPECT_EQ(listed->writes, c.writes) << c.what;
    }
}

TEST(SpaceFolderRecord, KeysComeInTheirOrderWithNulls) {
    space::SpaceFolder f;
    f.space = "old-album";
    f.role = "old";
    f.view.id = "x";
    // A const object, so looking up a key cannot add it: the null checks below hold for keys that
    // were really written.
    const auto json = f.to_json();
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    // The view's own keys, id, path and entries, stand directly in the record between "writes" and
    // "mine" and not in an object of their own.
    EXPECT_EQ(keys, (std::vector<std::string>{"space", "role", "share", "ownerName", "people",
                                              "writes", "id", "path", "entries", "mine"}));
    EXPECT_TRUE(json["share"].is_null());
    EXPECT_TRUE(json["ownerName"].is_null());

    // Left at its defaults, so the list shows that keys without a value are written too.
    space::ItemInfo info;
    keys.clear();
    const auto info_json = info.to_json();
    for (const auto& [key, value] : info_json.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "folder", "size", "addedBy",
                                              "addedByChecked", "addedByMe", "deviceKind",
                                              "device", "addedMs", "verified", "canTrash",
                                              "canMoveOut", "canCopy", "ownerName"}));
}

// The written text is the record's JSON as `body` gives it, to the byte.
TEST(SpaceFolderRecord, WrittenTextIsTheRecordsJson) {
    space::SpaceFolder f;
    f.space = "space:abc";
    f.role = "member";
    f.share = "abc";
    // Quotes and letters outside ASCII here, and a backslash in an entry's name below, make the
    // two ways of writing prove that they escape alike.
    f.owner_name = "Ayşe \"A\"";
    f.people = 3;
    f.writes = false;
    f.view.id = "root";
    f.view.path = {{"root", std::optional<std::string>("Aile")}};
    view::Entry plain;
    plain.id = "one";
    plain.name = "one.jpg";
    plain.size = 12;
    // Starts as a copy of the plain entry and then fills the optional parts, so that one entry
    // with and one without them are written side by side.
    view::Entry odd = plain;
    odd.id = "two";
    odd.name = "iki\\ \u00e7.txt";
    odd.folder = true;
    odd.items = 4;
    odd.person = "bob";
    f.view.entries = {plain, odd};
    f.mine = {"two"};
    // The second round runs with no entries, where a writer that places commas or brackets by hand
    // is most likely to slip.
    for (const bool empty : {false, true}) {
        if (empty) f.view.entries.clear();
        // The text starts with a bracket to show that write_json appends to what is there and does
        // not replace it.
        std::string out = "[";
        ASSERT_TRUE(f.write_json(out));
        const auto body = f.body();
        ASSERT_TRUE(body);
        EXPECT_EQ(out, "[" + std::string(body->begin(), body->end()));
    }
    // A head that is not UTF-8 is left to the caller.
    f.owner_name = std::string("\xff");
    std::string none;
    EXPECT_FALSE(f.write_json(none));
    // A refused write leaves the output as it was, with no half-written head that the caller would
    // have to cut off.
    EXPECT_TRUE(none.empty());
}

TEST_F(SpaceInOwnDrive, EachEntryNamesItsAdderAndTheOwnOnesAreMine) {
    const auto sp = own(space::SpaceRole::Old);
    // Lists again on each call, so changes to the noted authors show. It uses EXPECT because an
    // ASSERT cannot return from a lambda that gives a value; on failure it hands back an empty
    // record, and the size checks that follow stop the test.
    const auto rows = [&] {
        auto listed = space::folder(*s, "old-folder", sp, std::nullopt);
        EXPECT_TRUE(listed);
        return listed ? *listed : space::SpaceFolder{};
    };
    // Nobody noted yet: a folder is the host's, a file nobody's.
    auto before = rows();
    ASSERT_EQ(before.view.entries.size(), 2u);
    // Entry 0 is folder 11 and entry 1 the file. With no author noted, the folder falls to the
    // host, which is me, so it is also the one item in `mine`; the file gets no name and is not
    // counted as mine.
    EXPECT_EQ(before.view.entries[0].person, "alice");
    EXPECT_TRUE(before.view.entries[0].person_checked);
    EXPECT_FALSE(before.view.entries[1].person);
    EXPECT_FALSE(before.view.entries[1].person_checked);
    EXPECT_EQ(before.mine, std::vector<std::string>{b64::encode(id(sub))});

    // A noted author without a name anywhere.
    s->note_authors(ridez_desktop::wire::AuthorPair{id(photo), id(0x777)});
    auto after = rows();
    ASSERT_EQ(after.view.entries.size(), 2u);
    EXPECT_EQ(after.view.entries[1].name, "IMG_13.jpg");
    EXPECT_EQ(after.view.entries[1].person, std::string(ridez_desktop::i18n::t("family.someone")));
    EXPECT_TRUE(after.view.entries[1].person_checked);
    EXPECT_FALSE(after.view.entries[1].device_kind);
    EXPECT_EQ(after.mine, std::vector<std::string>{b64::encode(id(sub))});

    // Someone else's item below makes the folder no longer all mine.
    s->note_authors(ridez_desktop::wire::AuthorPair{id(subsub), id(0x777)});
    EXPECT_TRUE(rows().mine.empty());
}

TEST_F(SpaceInOwnDrive, AFolderDetailsFollowTheRole) {
    struct Case {
        const char* what;
        space::SpaceRole role;
        bool can_trash;
        bool can_copy;
        std::optional<std::string> owner;
    };
    // Leaving forbids the trash but still allows a copy, and is the reverse of old and owner,
    // which may trash but not copy. A member may do both here because the folder and what is in it
    // are its own. The owner's name is given for the old space alone.
    const Case cases[] = {
        {"old", space::SpaceRole::Old, true, false, "alice"},
        {"owner", space::SpaceRole::Owner, true, false, std::nullopt},
        {"member, all its own", space::SpaceRole::Member, true, true, std::nullopt},
        {"leaving", space::SpaceRole::Leaving, false, true, std::nullopt},
    };
    for (const Case& c : cases) {
        auto info = space::item_info(*s, own(c.role), id(sub));
        ASSERT_TRUE(info) << c.what;
        EXPECT_EQ(info->id, b64::encode(id(sub))) << c.what;
        EXPECT_EQ(info->name, "Klasör 11") << c.what;
        EXPECT_TRUE(info->folder) << c.what;
        EXPECT_EQ(info->added_by, "alice") << c.what;
        EXPECT_TRUE(info->added_by_checked) << c.what;
        EXPECT_TRUE(info->added_by_me) << c.what;
        EXPECT_TRUE(info->verified) << c.what;
        // A folder has no time of adding to show, and moving out is refused in all four roles.
        EXPECT_FALSE(info->added_ms) << c.what;
        EXPECT_EQ(info->can_trash, c.can_trash) << c.what;
        EXPECT_FALSE(info->can_move_out) << c.what;
        EXPECT_EQ(info->can_copy, c.can_copy) << c.what;
        EXPECT_EQ(info->owner_name, c.owner) << c.what;
    }
    // The root is the space itself and not an item in it, so asking for its details gives
    // not_found even though listing it works.
    auto root_info = space::item_info(*s, own(space::SpaceRole::Old), id(root));
    ASSERT_FALSE(root_info);
    EXPECT_EQ(root_info.error(), gone());
    EXPECT_TRUE(requests().empty());
}

TEST_F(SpaceInOwnDrive, NodeInFindsTrashedItemsButTheRootOnlyWhenAllowed) {
    const auto sp = own(space::SpaceRole::Owner);
    struct Case {
        const char* what;
        std::uint32_t node;
        bool root_allowed;
        bool found;
    };
    // Unlike a listing, this lookup does find a trashed folder, which is what restoring or
    // deleting one needs. The flag matters for the root alone: with it set, a node outside the
    // space and an unknown id are still not found.
    const Case cases[] = {
        {"a trashed folder", trashed, false, true},
        {"a file", photo, false, true},
        {"the root, allowed", root, true, true},
        {"the root, not allowed", root, false, false},
        {"a node outside the space", outside_child, true, false},
        {"a node no index holds", 0x999, true, false},
    };
    for (const Case& c : cases) {
        auto node = space::node_in(*s, sp, id(c.node), c.root_allowed);
        EXPECT_EQ(node.has_value(), c.found) << c.what;
        if (node) {
            EXPECT_EQ(node->id, id(c.node)) << c.what;
        } else {
            EXPECT_EQ(FamilyError(node.error()), gone()) << c.what;
        }
    }

    auto names = space::names_in(*s, sp, id(root));
    ASSERT_TRUE(names);
    // Sorted here so the test does not rest on the order names_in gives. The trashed folder's name
    // is not in the list, nor is that of node 12, which is not a direct child.
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{"IMG_13.jpg", "Klasör 11"}));
}

TEST_F(SpaceInOwnDrive, WithoutADriveOrPhotosRootCopiesHaveNowhereToGo) {
    // No target folder has been set up in this session, so there is nowhere to put a copy, and the
    // call gives an error instead of some other folder.
    auto target = space::own_root(*s, space::SpaceKind::Album);
    ASSERT_FALSE(target);
    EXPECT_EQ(target.error(), ApiError::unexpected());
}

TEST_F(SpaceInOwnDrive, ALeavingRoleRefusesEveryActionBeforeAnythingIsSent) {
    const auto sp = own(space::SpaceRole::Leaving);
    const Id ids[] = {id(sub)};
    // "Delete" and "move" get the same read-only error as the real actions. The role is thus
    // looked at before the action word; with a role that may write, "Delete" gives NoFamily, as
    // the next test shows.
    for (const char* action : {"folder", "rename", "trash", "restore", "delete", "Delete", "move"}) {
        auto done = space::change(*s, sp, action, ids, std::nullopt, "Trip");
        ASSERT_FALSE(done) << action;
        EXPECT_EQ(done.error(), space::read_only()) << action;
    }
    EXPECT_TRUE(requests().empty());
}

TEST_F(SpaceInOwnDrive, RefusedChangesSendNothing) {
    struct Case {
        const char* what;
        space::Space space;
        std::string action;
        std::vector<Id> ids;
        std::optional<Id> parent;
        FamilyError error;
    };
    // Albums hold no folders below a certain level; this is the error for trying.
    const FamilyError depth = ApiError::http(409, std::string("album_depth"));
    const FamilyError none = FamilyError::NoFamily{};
    // The two albums differ only in the chosen flag, which moves the limit: a chosen album refuses
    // a new folder even at its root, while the family album refuses one inside folder 11.
    const auto album = own(space::SpaceRole::Owner, space::SpaceKind::Album);
    const auto chosen_album = own(space::SpaceRole::Owner, space::SpaceKind::Album, true);
    const auto folder = own(space::SpaceRole::Owner);
    // An empty parent stands for the root. The rename with two ids shows that the root refuses it
    // even when a proper item follows. Action words are matched letter by letter, so "Delete",
    // "TRASH" and an empty word are unknown and give NoFamily, although item 11 itself could be
    // trashed.
    const Case cases[] = {
        {"a chosen album, at its root", chosen_album, "folder", {}, std::nullopt, depth},
        {"the family album, below its root", album, "folder", {}, id(sub), depth},
        {"an old album, below its root", own(space::SpaceRole::Old, space::SpaceKind::Album),
         "folder", {}, id(sub), depth},
        {"a file as the parent", folder, "folder", {}, id(photo), gone()},
        {"a parent outside the space", folder, "folder", {}, id(outside), gone()},
        {"a rename without ids", folder, "rename", {}, std::nullopt, gone()},
        {"a rename of the root", folder, "rename", {id(root), id(sub)}, std::nullopt, gone()},
        {"the root into the trash", folder, "trash", {id(root)}, std::nullopt, gone()},
        {"the root out of the trash", folder, "restore", {id(root)}, std::nullopt, gone()},
        {"the root deleted", folder, "delete", {id(root)}, std::nullopt, gone()},
        {"an item outside the space", folder, "trash", {id(outside_child)}, std::nullopt, gone()},
        {"a capital letter", folder, "Delete", {id(sub)}, std::nullopt, none},
        {"in capitals", folder, "TRASH", {id(sub)}, std::nullopt, none},
        {"no word", folder, "", {id(sub)}, std::nullopt, none},
    };
    for (const Case& c : cases) {
        // "Trip" is a usable name, so none of these refusals can come from the name.
        auto done = space::change(*s, c.space, c.action, c.ids, c.parent, "Trip");
        ASSERT_FALSE(done) << c.what;
        EXPECT_EQ(done.error(), c.error) << c.what;
    }
    // An empty list of items is done at once.
    for (const char* action : {"trash", "restore", "delete"})
        EXPECT_TRUE(space::change(*s, folder, action, {}, std::nullopt, "")) << action;
    // A name with nothing usable in it.
    auto blank = space::change(*s, folder, "folder", {}, std::nullopt, "   ");
    ASSERT_FALSE(blank);
    // Checked before the next line follows the pointer, since a family error need not hold an API
    // error. The kind is Core, not an HTTP answer: the name was turned down locally.
    ASSERT_TRUE(blank.error().api());
    EXPECT_TRUE(std::holds_alternative<ApiError::Core>(blank.error().api()->kind()));
    // Covers the whole test, the empty lists included: they succeed without a request.
    EXPECT_TRUE(requests().empty());
}

}  // namespace
}  // namespace spaces_folder_test_unit
