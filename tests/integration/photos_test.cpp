// The photo and album records through the client's own code against the test
// server: alice's library and albums as her first computer makes them and as
// her second one reads them after its sync, and the family album as its owner,
// a member and a leaving member see it.
#include "integration/family_fixture.hpp"

#include <algorithm>

#include "b64/b64.hpp"
#include "changes/pending.hpp"
#include "feed/key.hpp"
#include "photos/albums.hpp"
#include "photos/mod.hpp"
#include "share/sync.hpp"
#include "spaces/change.hpp"
#include "spaces/folder.hpp"
#include "upload/engine.hpp"
#include "upload/photo.hpp"

namespace integration::photos_unit {
namespace {

using core::changes::Pending;
using core::roots::Root;

// The names are sorted so that comparisons do not depend on the order the views come in.
// Duplicates stay in, so a photo listed twice makes a comparison fail.
std::vector<std::string> names_of(const std::vector<photos::PhotoView>& views) {
    std::vector<std::string> out;
    for (const auto& v : views) out.push_back(v.name);
    std::sort(out.begin(), out.end());
    return out;
}

class Photos : public InDrive {
  protected:
    // One tree change sent with the change permit held.
    void submit(const std::shared_ptr<session::RidezSession>& s, Pending change) {
        // The permit is a named local so that it lives until the method returns, past submit_held.
        // The ASSERTs here leave only this helper, so a caller has to wrap the call in
        // ASSERT_NO_FATAL_FAILURE or look at HasFailure afterwards.
        auto permit = s->begin();
        ASSERT_TRUE(permit);
        auto sent = s->submit_held(std::nullopt, std::move(change));
        ASSERT_TRUE(sent);
        ASSERT_EQ(*sent, changes::Submitted::done());
    }

    // A method that returns a value cannot use ASSERT, so a missing key is recorded as a failure
    // and an empty key is returned, and the test runs on until its next check.
    core::feed::NodeKey key_of(const core::Id& folder) {
        auto key = session->node_key(folder);
        EXPECT_TRUE(key);
        return key.value_or(core::feed::NodeKey{});
    }

    // Passing nullopt as the facts uploads a plain file without photo facts. The length of 800
    // bytes is what the origin check expects later. A failed upload returns an empty id, so
    // callers test HasFailure before they use the ids.
    core::Id upload_photo(const core::Id& photos_root, const std::string& name,
                          std::optional<upload::photo::PhotoFacts> facts, int seed) {
        upload::Options options;
        options.facts = std::move(facts);
        auto node = upload::upload_new(session, file(name, content(800, seed)), photos_root,
                                       nullptr, options);
        EXPECT_TRUE(node) << (node ? "" : upload::explain(node.error()));
        return node.value_or(core::Id{});
    }

    core::Id make_album(const core::Id& albums_root, const std::string& name, bool hidden,
                        std::int64_t time) {
        auto album = Pending::create_album(key_of(albums_root), name, hidden, time);
        EXPECT_TRUE(album);
        if (!album) return {};
        // The id is copied out first because the next line moves the change away. It is returned
        // even if the submit fails, which again leaves the caller to test HasFailure.
        const core::Id id = album->node;
        submit(session, std::move(*album));
        return id;
    }

