// Held changes of an account's session against a stand-in server: the queue
// in the index and the overlay the views read.
#include <signal.h>
#include <sys/resource.h>

#include "desktop/changes/held_world.hpp"

namespace ridez_desktop::changes::held_test_unit {
namespace {

using namespace held_world;

// ---- the queue -------------------------------------------------------------------

TEST_F(Held, ANewerRenameOrMoveReplacesTheWaitingOneOfTheSameKindOnly) {
    struct Case {
        const char* name;
        // A function and not a ready list, because building a change needs the fixture's nodes and
        // keys, which exist only once the test runs.
        std::function<std::vector<Pending>(Held&)> changes;
        std::vector<std::pair<ChangeKind, std::uint32_t>> left;  // kind and node, in order
    };
    const std::vector<Case> cases = {
        {"two renames leave the second",
         [](Held& h) {
             return std::vector{h.rename(4, "a"), h.rename(4, "b")};
         },
         {{ChangeKind::Rename, 4}}},
        {"a rename and a move both stay",
         [](Held& h) {
             return std::vector{h.rename(4, "a"), h.move(4, G)};
         },
         {{ChangeKind::Rename, 4}, {ChangeKind::Move, 4}}},
        {"two moves leave the second",
         [](Held& h) {
             // The newer move goes to the end of the queue and does not take the older one's
             // place: move 4, rename 5, move 4 leaves rename 5, then move 4.
             return std::vector{h.move(4, G), h.rename(5, "x"), h.move(4, 6)};
         },
         {{ChangeKind::Rename, 5}, {ChangeKind::Move, 4}}},
        {"two trashes both stay",
         [](Held& h) {
             // Replacing applies to renames and moves; a second trash of the same node is simply
             // added behind the first.
             return std::vector{h.trash(4), h.trash(4)};
         },
         {{ChangeKind::Trash, 4}, {ChangeKind::Trash, 4}}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(s->with_index([](index::Index& index) { index.pending.clear(); }));
        for (auto& change : c.changes(*this)) {
            ASSERT_TRUE(s->enqueue(change, std::nullopt)) << c.name;
        }
        const auto held = rows();
        ASSERT_EQ(held.size(), c.left.size()) << c.name;
        for (std::size_t i = 0; i < held.size(); ++i) {
            EXPECT_EQ(held[i].kind, c.left[i].first) << c.name;
            EXPECT_EQ(held[i].node, id(c.left[i].second)) << c.name;
            if (i > 0) {
                // The replay depends on this order, so numbers must rise strictly. Gaps left by
                // replaced rows do no harm.
                EXPECT_LT(held[i - 1].seq, held[i].seq) << c.name;
            }
        }
    }
}

// Checks which fields each kind of change fills in its row, and that the file holds the same rows
// as the session as soon as `enqueue` returns.
TEST_F(Held, AHeldRowKeepsWhatTheViewsNeedAndIsOnDiskAtOnce) {
    auto folder = Pending::create_folder(s->node_key(id(F)).value(), "Yeni", 5).value();
    const Id made = folder.node;
    ASSERT_TRUE(s->enqueue(folder, "Yeni"));
    // The name passed beside the change is used for a new folder. A rename brings its own, so
    // "ignored" must not turn up in the row.
    ASSERT_TRUE(s->enqueue(rename(4, "renamed.jpg"), "ignored"));
    ASSERT_TRUE(s->enqueue(move(5, G), std::nullopt));
    ASSERT_TRUE(s->enqueue(trash(6), std::nullopt));

    // Opening the index again reads it from disk, without the session's copy in memory.
    const auto opened = connection->open_index(context).value();
    ASSERT_EQ(opened.pending, rows());
    const auto& held = opened.pending;
    ASSERT_EQ(held.size(), 4u);
    const auto now = static_cast<std::int64_t>(clock->now_ms());
    // The first row is compared as a whole: number 1, the new node, its kind and bytes, the folder
    // it is made in, no target, the name given and the clock's time.
    EXPECT_EQ(held[0], (PendingRow{1, made, ChangeKind::CreateFolder, folder.to_bytes().value(),
                                   id(F), std::nullopt, "Yeni", now}));
    EXPECT_EQ(held[1].name, "renamed.jpg");
    EXPECT_EQ(held[1].parent, id(F));
    // For a move, `parent` is the folder the item leaves and `target` the one it goes to. The
    // overlay needs both to take it out of one view and show it in the other.
    EXPECT_EQ(held[2].parent, id(F));
    EXPECT_EQ(held[2].target, id(G));
    EXPECT_EQ(held[2].name, std::nullopt);
    EXPECT_EQ(held[3].kind, ChangeKind::Trash);
    EXPECT_EQ(held[3].parent, id(F));
    EXPECT_EQ(held[3].seq, 4u);
    // The stored bytes must read back as an equal change, since they are what a later replay works
    // from.
    EXPECT_EQ(Pending::from_bytes(held[3].change).value(), trash(6));
}

TEST_F(Held, DeletesAreNeverHeld) {
    const auto at = node(7);
    // Built by hand, as the fixture has no helper for a delete. Node 7 is in the trash, so the
    // refusal comes from the kind of change and not from the item's state.
    const Pending gone{1,         context.id,  at.id, core::changes::op::Delete{at.current_version},
                       at.change, std::nullopt};
    const auto held = s->enqueue(gone, std::nullopt);
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error(), ChangeError::not_found());
    // The text of `explain` depends on the current language, so it is fixed for the comparison.
    testing::ScopedLanguage english(i18n::Lang::English);
    EXPECT_EQ(explain(held.error()),
              "The item was not found. A folder made without a connection cannot be opened or "
              "changed until it is sent.");
    EXPECT_EQ(s->pending_count(), 0u);
}

TEST_F(Held, AChangeThatCannotBeWrittenIsNotHeld) {
    ASSERT_TRUE(s->enqueue(rename(4, "a"), std::nullopt));
    // Done after the first `enqueue`, so that one row was written properly and has to survive the
    // failure of the second.
    break_writes();
    const auto held = s->enqueue(trash(5), std::nullopt);
    ASSERT_FALSE(held);
    // The failed write arrives as an API error wrapped in a change error, here one that carries a
    // message.
    ASSERT_TRUE(held.error().api());
    EXPECT_TRUE(held.error().api()->is<ApiError::Message>());
    // The new row must leave the memory as well. Otherwise the views would show a change that is
    // gone after a restart.
    EXPECT_EQ(s->pending_count(), 1u);
    EXPECT_EQ(rows()[0].kind, ChangeKind::Rename);
}

TEST_F(Held, DroppingThatCannotBeWrittenPutsTheRowsBackInOrder) {
    // The rows have no change bytes, because dropping goes by node and kind alone. The two renames
    // of 4 stand first and third, so putting them back at the end or side by side would break the
    // comparison.
    hold({0, id(4), ChangeKind::Rename, {}, id(F), std::nullopt, "a", 0});
    hold({0, id(5), ChangeKind::Trash, {}, id(F), std::nullopt, std::nullopt, 0});
    hold({0, id(4), ChangeKind::Rename, {}, id(F), std::nullopt, "b", 0});
    hold({0, id(4), ChangeKind::Move, {}, id(F), id(G), std::nullopt, 0});
    const auto before = rows();
    break_writes();
    const auto dropped = s->drop_waiting(id(4), ChangeKind::Rename);
    ASSERT_FALSE(dropped);
    EXPECT_TRUE(dropped.error().is<ApiError::Message>());
    EXPECT_EQ(rows(), before);
}

// Files this process writes may not grow past `bytes` while it lives: a
// write beyond fails with EFBIG instead of raising SIGXFSZ.
class FileSizeCap {
  public:
    explicit FileSizeCap(rlim_t bytes) {
        // The signal is ignored before the limit is lowered, because its default action ends the
        // process.
        old_signal_ = ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        // Only the soft limit changes. The hard limit is copied as it was, which lets the
        // destructor raise the soft one again without special rights.
        rlimit capped = old_;
        capped.rlim_cur = bytes;
        ok_ = ::setrlimit(RLIMIT_FSIZE, &capped) == 0;
    }
    // Undoes the constructor in reverse: the limit is lifted first, so at no time does the cap
    // apply while the signal has its old action back.
    ~FileSizeCap() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, old_signal_);
    }
    // Tests must check this first: without the cap in place the write would succeed and the
    // failure they wait for would not come.
    bool ok() const { return ok_; }

