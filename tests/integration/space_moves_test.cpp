// Whole copy and move runs between alice's family spaces and bob's drive,
// through the client's own code: the order of a copy out of picked files and
// folders, moves out that leave folders behind and number taken names, moves
// in whose target the album's depth decides, refused items reported beside
// moved ones, and the read-only roles that send nothing.
#include <algorithm>

#include "integration/family_fixture.hpp"
#include "share/sync.hpp"
#include "spaces/open.hpp"
#include "spaces/space.hpp"
#include "spaces/transfer.hpp"
#include "upload/engine.hpp"

namespace integration::space_moves_unit {
namespace {

namespace space = family::space;
using space::SpaceKind;
using Progress = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// Flattens an HTTP refusal to one string for comparison, so status 404 with code not_found gives
// "404 not_found". A refusal without a code keeps the trailing space, and an error of another kind
// gives a sentence that matches no expected value but still shows the cause in the test output.
std::string refused(const family::FamilyError& error) {
    const auto* api = error.api();
    const auto* http = api ? api->as<api::ApiError::Http>() : nullptr;
    if (!http) return "not a refusal: " + family::explain(error);
    return std::to_string(http->status) + " " + http->code.value_or("");
}

// Helpers that return nothing may use ASSERT, and tests wrap several of them in
// ASSERT_NO_FATAL_FAILURE because a fatal failure only leaves the helper itself. Helpers that
// return a value can't use ASSERT, so they record the failure with EXPECT and hand back an empty
// value.
class SpaceMoves : public FamilyWorld {
  protected:
    // Has to run first in each test, since it also calls set_up. The refreshes between the steps
    // matter: bob reads the invitation before he accepts it, and both sides read the family again
    // afterwards.
    void bob_joined() {
        set_up();
        ASSERT_NO_FATAL_FAILURE(invite(b));
        ASSERT_NO_FATAL_FAILURE(refreshed(b));
        ASSERT_NO_FATAL_FAILURE(accept(b));
        ASSERT_NO_FATAL_FAILURE(refreshed(b));
        ASSERT_NO_FATAL_FAILURE(refreshed(a));
        // The card is written with the root key and key version from bob's own share list, so this
        // can only follow the refresh after his acceptance.
        for (const auto& id : {album_share, folder_share}) {
            const auto kept = b.shares().share(id);
            ASSERT_TRUE(kept && kept->root_key);
            ASSERT_TRUE(share::write_card(*b.session, id, *kept->root_key, kept->key_version));
        }
    }

    void refreshed(FamilyPerson& p) {
        auto r = family::refresh(*p.session);
        ASSERT_TRUE(r) << family::explain(r.error());
    }

    // On failure the result is a default Space, so a caller checks its tree before dereferencing
    // it.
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
            // Opening alone is not relied on for fresh contents. Tests call this helper again
            // after alice adds a folder, or before they read names that a move has just changed.
            EXPECT_TRUE(share::sync(*s.tree, share::tree_link(*s.tree, *b.session)));
        }
        return s;
    }

    core::Id alices_root(SpaceKind kind) {
        // The flag picks the space: true asks for the album, false for the folder.
        const auto v = a.families().checked().space(kind == SpaceKind::Album);
        EXPECT_TRUE(v);
        return v ? v->root : core::Id{};
    }

    // The local file lies in a directory per person, so alice and bob can use the same name. A
    // second upload by one person under the same name reuses that local path but makes a new node.
    // The size also goes in as the second argument of content.
    core::Id upload(FamilyPerson& p, const core::Id& parent, const std::string& name,
                    std::uint64_t size) {
        const auto at = files.path / p.name / name;
        std::filesystem::create_directories(at.parent_path());
        upload::Options options;
        auto node = upload::upload_new(p.session, write_file(at, content(size, size)), parent,
                                       nullptr, options);
        EXPECT_TRUE(node) << (node ? "" : upload::explain(node.error()));
        return node ? *node : core::Id{};
    }

    core::Id folder(FamilyPerson& p, const core::Id& parent, const std::string& name) {
        auto made = p.session->create_folder(parent, name);
        EXPECT_TRUE(made) << (made ? "" : api::explain(made.error()));
        return made ? *made : core::Id{};
    }

    std::vector<core::feed::LocalNode> own_children(const core::Id& parent) {
        auto children = space::own_children(*b.session, parent);
        EXPECT_TRUE(children);
        return children.value_or(std::vector<core::feed::LocalNode>{});
    }
    // Returns the first child of that name. A test that has two equal names in one folder could
    // not tell them apart here.
    std::optional<core::feed::LocalNode> own_child(const core::Id& parent, std::string_view name) {
        for (auto& c : own_children(parent))
            if (c.metadata.name == name) return c;
        return std::nullopt;
    }

