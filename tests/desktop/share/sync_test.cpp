/*
 * Runs share::sync, list_all and list_under against a scripted server and checks the tree, the
 * cursor, the index file and the request log afterwards. A test takes a MemberTree from a
 * ShareSide, seeds rows with apply and the cursor through with_index, then installs a handler that
 * maps exact request paths to answers. In most tests a path the handler does not know gets status
 * 418, so a stray request gets an answer that no script counts on. Trees are either held in memory
 * or opened on a file in a TempDir; with a file, on_disk opens it a second time to see what was
 * written.
 */
#include "share/sync.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/support/share_side.hpp"

namespace share_sync_test_unit {

namespace core = kovra_ridez_core;
namespace fs = std::filesystem;
using core::Id;
using core::Key;
using ridez_desktop::api::ApiError;
using ridez_desktop::index::Index;
using ridez_desktop::share::MemberTree;
using ridez_desktop::share::ShareError;
using ridez_desktop::testing::Answer;
using ridez_desktop::testing::ShareSide;
using Json = nlohmann::json;
namespace b64 = ridez_desktop::b64;

namespace {

// The same small number names a node everywhere: side.file(3, 1) builds the node that id(3) looks
// up.
Id id(std::uint32_t n) {
    return ShareSide::id(n);
}

// The directory name joins the process id and the name of the running test, so parallel runs do
// not share one. It has to be built inside a running test, because current_test_info gives null
// outside of one.
struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() /
               ("share-sync-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Several of these built in turn by one test get the same name, as in the refused page
        // cases. Clearing first gives each an empty directory, even when a killed run left files
        // behind.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path index() const { return path / "index.qel"; }
};

// A file that does not exist yet opens too, as an empty index. The share id and key come from the
// side, so a later call for the same side can read the file back.
Index open_index(const ShareSide& side, const fs::path& file) {
    auto index = Index::open(file, side.share, side.share_key);
    EXPECT_TRUE(index) << (index ? "" : index.error());
    return std::move(*index);
}

// A failed lookup and a missing row both give false, so a false result alone does not tell the two
// apart.
bool has(MemberTree& tree, std::uint32_t n) {
    auto found = tree.local(id(n));
    return found && found->has_value();
}

// This is the cursor in memory, which can be ahead of the one in the file; on_disk reads the
// latter.
std::uint64_t cursor(MemberTree& tree) {
    return *tree.with_index([](Index& index) { return index.cursor; });
}

std::size_t stored(MemberTree& tree) {
    return *tree.with_index([](Index& index) { return index.nodes().size(); });
}

// The cursor and node count the index file holds.
std::pair<std::uint64_t, std::size_t> on_disk(const ShareSide& side, const fs::path& file) {
    // A separate Index is opened while the tree still holds its own, so the numbers come from the
    // file and not from the tree's memory.
    Index index = open_index(side, file);
    return {index.cursor, index.nodes().size()};
}

std::string get(const std::string& path) {
    return "GET " + path;
}

const ApiError* api_error(const ShareError& error) {
    return error.api();
}

}  // namespace

// With an empty index, sync fetches the details, the root and the children of each folder, and
// then pages the feed. The cursor comes from the details, which are asked for before the listing,
// so whatever changes while the listing runs lies above 7 and is picked up from the feed.
TEST(ShareSync, FreshTreeIsListedInFullThenPagedFromTheDetails) {
    ShareSide side;
    TempDir dir;
    MemberTree tree = side.tree(open_index(side, dir.index()));
    side.server->on([&](const std::string&, const std::string& path, const std::string&) {
        if (path == side.base_path()) return Answer::of(200, side.details(7));
        if (path == side.base_path() + "/root")
            return Answer::of(200, ShareSide::answer(ShareSide::json_of(side.folder(1, {}))));
        if (path == side.children_path(1))
            return Answer::of(200, ShareSide::page({ShareSide::json_of(side.folder(2, 1)),
                                                    ShareSide::json_of(side.file(3, 1))},
                                                   false));
        // Two pages of folder 2: the second starts after the first's last id.
        if (path == side.children_path(2))
            return Answer::of(200, ShareSide::page({ShareSide::json_of(side.file(4, 2))}, true));
        if (path == side.children_path(2) + "&after=" + b64::encode(id(4)))
            return Answer::of(200, ShareSide::page({ShareSide::json_of(side.file(6, 2))}, false));
        // File 5 is in none of the listings and arrives only here, with change 8. It reaches the
        // tree only if sync goes on from cursor 7 once the listing is done.
        if (path == side.changes_path(7))
            return Answer::of(
                200, ShareSide::changes({ShareSide::json_of(side.file(5, 1, 8))}, 8, false));
        return Answer::of(418, R"({"error":"unexpected_path"})");
    });
    // Counts how often sync loads the membership through the link; the second sync below must
    // leave it at 1.
    int reloads = 0;
    auto synced = ridez_desktop::share::sync(tree, side.link(&reloads));
    ASSERT_TRUE(synced) << explain(synced.error());
    EXPECT_TRUE(*synced);
    EXPECT_EQ(reloads, 1);
    for (std::uint32_t n : {1, 2, 3, 4, 5, 6}) EXPECT_TRUE(has(tree, n)) << n;
    EXPECT_EQ(cursor(tree), 8u);
    // Six rows: root 1, then 2 and 3 below it, 4 and 6 from the two pages of folder 2, and 5 from
    // the feed.
    EXPECT_EQ(on_disk(side, dir.index()), std::make_pair(std::uint64_t{8}, std::size_t{6}));
    // Comparing the whole log fixes the order and also rules out extra requests, such as one for
    // the children of file 3.
    EXPECT_EQ(side.server->log(),
              (std::vector<std::string>{get(side.base_path()), get(side.base_path() + "/root"),
                                        get(side.children_path(1)), get(side.children_path(2)),
                                        get(side.children_path(2) + "&after=" + b64::encode(id(4))),
                                        get(side.changes_path(7))}));

    // A second sync finds the membership loaded and pages on from the cursor.
    side.server->on([&](const std::string&, const std::string& path, const std::string&) {
        if (path == side.changes_path(8)) return Answer::of(200, ShareSide::changes({}, 8, false));
        return Answer::of(418, R"({"error":"unexpected_path"})");
    });
    auto again = ridez_desktop::share::sync(tree, side.link(&reloads));
    ASSERT_TRUE(again);
    // False means that nothing a view shows has changed, here because the only page was empty.
    EXPECT_FALSE(*again);
    EXPECT_EQ(reloads, 1);
}

// Status 410 says the feed no longer reaches back to cursor 5. Sync then falls back to the full
// listing, takes the new cursor 9 from the details and pages on from there, all in one call.
TEST(ShareSync, GoneFeedListsInFullAndPagesOnInTheSameSync) {
    ShareSide side;
    MemberTree tree = side.memory_tree();
    // File 9 is in the index but in no answer of the server. It disappears only if the full
    // listing replaces the old rows instead of adding to them.
    ASSERT_TRUE(tree.apply({side.folder(1, {}), side.file(9, 1)}));
    // With rows and a cursor in place, sync starts at the changes page and not with the listing.
    ASSERT_TRUE(tree.with_index([](Index& index) { index.cursor = 5; }));
    side.server->on([&](const std::string&, const std::string& path, const std::string&) {
        if (path == side.changes_path(5)) return Answer::of(410, R"({"error":"gone"})");
        if (path == side.base_path()) return Answer::of(200, side.details(9));
        if (path == side.base_path() + "/root")
            return Answer::of(200, ShareSide::answer(ShareSide::json_of(side.folder(1, {}))));
        if (path == side.children_path(1))
            return Answer::of(200, ShareSide::page({ShareSide::json_of(side.file(3, 1))}, false));
        if (path == side.changes_path(9)) return Answer::of(200, ShareSide::changes({}, 9, false));
        return Answer::of(418, R"({"error":"unexpected_path"})");
    });
    auto synced = ridez_desktop::share::sync(tree, side.link());
    ASSERT_TRUE(synced) << explain(synced.error());
    EXPECT_TRUE(*synced);
    EXPECT_EQ(cursor(tree), 9u);
    // The full listing replaced what the index held.
    EXPECT_TRUE(has(tree, 3));
    EXPECT_FALSE(has(tree, 9));
    EXPECT_EQ(side.server->log().back(), get(side.changes_path(9)));
}

// The cursor is 4 in each case, and a page is taken only if its node's change is above the cursor
// and its last is neither below that change nor out of bounds. Change 4 is not above 4; last 5 is
// below change 6; and with a good change 6, a last of 2^53 is already too large.
TEST(ShareSync, RefusedPageLeavesCursorAndFileAsTheyWere) {
    struct Case {
        const char* name;
        std::uint64_t change;  // of the page's one node
        // What the page gives as the next cursor; an accepted page would move the tree to it.
        std::uint64_t last;
    };
    for (const Case c :
         {Case{"change not above the cursor", 4, 6}, Case{"last below the node's change", 6, 5},
          Case{"last beyond the feed's bound", 6, std::uint64_t{1} << 53}}) {
        SCOPED_TRACE(c.name);
        ShareSide side;
        TempDir dir;
        MemberTree tree = side.tree(open_index(side, dir.index()));
        ASSERT_TRUE(tree.apply({side.folder(1, {})}));
        // Neither apply nor setting the cursor writes the file. Persisting here gives on_disk a
        // known state, cursor 4 and one row, to compare with after the refusal.
        ASSERT_TRUE(tree.with_index([](Index& index) {
            index.cursor = 4;
            (void)index.persist();
        }));
        side.server->on([&](const std::string&, const std::string& path, const std::string&) {
            if (path == side.changes_path(4))
                return Answer::of(
                    200, ShareSide::changes({ShareSide::json_of(side.file(3, 1, c.change))}, c.last,
                                            false));
            return Answer::of(418, R"({"error":"unexpected_path"})");
        });
        auto synced = ridez_desktop::share::sync(tree, side.link());
        ASSERT_FALSE(synced);
        // The null check has to stop the test, as the next line dereferences the pointer. The
        // status was 200, so the Core kind shows that the content of the page was refused and not
        // the request.
        ASSERT_NE(api_error(synced.error()), nullptr);
        EXPECT_TRUE(api_error(synced.error())->is<ApiError::Core>());
        EXPECT_EQ(cursor(tree), 4u);
        EXPECT_FALSE(has(tree, 3));
        EXPECT_EQ(on_disk(side, dir.index()), std::make_pair(std::uint64_t{4}, std::size_t{1}));
    }
}

// The entry for folder 6 carries the entered mark, and the page says nothing about what lies below
// it. Sync has to list the folder itself and go down level by level: 6 gives folder 7, and 7 gives
// file 8.
TEST(ShareSync, EnteredFolderIsListedBeforeThePageIsWritten) {
    ShareSide side;
    TempDir dir;
    MemberTree tree = side.tree(open_index(side, dir.index()));
    ASSERT_TRUE(tree.apply({side.folder(1, {})}));
    // The file is not written here, so what on_disk finds at the end was put there by the sync.
    ASSERT_TRUE(tree.with_index([](Index& index) { index.cursor = 4; }));
    Json moved = ShareSide::json_of(side.folder(6, 1, 5));
    // The mark is set on the JSON form of the entry, after json_of has converted the node.
    moved["entered"] = true;
    side.server->on([&](const std::string&, const std::string& path, const std::string&) {
        if (path == side.changes_path(4))
            return Answer::of(200, ShareSide::changes({moved}, 5, false));
        if (path == side.children_path(6))
            return Answer::of(200, ShareSide::page({ShareSide::json_of(side.folder(7, 6))}, false));
        if (path == side.children_path(7))
            return Answer::of(200, ShareSide::page({ShareSide::json_of(side.file(8, 7))}, false));
        return Answer::of(418, R"({"error":"unexpected_path"})");
    });
    auto synced = ridez_desktop::share::sync(tree, side.link());
    ASSERT_TRUE(synced) << explain(synced.error());
    EXPECT_TRUE(*synced);
    for (std::uint32_t n : {6, 7, 8}) EXPECT_TRUE(has(tree, n)) << n;
    // Rows 1, 6, 7 and 8, together with the cursor of the page that brought folder 6.
    EXPECT_EQ(on_disk(side, dir.index()), std::make_pair(std::uint64_t{5}, std::size_t{4}));
}

// If the cursor stayed at 5 after the failed listing, the next sync would ask only for later
// changes and the content of folder 6 would stay missing. Going back to 4 makes the server send
// the entered entry again.
TEST(ShareSync, FailedSubtreeListingSetsTheCursorBackToThePage) {
    ShareSide side;
    TempDir dir;
    MemberTree tree = side.tree(open_index(side, dir.index()));
    ASSERT_TRUE(tree.apply({side.folder(1, {})}));
    ASSERT_TRUE(tree.with_index([](Index& index) {
        index.cursor = 4;
        (void)index.persist();
    }));
    Json moved = ShareSide::json_of(side.folder(6, 1, 5));
    moved["entered"] = true;
    side.server->on([&](const std::string&, const std::string& path, const std::string&) {
        if (path == side.changes_path(4))
            return Answer::of(200, ShareSide::changes({moved}, 5, false));
        if (path == side.children_path(6)) return Answer::of(403, R"({"error":"not_member"})");
        return Answer::of(418, R"({"error":"unexpected_path"})");
    });
    auto synced = ridez_desktop::share::sync(tree, side.link());
    ASSERT_FALSE(synced);
    // The status and code of the refused listing reach the caller unchanged.
    EXPECT_EQ(synced.error(), ShareError(ApiError::http(403, "not_member")));
    EXPECT_EQ(cursor(tree), 4u);
    // The file still holds the root alone. Whether folder 6 remains in memory is not checked, so
    // the test does not settle that.
    EXPECT_EQ(on_disk(side, dir.index()), std::make_pair(std::uint64_t{4}, std::size_t{1}));

    // The next sync asks for the same page again.
    auto again = ridez_desktop::share::sync(tree, side.link());
    ASSERT_FALSE(again);
    const auto log = side.server->log();
    // The repeated sync ends with the page request followed by the refused listing of folder 6, so
    // the page is the entry before the last.
    EXPECT_EQ(log[log.size() - 2], get(side.changes_path(4)));
}

TEST(ShareSync, ShareWhoseRootIsAFileListsNothingBelowIt) {
    ShareSide side;
    MemberTree tree = side.memory_tree();
    // A root has no parent, and the false makes this one a file.
    auto root = side.node(1, {}, false);
    side.server->on([&](const std::string&, const std::string& path, const std::string&) {
        if (path == side.base_path()) return Answer::of(200, side.details(3));
        if (path == side.base_path() + "/root")
            return Answer::of(200, ShareSide::answer(ShareSide::json_of(root)));
        if (path == side.changes_path(3)) return Answer::of(200, ShareSide::changes({}, 3, false));
        return Answer::of(418, R"({"error":"unexpected_path"})");
    });
    auto synced = ridez_desktop::share::sync(tree, side.link());
    ASSERT_TRUE(synced) << explain(synced.error());
    EXPECT_TRUE(has(tree, 1));
    // No children request may appear: a file has nothing to list, so sync goes from the root
    // straight to the feed.
    EXPECT_EQ(side.server->log(),
              (std::vector<std::string>{get(side.base_path()), get(side.base_path() + "/root"),
                                        get(side.changes_path(3))}));
}

// Calls list_all directly on a tree that already holds two rows. A full listing replaces the
// stored rows, so the root answer has to be read and converted before they are dropped; otherwise
// a bad answer would leave the member with an empty tree.
TEST(ShareSync, FullListingRefusesBadAnswersBeforeTouchingTheIndex) {
    struct Case {
        const char* name;
        std::string root_answer;
        ApiError error;
    };
    ShareSide side;
    auto broken = ShareSide::json_of(side.folder(1, {}));
    // Without this field the answer is still valid JSON with a node in it, so the failure comes
    // from converting the node and not from parsing.
    broken.erase("metaVersion");
    // Text that cannot begin a JSON value counts as an unexpected answer, while JSON that starts
    // well and then breaks off counts as a network error, as when a connection ends midway.
    for (const Case& c :
         {Case{"no node", "{}", ApiError::unexpected()},
          Case{"a node that does not convert", ShareSide::answer(broken), ApiError::unexpected()},
          Case{"not JSON", "<html>", ApiError::unexpected()},
          Case{"cut short", R"({"node":{"id":")", ApiError::network()}}) {
        SCOPED_TRACE(c.name);
        MemberTree tree = side.memory_tree();
        ASSERT_TRUE(tree.apply({side.folder(1, {}), side.file(3, 1)}));
        side.server->on([&](const std::string&, const std::string& path, const std::string&) {
            if (path == side.base_path()) return Answer::of(200, side.details(3));
            if (path == side.base_path() + "/root") return Answer::of(200, c.root_answer);
            return Answer::of(418, R"({"error":"unexpected_path"})");
        });
        auto listed = ridez_desktop::share::list_all(tree, *side.api);
        ASSERT_FALSE(listed);
        EXPECT_EQ(listed.error(), c.error);
        EXPECT_EQ(stored(tree), 2u);
    }
}

// In the feed the flag for more pages decides, not the number of entries. Each page's last becomes
// the next cursor: 2 leads to 3, 3 to 4, and the page at 4 ends the sync, which makes three
// requests.
TEST(ShareSync, EmptyPagesWithMoreGoOnUntilTheLastPage) {
    ShareSide side;
    MemberTree tree = side.memory_tree();
    ASSERT_TRUE(tree.apply({side.folder(1, {})}));
    ASSERT_TRUE(tree.with_index([](Index& index) { index.cursor = 2; }));
    side.server->on([&](const std::string&, const std::string& path, const std::string&) {
        if (path == side.changes_path(2)) return Answer::of(200, ShareSide::changes({}, 3, true));
        if (path == side.changes_path(3)) return Answer::of(200, ShareSide::changes({}, 4, true));
        if (path == side.changes_path(4)) return Answer::of(200, ShareSide::changes({}, 4, false));
        return Answer::of(418, R"({"error":"unexpected_path"})");
    });
    auto synced = ridez_desktop::share::sync(tree, side.link());
    ASSERT_TRUE(synced) << explain(synced.error());
    // Pages without entries change nothing a view shows.
    EXPECT_FALSE(*synced);
    EXPECT_EQ(cursor(tree), 4u);
    EXPECT_EQ(side.server->log().size(), 3u);
}

// Children pages are continued after the last id received, so an empty page gives no place to go
// on from and ends the folder whatever its flag says. The feed differs, since there each page
// names its next cursor.
TEST(ShareSync, SubtreeListingEndsAFolderAtAnEmptyPageAndStopsAtTheFolderCap) {
    ShareSide side;
    MemberTree tree = side.memory_tree();
    ASSERT_TRUE(tree.apply({side.folder(1, {})}));
    side.server->on([&](const std::string&, const std::string& path, const std::string&) {
        // An empty page that claims more ends the folder.
        if (path == side.children_path(1))
            return Answer::of(200, ShareSide::page({ShareSide::json_of(side.folder(2, 1))}, true));
        if (path == side.children_path(1) + "&after=" + b64::encode(id(2)))
            return Answer::of(200, ShareSide::page({}, true));
        if (path == side.children_path(2))
            return Answer::of(200, ShareSide::page({ShareSide::json_of(side.folder(3, 2))}, false));
        // Folder 3 would be answered if asked for, so the absence of node 4 is due to the cap of
        // two folders and not to a failed request.
        if (path == side.children_path(3))
            return Answer::of(200, ShareSide::page({ShareSide::json_of(side.folder(4, 3))}, false));
        return Answer::of(418, R"({"error":"unexpected_path"})");
    });
    // Two folders are listed; the third found is left out without error.
    ASSERT_TRUE(ridez_desktop::share::list_under(tree, *side.api, id(1), 2));
    // Folder 3 is stored as a row, because the page of folder 2 held it; only its own children are
    // not asked for.
    EXPECT_TRUE(has(tree, 3));
    EXPECT_FALSE(has(tree, 4));
    EXPECT_EQ(side.server->log(),
              (std::vector<std::string>{get(side.children_path(1)),
                                        get(side.children_path(1) + "&after=" + b64::encode(id(2))),
                                        get(side.children_path(2))}));
}

TEST(ShareSync, FailedReloadFailsBeforeAnyPage) {
    ShareSide side;
    MemberTree tree = side.memory_tree();
    side.server->on([](const std::string&, const std::string&, const std::string&) {
        return Answer::of(418, R"({"error":"unexpected_path"})");
    });
    auto link = side.link();
    // Replaces the step that loads the membership with one that fails. Sync runs it before its
    // first request, so the log stays empty and the Broken error comes back as it is.
    link.membership.chain =
        []() -> ridez_desktop::share::ShareResult<core::share_chain::ShareState> {
        return std::unexpected(ShareError(ShareError::Broken{}));
    };
    auto synced = ridez_desktop::share::sync(tree, link);
    ASSERT_FALSE(synced);
    EXPECT_TRUE(synced.error().is<ShareError::Broken>());
    EXPECT_TRUE(side.server->log().empty());
}

TEST(ShareSync, GateIsHeldForTheWholeSync) {
    ShareSide side;
    MemberTree tree = side.memory_tree();
    ASSERT_TRUE(tree.apply({side.folder(1, {})}));
    ASSERT_TRUE(tree.with_index([](Index& index) { index.cursor = 2; }));
    int free_during = 0;
    // The sync that holds the gate is waiting for this very answer, so a blocking lock here would
    // never return. try_lock only reports whether the gate was free.
    side.server->on([&](const std::string&, const std::string&, const std::string&) {
        // Another sync of this tree would wait here.
        if (tree.sync_gate().try_lock()) {
            ++free_during;
            tree.sync_gate().unlock();
        }
        return Answer::of(200, ShareSide::changes({}, 2, false));
    });
    ASSERT_TRUE(ridez_desktop::share::sync(tree, side.link()));
    ASSERT_TRUE(ridez_desktop::share::sync(tree, side.link()));
    // Zero would also result if the handler had never run; the two logged requests below show that
    // it ran once for each sync.
    EXPECT_EQ(free_during, 0);
    // Each sync ran in full, one after the other.
    EXPECT_EQ(side.server->log().size(), 2u);
    // The gate is free again once sync has returned.
    EXPECT_TRUE(tree.sync_gate().try_lock());
    tree.sync_gate().unlock();
}

}  // namespace share_sync_test_unit
