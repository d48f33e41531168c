// The account's sync pairs against the test server: adding pairs on the
// default folder, the whole drive and a chosen folder; cancelling the
// unfinished uploads of a pair; removing a pair.
#include <algorithm>
#include <stop_token>
#include <string>
#include <vector>

#include "b64/b64.hpp"
#include "desktop/support/folder_trash.hpp"
#include "fixture.hpp"
#include "i18n/i18n.hpp"
#include "index/index.hpp"
#include "sync_fixture.hpp"
#include "syncfolder/pairs.hpp"
#include "tree.hpp"
#include "upload/engine.hpp"
#include "upload/records.hpp"

namespace integration::sync_pairs_test_unit {

namespace {

namespace fs = std::filesystem;
namespace sf = ridez_desktop::syncfolder;
using sf::pairs::Pairs;

// Pairs are opened in these tests through one helper, over the fixture's session, places and
// trash, so a second opening within a test works from what the first one stored.
class SyncPairsLive : public sync_fixture::SyncDrive {
  protected:
    void SetUp() override {
        SyncDrive::SetUp();
        // A fatal assertion in the base set-up only returns from that function. Without this check
        // the next line would read here.data even when the account was not made.
        if (HasFatalFailure()) return;
        // The home folder is placed inside the test's own files, so a folder such as home/All is
        // shown as "~/All" in messages.
        places = sf::settings::Places::this_computer(files.path / "home", here.data->path);
        places.system.clear();  // the test's folders lie in /tmp
        trash = std::make_shared<ridez_desktop::testing::FolderTrash>(files.path / "bin");
    }

    // A failed opening is recorded without ending the test, and null comes back, so each caller
    // has to assert the pointer before using it.
    std::shared_ptr<Pairs> open_pairs(std::shared_ptr<session::RidezSession> s) {
        auto opened = Pairs::open(std::move(s), trash, sf::Options{});
        EXPECT_TRUE(opened) << (opened ? "" : opened.error());
        return opened ? *opened : nullptr;
    }

    fs::path local(const std::string& name) const { return files.path / "home" / name; }

    // An upload of `name` into the drive root that the server opened and
    // that the pair's journal keeps, as a stopped pass leaves it.
    sf::OpenUpload open_upload(const std::shared_ptr<sf::SyncFolder>& engine,
                               const std::string& name) {
        // The same journal object supplies both the journal and the stop token of the upload. The
        // upload's own result is dropped, since what matters is the entry left in the engine's
        // store.
        sync_fixture::HaltingJournal journal(engine, name);
        upload::Options options;
        options.journal = &journal;
        const auto path = file(name, core::Bytes(3000, 7));
        (void)upload::upload_new(session, path, root, nullptr, options, journal.token());
        // The entry is read back from the store rather than rebuilt here, so the tests hand
        // cancel_upload the same data a later run would find. It is recognised by its key, which
        // is the file name.
        auto kept = engine->with_store([&](sf::SyncStore& s) { return s.uploads(); });
        EXPECT_TRUE(kept);
        for (const auto& u : kept.value_or(std::vector<sf::OpenUpload>{}))
            if (u.key == name) {
                // This does not stop the test when the id is missing, so callers assert the id
                // again before they dereference it.
                EXPECT_TRUE(u.upload.upload);
                return u;
            }
        ADD_FAILURE() << "no upload kept for " << name;
        return {};
    }

    std::vector<std::string> kept_keys(const std::shared_ptr<sf::SyncFolder>& engine) {
        std::vector<std::string> out;
        auto kept = engine->with_store([&](sf::SyncStore& s) { return s.uploads(); });
        for (const auto& u : kept.value_or(std::vector<sf::OpenUpload>{})) out.push_back(u.key);
        return out;
    }

    // The children of a folder the other computer's index knows, by name.
    static std::optional<core::Id> child_named(session::RidezSession& s, const core::Id& parent,
                                               std::string_view name) {
        // This looks in the session's index alone and does not sync, so the session must have
        // synced first. The lambda's optional sits inside with_index's own result; value_or folds
        // an unreadable index and a missing folder into the same nullopt.
        return s
            .with_index([&](index::Index& index) -> std::optional<core::Id> {
                // A file or a trashed folder of the same name does not count, so a match means a
                // live folder under exactly this parent.
                for (const auto& c : index.children(parent))
                    if (c.folder && !c.trashed && c.metadata.name == name) return c.id;
                return std::nullopt;
            })
            .value_or(std::nullopt);
    }

