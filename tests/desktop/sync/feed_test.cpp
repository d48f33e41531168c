/*
 * Checks how feed nodes are opened and placed in an account's index, in memory and on disk. The
 * tests wrap an index in an IndexMutex, hand sealed TreeWorld nodes to FeedSync and then look at
 * the locked index or at a second one read from the file. A node whose parent has not arrived is
 * deferred and placed by a later call. Whether the index file exists tells if a call has written
 * anything.
 */
#include "sync/feed.hpp"

#include <filesystem>
#include <stdexcept>

#include <gtest/gtest.h>

#include "desktop/support/tree_world.hpp"
#include "i18n/i18n.hpp"

namespace feed_test_unit {

namespace fs = std::filesystem;
namespace placement = ridez_desktop::sync;
using kovra_ridez_core::Key;
using ridez_desktop::index::Index;
using ridez_desktop::testing::TreeWorld;

namespace {

class FeedPlacement : public ::testing::Test {
  protected:
    // The process id and the test name keep tests that run side by side in separate folders.
    // Clearing the folder first removes what an aborted run with the same process id left.
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("feed-placement-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path file() const { return Index::path_for(dir_, "acc"); }
    // Reads the file anew at each call, so it shows what has been written, not what the index
    // inside an IndexMutex holds. Opening does not create the file; tests rely on that when they
    // expect it to be absent.
    Index opened() { return *Index::open(file(), world_.account, Key{}); }

    // Has to stay above feed_, which is initialised from its account and key.
    TreeWorld world_;
    placement::FeedSync feed_{world_.account, world_.account_key, 500};
    fs::path dir_;
};

}  // namespace

TEST_F(FeedPlacement, EmptyListTouchesNothing) {
    placement::IndexMutex index(opened());
    auto held = index.lock();  // held: place must not wait for it
    EXPECT_TRUE(feed_.place({}, index));
    EXPECT_FALSE(fs::exists(file()));
}

// The checks go through a second index, so they hold only if place has written the file.
TEST_F(FeedPlacement, PlacedNodesAreStoredAndWritten) {
    placement::IndexMutex index(opened());
    ASSERT_TRUE(feed_.place({world_.folder(1, std::nullopt), world_.file(2, 1)}, index));
    Index back = opened();
    ASSERT_TRUE(back.local(TreeWorld::id(2)));
    EXPECT_EQ(back.local(TreeWorld::id(2))->metadata, TreeWorld::metadata(2, false));
    EXPECT_EQ(back.children(TreeWorld::id(1)).size(), 1u);
}

TEST_F(FeedPlacement, OpenWithoutParentGivesNothingAndChangesNothing) {
    placement::IndexMutex index(opened());
    auto node = feed_.open(world_.file(2, 1), index);
    ASSERT_TRUE(node);
    // Two levels: the outer result says the call did not fail, the empty inner one that the
    // parent's key is not at hand.
    EXPECT_FALSE(*node);
    EXPECT_TRUE((*index.lock())->deferred().empty());
    EXPECT_FALSE(fs::exists(file()));

    // A root needs only the account key, so it opens against an empty index, and still is not
    // stored.
    auto root = feed_.open(world_.folder(1, std::nullopt), index);
    ASSERT_TRUE(root && *root);
    EXPECT_EQ((*root)->metadata.name, "Klasör 1");
    EXPECT_TRUE((*index.lock())->nodes().empty());
}

TEST_F(FeedPlacement, DeferredNodeIsPlacedOnceItsParentArrives) {
    placement::IndexMutex index(opened());
    ASSERT_TRUE(feed_.place({world_.file(2, 1, 3)}, index));
    EXPECT_EQ(opened().deferred().size(), 1u);
    ASSERT_TRUE(feed_.place({world_.folder(1, std::nullopt, 4)}, index));
    Index back = opened();
    EXPECT_TRUE(back.deferred().empty());
    EXPECT_TRUE(back.local(TreeWorld::id(2)));
}

// Each pass places one more level, since a folder can be opened only once its parent is in the
// index.
TEST_F(FeedPlacement, ChainOfDeferredRowsTakesAtMost64PassesPerCall) {
    // Folder n + 1 sits in folder n; they arrive deepest first.
    constexpr std::uint32_t depth = 70;
    placement::IndexMutex index(opened());
    std::vector<kovra_ridez_core::feed::RemoteNode> nodes;
    for (std::uint32_t n = depth; n >= 2; --n) nodes.push_back(world_.folder(n, n - 1, n));
    // Folders 70 down to 2, all 69 without a placed parent, so the whole list is deferred.
    ASSERT_TRUE(feed_.place(nodes, index));
    ASSERT_TRUE(feed_.place({world_.folder(1, std::nullopt, 1)}, index));
    {
        auto held = index.lock();
        EXPECT_EQ((*held)->nodes().size(), 65u);  // the root and 64 passes
        EXPECT_EQ((*held)->deferred().size(), depth - 65);
        // Takes the index itself, not the mutex, so it can run under the lock held here. It places
        // the remaining 5 rows and reports true; the next call finds nothing to place and reports
        // false.
        EXPECT_EQ(feed_.place_deferred(**held), true);
        EXPECT_EQ((*held)->nodes().size(), depth);
        EXPECT_EQ(feed_.place_deferred(**held), false);
    }
}

TEST_F(FeedPlacement, PlacedNodesDoNotJoinTheResyncSet) {
    placement::IndexMutex index(opened());
    (*index.lock())->begin_resync();
    // The set exists and is empty after begin_resync, and has to stay empty although a node is
    // placed meanwhile.
    ASSERT_TRUE(feed_.place({world_.folder(1, std::nullopt)}, index));
    EXPECT_TRUE((*index.lock())->resync()->empty());
}

TEST_F(FeedPlacement, BrokenLockFailsWithoutTheApplier) {
    placement::IndexMutex index(opened());
    try {
        // The exception destroys the guard while the stack unwinds, and that breaks the lock. An
        // ordinary unlock does not, as the other tests lock the same index repeatedly.
        auto held = index.lock();
        throw std::runtime_error("failed while holding the index");
    } catch (const std::runtime_error&) {
    }
    const auto broken =
        ridez_desktop::api::ApiError::message(std::string(ridez_desktop::i18n::t("index.lock")));
    auto opened_node = feed_.open(world_.folder(1, std::nullopt), index);
    ASSERT_FALSE(opened_node);
    EXPECT_EQ(opened_node.error(), broken);
    auto placed = feed_.place({world_.folder(1, std::nullopt)}, index);
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error(), broken);
    EXPECT_FALSE(placement::locked(index));
}

TEST_F(FeedPlacement, RefusedEntryCommitsNothing) {
    placement::IndexMutex index(opened());
    auto bad = world_.folder(1, std::nullopt);
    // One flipped bit in the sealed metadata is enough for the opening to fail. The error is a
    // Core one, and neither the index in memory nor the file may change.
    bad.metadata[30] ^= 0x01;
    auto placed = feed_.place({bad}, index);
    ASSERT_FALSE(placed);
    EXPECT_TRUE(placed.error().is<ridez_desktop::api::ApiError::Core>());
    EXPECT_TRUE((*index.lock())->nodes().empty());
    EXPECT_FALSE(fs::exists(file()));
}

}  // namespace feed_test_unit
