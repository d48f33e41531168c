/*
 * Tests what follows when the share list or the account's devices change: catch_up goes over the
 * kept shares, on_share handles a single one, and refresh_my_cards rewrites member cards. The
 * fixture keeps a Shares store in a temporary directory and builds MemberTree objects over
 * in-memory indexes, while the steps they would act through are lambdas that log the ids they get.
 * A test lays out shares with hold and cursors with tree_of, runs the function and compares the
 * logs, in which order counts. The steps never move a cursor, so a tree is as far behind after a
 * sync as before.
 */
#include "share/reactions.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

namespace share_reactions_test {

namespace core = kovra_ridez_core;
namespace fs = std::filesystem;
namespace share = ridez_desktop::share;
using ridez_desktop::api::ApiError;
using ridez_desktop::index::Index;
using ridez_desktop::index::NodeRow;
using share::Invite;
using share::Kept;
using share::KeptShare;
using share::MemberTree;
using share::ShareError;
using share::ShareResult;
using share::Shares;

namespace {

// Every byte is the same, so the first one is enough to tell ids apart. The maps of the fixture
// use id[0] as their key for that reason.
core::Id id_of(std::uint8_t b) {
    core::Id id{};
    id.fill(b);
    return id;
}

core::Key key_of(std::uint8_t b) {
    core::Bytes raw(32, b);
    return core::Key(core::ByteView(raw));
}

// An accepted, live, available share of another account whose invitation
// was checked and whose key is kept; `last` is its newest change.
KeptShare member_share(std::uint8_t b, std::uint64_t last = 5) {
    // The root's id is the share's byte plus 0x40, so share 0x10 has root 0x50. tree_of uses the
    // same rule for the root, the owner and the key, and the two have to stay in step.
    auto s = KeptShare::fresh(id_of(b), id_of(0x70), "owner-text", id_of(b + 0x40));
    s.role = "editor";
    s.view = "accepted";
    s.state = "live";
    s.available = true;
    s.last = last;
    s.key_version = 2;
    s.root_key = key_of(b);
    s.invite = Invite{std::nullopt, "Ann", true, "Plans", true, "editor"};
    return s;
}

class ShareReactions : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test's name keep the directories of tests running side by side
        // apart.
        dir_ = fs::temp_directory_path() /
               ("share-reactions-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        shares.emplace(Shares::open(dir_, "acct", std::nullopt, id_of(0x01)));
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Replaces the whole kept list. The default seq of 9 is the value a refresh is expected to see
    // when nothing has reset it.
    void hold(std::vector<KeptShare> list, std::uint64_t seq = 9) {
        shares->update_kept([&](Kept& kept) {
            kept.shares = std::move(list);
            kept.seq = seq;
        });
    }

    // The share's tree, made on first use, at `cursor` and holding one node
    // unless `empty`.
    std::shared_ptr<MemberTree>& tree_of(std::uint8_t b, std::uint64_t cursor, bool empty = false) {
        auto index = Index::memory(id_of(b), core::Key{});
        index.cursor = cursor;
        if (!empty) {
            NodeRow row;
            row.id = id_of(b + 0x40);
            row.folder = true;
            index.put(std::move(row));
        }
        // A second call for the same share replaces its tree. The reference handed back stays
        // valid when other trees are added, because std::map does not move its entries.
        auto& t = trees[b];
        t = std::make_shared<MemberTree>(id_of(b), id_of(0x70), id_of(b + 0x40), key_of(b),
                                         std::move(index));
        return t;
    }

    share::ReactionSteps steps() {
        share::ReactionSteps s;
        s.refresh = [this]() -> ShareResult<std::vector<core::Id>> {
            // Notes the seq at the moment of the call, which is the only way to see that a reset
            // took place before the refresh and not after it.
            seq_at_refresh.push_back(shares->kept().seq);
            if (refresh_fails) return std::unexpected(ShareError(ApiError::unexpected()));
            return touched;
        };
        s.check_invite = [this](const core::Id& id) { checked.push_back(id); };
        s.tree = [this](const core::Id& id) -> ShareResult<std::shared_ptr<MemberTree>> {
            // Logged before the search, so a share that has no tree still shows up as opened.
            opened.push_back(id);
            auto it = trees.find(id[0]);
            if (it == trees.end()) return std::unexpected(ShareError::Unknown{});
            return it->second;
        };
        s.reload = [this](MemberTree& t) -> ShareResult<void> {
            reloaded.push_back(t.share_id());
            return {};
        };
        s.sync = [this](MemberTree& t) -> ShareResult<bool> {
            synced.push_back(t.share_id());
            const auto it = sync_answers.find(t.share_id()[0]);
            // Without an entry the sync reports that something changed. A test adds an entry only
            // for a share that should report false or an error.
            if (it == sync_answers.end()) return true;
            return it->second;
        };
        return s;
    }

    fs::path dir_;
    std::optional<Shares> shares;
    std::map<std::uint8_t, std::shared_ptr<MemberTree>> trees;
    std::map<std::uint8_t, ShareResult<bool>> sync_answers;
    std::vector<core::Id> touched;
    bool refresh_fails = false;
    std::vector<std::uint64_t> seq_at_refresh;
    std::vector<core::Id> checked, opened, reloaded, synced;
};

// Gives each share one reason to be handled or passed over. The trees of the owned, closed and
// unchecked shares stand at 0 with a newest change of 5, so if one of them were opened by mistake
// it would look behind and show up in `synced` too.
TEST_F(ShareReactions, CatchUpChecksAndUpdatesOnlyTheSharesThatNeedIt) {
    auto owned = member_share(0x10);
    owned.role = "owner";
    auto closed = member_share(0x11);
    closed.state = "closed";
    closed.invite.reset();
    auto unchecked = member_share(0x12);  // no invitation record, not accepted
    unchecked.view.reset();
    unchecked.invite.reset();
    auto unavailable = member_share(0x13);  // accepted, key missing, folder behind
    unavailable.available = false;
    unavailable.root_key.reset();
    // Cursor 7 equals the newest change 7, so this one is opened and then left alone. The next has
    // the same numbers but holds no node, and for that reason it is synced all the same.
    auto current = member_share(0x14, 7);  // cursor at `last`
    auto empty = member_share(0x15, 7);    // cursor at `last`, nothing held yet
    auto behind = member_share(0x16, 7);
    auto broken = member_share(0x17, 7);  // changed in the list, its check had failed
    broken.invite->problem = "broken";
    auto quiet = member_share(0x18, 7);  // behind, but the update finds nothing new
    hold({owned, closed, unchecked, unavailable, current, empty, behind, broken, quiet});
    tree_of(0x10, 0);
    tree_of(0x11, 0);
    tree_of(0x12, 0);
    tree_of(0x13, 0);
    tree_of(0x14, 7);
    tree_of(0x15, 7, true);
    tree_of(0x16, 6);
    tree_of(0x17, 7);
    tree_of(0x18, 6);
    sync_answers.emplace(0x18, false);
    // The closed share is named as touched too, and yet it must be neither checked nor opened.
    touched = {id_of(0x17), id_of(0x11)};

    auto changed = share::catch_up(*shares, steps(), false);
    ASSERT_TRUE(changed);
    // Share 0x18 was synced but reported nothing new, so it is missing here. Share 0x13 is behind
    // as well, at 0 against 5, but it is not available and so it is checked and opened without a
    // sync.
    EXPECT_EQ(*changed, (std::vector{id_of(0x15), id_of(0x16)}));
    EXPECT_EQ(checked, (std::vector{id_of(0x12), id_of(0x13), id_of(0x17)}));
    EXPECT_EQ(opened, (std::vector{id_of(0x13), id_of(0x14), id_of(0x15), id_of(0x16), id_of(0x17),
                                   id_of(0x18)}));
    // Share 0x17 was touched and its earlier check had failed, so its tree is loaded again. Its
    // cursor is at 7 already, which is why it does not appear among the synced ones.
    EXPECT_EQ(reloaded, (std::vector{id_of(0x17)}));
    EXPECT_EQ(synced, (std::vector{id_of(0x15), id_of(0x16), id_of(0x18)}));
    EXPECT_EQ(seq_at_refresh, (std::vector<std::uint64_t>{9}));
}

// With reset the kept seq of 42 is set to 0 before the list is asked for, so the server's list is
// read again from the beginning.
TEST_F(ShareReactions, ResetReadsTheShareListFromItsStart) {
    hold({}, 42);
    ASSERT_TRUE(share::catch_up(*shares, steps(), true));
    EXPECT_EQ(seq_at_refresh, (std::vector<std::uint64_t>{0}));
}

// The share is behind, at 0 against 5, and would be synced if the catch-up went on with the old
// list.
TEST_F(ShareReactions, AFailedListRefreshEndsTheCatchUp) {
    hold({member_share(0x20)});
    tree_of(0x20, 0);
    refresh_fails = true;
    EXPECT_FALSE(share::catch_up(*shares, steps(), false));
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(synced.empty());
}

// A 404 from one folder does not fail the catch-up, and the other folder is still updated. The
// list is read twice, once at the start and once because of the 404. The share itself stays, since
// a missing folder alone does not prove that the share has ended.
TEST_F(ShareReactions, AFolderTheServerNoLongerServesRefreshesTheListOnceAndKeepsTheShare) {
    hold({member_share(0x20), member_share(0x21)});
    tree_of(0x20, 0);
    tree_of(0x21, 0);
    sync_answers.emplace(0x20, std::unexpected(ShareError(ApiError::http(404, "not_found"))));
    auto changed = share::catch_up(*shares, steps(), false);
    ASSERT_TRUE(changed);
    EXPECT_EQ(*changed, std::vector{id_of(0x21)});
    EXPECT_EQ(seq_at_refresh.size(), 2u);
    EXPECT_TRUE(shares->share(id_of(0x20)));
}

// A share that is owned, left, hidden or not in the list answers false without an error and is
// never opened.
TEST_F(ShareReactions, OnShareUpdatesOnlyAnAcceptedMembersFolderThatIsBehind) {
    auto owned = member_share(0x30);
    owned.role = "owner";
    auto left = member_share(0x31);
    left.state = "left";
    auto hidden = member_share(0x32);
    hidden.view = "hidden";
    hold({owned, left, hidden, member_share(0x33), member_share(0x34)});
    tree_of(0x30, 0);
    tree_of(0x31, 0);
    tree_of(0x32, 0);
    tree_of(0x33, 8);
    tree_of(0x34, 7);
    sync_answers.emplace(0x34, true);

    struct Case {
        std::uint8_t share;
        bool changed;
    };
    for (const Case& c : {Case{0x30, false}, Case{0x31, false}, Case{0x32, false},
                          Case{0x35, false}, Case{0x33, false}, Case{0x34, true}}) {
        // The number 8 passed in decides, not the kept newest change of 5. Share 0x33 at cursor 8
        // is opened but has nothing to fetch, while 0x34 at cursor 7 is synced, although 7 is
        // already past the kept 5.
        auto answer = share::on_share(*shares, steps(), id_of(c.share), 8);
        ASSERT_TRUE(answer) << int(c.share);
        EXPECT_EQ(*answer, c.changed) << int(c.share);
    }
    EXPECT_EQ(opened, (std::vector{id_of(0x33), id_of(0x34)}));
    EXPECT_EQ(synced, std::vector{id_of(0x34)});
}

// No tree was made for this share, so the tree step fails. Unlike a share missing from the list,
// this is given back as an error.
TEST_F(ShareReactions, OnShareGivesTheErrorOfATreeThatDoesNotOpen) {
    hold({member_share(0x33)});
    EXPECT_FALSE(share::on_share(*shares, steps(), id_of(0x33), 8));
}

// A card is rewritten when one was written before, the share has not ended, its key can be had and
// the devices differ from those the card was written for. The other shares each miss one of these
// conditions.
TEST_F(ShareReactions, NewDevicesRewriteEveryCardWrittenBefore) {
    const std::vector old_devices{id_of(0xa1)};
    const std::vector now_devices{id_of(0xa1), id_of(0xa2)};
    auto member = member_share(0x40);
    member.my_card = 3;
    member.my_card_devices = old_devices;
    auto owned = member_share(0x41);
    owned.role = "owner";
    // An owned share keeps no root key here, so the key has to come from the owned_key step by the
    // id of its root, 0x41 + 0x40 = 0x81.
    owned.root_key.reset();
    owned.my_card = 1;
    owned.my_card_devices = old_devices;
    auto owned_unreadable = owned;  // its folder's key cannot be had
    owned_unreadable.id = id_of(0x42);
    owned_unreadable.root = id_of(0x99);
    auto never = member_share(0x43);  // no card written yet
    auto current = member_share(0x44);
    current.my_card = 2;
    current.my_card_devices = now_devices;
    auto closed = member;
    closed.id = id_of(0x45);
    closed.state = "closed";
    auto keyless = member;
    keyless.id = id_of(0x46);
    keyless.root_key.reset();
    hold({member, owned, owned_unreadable, never, current, closed, keyless});

    struct Written {
        core::Id share;
        core::Key key;
        std::uint32_t version;
    };
    std::vector<Written> written;
    share::CardSteps s;
    s.devices = [&] { return std::optional(now_devices); };
    // Answers for one root only. The share whose root is 0x99 gets no key and is skipped, and it
    // does not stop the shares after it.
    s.owned_key = [&](const core::Id& root) -> std::optional<core::Key> {
        if (root == owned.root) return key_of(0x77);
        return std::nullopt;
    };
    s.write = [&](const core::Id& id, const core::Key& key, std::uint32_t version) {
        written.push_back({id, key, version});
    };
    share::refresh_my_cards(*shares, s);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].share, id_of(0x40));
    EXPECT_EQ(written[0].key, key_of(0x40));
    // The version passed along is the share's key version, 2, and not the card's revision, which
    // is 3 for this share.
    EXPECT_EQ(written[0].version, 2u);
    EXPECT_EQ(written[1].share, id_of(0x41));
    EXPECT_EQ(written[1].key, key_of(0x77));

    // A device list that cannot be read counts as empty: every card differs.
    written.clear();
    s.devices = [] { return std::optional<std::vector<core::Id>>{}; };
    share::refresh_my_cards(*shares, s);
    // The write step only logs, so the two cards from before are still out of date and come again.
    // The third is 0x44, whose list of two devices now differs from the empty one. Shares without
    // a card, without a key or already closed are left out as before.
    EXPECT_EQ(written.size(), 3u);
}

}  // namespace

}  // namespace share_reactions_test