    sf::settings::Places places;
    std::shared_ptr<ridez_desktop::testing::FolderTrash> trash;
};

}  // namespace

TEST_F(SyncPairsLive, PairsOnTheDefaultFolderTheWholeDriveAndAFolderComeBackAfterARestart) {
    // These live outside the block below because they have to outlast the pairs and the session
    // they are taken from.
    std::vector<std::pair<std::string, sf::Pair>> before;
    std::optional<core::Id> computer;
    {
        auto pairs = open_pairs(session);
        ASSERT_TRUE(pairs);
        EXPECT_EQ(pairs->default_path(local("Music"), places), "Test computer/Music");

        // The default target makes a drive folder named after the local one inside the computer's
        // folder: home/Music becomes "Test computer/Music". The computer's id is read after this
        // call and then serves as the parent for "Other".
        auto by_default = pairs->add_with_release(local("Music"), sf::pairs::DefaultTarget{},
                                                  std::nullopt, false, places);
        ASSERT_TRUE(by_default) << by_default.error();
        computer = pairs->computer();
        ASSERT_TRUE(computer);

        // The whole drive is accepted although Music already lies within it, and "Other" is
        // accepted after it. Folders inside the computer's folder may have their own pair beside
        // one that holds the root.
        auto whole = pairs->add_with_release(local("All"), sf::pairs::WholeDrive{}, std::nullopt,
                                             false, places);
        ASSERT_TRUE(whole) << whole.error();
        EXPECT_EQ((*whole)->pair()->ridez, root);

        const core::Id other_folder = session->create_folder(*computer, "Other").value();
        auto chosen = pairs->add_with_release(local("Other"), other_folder, false, false, places);
        ASSERT_TRUE(chosen) << chosen.error();
        // Outside the computer folder, the whole drive's pair holds it.
        const core::Id outside = session->create_folder(root, "Outside").value();
        auto refused = pairs->add_with_release(local("Outside"), outside, false, false, places);
        ASSERT_FALSE(refused);
        // The message names the local folder of the pair that already covers the target, here
        // home/All, not the folder that was refused.
        EXPECT_EQ(refused.error(), i18n::tf("sync.ridez_inside", {{"folder", "~/All"}}));

        // The second computer sees the folders the pairs made.
        Computer there;
        // The check goes through a separate session that has to learn of the folders from the
        // server, so it does not depend on what the first session's index holds.
        auto other = open_session(second_computer(there));
        ASSERT_TRUE(other);
        ASSERT_TRUE(other->sync());
        EXPECT_EQ(child_named(*other, root, "Test computer"), computer);
        const auto music = child_named(*other, *computer, "Music");
        ASSERT_TRUE(music);
        EXPECT_EQ((*by_default)->pair()->ridez, *music);
        EXPECT_EQ(child_named(*other, *computer, "Other"), other_folder);

        // The pairs are copied by value, so they can still be compared after the engines are gone.
        // The refused attempt must not have added one, which leaves three: Music, All and Other.
        for (const auto& e : pairs->engines()) before.emplace_back(e->id(), *e->pair());
        ASSERT_EQ(before.size(), 3u);
    }
    session.reset();

    session = open_session(restore(here));
    ASSERT_TRUE(session);
    auto again = open_pairs(session);
    ASSERT_TRUE(again);
    std::vector<std::pair<std::string, sf::Pair>> after;
    for (const auto& e : again->engines()) after.emplace_back(e->id(), *e->pair());
    // Comparing the vectors covers ids, pair settings and order at once, so a restart may neither
    // rename nor reorder the pairs.
    EXPECT_EQ(after, before);
    EXPECT_EQ(again->computer(), computer);
}

TEST_F(SyncPairsLive, CancellingAnUploadClosesItsEntryUnlessTheServerFails) {
    auto pairs = open_pairs(session);
    ASSERT_TRUE(pairs);
    auto engine =
        pairs->add_with_release(local("Up"), sf::pairs::WholeDrive{}, std::nullopt, false, places);
    ASSERT_TRUE(engine) << engine.error();
    const auto& e = *engine;

    // Without an id at the server nothing is sent.
    sf::OpenUpload local_only;
    // Only the key and the version are filled in and the upload id stays empty, which is how an
    // upload looks before the server has opened it.
    local_only.key = "never sent";
    local_only.upload.version = core::tree::new_id().value();
    ASSERT_TRUE(e->with_store(
        [&](sf::SyncStore& s) { return s.upload_saved(local_only.key, local_only.upload); }));
    // Reading the log also empties it, so the next reading shows just the requests made by the
    // cancel.
    read_log();
    ASSERT_TRUE(e->cancel_upload(local_only));
    EXPECT_EQ(read_log(), std::vector<Seen>{});
    EXPECT_EQ(kept_keys(e), std::vector<std::string>{});

    // Without a fault the server handles the DELETE itself; with one it answers that status in its
    // place. The last field says whether the pair's own entry must be gone afterwards.
    struct Row {
        const char* name;
        std::optional<int> fault;
        int status;
        bool closed;
    };
    const Row rows[] = {
        {"open at the server", std::nullopt, 204, true}, {"answered 200", 200, 200, true},
        {"gone at the server", 404, 404, true},          {"in conflict", 409, 409, true},
        {"a server failure", 500, 500, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto entry = open_upload(e, row.name);
        ASSERT_TRUE(entry.upload.upload);
        const std::string path = "/v1/uploads/" + *entry.upload.upload;
        if (row.fault)
            test_switch("/test/faults", json{{"path", path}, {"status", *row.fault}, {"count", 1}});
        read_log();
        auto cancelled = e->cancel_upload(entry);
        // The call succeeds in the 500 row too. That the server failed shows in the entry that
        // stays, so a later attempt still has it to work from.
        EXPECT_TRUE(cancelled);
        // A 409 says the upload is no longer open: whether it completed is
        // asked of its own node, which never came to be here.
        std::vector<Seen> sent{{"DELETE", path, row.status}};
        if (row.status == 409)
            sent.push_back({"GET", "/v1/nodes/" + b64::encode(entry.upload.node) + "/versions", 404});
        EXPECT_EQ(read_log(), sent);
        const auto keys = kept_keys(e);
        EXPECT_EQ(std::find(keys.begin(), keys.end(), row.name) == keys.end(), row.closed);
        // A faulted answer replaces the real handling, so the upload stays open at the server in
        // each faulted row, even where the pair has closed its entry. Only the first row really
        // removes it.
        const auto open = open_at_server();
        EXPECT_EQ(std::find(open.begin(), open.end(), *entry.upload.upload) != open.end(),
                  row.fault.has_value());
        // The kept entry goes, so the next row starts from none.
        if (!row.closed) {
            auto closed = e->with_store(
                [&](sf::SyncStore& s) { return s.upload_closed(entry.upload.version); });
            ASSERT_TRUE(closed && *closed);
        }
    }
}

TEST_F(SyncPairsLive, RemovingAPairDeletesItsUploadsAndFilesAndSavesTheList) {
    auto pairs = open_pairs(session);
    ASSERT_TRUE(pairs);
    auto gone = pairs->add_with_release(local("Gone"), sf::pairs::WholeDrive{}, std::nullopt, false,
                                        places);
    ASSERT_TRUE(gone) << gone.error();
    // The folder is made while the whole-drive pair exists. Pairing it now would be refused, as
    // with "Outside" in the first test, so its acceptance at the end shows that the removed pair
    // no longer holds the drive.
    const core::Id kept_folder = session->create_folder(root, "Kept").value();
    const std::string id = (*gone)->id();
    const auto first = open_upload(*gone, "a.bin");
    const auto second = open_upload(*gone, "b.bin");
    ASSERT_TRUE(first.upload.upload && second.upload.upload);
    ASSERT_EQ(open_at_server().size(), 2u);
    const fs::path folder = pairs->folder();
    // Both state files must exist beforehand, or their absence after the removal would prove
    // nothing.
    ASSERT_TRUE(fs::exists(folder / ("sync-" + id + ".qel")));
    ASSERT_TRUE(fs::exists(folder / ("sync-" + id + "-journal.qel")));

    read_log();
    auto removed = pairs->remove(id);
    ASSERT_TRUE(removed) << removed.error();
    const auto seen = read_log();
    // The whole log is compared, so the removal must cancel both uploads, in the order they were
    // kept, and send nothing else.
    EXPECT_EQ(seen, (std::vector<Seen>{{"DELETE", "/v1/uploads/" + *first.upload.upload, 204},
                                       {"DELETE", "/v1/uploads/" + *second.upload.upload, 204}}));
    EXPECT_EQ(open_at_server(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(folder / ("sync-" + id + ".qel")));
    EXPECT_FALSE(fs::exists(folder / ("sync-" + id + "-journal.qel")));
    EXPECT_FALSE(pairs->engine(id));

    // The list on disk no longer names it: a new opening finds no pair, and
    // the drive folder it held can be paired again.
    pairs.reset();
    auto again = open_pairs(session);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->ids(), std::vector<std::string>{});
    EXPECT_TRUE(again->add_with_release(local("Kept"), kept_folder, false, false, places));
}

}  // namespace integration::sync_pairs_test_unit