    // Reads the tree as it stands, without a sync. The names are sorted by byte value, so capitals
    // come first: "Trip" stands before "one.jpg" in the expected lists.
    std::vector<std::string> space_names(share::MemberTree& tree, const core::Id& folder) {
        auto children = space::shared_children(tree, folder);
        EXPECT_TRUE(children);
        std::vector<std::string> out;
        for (const auto& c : children.value_or(std::vector<core::feed::LocalNode>{}))
            out.push_back(c.metadata.name);
        std::sort(out.begin(), out.end());
        return out;
    }

    // Reading the log also uses it up, so this counts the requests since the last read. A test
    // discards the log just before the run it measures, and a second call straight after would not
    // see the same requests.
    std::size_t transfers_sent() {
        const auto log = read_log();
        const std::string path = "/v1/family/" + fid() + "/transfers";
        return static_cast<std::size_t>(
            std::count_if(log.begin(), log.end(), [&](const Seen& s) { return s.path == path; }));
    }

    TempDir files;
};

}  // namespace

TEST_F(SpaceMoves, ACopyOutTakesPickedFilesFirstThenTheLastPickedFolderWhole) {
    ASSERT_NO_FATAL_FAILURE(bob_joined());
    const core::Id top = alices_root(SpaceKind::Folder);
    const core::Id f = upload(a, top, "f.txt", 10);
    const core::Id folder_a = folder(a, top, "A");
    upload(a, folder_a, "a1.txt", 11);
    const core::Id deep = folder(a, folder_a, "Deep");
    upload(a, deep, "d.txt", 12);
    const core::Id folder_b = folder(a, top, "B");
    upload(a, folder_b, "b1.txt", 13);
    const core::Id empty = folder(a, top, "Empty");
    // Opened after alice has made her whole tree, because the sync inside is what brings her
    // folders and files to bob.
    auto space = bobs(SpaceKind::Folder);
    ASSERT_TRUE(space.tree);
    const core::Id drive = b.session->ridez_root().value();
    // A name taken in the drive is numbered.
    folder(b, drive, "B");

    Progress heard;
    auto progress = [&](std::uint64_t d, std::uint64_t t) { heard.emplace_back(d, t); };
    // The file stands between the two folders on purpose. The picked order A, f, B must come out
    // as f, B, A, which neither the picked order nor its plain reverse would give.
    const std::vector<core::Id> picked{folder_a, f, folder_b};
    auto report = space::copy_out(*b.session, space, picked, progress);
    ASSERT_TRUE(report) << family::explain(report.error());
    // Only files count: f.txt, b1.txt, a1.txt and d.txt make 4, while the folders A, B and Deep
    // add nothing to the report or to the progress total.
    EXPECT_EQ(*report, (space::TransferReport{4, {}}));
    EXPECT_EQ(heard, (Progress{{0, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4}}));

    // The order the copies reached the server in: the picked file, then B's
    // tree, then A's with its subfolder last; every folder came before them.
    const auto copy_a = own_child(drive, "A");
    // Bob's drive already had a "B", so the copied folder takes the next free name while its
    // contents keep theirs.
    const auto copy_b = own_child(drive, "B (2)");
    ASSERT_TRUE(copy_a && copy_b);
    const auto copy_deep = own_child(copy_a->id, "Deep");
    ASSERT_TRUE(copy_deep);
    std::vector<core::feed::LocalNode> copies;
    for (const auto& [parent, name] : {std::pair{drive, "f.txt"}, std::pair{copy_b->id, "b1.txt"},
                                       std::pair{copy_a->id, "a1.txt"},
                                       std::pair{copy_deep->id, "d.txt"}}) {
        auto node = own_child(parent, name);
        ASSERT_TRUE(node) << name;
        copies.push_back(*node);
    }
    // The change numbers stand in for time: each copy must have a strictly higher one than the
    // copy before it in the expected order.
    for (std::size_t i = 1; i < copies.size(); ++i)
        EXPECT_LT(copies[i - 1].change, copies[i].change) << copies[i].metadata.name;
    // Comparing with the first file is enough, since the loop above has shown that the other files
    // come later still.
    for (const auto* made : {&*copy_a, &*copy_b, &*copy_deep})
        EXPECT_LT(made->change, copies.front().change) << made->metadata.name;

    // An empty folder alone: made, and one report of nothing.
    heard.clear();
    auto only_empty = space::copy_out(*b.session, space, std::vector<core::Id>{empty}, progress);
    ASSERT_TRUE(only_empty) << family::explain(only_empty.error());
    EXPECT_EQ(*only_empty, (space::TransferReport{0, {}}));
    EXPECT_EQ(heard, (Progress{{0, 0}}));
    EXPECT_TRUE(own_child(drive, "Empty"));

    // The space's root is no item to copy: refused before any copy.
    heard.clear();
    (void)read_log();
    // The valid file f stands before the root, so a run that checked items one by one would
    // already have sent a transfer for f. The count of zero shows that the whole pick is checked
    // first.
    auto root = space::copy_out(*b.session, space, std::vector<core::Id>{f, space.root}, progress);
    ASSERT_FALSE(root);
    EXPECT_EQ(refused(root.error()), "404 not_found");
    EXPECT_EQ(transfers_sent(), 0u);
    EXPECT_TRUE(heard.empty());

    // Alice's own space: no copies of it.
    const auto own = opened(a, SpaceKind::Folder);
    auto owner = space::copy_out(*a.session, own, std::vector<core::Id>{f}, progress);
    ASSERT_FALSE(owner);
    EXPECT_EQ(refused(owner.error()), "409 owner");
}

