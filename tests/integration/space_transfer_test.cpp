// Copies and moves between alice's family spaces and bob's own drive through
// the client's own code against the test server: a copy out beside a file of
// the same name, trees moved into each space and a file moved back out, the
// items' refusals with their scopes, and a move the server keeps refusing.
#include <algorithm>
#include <fstream>

#include "download/fetch.hpp"
#include "favorites/favorites.hpp"
#include "integration/family_fixture.hpp"
#include "prim/hash.hpp"
#include "share/sync.hpp"
#include "spaces/open.hpp"
#include "spaces/space.hpp"
#include "spaces/transfer.hpp"
#include "upload/engine.hpp"

namespace integration::space_transfer_unit {
namespace {

namespace space = family::space;
using space::SpaceKind;

// "status code" of a refusal the server made, for readable failures.
std::string refused(const family::FamilyError& error) {
    const auto* api = error.api();
    const auto* http = api ? api->as<api::ApiError::Http>() : nullptr;
    if (!http) return "not a refusal: " + family::explain(error);
    return std::to_string(http->status) + " " + http->code.value_or("");
}

// Fixture for transfers between bob's drive and the spaces alice owns. Files start as local
// temporary files, are uploaded by either person, and are then checked by name, parent and
// downloaded bytes, on the side of the drive or of the space's tree.
class SpaceTransfers : public FamilyWorld {
  protected:
    // A family with bob as a member, his card in both spaces.
    void bob_joined() {
        set_up();
        ASSERT_NO_FATAL_FAILURE(invite(b));
        ASSERT_NO_FATAL_FAILURE(refreshed(b));
        ASSERT_NO_FATAL_FAILURE(accept(b));
        ASSERT_NO_FATAL_FAILURE(refreshed(b));
        ASSERT_NO_FATAL_FAILURE(refreshed(a));
        for (const auto& id : {album_share, folder_share}) {
            const auto kept = b.shares().share(id);
            ASSERT_TRUE(kept && kept->root_key);
            // The card is written with the share's root key and key version, so this must come
            // after the refresh that brought bob the shares; the line above makes sure the key is
            // there.
            ASSERT_TRUE(share::write_card(*b.session, id, *kept->root_key, kept->key_version));
        }
    }

    void refreshed(FamilyPerson& p) {
        auto r = family::refresh(*p.session);
        ASSERT_TRUE(r) << family::explain(r.error());
    }

    // A person's side of a space, opened through the client's own code.
    space::Space opened(FamilyPerson& p, SpaceKind kind) {
        auto s = space::open(*p.session, kind);
        EXPECT_TRUE(s) << (s ? "" : family::explain(s.error()));
        return s ? std::move(*s) : space::Space{};
    }
    // Bob's side, its tree caught up with what alice did meanwhile.
    space::Space bobs(SpaceKind kind) {
        space::Space s = opened(b, kind);
        EXPECT_TRUE(s.tree);
        if (s.tree) {
            // Opening alone does not fetch later changes to a tree that is already held, hence the
            // explicit sync.
            EXPECT_TRUE(share::sync(*s.tree, share::tree_link(*s.tree, *b.session)));
        }
        return s;
    }

    // Alice's root of a space: the folder she shares as it.
    core::Id alices_root(SpaceKind kind) {
        // The flag picks the space: true for the album, false for the folder. The root comes from
        // alice's checked family, so she must have refreshed first.
        const auto v = a.families().checked().space(kind == SpaceKind::Album);
        EXPECT_TRUE(v);
        return v ? v->root : core::Id{};
    }

    core::Id upload(FamilyPerson& p, const core::Id& parent, const std::string& name,
                    const core::Bytes& bytes) {
        // The person's name is part of the local path, so alice and bob can each upload a
        // "photo.jpg" without sharing a file on disk. The same person's second "a.jpg" does reuse
        // the path, which is fine once the first upload has returned.
        const auto at = files.path / p.name / name;
        std::filesystem::create_directories(at.parent_path());
        upload::Options options;
        auto node = upload::upload_new(p.session, write_file(at, bytes), parent, nullptr, options);
        EXPECT_TRUE(node) << (node ? "" : upload::explain(node.error()));
        return node ? *node : core::Id{};
    }

