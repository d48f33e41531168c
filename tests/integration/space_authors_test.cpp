// Who added what in a family's spaces, through the client's own code against
// the test server: the relisting of authors page by page, once per space and
// store and never once authors are noted, a member's own files and the names
// its member card claims.
#include <algorithm>
#include <set>

#include "family/error.hpp"
#include "family/view.hpp"
#include "integration/family_fixture.hpp"
#include "share/changes.hpp"
#include "share/inbox.hpp"
#include "share/membership.hpp"
#include "share/sync.hpp"
#include "spaces/authors.hpp"
#include "spaces/open.hpp"
#include "upload/engine.hpp"

namespace integration::space_authors_unit {
namespace {

namespace authors = family::authors;
namespace space = family::space;

// Checks who is noted as the adder of items in a family's shared spaces, with alice as host and
// bob or carol as members. Each test first brings the people into the family, then works on a
// space built by hand, or opened as the client does, over either a member's shared tree or the
// host's own drive. The relisting tests wipe the noted authors and count the children listings in
// the server's request log. Reading that log uses it up, so a test empties it right before the
// step it measures. The other tests compare own files, trash rights and names as each side sees
// them.
class SpaceAuthors : public FamilyWorld {
  protected:
    void refreshed(FamilyPerson& p) {
        auto r = family::refresh(*p.session);
        ASSERT_TRUE(r) << family::explain(r.error());
    }

    // The person is a member of both spaces, everyone up to date.
    void joined(FamilyPerson& p) {
        // A fatal assertion inside a helper returns from that helper alone, so each call is
        // wrapped to stop here as well. The person refreshes on both sides of the accept, and
        // alice refreshes last, when the person is already a member.
        ASSERT_NO_FATAL_FAILURE(invite(p));
        ASSERT_NO_FATAL_FAILURE(refreshed(p));
        ASSERT_NO_FATAL_FAILURE(accept(p));
        ASSERT_NO_FATAL_FAILURE(refreshed(p));
        ASSERT_NO_FATAL_FAILURE(refreshed(a));
    }

    // A member's space over its copy of the space's shared folder.
    space::Space member_space(session::RidezSession& s, bool album) {
        // A failed check returns the space as filled so far. Without a verified record it is
        // empty, and without a tree just the tree is unset, which is why callers assert album.tree
        // before they use it.
        space::Space sp;
        const auto verified = s.families().checked().space(album);
        EXPECT_TRUE(verified);
        if (!verified) return sp;
        const auto kept = s.shares().share(verified->share);
        EXPECT_TRUE(kept);
        // The view is set when it is not accepted yet, so a second call for the same space sends
        // no change.
        if (kept && kept->view != "accepted") {
            EXPECT_TRUE(share::set_view(s.api(), s.shares(), verified->share, "accepted"));
        }
        auto tree = s.shares().tree(*clock, verified->share);
        EXPECT_TRUE(tree) << (tree ? "" : share::explain(tree.error()));
        sp.verified = verified;
        sp.root = verified->root;
        if (tree) sp.tree = *tree;
        sp.kind = album ? space::SpaceKind::Album : space::SpaceKind::Folder;
        sp.share = verified->share;
        sp.role = space::SpaceRole::Member;
        return sp;
    }

    // The owner's space in its own drive.
    space::Space owner_space(bool album) {
        // The tree stays unset here: the host's items are in its own drive, and the calls under
        // test reach them through the session's index instead.
        space::Space sp;
        const auto verified = a.families().checked().space(album);
        EXPECT_TRUE(verified);
        if (!verified) return sp;
        sp.verified = verified;
        sp.root = verified->root;
        sp.kind = album ? space::SpaceKind::Album : space::SpaceKind::Folder;
        sp.share = verified->share;
        sp.role = space::SpaceRole::Owner;
        return sp;
    }

    // As an index kept before authors were noted: none noted, no mark.
    template <class WithIndex>
    static void forget_authors(WithIndex&& with_index) {
        // The index access is passed in as a callable, so the same code serves a member tree and a
        // session, which both offer with_index.
        ASSERT_TRUE(with_index([](index::Index& index) {
            // The ids are collected first because note_author changes the same records that
            // authors() walks; clearing them inside the first loop could break the iteration.
            std::vector<core::Id> noted;
            for (const auto& [node, account] : index.authors()) noted.push_back(node);
            for (const auto& node : noted) index.note_author(node, std::nullopt);
            // Both parts have to go: the mark alone would still tell the client that this index
            // has its authors, and no relisting would follow.
            index.authors_seen = false;
        }));
    }