  private:
    rlimit old_{};
    sighandler_t old_signal_ = SIG_DFL;
    bool ok_ = false;
};

// Replacing a held rename means dropping the old row and adding the new one, and both must be
// written together. Two separate writes could lose the older rename and then fail to store the
// newer.
TEST_F(Held, ANewerRenameThatCannotBeWrittenLeavesTheOlderOneHeld) {
    ASSERT_TRUE(s->enqueue(rename(4, "a.jpg"), std::nullopt));
    ASSERT_TRUE(s->enqueue(trash(5), std::nullopt));
    const auto before = rows();
    // Dropping the older rename alone would fit; adding the long new one
    // would not.
    const auto size = fs::file_size(file);
    {
        // The new name alone has 204 characters against 5 in "a.jpg", so the file would grow by
        // more than the 64 bytes allowed. The cap ends with this block, before the index is read
        // again.
        FileSizeCap cap(size + 64);
        ASSERT_TRUE(cap.ok());
        const auto held = s->enqueue(rename(4, std::string(200, 'b') + ".jpg"), std::nullopt);
        ASSERT_FALSE(held);
        ASSERT_TRUE(held.error().api());
        EXPECT_TRUE(held.error().api()->is<ApiError::Message>());
    }
    EXPECT_EQ(rows(), before);
    EXPECT_EQ(connection->open_index(context).value().pending, before);
}