TEST_F(SpaceMoves, MovesOutLeaveFoldersOfAnotherHostAndNumberTakenNames) {
    ASSERT_NO_FATAL_FAILURE(bob_joined());
    const core::Id drive = b.session->ridez_root().value();
    auto space = bobs(SpaceKind::Folder);
    ASSERT_TRUE(space.tree);
    // Bob's file goes in; alice's folder is there already.
    const core::Id mine = upload(b, drive, "notes.txt", 20);
    const core::Id kept = folder(a, alices_root(SpaceKind::Folder), "Kept");
    // Opened again so that bob's tree includes the folder alice has just made.
    space = bobs(SpaceKind::Folder);
    // Left empty because the space holds only "Kept" at this point, which does not clash with
    // "notes.txt".
    std::vector<std::string> taken;
    space::TransferReport in;
    ASSERT_TRUE(space::member_in(*b.session, b.session->local(mine).value(), *space.verified,
                                 *space.tree, taken, in, space.root, SpaceKind::Folder));
    ASSERT_EQ(in.done, 1u);
    // Uploaded only after the first notes.txt has left the drive. It now holds that name, which
    // forces the number when the first file comes back.
    upload(b, drive, "notes.txt", 21);

    // The folder comes first in the list, so the report also shows that an item left behind does
    // not end the run: notes.txt after it still moves.
    auto out = space::move_out(*b.session, space, std::vector<core::Id>{kept, mine});
    ASSERT_TRUE(out) << family::explain(out.error());
    EXPECT_EQ(*out, (space::TransferReport{1, {{"Kept", "not_a_file"}}}));
    const auto moved = b.session->local(mine);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->parent, drive);
    EXPECT_EQ(moved->metadata.name, "notes (2).txt");
    EXPECT_EQ(space_names(*space.tree, space.root), std::vector<std::string>{"Kept"});

    // Alice's own space: her folder moves out whole into her drive.
    const auto own = opened(a, SpaceKind::Folder);
    auto hers = space::move_out(*a.session, own, std::vector<core::Id>{kept});
    ASSERT_TRUE(hers) << family::explain(hers.error());
    EXPECT_EQ(*hers, (space::TransferReport{1, {}}));
    // The node is looked up by its old id, so this is a move of the same folder and not a new
    // copy.
    EXPECT_EQ(a.session->local(kept).value().parent, a.session->ridez_root().value());
}