    // The children listings since the log was last read: (path, query).
    std::vector<std::pair<std::string, std::string>> listings() {
        // The call also drops the log read so far, so a test calls it once for its effect before
        // the measured step and once after it for the result.
        std::vector<std::pair<std::string, std::string>> out;
        const json log = post("/test/requests", json::object());
        for (const auto& r : log.value("requests", json::array())) {
            const auto path = r.at("path").get<std::string>();
            // Other requests of the same step, such as feed reads or posts, are left out. The
            // query is kept apart from the path and is empty when the log has none.
            if (r.at("method") == "GET" && path.ends_with("/children"))
                out.emplace_back(path, r.value("query", ""));
        }
        return out;
    }

    // A failure is recorded without stopping the test, and the zero id returned then makes the
    // later comparisons fail too.
    core::Id made(api::ApiResult<core::Id> id) {
        EXPECT_TRUE(id) << (id ? "" : api::explain(id.error()));
        return id ? *id : core::Id{};
    }

    // The tree in the options sends the upload into the shared space as a member's; without one,
    // upload_new writes to the session's own drive.
    core::Id uploaded(FamilyPerson& p, const std::shared_ptr<share::MemberTree>& tree,
                      const core::Id& parent, const std::string& name, std::uint64_t size) {
        upload::Options options;
        options.tree = tree;
        auto node = upload::upload_new(p.session, write_file(files.path / name, content(size, size)), parent, nullptr,
                                       options);
        EXPECT_TRUE(node) << (node ? "" : upload::explain(node.error()));
        return node ? *node : core::Id{};
    }

