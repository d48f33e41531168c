// A family's spaces listed and changed through the client's own code against
// the test server: a member makes an album at the album space's root and no
// deeper, the host lists it with its adder; deletes for good in a shared
// space need a step-up and are the adder's alone.
#include "integration/family_fixture.hpp"

#include <algorithm>

#include "b64/b64.hpp"
#include "family/error.hpp"
#include "i18n/i18n.hpp"
#include "share/cards.hpp"
#include "share/sync.hpp"
#include "spaces/change.hpp"
#include "spaces/folder.hpp"
#include "spaces/open.hpp"
#include "upload/engine.hpp"

namespace integration::space_folders_unit {
namespace {

namespace space = family::space;

// Drives the listing and changing of a family's spaces from both sides, bob as a member through
// his shared tree and alice as host in her own drive. Changes mostly go through one call,
// space::change, which takes a verb, the items, a parent and a name; the results are read back
// with space::folder, space::trash or space::item_info. Before one side can see the other's change
// it has to sync, so the order of those calls matters. Where a refusal must happen on the client,
// the request log is emptied first and then checked for what was sent.
class SpaceFolders : public FamilyWorld {
  protected:
    void refreshed(FamilyPerson& p) {
        auto r = family::refresh(*p.session);
        ASSERT_TRUE(r) << family::explain(r.error());
    }

    // A family with bob as a member, everyone up to date.
    void bob_joined() {
        set_up();
        ASSERT_NO_FATAL_FAILURE(invite(b));
        ASSERT_NO_FATAL_FAILURE(refreshed(b));
        ASSERT_NO_FATAL_FAILURE(accept(b));
        ASSERT_NO_FATAL_FAILURE(refreshed(b));
        ASSERT_NO_FATAL_FAILURE(refreshed(a));
    }

    // The album or folder space as the person opens it.
    std::optional<space::Space> opened(FamilyPerson& p, bool album) {
        // On failure the optional is empty, so tests assert it before they go on.
        auto s = space::open(*p.session, album ? space::SpaceKind::Album : space::SpaceKind::Folder);
        EXPECT_TRUE(s) << family::explain(s.error());
        if (!s) return std::nullopt;
        return std::move(*s);
    }

    // The person's member card in the space, which names the person and its
    // devices to the others.
    void write_card(FamilyPerson& p, const core::Id& space_share) {
        // The card is written under the root key and version that the person's own kept share
        // holds, so the person must have joined before.
        const auto kept = p.shares().share(space_share);
        ASSERT_TRUE(kept && kept->root_key);
        ASSERT_TRUE(share::write_card(*p.session, space_share, *kept->root_key, kept->key_version));
    }

    // The step-up token of the person's device, as the step-up command keeps it.
    void step_up(FamilyPerson& p) {
        // The grant is asked for this device's key and the current session token, then stored in
        // the person's api object, where a later delete finds it. Without the last line the delete
        // would still be refused.
        api::DeviceKey key{};
        std::copy_n(p.connection->device().signing.public_key().begin(), 32, key.begin());
        const std::string_view token = p.connection->session().token;
        auto granted = env_of(p.computer)->accounts().ridez_step_up(token, key, password,
                                                                     p.uuid(), clock->now_ms());
        ASSERT_TRUE(granted);
        p.api().step_ups().store(*granted);
    }

    // The id of the listed entry of that name.
    static std::optional<core::Id> entry_id(const space::SpaceFolder& folder,
                                            const std::string& name) {
        // The first entry with that name wins, and no match gives an empty result, so tests assert
        // it before using the id.
        for (const auto& e : folder.view.entries)
            if (e.name == name) return b64::id(e.id);
        return std::nullopt;
    }

    static std::vector<std::string> names(const space::SpaceFolder& folder) {
        std::vector<std::string> out;
        for (const auto& e : folder.view.entries) out.push_back(e.name);
        return out;
    }