    core::Id folder(FamilyPerson& p, const core::Id& parent, const std::string& name) {
        auto made = p.session->create_folder(parent, name);
        EXPECT_TRUE(made) << (made ? "" : api::explain(made.error()));
        return made ? *made : core::Id{};
    }

    // The plain content's SHA-256 of the node's current version, downloaded.
    std::optional<core::prim::Digest> downloaded(FamilyPerson& p, share::MemberTree* tree,
                                                 const core::Id& node) {
        const auto local = tree ? tree->node(node) : p.session->local(node);
        EXPECT_TRUE(local && local->current_version);
        if (!local || !local->current_version) return std::nullopt;
        // Each download gets a directory of its own, so files of equal name cannot meet; just the
        // digest leaves the function.
        TempDir into;
        auto got =
            download::fetch(*p.session, tree, node, *local->current_version, into.path, nullptr);
        EXPECT_TRUE(got) << (got ? "" : upload::explain(got.error()));
        if (!got) return std::nullopt;
        return got->sha256;
    }

    // Names of the live children of a folder of bob's own drive.
    std::vector<std::string> own_names(const core::Id& folder) {
        // The qualifier is needed: unqualified, the name would find this member function instead
        // of the client's.
        auto names = space::own_names(*b.session, folder);
        EXPECT_TRUE(names);
        auto out = names.value_or(std::vector<std::string>{});
        std::sort(out.begin(), out.end());
        return out;
    }

    // Names of the live children of a folder of a space's tree.
    std::vector<std::string> space_names(share::MemberTree& tree, const core::Id& folder) {
        auto children = space::shared_children(tree, folder);
        EXPECT_TRUE(children);
        std::vector<std::string> out;
        for (const auto& c : children.value_or(std::vector<core::feed::LocalNode>{}))
            out.push_back(c.metadata.name);
        // Sorting makes the lists comparable whatever order the tree gives. Expected lists must be
        // in byte order: "a (2).jpg" comes before "a.jpg", because a space sorts before a dot.
        std::sort(out.begin(), out.end());
        return out;
    }

    // Returns the first child with this name. A listing that failed and a name that is missing
    // both give nullopt, so callers assert on the result before they use it.
    std::optional<core::Id> child_named(share::MemberTree& tree, const core::Id& folder,
                                        std::string_view name) {
        auto children = space::shared_children(tree, folder);
        for (const auto& c : children.value_or(std::vector<core::feed::LocalNode>{}))
            if (c.metadata.name == name) return c.id;
        return std::nullopt;
    }

    // Compares the whole path but neither method nor status, so refused attempts count as well;
    // the test of repeated refusals relies on that.
    std::size_t transfers_sent(const std::vector<Seen>& log) {
        const std::string path = "/v1/family/" + fid() + "/transfers";
        return static_cast<std::size_t>(
            std::count_if(log.begin(), log.end(), [&](const Seen& s) { return s.path == path; }));
    }

    // Bob's folder of two files and an empty subfolder, under his drive root.
    core::Id bobs_tree(const std::string& name, const std::string& first,
                       const std::string& second) {
        const core::Id root = b.session->ridez_root().value();
        const core::Id top = folder(b, root, name);
        upload(b, top, first, content(300, 11));
        upload(b, top, second, content(200, 12));
        folder(b, top, "empty");
        return top;
    }

    bool trashed(const core::Id& node) {
        auto local = b.session->local(node);
        EXPECT_TRUE(local);
        auto in_trash = b.session->with_index([&](index::Index& i) { return i.in_trash(node); });
        // The index lookup can fail as well as say no; both count as not trashed.
        return in_trash && *in_trash;
    }