    TempDir files;
};

}  // namespace

// Three cases in a row on one album: bob's store already relisted, alice's index with authors
// noted, and alice's index after they were wiped. Just the last may send listings.
TEST_F(SpaceAuthors, RelistingRunsOncePerStoreNeverOnceAuthorsAreNotedAndPageByPage) {
    ASSERT_NO_FATAL_FAILURE(set_up());
    ASSERT_NO_FATAL_FAILURE(joined(b));
    const core::Id top = a.families().checked().album_space->root;
    const core::Id trip = made(a.session->create_folder(top, "Trip"));
    const core::Id beach = made(a.session->create_folder(top, "Beach"));
    const core::Id day1 = made(a.session->create_folder(trip, "Day 1"));
    const core::Id day2 = made(a.session->create_folder(trip, "Day 2"));
    auto album = member_space(*b.session, true);
    ASSERT_TRUE(album.tree);
    const auto link = share::tree_link(*album.tree, *b.session);
    // The tree has to catch up with alice's folders before bob adds his own next to them.
    ASSERT_TRUE(share::sync(*album.tree, link));
    const core::Id bobs = made(share::create_folder(*album.tree, link, top, "Bob's"));
    // The client still asks for 500 children; the server cuts each answer to two, so paging shows
    // up as a second request with an after value.
    test_switch("/test/children-page", json{{"size", 2}});

    // Bob's refresh relisted this space in this store already: even with
    // the authors forgotten it is not listed again.
    ASSERT_NO_FATAL_FAILURE(forget_authors(
        [&](auto&& f) { return album.tree->with_index(std::forward<decltype(f)>(f)); }));
    (void)listings();
    authors::relist_authors(*b.session, album);
    EXPECT_TRUE(listings().empty());

    // Alice's index noted its authors from her feed: nothing to relist.
    ASSERT_TRUE(a.session->sync());
    // The sync brings bob's folder into alice's index with its author, so added_by can name bob
    // before any listing.
    auto hosted = owner_space(true);
    EXPECT_EQ(authors::added_by(*a.session, hosted, bobs).value(), b.id());
    authors::relist_authors(*a.session, hosted);
    EXPECT_TRUE(listings().empty());

    // Without them, her own drive is listed through its own paths, two
    // children a page: the album root's three come in two.
    ASSERT_NO_FATAL_FAILURE(forget_authors(
        [&](auto&& f) { return a.session->with_index(std::forward<decltype(f)>(f)); }));
    // A folder without a noted author counts as the host's.
    EXPECT_EQ(authors::added_by(*a.session, hosted, bobs).value(), a.id());
    authors::relist_authors(*a.session, hosted);
    const auto seen = listings();
    std::vector<std::string> top_ids;
    // The page cursor is the last id of the page before. With three children and two a page, the
    // first page ends at the second id in sorted order, top_ids[1].
    for (const auto& id : {trip, beach, bobs}) top_ids.push_back(b64::encode(id));
    std::ranges::sort(top_ids);
    const std::string nodes = "/v1/nodes/";
    // The two index reads below need at least two entries, so this one has to be fatal.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::pair(nodes + b64::encode(top) + "/children", std::string("limit=500")));
    EXPECT_EQ(seen[1], std::pair(nodes + b64::encode(top) + "/children",
                                 "limit=500&after=" + top_ids[1]));
    // The order in which subfolders are visited is left open, but the number of requests for each
    // is not, hence multisets.
    std::multiset<std::string> folders;
    for (const auto& [path, query] : seen) folders.insert(path);
    std::multiset<std::string> want;
    // The root appears twice for its three children. Trip has exactly two, which fit one page and
    // cause no second request, and the empty folders are asked once each: seven in all.
    for (const auto& id : {top, top, trip, beach, bobs, day1, day2})
        want.insert(nodes + b64::encode(id) + "/children");
    EXPECT_EQ(folders, want);
    EXPECT_EQ(authors::added_by(*a.session, hosted, bobs).value(), b.id());
    EXPECT_EQ(authors::added_by(*a.session, hosted, day2).value(), a.id());
}

// The same relisting as it happens by itself: a stored index without authors is picked up by a new
// session, whose family refresh does the work without a direct call to relist_authors.
TEST_F(SpaceAuthors, TheFamilyRefreshRelistsAKeptIndexWithoutAuthorsOncePerStore) {
    ASSERT_NO_FATAL_FAILURE(set_up());
    ASSERT_NO_FATAL_FAILURE(joined(b));
    const core::Id top = a.families().checked().album_space->root;
    const core::Id trip = made(a.session->create_folder(top, "Trip"));
    const core::Id beach = made(a.session->create_folder(top, "Beach"));
    const core::Id home = made(a.session->create_folder(top, "Home"));
    const core::Id day1 = made(a.session->create_folder(trip, "Day 1"));
    core::Id bobs{};
    {
        // Bob's copy of the album, caught up and kept as before authors were noted.
        auto album = family::space::open(*b.session, space::SpaceKind::Album);
        ASSERT_TRUE(album) << family::explain(album.error());
        const auto link = share::tree_link(*album->tree, *b.session);
        ASSERT_TRUE(share::sync(*album->tree, link));
        bobs = made(share::create_folder(*album->tree, link, top, "Bob's"));
        ASSERT_NO_FATAL_FAILURE(forget_authors(
            [&](auto&& f) { return album->tree->with_index(std::forward<decltype(f)>(f)); }));
        // The wiped state must reach the store, or the reopened session would read the older index
        // with its authors. The outer result is the index access, the inner one the write.
        auto written = album->tree->with_index([](index::Index& i) { return i.persist(); });
        ASSERT_TRUE(written && *written);
    }

    // A new session of bob's: its first refresh relists the album, two children a page.
    test_switch("/test/children-page", json{{"size", 2}});
    auto restarted = reopen(b);
    ASSERT_TRUE(restarted);
    (void)listings();
    auto first = family::refresh(*restarted);
    ASSERT_TRUE(first) << family::explain(first.error());
    // A member lists through the share's paths, unlike the host. The prefix also drops listings of
    // the folder space, which the same refresh may send.
    const std::string base = "/v1/shares/" + b64::encode(album_share) + "/nodes/";
    std::vector<std::pair<std::string, std::string>> album;
    for (auto& seen : listings())
        if (seen.first.starts_with(base)) album.push_back(std::move(seen));
    std::vector<std::string> top_ids;
    for (const auto& id : {trip, beach, home, bobs}) top_ids.push_back(b64::encode(id));
    std::ranges::sort(top_ids);
    // Four children at two a page make two requests for the root, with no empty third one; trip,
    // beach, home, bob's folder and day 1 add five.
    ASSERT_EQ(album.size(), 7u);
    EXPECT_EQ(album[0], std::pair(base + b64::encode(top) + "/children", std::string("limit=500")));
    EXPECT_EQ(album[1],
              std::pair(base + b64::encode(top) + "/children", "limit=500&after=" + top_ids[1]));
    std::multiset<std::string> folders;
    for (const auto& [path, query] : album) folders.insert(path);
    std::multiset<std::string> want;
    for (const auto& id : {top, top, trip, beach, home, bobs, day1})
        want.insert(base + b64::encode(id) + "/children");
    EXPECT_EQ(folders, want);
    auto tree = restarted->shares().open_tree(album_share);
    ASSERT_TRUE(tree);
    // Day 1 is alice's and lies one level down, so the relisting went below the root and noted the
    // host's items too.
    EXPECT_EQ(tree->with_index([&](index::Index& i) { return i.author(day1); }).value(), a.id());
    EXPECT_EQ(tree->with_index([&](index::Index& i) { return i.author(bobs); }).value(), b.id());

    // The next refresh of the same session relists neither space.
    ASSERT_TRUE(family::refresh(*restarted));
    // No path filter here, so a listing of the folder space would fail this as well.
    EXPECT_TRUE(listings().empty());
}

// Bob adds three files and trashes one, alice adds one. Each side's own_files must then hold its
// own live files with their sizes.
TEST_F(SpaceAuthors, AMembersOwnFilesAreTheFilesItAdded) {
    ASSERT_NO_FATAL_FAILURE(set_up());
    ASSERT_NO_FATAL_FAILURE(joined(b));
    auto album = member_space(*b.session, true);
    ASSERT_TRUE(album.tree);
    const auto link = share::tree_link(*album.tree, *b.session);
    ASSERT_TRUE(share::sync(*album.tree, link));
    const core::Id top = album.root;

    const core::Id first = uploaded(b, album.tree, top, "first.jpg", 5'000);
    const core::Id second = uploaded(b, album.tree, top, "second.jpg", 7'000);
    const core::Id gone = uploaded(b, album.tree, top, "gone.jpg", 9'000);
    ASSERT_TRUE(share::trash(*album.tree, link, gone));
    upload::Options own;
    // No tree is set, so the file goes into alice's drive under the same root folder that bob sees
    // through the share.
    auto hers = upload::upload_new(a.session, write_file(files.path / "hers.jpg", content(3'000, 1)),
                                   top, nullptr, own);
    ASSERT_TRUE(hers) << upload::explain(hers.error());
    // Bob's tree has to learn of alice's file, or the trash check on it below would ask about an
    // unknown item.
    ASSERT_TRUE(share::sync(*album.tree, link));

    auto mine = authors::own_files(*b.session, album);
    ASSERT_TRUE(mine) << family::explain(mine.error());
    // own_files promises no order, so both lists are sorted. The 9,000-byte file is absent because
    // it is in the trash.
    std::ranges::sort(*mine);
    std::vector<std::pair<core::Id, std::uint64_t>> want = {{first, 5'000}, {second, 7'000}};
    std::ranges::sort(want);
    EXPECT_EQ(*mine, want);
    EXPECT_TRUE(authors::may_trash(*b.session, album, first));
    EXPECT_FALSE(authors::may_trash(*b.session, album, *hers));

    // The host sees the same from its own drive.
    ASSERT_TRUE(a.session->sync());
    auto hosted = owner_space(true);
    EXPECT_EQ(authors::added_by(*a.session, hosted, second).value(), b.id());
    auto alices = authors::own_files(*a.session, hosted);
    ASSERT_TRUE(alices) << family::explain(alices.error());
    const std::pair<core::Id, std::uint64_t> only{*hers, 3'000};
    EXPECT_EQ(*alices, std::vector{only});
}

// Covers three people as bob sees them: himself from the checked family, carol from her card
// alone, and dave, who never joined and has neither.
TEST_F(SpaceAuthors, NameInFallsBackToTheNameTheMemberCardClaims) {
    ASSERT_NO_FATAL_FAILURE(set_up());
    ASSERT_NO_FATAL_FAILURE(joined(b));
    auto album = member_space(*b.session, true);
    ASSERT_TRUE(album.tree);

    // Carol joins after bob's last family check and writes her card into the album.
    ASSERT_NO_FATAL_FAILURE(invite(c));
    ASSERT_NO_FATAL_FAILURE(refreshed(c));
    ASSERT_NO_FATAL_FAILURE(accept(c));
    ASSERT_NO_FATAL_FAILURE(refreshed(c));
    const auto kept = c.shares().share(album_share);
    // The card is written under the share's root key and key version, so carol must hold both by
    // now.
    ASSERT_TRUE(kept && kept->root_key);
    ASSERT_TRUE(share::write_card(*c.session, album_share, *kept->root_key, kept->key_version));
    // Reloading brings the card into bob's tree but leaves his family check as it was, which the
    // next line confirms: the family itself has no name for carol yet.
    ASSERT_TRUE(share::reload(*album.tree, *b.session));
    ASSERT_EQ(family::name(*b.session, c.uuid()), family::Name{});

    // The flag separates a name that was checked, as bob's, from one that is merely claimed by a
    // card, as carol's.
    EXPECT_EQ(authors::name_in(*b.session, album, c.id()), (family::Name{"carol", false}));
    EXPECT_EQ(authors::name_in(*b.session, album, b.id()), (family::Name{"bob", true}));
    EXPECT_EQ(authors::name_in(*b.session, album, d.id()), family::Name{});
}

}  // namespace integration::space_authors_unit
