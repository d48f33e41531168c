// A file dropped into a folder alice shares goes up through the upload
// command and its end counts it into the share's notice batch; so does a
// folder made there.
#include <fstream>

#include "index/index.hpp"
#include "notify/notifications.hpp"
#include "share/error.hpp"
#include "share/owner.hpp"
#include "share/people.hpp"
#include "shell/page_fixture.hpp"

namespace shell_test::notice_uploads_test_unit {
namespace {

namespace fs = std::filesystem;
namespace main = kovra_ridez::main;
using core::Id;

// Signs up two accounts on separate computers against one test server and drives the upload
// through the same command table the page uses, so the dispatcher and its argument parsing are
// covered too.
class NoticeUploads : public ShellTest {
  protected:
    // Registers the user, reads the recovery draft that the shell holds while in its first-device
    // phase, and confirms the asked words. The result is null when there is no draft or the shell
    // did not reach its ready phase, so callers assert on it before use.
    std::shared_ptr<session::RidezSession> ready(const std::shared_ptr<RecordingPage>& on,
                                                 const std::string& user) {
        EXPECT_TRUE(shell::commands::register_account(on, user, secret(password)));
        const auto draft = draft_of(*on->shell());
        EXPECT_TRUE(draft);
        if (!draft) return nullptr;
        EXPECT_TRUE(shell::commands::confirm_words(on, typed(*draft)));
        return session_of(*on->shell());
    }

    const main::Commands table = main::command_table();
    Computer bobs, alices;
    TempDir files;
};

}  // namespace

TEST_F(NoticeUploads, ADroppedPhotoInASharedFolderJoinsItsBatch) {
    auto bob_page = start(bobs);
    const auto bob = ready(bob_page, "bob");
    ASSERT_TRUE(bob);
    auto page = start(alices);
    const auto alice = ready(page, "alice");
    ASSERT_TRUE(alice);

    // The drive's roots come with the live loop's first catch-up.
    ASSERT_TRUE(page->wait_for(
        [](const auto& e) { return e.name == "sync" && e.payload["state"] == "idle"; }));
    const auto root = alice->ridez_root();
    ASSERT_TRUE(root);
    const auto trip = alice->create_folder(*root, "Trip");
    ASSERT_TRUE(trip);
    const auto made = alice->create_folder(*trip, "Day 1");
    ASSERT_TRUE(made);
    const Id day1 = *made;
    // Bob's identity card goes out when his live loop starts.
    auto book = share::book_access(*alice);
    ASSERT_TRUE(eventually([&] {
        return share::find(book, alice->shares().found_people(), "bob", clock->now_ms()).has_value();
    }));
    auto shared = share::share_with(*alice, *trip, bob->context().id, share::Role::Viewer);
    ASSERT_TRUE(shared) << share::explain(shared.error());

    const fs::path photo = files.path / "beach.jpg";
    // The stream is a temporary, so it is flushed and closed at the end of this statement and all
    // 5000 bytes are on disk before the upload reads the file.
    std::ofstream(photo, std::ios::binary) << std::string(5000, 'p');
    const auto shell = page->shell();
    // The command names a drop by its token, never by a path, so the paths must be stored under
    // the token before the call.
    const std::uint64_t token = shell->next_drop++;
    shell->put_dropped(token, {photo});
    auto answer = page_call(table, page, "upload_dropped",
                            Json{{"token", token}, {"folder", core::prim::base64url(day1)}});
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_TRUE(page->wait_for([](const RecordingPage::Event& e) {
        return e.name == "transfer" && e.payload["state"] == "done";
    }));

    std::optional<notify::sender::Batch> batch;
    ASSERT_TRUE(eventually([&] {
        for (auto& b : alice->notifications().kept().batches.list)
            if (b.target.share == *shared) batch = b;
        return batch.has_value();
    })) << "the end of the upload counts the photo";
    // One file went up, so one photo is counted and its name is kept as the item. The share's root
    // is Trip, while sub and folder both name Day 1, because the file landed directly in that
    // first level below the root.
    EXPECT_EQ(batch->photos, 1u);
    EXPECT_EQ(batch->item, "beach.jpg");
    EXPECT_EQ(batch->target.space_name, "Trip");
    EXPECT_EQ(batch->target.sub, (std::pair{day1, std::string("Day 1")}));
    EXPECT_EQ(batch->target.folder, day1);

    // A folder made by the command joins the same batch.
    answer = page_call(table, page, "create_folder",
                       Json{{"parent", core::prim::base64url(day1)}, {"name", "Morning"}});
    ASSERT_TRUE(answer) << answer.error();
    // Read once without polling: the command's answer must come only after the folder is counted.
    for (auto& b : alice->notifications().kept().batches.list)
        if (b.target.share == *shared) batch = b;
    // Day 1 was made before the share existed and is not counted, so Morning alone gives 1. The
    // photo count staying at 1 shows that the batch was extended, not replaced.
    EXPECT_EQ(batch->folders, 1u);
    EXPECT_EQ(batch->photos, 1u);
}

}  // namespace shell_test::notice_uploads_test_unit