    void add_to(const core::Id& photo, std::vector<core::Id> albums, const core::Id& photos_root) {
        // The album index and the photo's node are read anew on each call, so every change builds
        // on the ones submitted before it. No sync runs in between: the test counts on the
        // session's local state already showing them.
        auto index = photos::albums::index(*session);
        ASSERT_TRUE(index);
        const auto node = session->local(photo).value();
        auto change = Pending::change_albums(key_of(photos_root), node, albums, {}, *index);
        ASSERT_TRUE(change);
        // The outer check covers an error, this one a result that holds no change and so nothing
        // to submit.
        ASSERT_TRUE(*change);
        submit(session, std::move(**change));
    }
};

TEST_F(Photos, TheLibraryAndItsAlbumsOnBothComputers) {
    auto roots = session->roots().value();
    ASSERT_TRUE(roots[Root::Photos].chosen);
    const core::Id photos_root = *roots[Root::Photos].chosen;
    if (!roots[Root::Albums].chosen) {
        const auto top = core::feed::NodeKey::for_account(context.id, account_key);
        auto made = Pending::create_root(top, Root::Albums, 1'000);
        ASSERT_TRUE(made);
        ASSERT_NO_FATAL_FAILURE(submit(session, std::move(*made)));
        // The roots held here were copied before the album root existed, so they are read again
        // after the sync; without that the assertion below would still see no album root.
        ASSERT_TRUE(session->sync());
        roots = session->roots().value();
    }
    ASSERT_TRUE(roots[Root::Albums].chosen);
    const core::Id albums_root = *roots[Root::Albums].chosen;

    // One capture: a still, its video and an edited copy; a raw of another;
    // a PDF that is no photo.
    const std::int64_t capture = 1'700'000'000'000;
    auto facts = [](std::int64_t taken, std::optional<std::uint32_t> motion) {
        upload::photo::PhotoFacts f;
        f.captured_ms = taken;
        f.motion = motion;
        f.width = 4032;
        f.height = 3024;
        return f;
    };
    const auto still = upload_photo(photos_root, "IMG_0001.JPG", facts(capture, 1), 1);
    auto video_facts = facts(capture, 2);
    video_facts.duration_ms = 2'500;
    const auto video = upload_photo(photos_root, "IMG_0001.MOV", video_facts, 2);
    const auto edited = upload_photo(photos_root, "IMG_E0001.JPG", facts(capture, std::nullopt), 3);
    // The raw is taken 5 seconds after the capture and the binned photo 9 seconds before it. If
    // either slipped into the library, its time would differ from the one check compares.
    const auto raw = upload_photo(photos_root, "IMG_0002.DNG", facts(capture + 5'000, std::nullopt), 4);
    const auto pdf = upload_photo(photos_root, "notes.pdf", std::nullopt, 5);
    const auto binned = upload_photo(photos_root, "IMG_0003.JPG", facts(capture - 9'000, std::nullopt), 6);
    // The upload helper only records failures, so the test stops here before an empty id can reach
    // the album changes.
    ASSERT_FALSE(HasFailure());

    // Albums: Trip holds the capture and the raw with the raw as its chosen
    // cover, Private (hidden) holds the raw, Old holds the photo trashed below.
    const auto trip = make_album(albums_root, "Trip", false, 3'000);
    // Its time lies between those of Trip and Old, yet check expects just those two in the list,
    // newest first.
    const auto hidden = make_album(albums_root, "Private", true, 2'000);
    const auto old = make_album(albums_root, "Old", false, 1'000);
    ASSERT_FALSE(HasFailure());
    for (const auto& photo : {still, video, edited})
        ASSERT_NO_FATAL_FAILURE(add_to(photo, {trip}, photos_root));
    ASSERT_NO_FATAL_FAILURE(add_to(raw, {trip, hidden}, photos_root));
    // The photo joins Old before it is trashed, so Old's count of 0 shows that a trashed member is
    // left out, not that the album never had one.
    ASSERT_NO_FATAL_FAILURE(add_to(binned, {old}, photos_root));
    auto cover = Pending::change_cover(key_of(albums_root), session->local(trip).value(), still);
    ASSERT_TRUE(cover && *cover);
    ASSERT_NO_FATAL_FAILURE(submit(session, std::move(**cover)));
    // The node is read only after add_to, because the trash change carries the node's version and
    // change as they stand now.
    const auto gone = session->local(binned).value();
    ASSERT_NO_FATAL_FAILURE(submit(
        session, Pending{1, context.id, binned, core::changes::op::Trash{gone.current_version},
                         gone.change, std::nullopt}));

    // Both computers must pass the same expectations; made_here alters only the origin check. An
    // ASSERT in here ends the lambda, not the test.
    auto check = [&](session::RidezSession& s, bool made_here) {
        // The library: no raw of a hidden album, no PDF, no trashed photo.
        auto own = photos::own(s);
        ASSERT_TRUE(own) << api::explain(own.error());
        EXPECT_EQ(names_of(*own),
                  (std::vector<std::string>{"IMG_0001.JPG", "IMG_0001.MOV", "IMG_E0001.JPG"}));
        for (const auto& v : *own) {
            EXPECT_EQ(v.taken_ms, capture);
            EXPECT_TRUE(v.captured);
            EXPECT_TRUE(v.version);
            EXPECT_TRUE(v.uploaded_ms);
        }

        // Albums: the raw lies in a hidden album, so only that album lists
        // it; the edited copy leads its capture, so Trip counts one; the
        // cover chosen is a companion, so the edited copy stands in. Old's
        // only photo is in the trash.
        auto listed = photos::albums::list(s);
        ASSERT_TRUE(listed) << api::explain(listed.error());
        ASSERT_EQ(listed->size(), 2u);
        const auto& t = (*listed)[0];
        EXPECT_EQ(t.name, "Trip");
        // Four photos were put into Trip. The raw drops out, and the still, the video and the
        // edited copy are one capture, so the count is 1 while the page below lists three names.
        EXPECT_EQ(t.count, 1u);
        EXPECT_EQ(t.cover, b64::encode(edited));
        EXPECT_FALSE(t.cover_chosen);
        ASSERT_TRUE(t.cover_photo);
        EXPECT_EQ(t.cover_photo->name, "IMG_E0001.JPG");
        EXPECT_EQ(t.created_ms, 3'000);
        const auto& o = (*listed)[1];
        EXPECT_EQ(o.name, "Old");
        // An album with nothing left to show stays in the list, with a count of 0 and no cover.
        EXPECT_EQ(o.count, 0u);
        EXPECT_FALSE(o.cover);

        // Its page lists the companions too.
        auto members = photos::albums::members(s, trip);
        ASSERT_TRUE(members) << api::explain(members.error());
        EXPECT_EQ(members->first, t);
        EXPECT_EQ(names_of(members->second),
                  (std::vector<std::string>{"IMG_0001.JPG", "IMG_0001.MOV", "IMG_E0001.JPG"}));
        // A hidden album answers with not_found, not with an empty page.
        auto private_page = photos::albums::members(s, hidden);
        ASSERT_FALSE(private_page);
        EXPECT_EQ(private_page.error(), api::ApiError::http(404, std::string("not_found")));

        auto origin = photos::origin(s, still);
        ASSERT_TRUE(origin) << api::explain(origin.error());
        EXPECT_EQ(origin->name, "IMG_0001.JPG");
        EXPECT_EQ(origin->size, 800u);
        // True only for the session that uploaded the file; the second computer knows the photo
        // just from its sync.
        EXPECT_EQ(origin->this_device, made_here);
        auto none = photos::origin(s, core::Id{9});
        EXPECT_FALSE(none);
        (void)pdf;
    };
    {
        SCOPED_TRACE("alice's first computer");
        check(*session, true);
    }

    Computer other;
    auto second = open_session(second_computer(other, core::view("desk")));
    ASSERT_TRUE(second);
    ASSERT_TRUE(second->sync());
    {
        // The trace names the computer in a failure message, since both runs fail on the same
        // lines of check.
        SCOPED_TRACE("alice's second computer after its sync");
        check(*second, false);
    }
}

class FamilyPhotos : public FamilyWorld {
  protected:
    void refreshed(FamilyPerson& p) {
        auto r = family::refresh(*p.session);
        ASSERT_TRUE(r) << family::explain(r.error());
    }

    // Bob uploads a photo into the family album, as the upload command does
    // inside a space.
    void bob_adds(const std::string& name, int seed) {
        auto opened = family::space::open(*b.session, family::space::SpaceKind::Album);
        ASSERT_TRUE(opened) << family::explain(opened.error());
        // For Bob the space opens with a tree, which the upload needs in its options. For Alice,
        // whose own drive holds the album, there is none and the options stay at their defaults.
        ASSERT_TRUE(opened->tree);
        TempDir files;
        upload::Options options;
        options.tree = opened->tree;
        auto node = upload::upload_new(b.session, write_file(files.path / name, content(500, seed)),
                                       opened->root, nullptr, options);
        ASSERT_TRUE(node) << upload::explain(node.error());
        ASSERT_TRUE(share::sync(*opened->tree, share::tree_link(*opened->tree, *b.session)));
    }

    void alice_adds(const std::string& name, int seed) {
        auto opened = family::space::open(*a.session, family::space::SpaceKind::Album);
        ASSERT_TRUE(opened) << family::explain(opened.error());
        ASSERT_FALSE(opened->tree);
        TempDir files;
        upload::Options options;
        auto node = upload::upload_new(a.session, write_file(files.path / name, content(500, seed)),
                                       opened->root, nullptr, options);
        ASSERT_TRUE(node) << upload::explain(node.error());
    }

    // An error and a missing album both give an empty map, and out is then left as it was. Items
    // are keyed by name, so the photos in the album need different names.
    std::map<std::string, bool> trashable(FamilyPerson& p, photos::FamilyPhotos* out = nullptr) {
        auto album = photos::family(*p.session);
        EXPECT_TRUE(album) << (album ? "" : family::explain(album.error()));
        if (!album || !*album) return {};
        std::map<std::string, bool> by_name;
        for (const auto& item : (*album)->items) {
            EXPECT_TRUE(item.family);
            by_name[item.name] = item.trashable;
        }
        if (out) *out = **album;
        return by_name;
    }
};

TEST_F(FamilyPhotos, WhoMayTrashWhatInTheFamilyAlbum) {
    // Without a family there is no family album.
    auto before = photos::family(*b.session);
    // Having no family is a success with an empty value, not an error.
    ASSERT_TRUE(before);
    EXPECT_FALSE(*before);

    set_up();
    ASSERT_NO_FATAL_FAILURE(invite(b));
    // Bob refreshes before he accepts, and both refresh afterwards, so that each session has the
    // new membership before the uploads open the album.
    ASSERT_NO_FATAL_FAILURE(refreshed(b));
    ASSERT_NO_FATAL_FAILURE(accept(b));
    ASSERT_NO_FATAL_FAILURE(refreshed(b));
    ASSERT_NO_FATAL_FAILURE(refreshed(a));
    ASSERT_NO_FATAL_FAILURE(alice_adds("alice.jpg", 1));
    ASSERT_NO_FATAL_FAILURE(bob_adds("bob.jpg", 2));
    ASSERT_NO_FATAL_FAILURE(refreshed(a));
    // Bob's photo was written through his session, so Alice refreshes and syncs before her view is
    // read.
    ASSERT_TRUE(a.session->sync());
    ASSERT_NO_FATAL_FAILURE(refreshed(b));

    photos::FamilyPhotos hers;
    // The owner may trash both photos, while Bob below may trash only the one he added.
    EXPECT_EQ(trashable(a, &hers), (std::map<std::string, bool>{{"alice.jpg", true}, {"bob.jpg", true}}));
    EXPECT_TRUE(hers.writes);
    EXPECT_EQ(hers.people, 2u);
    EXPECT_FALSE(hers.share);  // her own drive holds the space

    photos::FamilyPhotos his;
    EXPECT_EQ(trashable(b, &his), (std::map<std::string, bool>{{"alice.jpg", false}, {"bob.jpg", true}}));
    EXPECT_TRUE(his.writes);
    EXPECT_EQ(his.share, core::prim::base64url(album_share));

    // A dissolved family with a copy window leaves bob leaving: read only.
    ASSERT_NO_FATAL_FAILURE(dissolve(true));
    ASSERT_NO_FATAL_FAILURE(refreshed(b));
    ASSERT_EQ(b.families().current()->role, "leaving");
    photos::FamilyPhotos leaving;
    // Both photos are still listed for Bob, but bob.jpg, which he could trash before, now turns to
    // false as well.
    EXPECT_EQ(trashable(b, &leaving),
              (std::map<std::string, bool>{{"alice.jpg", false}, {"bob.jpg", false}}));
    EXPECT_FALSE(leaving.writes);
}

}  // namespace
}  // namespace integration::photos_unit