// The server has already refused the rename for good, so it counts as dropped even though the
// removal cannot be saved. The replay returns the write error, and the user still learns of the
// drop from the list.
TEST_F(Held, ARefusedRowIsReportedDroppedWhenItsRemovalCannotBeWritten) {
    ASSERT_TRUE(s->enqueue(rename(4, "a.jpg"), std::nullopt));
    ASSERT_TRUE(s->enqueue(trash(5), std::nullopt));
    answer = [](const net::HttpRequest&) { return Answer::of(400, R"({"error":"bad_request"})"); };
    break_writes();
    const auto replay = run([&] { return s->replay_held(); });
    ASSERT_FALSE(replay);
    EXPECT_TRUE(replay.error().is<ApiError::Message>());
    EXPECT_FALSE(asked_about(5)) << "the replay ends at the failed write";
    EXPECT_EQ(s->take_dropped(),
              (std::vector<DroppedChange>{{ChangeKind::Rename, "IMG_4.jpg", "bad_request"}}));
    // In memory the refused row stays out, unlike in `drop_waiting`, which puts its rows back when
    // the write fails.
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0].kind, ChangeKind::Trash);
}

TEST_F(Held, DroppingWithoutARowOfThatKindWritesNothing) {
    hold({0, id(4), ChangeKind::Move, {}, id(F), id(G), std::nullopt, 0});
    // Reads the raw bytes of the index file, so that any change on disk would show and not just
    // one in the queue.
    const auto contents = [&] {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const auto before = contents();
    // Finding nothing to drop is a plain `false` and no error; `true` means that a row was
    // removed.
    EXPECT_EQ(s->drop_waiting(id(4), ChangeKind::Rename), ApiResult<bool>(false));
    EXPECT_EQ(contents(), before) << "nothing was written";
    EXPECT_EQ(s->drop_waiting(id(4), ChangeKind::Move), ApiResult<bool>(true));
    EXPECT_EQ(connection->open_index(context).value().pending.size(), 0u);
}

// ---- the overlay -----------------------------------------------------------------

struct Seen {
    std::uint32_t node;  // 0 for the new folder
    std::string name;
    bool pending;
    // False for a folder that exists so far only as a held change, with no node in the index
    // behind it.
    bool has_node;
};

// Each case puts rows into the queue and compares one folder's view with the expected items. The
// rows are applied in queue order over the index, which itself stays as the server last gave it.
TEST_F(Held, TheOverlayShowsEachFolderAsItWillBe) {
    const Id fresh = id(99);  // a folder made offline
    struct Case {
        const char* name;
        std::vector<PendingRow> held;
        std::uint32_t folder;
        std::vector<Seen> seen;  // in the overlay's order
    };
    // The number 0 is a placeholder that `hold` replaces. The 77 is the row's time, which the last
    // check of the loop looks for in `created_ms`.
    const auto row = [](ChangeKind kind, std::uint32_t n, std::optional<std::uint32_t> parent,
                        std::optional<std::uint32_t> target, std::optional<std::string> name) {
        return PendingRow{0,
                          n == 99 ? id(99) : id(n),
                          kind,
                          {},
                          parent ? std::optional(id(*parent)) : std::nullopt,
                          target ? std::optional(id(*target)) : std::nullopt,
                          std::move(name),
                          77};
    };
    const std::vector<Seen> plain_f = {
        {4, "IMG_4.jpg", false, true}, {5, "IMG_5.jpg", false, true}, {6, "Klasör 6", false, true}};
    // The rows act in turn. With a move of 4 from F to G and then a rename, G shows "there.jpg"
    // although the rename's row still names F as parent. A move of 99 ahead of its creation has
    // nothing to act on, while the one after it takes the new folder out of F.
    const std::vector<Case> cases = {
        {"nothing held", {}, F, plain_f},
        {"a trashed file is left out", {}, G, {}},
        {"a new folder shows where it is made, renamed later",
         {row(ChangeKind::CreateFolder, 99, F, {}, "Yeni"),
          row(ChangeKind::Rename, 99, F, {}, "Eski")},
         F,
         {{4, "IMG_4.jpg", false, true},
          {5, "IMG_5.jpg", false, true},
          {6, "Klasör 6", false, true},
          {0, "Eski", true, false}}},
        {"a new folder shows nowhere else",
         {row(ChangeKind::CreateFolder, 99, F, {}, "Yeni")},
         G,
         {}},
        {"a moved file leaves its folder",
         {row(ChangeKind::Move, 4, F, G, {})},
         F,
         {{5, "IMG_5.jpg", false, true}, {6, "Klasör 6", false, true}}},
        {"a moved file shows in the target",
         {row(ChangeKind::Move, 4, F, G, {})},
         G,
         {{4, "IMG_4.jpg", true, true}}},
        {"a move into its own folder only marks it",
         {row(ChangeKind::Move, 5, F, F, {})},
         F,
         {{4, "IMG_4.jpg", false, true},
          {5, "IMG_5.jpg", true, true},
          {6, "Klasör 6", false, true}}},
        {"a move of a node the index lacks adds nothing but removes elsewhere",
         {row(ChangeKind::Move, 99, F, G, {}), row(ChangeKind::CreateFolder, 99, F, {}, "x"),
          row(ChangeKind::Move, 99, F, G, {})},
         F,
         plain_f},
        {"a rename names the item and marks it",
         {row(ChangeKind::Rename, 5, F, {}, "first"), row(ChangeKind::Rename, 5, F, {}, "second")},
         F,
         {{4, "IMG_4.jpg", false, true}, {5, "second", true, true}, {6, "Klasör 6", false, true}}},
        {"a rename follows a moved item",
         {row(ChangeKind::Move, 4, F, G, {}), row(ChangeKind::Rename, 4, F, {}, "there.jpg")},
         G,
         {{4, "there.jpg", true, true}}},
        {"a trash takes the item out",
         {row(ChangeKind::Trash, 6, F, {}, {})},
         F,
         {{4, "IMG_4.jpg", false, true}, {5, "IMG_5.jpg", false, true}}},
        {"a restore brings it back to its folder, a later trash takes it again",
         {row(ChangeKind::Restore, 7, G, {}, {})},
         G,
         {{7, "IMG_7.jpg", true, true}}},
        {"a trash after a restore",
         {row(ChangeKind::Restore, 7, G, {}, {}), row(ChangeKind::Trash, 7, G, {}, {})},
         G,
         {}},
        {"a restore of a listed item changes nothing",
         {row(ChangeKind::Restore, 4, F, {}, {})},
         F,
         plain_f},
        {"album changes change nothing",
         {row(ChangeKind::Albums, 4, F, {}, {}), row(ChangeKind::Cover, 6, F, {}, {}),
          row(ChangeKind::Mirror, 6, F, {}, {})},
         F,
         plain_f},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(s->with_index([](index::Index& index) { index.pending.clear(); }));
        for (const auto& r : c.held) hold(r);
        const auto shown = s->with_index([&](index::Index& index) {
                                return overlay(index, id(c.folder));
                            }).value();
        // Children come in no promised order.
        std::vector<Seen> got;
        // Byte 15 of an id holds its test number, so nodes can be compared as plain numbers; the
        // new folder is mapped to 0.
        for (const auto& item : shown)
            got.push_back({item.id == fresh ? 0u : item.id[15], item.name, item.pending,
                           item.node.has_value()});
        // The new folder's 0 is sorted as 1000, which puts it last as in the table: 4, 5, 6, 0.
        std::sort(got.begin(), got.end(), [](const Seen& a, const Seen& b) {
            return (a.node == 0 ? 1000 : a.node) < (b.node == 0 ? 1000 : b.node);
        });
        ASSERT_EQ(got.size(), c.seen.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].node, c.seen[i].node) << c.name;
            EXPECT_EQ(got[i].name, c.seen[i].name) << c.name;
            EXPECT_EQ(got[i].pending, c.seen[i].pending) << c.name;
            EXPECT_EQ(got[i].has_node, c.seen[i].has_node) << c.name;
        }
        // An item without a node takes its time from the held row, 77, while those with a node
        // have 0 here.
        for (const auto& item : shown) EXPECT_EQ(item.created_ms, item.node ? 0 : 77) << c.name;
    }
}