TEST_F(SpaceMoves, MovesInFollowTheAlbumsDepthAndReportRefusedItems) {
    ASSERT_NO_FATAL_FAILURE(bob_joined());
    const core::Id album_root = alices_root(SpaceKind::Album);
    const core::Id trip = folder(a, album_root, "Trip");
    const core::Id deeper = folder(a, trip, "Day 1");
    const core::Id drive = b.session->ridez_root().value();
    auto album = bobs(SpaceKind::Album);
    ASSERT_TRUE(album.tree);

    // A target below the album's first level means the album's root.
    const core::Id one = upload(b, drive, "one.jpg", 30);
    // The folder "Day 1" lies inside "Trip", two levels below the album's root, so the file must
    // land beside "Trip" and not in either folder.
    auto deep = space::move_in(*b.session, album, std::vector<core::Id>{one}, deeper);
    ASSERT_TRUE(deep) << family::explain(deep.error());
    EXPECT_EQ(*deep, (space::TransferReport{1, {}}));
    album = bobs(SpaceKind::Album);
    EXPECT_EQ(space_names(*album.tree, album.root), (std::vector<std::string>{"Trip", "one.jpg"}));
    // One of its albums takes it.
    const core::Id two = upload(b, drive, "two.jpg", 31);
    auto first_level = space::move_in(*b.session, album, std::vector<core::Id>{two}, trip);
    ASSERT_TRUE(first_level) << family::explain(first_level.error());
    album = bobs(SpaceKind::Album);
    EXPECT_EQ(space_names(*album.tree, trip), (std::vector<std::string>{"Day 1", "two.jpg"}));

    // Two files, the server leaving the first where it is.
    auto space = bobs(SpaceKind::Folder);
    const core::Id first = upload(b, drive, "a.txt", 32);
    const core::Id second = upload(b, drive, "b.txt", 33);
    test_switch("/test/transfers", json{{"answer", {{"status", 409}, {"error", "exists"}}}});
    // The prepared answer serves one transfer only: a.txt gets the 409 and b.txt goes through.
    // Without a target the files go to the root of the space.
    auto report = space::move_in(*b.session, space, std::vector<core::Id>{first, second},
                                 std::nullopt);
    ASSERT_TRUE(report) << family::explain(report.error());
    // Compares the serialized text, so the key order and the form of a dropped item, a pair of
    // name and code, are fixed here too.
    EXPECT_EQ(report->to_json().dump(), R"({"done":1,"dropped":[["a.txt","exists"]]})");
    EXPECT_EQ(b.session->local(first).value().parent, drive);
    EXPECT_EQ(space_names(*space.tree, space.root), std::vector<std::string>{"b.txt"});

    // Nothing of the photo library, and never the drive root itself; a run
    // failing at its second item keeps the first moved.
    const auto photos = b.session->roots().value()[core::roots::Root::Photos].chosen;
    ASSERT_TRUE(photos);
    const core::Id photo = upload(b, *photos, "photo.jpg", 34);
    const core::Id third = upload(b, drive, "c.txt", 35);
    // Each item is tried alone, so that neither refusal can hide the other.
    for (const core::Id& bad : {photo, drive}) {
        (void)read_log();
        auto refused_item = space::move_in(*b.session, space, std::vector<core::Id>{bad},
                                           std::nullopt);
        ASSERT_FALSE(refused_item);
        EXPECT_EQ(refused(refused_item.error()), "404 not_found");
        EXPECT_EQ(transfers_sent(), 0u);
    }
    // Unlike the copy out above, items are checked as their turn comes: c.txt has moved by the
    // time the photo is refused. The caller gets the error and no report, so what did move shows
    // only in the space.
    auto partly = space::move_in(*b.session, space, std::vector<core::Id>{third, photo},
                                 std::nullopt);
    ASSERT_FALSE(partly);
    EXPECT_EQ(refused(partly.error()), "404 not_found");
    EXPECT_EQ(space_names(*space.tree, space.root), (std::vector<std::string>{"b.txt", "c.txt"}));

    // In the copy window neither way is open, and nothing is sent.
    ASSERT_NO_FATAL_FAILURE(dissolve(true));
    ASSERT_NO_FATAL_FAILURE(refreshed(b));
    // The role belongs to the opened Space, so the old one must be replaced after the refresh
    // before the tests below mean anything.
    space = bobs(SpaceKind::Folder);
    ASSERT_EQ(space.role, space::SpaceRole::Leaving);
    const core::Id late = upload(b, drive, "late.txt", 36);
    (void)read_log();
    auto late_in = space::move_in(*b.session, space, std::vector<core::Id>{late}, std::nullopt);
    ASSERT_FALSE(late_in);
    EXPECT_EQ(refused(late_in.error()), "403 leaving");
    // The file b.txt was moved in earlier and still lies in the space, so the role is what refuses
    // it and not a missing item.
    auto late_out = space::move_out(*b.session, space, std::vector<core::Id>{second});
    ASSERT_FALSE(late_out);
    EXPECT_EQ(refused(late_out.error()), "403 leaving");
    // Covers both attempts, since the log was last emptied before the move in.
    EXPECT_EQ(transfers_sent(), 0u);
}

}  // namespace integration::space_moves_unit