    // Moves bob's folder into a space's folder with the client's own walk.
    space::TransferReport move_in(const space::Space& s, const core::Id& node,
                                  const core::Id& target) {
        space::TransferReport report;
        // The names already in the target are read before the walk starts, because the walk
        // numbers arriving items against them. The tree must therefore be up to date when this is
        // called.
        auto names = space_names(*s.tree, target);
        auto local = b.session->local(node);
        EXPECT_TRUE(local);
        if (!local) return report;
        auto moved = space::member_in(*b.session, *local, *s.verified, *s.tree, names, report,
                                      target, s.kind);
        // Success means that the walk came to its end, not that every item moved: items that were
        // given up are listed in the report, which the caller has to check.
        EXPECT_TRUE(moved) << (moved ? "" : family::explain(moved.error()));
        return report;
    }

    TempDir files;
};

}  // namespace

// Covers where a copy lands, how it is named, what is refused, and what still works in the copy
// window. The shelf fills up along the way, so the numbers in the expected names depend on the
// order of the steps.
TEST_F(SpaceTransfers, ACopyOutIsNumberedBesideItsNameAndHoldsTheSourceBytes) {
    ASSERT_NO_FATAL_FAILURE(bob_joined());
    const core::Bytes photo = content(5000, 1);
    const core::Id source = upload(a, alices_root(SpaceKind::Album), "photo.jpg", photo);
    const core::Id shelf = folder(b, b.session->ridez_root().value(), "Shelf");
    // The namesake holds different bytes, so the digest below tells the copied photo from the file
    // that was there before.
    upload(b, shelf, "photo.jpg", content(100, 2));
    // A trashed namesake does not count.
    const core::Id old = upload(b, shelf, "photo (2).jpg", content(100, 3));
    ASSERT_TRUE(b.session->move_to_trash(old));
    auto album = bobs(SpaceKind::Album);
    ASSERT_TRUE(album.tree);

    (void)read_log();
    auto copied = space::copy_one(*b.session, album, source, shelf);
    ASSERT_TRUE(copied) << family::explain(copied.error());
    EXPECT_EQ(transfers_sent(read_log()), 1u);
    const auto node = b.session->local(*copied);
    ASSERT_TRUE(node);
    // The shelf has a live "photo.jpg", so the copy needs a number. 2 is free, since the other
    // "photo (2).jpg" lies in the trash.
    EXPECT_EQ(node->metadata.name, "photo (2).jpg");
    EXPECT_EQ(node->parent, shelf);
    EXPECT_EQ(downloaded(b, nullptr, *copied), core::prim::sha256(photo));
    // The space keeps its file.
    EXPECT_EQ(space_names(*album.tree, album.root), std::vector<std::string>{"photo.jpg"});

    // Without a target, a copy out of the album lands in the own Photos root.
    auto again = space::copy_one(*b.session, album, source, std::nullopt);
    ASSERT_TRUE(again) << family::explain(again.error());
    const auto roots = b.session->roots().value();
    EXPECT_EQ(b.session->local(*again).value().parent, roots[core::roots::Root::Photos].chosen);

    // A folder is no file; a space in the own drive copies nothing.
    const core::Id sub = folder(a, alices_root(SpaceKind::Album), "Sub");
    // Alice made the folder after bob's tree was last synced. Without this sync the tree would not
    // know the node, and the refusal would not be about its being a folder.
    ASSERT_TRUE(share::sync(*album.tree, share::tree_link(*album.tree, *b.session)));
    auto not_file = space::copy_one(*b.session, album, sub, shelf);
    ASSERT_FALSE(not_file);
    EXPECT_EQ(refused(not_file.error()), "409 not_a_file");
    const space::Space own = opened(a, SpaceKind::Album);
    ASSERT_TRUE(own.in_own_drive());
    (void)read_log();
    auto owner = space::copy_one(*a.session, own, source, std::nullopt);
    ASSERT_FALSE(owner);
    // The refusal has the shape of a server's answer, but no transfer was sent, as the next check
    // shows: the client makes it by itself.
    EXPECT_EQ(refused(owner.error()), "409 owner");
    EXPECT_EQ(transfers_sent(read_log()), 0u);

    // Through the copy window after the family ends, bob still copies out
    // but moves nothing in.
    ASSERT_NO_FATAL_FAILURE(dissolve(true));
    ASSERT_NO_FATAL_FAILURE(refreshed(b));
    // The space is opened again because the role is part of the Space value; the earlier one still
    // says that bob is a member.
    album = bobs(SpaceKind::Album);
    ASSERT_EQ(album.role, space::SpaceRole::Leaving);
    auto late = space::copy_one(*b.session, album, source, shelf);
    ASSERT_TRUE(late) << family::explain(late.error());
    // "photo.jpg" and the first copy, "photo (2).jpg", are both live on the shelf now, so the next
    // free number is 3. The copy without a target went to Photos and does not count here.
    EXPECT_EQ(b.session->local(*late).value().metadata.name, "photo (3).jpg");
    const core::Id mine = upload(b, shelf, "late.jpg", content(100, 4));
    // The move is built by hand and handed straight to transfer, so the refusal is tested at that
    // step and not in the walk that moves whole folders.
    auto moved_in = space::transfer(
        *b.session,
        core::changes::Pending::move_into_share(*album.verified, b.session->node_key(shelf).value(),
                                                b.session->local(mine).value(),
                                                album.tree->node_key(album.root).value())
            .value(),
        *album.tree, true);
    ASSERT_FALSE(moved_in);
    EXPECT_EQ(refused(moved_in.error()), "403 leaving");
}

TEST_F(SpaceTransfers, ACopyOfAFavoriteIsAFavoriteToo) {
    ASSERT_NO_FATAL_FAILURE(bob_joined());
    const core::Id liked = upload(a, alices_root(SpaceKind::Album), "liked.jpg", content(300, 5));
    const core::Id other = upload(a, alices_root(SpaceKind::Album), "other.jpg", content(300, 6));
    auto album = bobs(SpaceKind::Album);
    ASSERT_TRUE(album.tree);
    auto& favs = b.session->favorites();
    // The favorite is set on the node in alice's space, by its id there. The copy gets an id of
    // its own, so the mark has to be carried over and does not simply follow.
    ASSERT_EQ(favs.set(*b.session, std::vector{liked}, true, std::nullopt),
              favorites::Change::Changed);

    auto copied = space::copy_one(*b.session, album, liked, std::nullopt);
    ASSERT_TRUE(copied) << family::explain(copied.error());
    // The second, unmarked photo is the control: it shows that copying as such makes no favorite.
    auto plain = space::copy_one(*b.session, album, other, std::nullopt);
    ASSERT_TRUE(plain) << family::explain(plain.error());
    const auto local = favs.state().local;
    EXPECT_TRUE(local.contains(*copied));
    EXPECT_FALSE(local.contains(*plain));
}

// Takes bob's files through a full round: into the folder space with their folders, into the album
// without them, and one file back into his drive, with its bytes checked on both sides.
TEST_F(SpaceTransfers, TreesMoveIntoEachSpaceAndAFileMovesBackOut) {
    ASSERT_NO_FATAL_FAILURE(bob_joined());
    upload(a, alices_root(SpaceKind::Album), "a.jpg", content(100, 5));
    auto album = bobs(SpaceKind::Album);
    auto folder_space = bobs(SpaceKind::Folder);
    ASSERT_TRUE(album.tree && folder_space.tree);

    // Into the folder space the tree arrives whole.
    const core::Id trip = bobs_tree("Trip", "a.jpg", "b.jpg");
    // Only items of the drive tree may move in.
    const core::Id drive = b.session->ridez_root().value();
    const auto photos = b.session->roots().value()[core::roots::Root::Photos].chosen;
    ASSERT_TRUE(photos);
    EXPECT_EQ(space::lies_under(*b.session, trip, drive), true);
    EXPECT_EQ(space::lies_under(*b.session, trip, *photos), false);
    // An id that no node has is answered with false, not with an error, so an unknown item counts
    // as lying outside the tree.
    EXPECT_EQ(space::lies_under(*b.session, core::tree::new_id().value(), drive), false);
    const auto whole = move_in(folder_space, trip, folder_space.root);
    // The report counts files, not folders: "Trip" and its subfolder "empty" arrive too, yet the
    // number is 2.
    EXPECT_EQ(whole, (space::TransferReport{2, {}}));
    EXPECT_EQ(space_names(*folder_space.tree, folder_space.root), std::vector<std::string>{"Trip"});
    const auto made = child_named(*folder_space.tree, folder_space.root, "Trip");
    ASSERT_TRUE(made);
    EXPECT_EQ(space_names(*folder_space.tree, *made),
              (std::vector<std::string>{"a.jpg", "b.jpg", "empty"}));
    // With its contents gone, the source folder is put in the trash, so bob is not left with an
    // empty shell of it.
    EXPECT_TRUE(trashed(trip));

    // Into the album it arrives flat, numbered against the album's names.
    const core::Id again = bobs_tree("Again", "a.jpg", "c.jpg");
    const auto flat = move_in(album, again, album.root);
    EXPECT_EQ(flat, (space::TransferReport{2, {}}));
    // Alice's "a.jpg" holds its name, so bob's becomes "a (2).jpg"; "c.jpg" is free and stays as
    // it is. The empty subfolder has no place in the flat album and is missing from the list.
    EXPECT_EQ(space_names(*album.tree, album.root),
              (std::vector<std::string>{"a (2).jpg", "a.jpg", "c.jpg"}));
    EXPECT_TRUE(trashed(again));

    // Alice reads bob's file from her own drive.
    ASSERT_TRUE(a.session->sync());
    const auto moved = child_named(*album.tree, album.root, "c.jpg");
    ASSERT_TRUE(moved);
    EXPECT_EQ(downloaded(a, nullptr, *moved), core::prim::sha256(content(200, 12)));

    // Back out into bob's drive.
    const core::Id root = b.session->ridez_root().value();
    // A move needs the key of the folder the file leaves and the key of the folder it enters: here
    // the album's root from the tree, then bob's drive root from his session.
    auto out = core::changes::Pending::move_out_of_share(
        *album.verified, album.tree->node_key(album.root).value(), album.tree->node(*moved).value(),
        b.session->node_key(root).value());
    ASSERT_TRUE(out);
    // The last argument gives the direction: false for a move out of the space, true for one into
    // it. It must agree with the kind of change that was built.
    auto back = space::transfer(*b.session, std::move(*out), *album.tree, false);
    ASSERT_TRUE(back) << family::explain(back.error());
    EXPECT_EQ(*back, space::Moved{});
    EXPECT_EQ(b.session->local(*moved).value().parent, root);
    EXPECT_EQ(space_names(*album.tree, album.root),
              (std::vector<std::string>{"a (2).jpg", "a.jpg"}));
    EXPECT_EQ(downloaded(b, nullptr, *moved), core::prim::sha256(content(200, 12)));

    // A copy out of the folder space lands in the Ridez root.
    const auto kept = child_named(*folder_space.tree, *made, "a.jpg");
    ASSERT_TRUE(kept);
    auto copied = space::copy_one(*b.session, folder_space, *kept, std::nullopt);
    ASSERT_TRUE(copied) << family::explain(copied.error());
    // The default target depends on the kind of space: copies from the folder space go to the
    // Ridez root, those from the album to Photos.
    EXPECT_EQ(b.session->local(*copied).value().parent, root);
}

TEST_F(SpaceTransfers, RefusedItemsCarryTheirCodesAndScopes) {
    ASSERT_NO_FATAL_FAILURE(bob_joined());
    const core::Id source = upload(a, alices_root(SpaceKind::Album), "photo.jpg", content(100, 6));
    auto album = bobs(SpaceKind::Album);
    ASSERT_TRUE(album.tree);
    const core::Id root = b.session->ridez_root().value();
    const core::Id mine = upload(b, root, "mine.jpg", content(100, 7));

    struct Case {
        json answer;
        std::string copied;  // the code of a refused copy
        std::string moved;   // the code of a refused move
    };
    // The scopes "family" and "member" are appended to the code, as in "read_only.member"; an
    // unknown one like "world" is dropped. "pool_full" gets its scope for a copy but not for a
    // move. An answer without an error name uses its status as the code, so 507 reads "507 507".
    const Case cases[] = {
        {{{"status", 409}, {"error", "over_quota"}, {"scope", "family"}},
         "over_quota.family",
         "over_quota.family"},
        {{{"status", 409}, {"error", "read_only"}, {"scope", "member"}},
         "read_only.member",
         "read_only.member"},
        {{{"status", 409}, {"error", "pool_full"}, {"scope", "family"}},
         "pool_full.family",
         "pool_full"},
        {{{"status", 409}, {"error", "read_only"}, {"scope", "world"}}, "read_only", "read_only"},
        {{{"status", 507}}, "507", "507"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.dump());
        test_switch("/test/transfers", json{{"answer", c.answer}});
        auto copied = space::copy_one(*b.session, album, source, root);
        ASSERT_FALSE(copied);
        EXPECT_EQ(refused(copied.error()),
                  std::to_string(c.answer.at("status").get<int>()) + " " + c.copied);

        // The answer is set again, so that the move meets it as well as the copy before it.
        test_switch("/test/transfers", json{{"answer", c.answer}});
        // The change is built anew for each case, because transfer takes it over by move and it
        // cannot be used twice.
        auto change = core::changes::Pending::move_into_share(
            *album.verified, b.session->node_key(root).value(), b.session->local(mine).value(),
            album.tree->node_key(album.root).value());
        ASSERT_TRUE(change);
        auto moved = space::transfer(*b.session, std::move(*change), *album.tree, true);
        ASSERT_FALSE(moved);
        EXPECT_EQ(refused(moved.error()),
                  std::to_string(c.answer.at("status").get<int>()) + " " + c.moved);
    }
    // After all five refusals the file still lies in bob's root, so a refused move leaves his
    // local state as it was.
    EXPECT_EQ(b.session->local(mine).value().parent, root);
}

TEST_F(SpaceTransfers, AMoveRefusedAsChangedFourTimesIsDroppedAndItsFolderStays) {
    ASSERT_NO_FATAL_FAILURE(bob_joined());
    // This variable hides the namespace alias of the same name, yet space::TransferReport below
    // still compiles: a name in front of "::" is looked up among namespaces and types, not
    // variables.
    auto space = bobs(SpaceKind::Folder);
    ASSERT_TRUE(space.tree);
    const core::Id root = b.session->ridez_root().value();
    const core::Id top = folder(b, root, "Kept");
    upload(b, top, "one.jpg", content(100, 8));

    // "changed" is an answer the client tries again on, unlike the refusals in the test above.
    // Four such answers are set, as many as the client sends before it gives the item up.
    test_switch("/test/transfers",
                json{{"answer", {{"status", 409}, {"error", "changed"}}}, {"times", 4}});
    (void)read_log();
    const auto report = move_in(space, top, space.root);
    // The folder is made in the space; the file's move is sent four times.
    EXPECT_EQ(transfers_sent(read_log()), 4u);
    EXPECT_EQ(report, (space::TransferReport{0, {{"one.jpg", "changed"}}}));
    // The exact text pins the JSON form: a number under "done" and, under "dropped", pairs of name
    // and code as arrays.
    EXPECT_EQ(report.to_json().dump(), R"({"done":0,"dropped":[["one.jpg","changed"]]})");
    // The folder goes to the trash once its contents have moved. Here a file stayed behind, and
    // trashing the folder would take that file with it.
    EXPECT_FALSE(trashed(top));
    EXPECT_EQ(own_names(top), std::vector<std::string>{"one.jpg"});
}
}  // namespace integration::space_transfer_unit