TEST_F(Held, WillBeAndNamesInSeeTheHeldChanges) {
    EXPECT_EQ(s->will_be(node(4)).value(),
              std::pair(std::optional(id(F)), std::string("IMG_4.jpg")));
    hold({0, id(4), ChangeKind::Rename, {}, id(F), std::nullopt, "alpha", 0});
    hold({0, id(4), ChangeKind::Move, {}, id(F), id(G), std::nullopt, 0});
    hold({0, id(4), ChangeKind::Rename, {}, id(F), std::nullopt, "beta", 0});
    hold({0, id(99), ChangeKind::CreateFolder, {}, id(F), std::nullopt, "Yeni", 0});
    hold({0, id(5), ChangeKind::Rename, {}, id(F), std::nullopt, "five", 0});
    // The later rename wins even with a move between the two, so the item ends up in G as "beta".
    EXPECT_EQ(s->will_be(node(4)).value(), std::pair(std::optional(id(G)), std::string("beta")));

    // Node 4 has moved out, 6 is excluded by the caller, 5 counts under its new name and the new
    // folder under the name in its row. Sorting by bytes puts the capital "Y" before "f".
    auto names = s->names_in(id(F), std::vector{id(6)}).value();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Yeni", "five"}));
    // The trashed file 7 under G does not take up a name; the item on its way there already does.
    EXPECT_EQ(s->names_in(id(G), {}).value(), std::vector<std::string>{"beta"});
}

}  // namespace
}  // namespace ridez_desktop::changes