    // Counting reads the log and thereby empties it, so a second count covers just what was sent
    // after the first.
    std::size_t sent(const std::string& method) {
        const auto log = read_log();
        return static_cast<std::size_t>(std::count_if(
            log.begin(), log.end(), [&](const Seen& s) { return s.method == method; }));
    }
};

}  // namespace

// Follows two albums from bob's creation to alice's listing, and contrasts the album space, which
// refuses a folder inside an album, with the folder space, which nests freely.
TEST_F(SpaceFolders, AMemberMakesAlbumsAtTheAlbumRootOnlyAndTheHostSeesWhoAddedThem) {
    ASSERT_NO_FATAL_FAILURE(bob_joined());
    auto bobs = opened(b, true);
    ASSERT_TRUE(bobs);

    // The name is trimmed before it is used, so this and the next call both ask for "Trip"; the
    // second becomes "Trip (2)" instead of failing.
    ASSERT_TRUE(space::change(*b.session, *bobs, "folder", {}, std::nullopt, "  Trip "));
    ASSERT_TRUE(space::change(*b.session, *bobs, "folder", {}, std::nullopt, "Trip"));
    auto listed = space::folder(*b.session, "album", *bobs, std::nullopt);
    ASSERT_TRUE(listed) << api::explain(listed.error());
    EXPECT_EQ(names(*listed), (std::vector<std::string>{"Trip", "Trip (2)"}));
    EXPECT_EQ(listed->role, "member");
    EXPECT_EQ(listed->share, b64::encode(album_share));
    const auto trip = entry_id(*listed, "Trip");
    ASSERT_TRUE(trip);

    // Deeper is refused before anything leaves.
    (void)read_log();
    // The parent is an album this time, where the calls above gave none and so meant the space's
    // root.
    auto deeper = space::change(*b.session, *bobs, "folder", {}, *trip, "Day one");
    ASSERT_FALSE(deeper);
    EXPECT_EQ(family::explain(deeper.error()), i18n::t("space.album_depth"));
    EXPECT_EQ(sent("POST"), 0u);

    // Bob's member card in the album names him to the family's check.
    ASSERT_NO_FATAL_FAILURE(write_card(b, album_share));
    // Alice's index needs bob's albums and his card before her refresh checks the family, and she
    // opens the space after both, so the adder can be shown by name.
    ASSERT_TRUE(a.session->sync());
    ASSERT_NO_FATAL_FAILURE(refreshed(a));
    auto host = opened(a, true);
    ASSERT_TRUE(host);
    auto alices = space::folder(*a.session, "album", *host, std::nullopt);
    ASSERT_TRUE(alices) << api::explain(alices.error());
    EXPECT_EQ(alices->role, "owner");
    // Alice and bob are the two people.
    EXPECT_EQ(alices->people, 2u);
    ASSERT_EQ(names(*alices), (std::vector<std::string>{"Trip", "Trip (2)"}));
    for (const auto& e : alices->view.entries) {
        EXPECT_EQ(e.person, "bob") << e.name;
        EXPECT_FALSE(e.device) << e.name;
    }
    // Both albums are bob's, so nothing here counts as alice's own.
    EXPECT_TRUE(alices->mine.empty());

    // A folder space takes folders at any depth.
    auto folders = opened(b, false);
    ASSERT_TRUE(folders);
    // An empty parent means the root. Each round makes a folder in the current parent, lists that
    // same parent to find the new id, and then steps into it: Deep, then Deeper inside it, then
    // Deepest.
    std::optional<core::Id> parent;
    for (const char* name : {"Deep", "Deeper", "Deepest"}) {
        ASSERT_TRUE(space::change(*b.session, *folders, "folder", {}, parent, name)) << name;
        auto in = space::folder(*b.session, "folder", *folders, parent);
        ASSERT_TRUE(in);
        parent = entry_id(*in, name);
        ASSERT_TRUE(parent) << name;
    }
}

// Goes through the answers to a delete in turn: no step-up, done, already gone, someone else's
// item, and a closed family. Bob's step-up is in place from the second case on, so the later
// refusals have other reasons.
TEST_F(SpaceFolders, DeletesInASharedSpaceNeedAStepUpAndAreTheAddersAlone) {
    ASSERT_NO_FATAL_FAILURE(bob_joined());
    auto bobs = opened(b, false);
    ASSERT_TRUE(bobs);

    // Bob's own folder, trashed; alice's folder, trashed by her.
    ASSERT_TRUE(space::change(*b.session, *bobs, "folder", {}, std::nullopt, "Bob's"));
    auto host = opened(a, false);
    ASSERT_TRUE(host);
    ASSERT_TRUE(space::change(*a.session, *host, "folder", {}, std::nullopt, "Alice's"));
    auto alices = space::folder(*a.session, "folder", *host, std::nullopt);
    ASSERT_TRUE(alices);
    const auto hers = entry_id(*alices, "Alice's");
    ASSERT_TRUE(hers);
    ASSERT_TRUE(space::change(*a.session, *host, "trash", std::vector{*hers}, std::nullopt, ""));

    // Alice's folder was made and trashed in her own drive, so bob's tree has to catch up before
    // its node can be used further down.
    ASSERT_TRUE(share::sync(*bobs->tree, share::tree_link(*bobs->tree, *b.session)));
    auto listed = space::folder(*b.session, "folder", *bobs, std::nullopt);
    ASSERT_TRUE(listed);
    const auto his = entry_id(*listed, "Bob's");
    ASSERT_TRUE(his);
    ASSERT_TRUE(space::change(*b.session, *bobs, "trash", std::vector{*his}, std::nullopt, ""));

    // Without a step-up nothing is sent.
    (void)read_log();
    auto refused = space::change(*b.session, *bobs, "delete", std::vector{*his}, std::nullopt, "");
    ASSERT_FALSE(refused);
    // The error has the form of a server's 403, but it arises before any request, as the count of
    // DELETE calls shows.
    EXPECT_EQ(refused.error(), family::FamilyError(api::ApiError::http(403, "step_up_required")));
    EXPECT_EQ(sent("DELETE"), 0u);

    ASSERT_NO_FATAL_FAILURE(step_up(b));
    // The node is kept aside now because the delete removes it from the tree, and the repeated
    // delete below still needs it.
    auto before = bobs->tree->node(*his);
    ASSERT_TRUE(before);
    ASSERT_TRUE(space::change(*b.session, *bobs, "delete", std::vector{*his}, std::nullopt, ""));
    const auto log = read_log();
    const std::string path = "/v1/shares/" + b64::encode(folder_share) + "/nodes/" +
                             b64::encode(*his);
    // Exactly one request, with status 200, through the share's path.
    EXPECT_EQ(std::count(log.begin(), log.end(), Seen{"DELETE", path, 200}), 1);
    // The tree caught up: the item is gone.
    EXPECT_FALSE(bobs->tree->node(*his));

    // Gone already: the server's 404 counts as deleted.
    ASSERT_TRUE(space::delete_shared(*b.session, *bobs->tree, *before));
    const auto again = read_log();
    EXPECT_EQ(std::count(again.begin(), again.end(), Seen{"DELETE", path, 404}), 1);

    // Alice's item is not bob's to delete.
    auto not_his =
        space::change(*b.session, *bobs, "delete", std::vector{*hers}, std::nullopt, "");
    ASSERT_FALSE(not_his);
    EXPECT_EQ(family::explain(not_his.error()), i18n::t("family.not_author"));

    // In the copy window of a dissolved family the server takes no delete either.
    ASSERT_NO_FATAL_FAILURE(dissolve(true));
    auto hers_node = bobs->tree->node(*hers);
    ASSERT_TRUE(hers_node);
    // Called directly on alice's item, which space::change has just refused as not bob's; the
    // reason given is now the window.
    auto windowed = space::delete_shared(*b.session, *bobs->tree, *hers_node);
    ASSERT_FALSE(windowed);
    EXPECT_EQ(family::explain(windowed.error()), i18n::t("family.read_only_window"));
}

// One file uploaded by bob is looked up by the same id from both sides; the facts about the item
// must agree, while the rights depend on who is asking.
TEST_F(SpaceFolders, AnItemsDetailsNameItsAdderOnBothSides) {
    ASSERT_NO_FATAL_FAILURE(bob_joined());
    ASSERT_NO_FATAL_FAILURE(write_card(b, folder_share));
    auto bobs = opened(b, false);
    ASSERT_TRUE(bobs);
    TempDir files;
    upload::Options options;
    // With the tree set the file is uploaded into the shared space; the sync afterwards brings it
    // into bob's index with its details.
    options.tree = bobs->tree;
    auto node = upload::upload_new(b.session, write_file(files.path / "notes.txt", content(300, 7)),
                                   bobs->root, nullptr, options);
    ASSERT_TRUE(node) << upload::explain(node.error());
    ASSERT_TRUE(share::sync(*bobs->tree, share::tree_link(*bobs->tree, *b.session)));

    auto his = space::item_info(*b.session, *bobs, *node);
    ASSERT_TRUE(his) << family::explain(his.error());
    EXPECT_EQ(his->name, "notes.txt");
    EXPECT_FALSE(his->folder);
    // The size is that of the file as written, 300 bytes.
    EXPECT_EQ(his->size, 300u);
    EXPECT_EQ(his->added_by, "bob");
    EXPECT_TRUE(his->added_by_checked);
    // The name is bob's on both sides, but this flag is relative to the viewer: true here, false
    // for alice below.
    EXPECT_TRUE(his->added_by_me);
    EXPECT_TRUE(his->verified);
    EXPECT_TRUE(his->added_ms);
    EXPECT_FALSE(his->device);  // made on this computer
    EXPECT_TRUE(his->can_trash);
    EXPECT_TRUE(his->can_move_out);
    EXPECT_TRUE(his->can_copy);
    EXPECT_EQ(his->owner_name, "alice");

    // Alice needs the checked family to name bob and the synced drive to have the file, so both
    // come before she opens the space.
    ASSERT_NO_FATAL_FAILURE(refreshed(a));
    ASSERT_TRUE(a.session->sync());
    auto host = opened(a, false);
    ASSERT_TRUE(host);
    auto hers = space::item_info(*a.session, *host, *node);
    ASSERT_TRUE(hers) << family::explain(hers.error());
    EXPECT_EQ(hers->added_by, "bob");
    EXPECT_FALSE(hers->added_by_me);
    EXPECT_TRUE(hers->verified);
    // The time is taken from the item and not from when each side first saw it, so the two values
    // are equal.
    EXPECT_EQ(hers->added_ms, his->added_ms);
    EXPECT_EQ(hers->device_kind, his->device_kind);
    EXPECT_FALSE(hers->device);
    // The host may trash and move out an item that someone else added.
    EXPECT_TRUE(hers->can_trash);
    EXPECT_TRUE(hers->can_move_out);
    // Copying is offered to the member but not to the host, whose own drive already holds the
    // item.
    EXPECT_FALSE(hers->can_copy);
}

// A trash call with several items is not all or nothing: it works through them in the order given
// and ends at the first refusal, keeping what was done before.
TEST_F(SpaceFolders, TheHostTrashesItemsInOrderAndStopsAtTheRoot) {
    ASSERT_NO_FATAL_FAILURE(set_up());
    auto host = opened(a, false);
    ASSERT_TRUE(host);
    for (const char* name : {"a", "b"})
        ASSERT_TRUE(space::change(*a.session, *host, "folder", {}, std::nullopt, name));
    auto listed = space::folder(*a.session, "folder", *host, std::nullopt);
    ASSERT_TRUE(listed);
    const auto first = entry_id(*listed, "a");
    const auto second = entry_id(*listed, "b");
    ASSERT_TRUE(first && second);

    // The root sits between the two folders on purpose: "a" comes before the refusal and is
    // trashed, "b" comes after it and is never reached.
    auto stopped = space::change(*a.session, *host, "trash",
                                 std::vector{*first, host->root, *second}, std::nullopt, "");
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), space::not_found());
    auto after = space::folder(*a.session, "folder", *host, std::nullopt);
    ASSERT_TRUE(after);
    // "b" is still listed and the trash below holds "a" alone, so the failed call neither undid
    // its first step nor went on past the root.
    EXPECT_EQ(names(*after), (std::vector<std::string>{"b"}));
    auto trash = space::trash(*a.session, *host);
    ASSERT_TRUE(trash);
    ASSERT_EQ(trash->size(), 1u);
    EXPECT_EQ((*trash)[0].name, "a");
}

}  // namespace integration::space_folders_unit
