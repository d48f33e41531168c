// Held changes of an account's session against a stand-in server: the queue
// in the index, the overlay the views read, the replay in queue order and what
// it gives up, and the tree operations on top.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "changes/overlay.hpp"
#include "desktop/support/language.hpp"
#include "desktop/support/session_world.hpp"
#include "i18n/i18n.hpp"
#include "prim/base64.hpp"
#include "roots.hpp"

namespace ridez_desktop::changes {
namespace {

namespace core = kovra_ridez_core;
namespace fs = std::filesystem;
using api::ApiError;
using api::ApiResult;
using core::changes::Pending;
using core::feed::LocalNode;
using nlohmann::json;
using testing::Answer;
using testing::TreeWorld;

Id id(std::uint32_t n) {
    return TreeWorld::id(n);
}

// The drive of these tests: root 1 holds folders F (2) and G (3); F holds the
// files 4 and 5 and the folder 6. Node 7 is a file in the trash under G.
// Three files named "dup.jpg": 8 in the folder H (11), 9 in the folder 12 and
// 10 in 6.
constexpr std::uint32_t F = 2, G = 3, H = 11;

class Held : public testing::SessionWorld {
  public:
    void SetUp() override {
        SessionWorld::SetUp();
        if (HasFatalFailure()) return;
        auto trashed = world.file(7, G);
        trashed.trashed = true;
        start({named(world.folder(1, std::nullopt),
                     core::roots::Root(core::roots::Root::Ridez).metadata(1'000)),
               world.folder(F, 1), world.folder(G, 1), world.file(4, F), world.file(5, F),
               world.folder(6, F), trashed, world.folder(H, 1), world.folder(12, 1),
               with_name(world.file(8, H), "dup.jpg"), with_name(world.file(9, 12), "dup.jpg"),
               with_name(world.file(10, 6), "dup.jpg")});
        transport->on_ridez([this](const net::HttpRequest& r) {
            asked.push_back(r.method + " " + r.url.substr(r.url.find("/v1/")));
            return answer(r);
        });
    }

    static core::feed::RemoteNode named(core::feed::RemoteNode n, const core::meta::Metadata& m) {
        n.metadata = core::meta::seal(TreeWorld::key_of(n.id), n.id, n.meta_version, m).value();
        return n;
    }
    static core::feed::RemoteNode with_name(core::feed::RemoteNode n, std::string name) {
        auto m = TreeWorld::metadata(n.id[15], false);
        m.name = std::move(name);
        return named(std::move(n), m);
    }
    LocalNode node(std::uint32_t n) { return s->local(id(n)).value(); }
    Pending rename(std::uint32_t n, std::string_view name) {
        const auto at = node(n);
        return Pending::rename(s->node_key(*at.parent).value(), at, name).value();
    }
    Pending move(std::uint32_t n, std::uint32_t target) {
        const auto at = node(n);
        return Pending::move_to(s->node_key(*at.parent).value(), at,
                                s->node_key(id(target)).value())
            .value();
    }
    Pending trash(std::uint32_t n) {
        const auto at = node(n);
        return Pending{1,         context.id,  at.id, core::changes::op::Trash{at.current_version},
                       at.change, std::nullopt};
    }
    std::vector<PendingRow> rows() {
        return s->with_index([](index::Index& index) { return index.pending; }).value();
    }
    // Rows put straight into the index, for what `enqueue` would not keep.
    void hold(PendingRow row) {
        ASSERT_TRUE(s->with_index([&](index::Index& index) {
            row.seq = index.next_seq++;
            index.pending.push_back(std::move(row));
        }));
    }
    // The index's folder gives way to a file of that name: every write fails.
    void break_writes() {
        fs::remove_all(file.parent_path());
        std::ofstream(file.parent_path()) << "in the way";
    }
    std::string path_of(std::uint32_t n) { return "/nodes/" + core::prim::base64url(id(n)); }
    bool asked_about(std::uint32_t n) {
        for (const auto& a : asked)
            if (a.find(path_of(n)) != std::string::npos) return true;
        return false;
    }

    // Online and accepting everything, unless a test says otherwise.
    std::function<Answer(const net::HttpRequest&)> answer = [](const net::HttpRequest&) {
        return Answer::of(200, "{}");
    };
    std::vector<std::string> asked;
};

const Answer offline = Answer::of(0);

// ---- the queue -------------------------------------------------------------------

TEST_F(Held, ANewerRenameOrMoveReplacesTheWaitingOneOfTheSameKindOnly) {
    struct Case {
        const char* name;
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
             return std::vector{h.move(4, G), h.rename(5, "x"), h.move(4, 6)};
         },
         {{ChangeKind::Rename, 5}, {ChangeKind::Move, 4}}},
        {"two trashes both stay",
         [](Held& h) {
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
                EXPECT_LT(held[i - 1].seq, held[i].seq) << c.name;
            }
        }
    }
}

TEST_F(Held, AHeldRowKeepsWhatTheViewsNeedAndIsOnDiskAtOnce) {
    auto folder = Pending::create_folder(s->node_key(id(F)).value(), "Yeni", 5).value();
    const Id made = folder.node;
    ASSERT_TRUE(s->enqueue(folder, "Yeni"));
    ASSERT_TRUE(s->enqueue(rename(4, "renamed.jpg"), "ignored"));
    ASSERT_TRUE(s->enqueue(move(5, G), std::nullopt));
    ASSERT_TRUE(s->enqueue(trash(6), std::nullopt));

    const auto opened = connection->open_index(context).value();
    ASSERT_EQ(opened.pending, rows());
    const auto& held = opened.pending;
    ASSERT_EQ(held.size(), 4u);
    const auto now = static_cast<std::int64_t>(clock->now_ms());
    EXPECT_EQ(held[0], (PendingRow{1, made, ChangeKind::CreateFolder, folder.to_bytes().value(),
                                   id(F), std::nullopt, "Yeni", now}));
    EXPECT_EQ(held[1].name, "renamed.jpg");
    EXPECT_EQ(held[1].parent, id(F));
    EXPECT_EQ(held[2].parent, id(F));
    EXPECT_EQ(held[2].target, id(G));
    EXPECT_EQ(held[2].name, std::nullopt);
    EXPECT_EQ(held[3].kind, ChangeKind::Trash);
    EXPECT_EQ(held[3].parent, id(F));
    EXPECT_EQ(held[3].seq, 4u);
    EXPECT_EQ(Pending::from_bytes(held[3].change).value(), trash(6));
}

TEST_F(Held, DeletesAreNeverHeld) {
    const auto at = node(7);
    const Pending gone{1,         context.id,  at.id, core::changes::op::Delete{at.current_version},
                       at.change, std::nullopt};
    const auto held = s->enqueue(gone, std::nullopt);
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error(), ChangeError::not_found());
    testing::ScopedLanguage english(i18n::Lang::English);
    EXPECT_EQ(explain(held.error()),
              "The item was not found. A folder made without a connection cannot be opened or "
              "changed until it is sent.");
    EXPECT_EQ(s->pending_count(), 0u);
}

TEST_F(Held, AChangeThatCannotBeWrittenIsNotHeld) {
    ASSERT_TRUE(s->enqueue(rename(4, "a"), std::nullopt));
    break_writes();
    const auto held = s->enqueue(trash(5), std::nullopt);
    ASSERT_FALSE(held);
    ASSERT_TRUE(held.error().api());
    EXPECT_TRUE(held.error().api()->is<ApiError::Message>());
    EXPECT_EQ(s->pending_count(), 1u);
    EXPECT_EQ(rows()[0].kind, ChangeKind::Rename);
}

TEST_F(Held, DroppingThatCannotBeWrittenPutsTheRowsBackInOrder) {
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
        old_signal_ = ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit capped = old_;
        capped.rlim_cur = bytes;
        ok_ = ::setrlimit(RLIMIT_FSIZE, &capped) == 0;
    }
    ~FileSizeCap() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, old_signal_);
    }
    bool ok() const { return ok_; }

  private:
    rlimit old_{};
    sighandler_t old_signal_ = SIG_DFL;
    bool ok_ = false;
};

TEST_F(Held, ANewerRenameThatCannotBeWrittenLeavesTheOlderOneHeld) {
    ASSERT_TRUE(s->enqueue(rename(4, "a.jpg"), std::nullopt));
    ASSERT_TRUE(s->enqueue(trash(5), std::nullopt));
    const auto before = rows();
    // Dropping the older rename alone would fit; adding the long new one
    // would not.
    const auto size = fs::file_size(file);
    {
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
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0].kind, ChangeKind::Trash);
}

TEST_F(Held, DroppingWithoutARowOfThatKindWritesNothing) {
    hold({0, id(4), ChangeKind::Move, {}, id(F), id(G), std::nullopt, 0});
    const auto contents = [&] {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const auto before = contents();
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
    bool has_node;
};

TEST_F(Held, TheOverlayShowsEachFolderAsItWillBe) {
    const Id fresh = id(99);  // a folder made offline
    struct Case {
        const char* name;
        std::vector<PendingRow> held;
        std::uint32_t folder;
        std::vector<Seen> seen;  // in the overlay's order
    };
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
        for (const auto& item : shown)
            got.push_back({item.id == fresh ? 0u : item.id[15], item.name, item.pending,
                           item.node.has_value()});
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
    EXPECT_EQ(s->will_be(node(4)).value(), std::pair(std::optional(id(G)), std::string("beta")));

    auto names = s->names_in(id(F), std::vector{id(6)}).value();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Yeni", "five"}));
    EXPECT_EQ(s->names_in(id(G), {}).value(), std::vector<std::string>{"beta"});
}

// ---- submitting and replaying ------------------------------------------------------

TEST_F(Held, BeginWithNothingHeldSendsNothing) {
    ASSERT_TRUE(s->begin());
    EXPECT_TRUE(asked.empty());
}

TEST_F(Held, OfflineChangesAreHeldAndGoOutInOrderBeforeTheNextChange) {
    answer = [](const net::HttpRequest&) { return offline; };
    {
        auto permit = s->begin().value();
        EXPECT_EQ(run([&] { return s->submit_held(std::nullopt, rename(4, "a.jpg")); }),
                  ChangeResult<Submitted>(Submitted::queued()));
        EXPECT_TRUE(asked_about(4)) << "the first change was tried";
    }
    asked.clear();
    {
        auto permit = run([&] { return s->begin(); });
        ASSERT_TRUE(permit);
        EXPECT_EQ(s->submit_held(std::nullopt, move(5, G)),
                  ChangeResult<Submitted>(Submitted::queued()));
        EXPECT_FALSE(asked_about(5)) << "held behind the first without a try of its own";
    }
    EXPECT_EQ(s->pending_count(), 2u);

    answer = [](const net::HttpRequest&) { return Answer::of(200, "{}"); };
    asked.clear();
    auto permit = s->begin().value();
    EXPECT_EQ(s->pending_count(), 0u);
    EXPECT_EQ(s->submit_held(std::nullopt, trash(6)), ChangeResult<Submitted>(Submitted::done()));
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_NE(asked[0].find(path_of(4)), std::string::npos);
    EXPECT_NE(asked[1].find(path_of(5)), std::string::npos);
    EXPECT_NE(asked[2].find(path_of(6)), std::string::npos);
}

TEST_F(Held, TheReplayDropsWhatTheServerRefusesForGoodAndStopsAtWhatPasses) {
    struct Case {
        const char* name;
        Answer first;
        std::optional<std::string> dropped;  // none: kept, and the replay stops
    };
    const std::vector<Case> cases = {
        {"accepted", Answer::of(200, "{}"), std::nullopt},
        {"400 without a code gives its digits", Answer::of(400), "400"},
        {"400 with a code gives the code", Answer::of(400, R"({"error":"bad_request"})"),
         "bad_request"},
        {"413 with a code", Answer::of(413, R"({"error":"too_large"})"), "too_large"},
        {"403 waits for a step-up", Answer::of(403, R"({"error":"step_up_required"})"),
         std::nullopt},
        {"408 passes with time", Answer::of(408), std::nullopt},
        {"429 passes with time", Answer::of(429), std::nullopt},
        {"500 passes with time", Answer::of(500), std::nullopt},
        {"no answer", offline, std::nullopt},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(s->with_index([](index::Index& index) { index.pending.clear(); }));
        ASSERT_TRUE(s->enqueue(rename(4, "a.jpg"), std::nullopt));
        ASSERT_TRUE(s->enqueue(trash(5), std::nullopt));
        const Answer first = c.first;
        answer = [&](const net::HttpRequest& r) {
            return r.url.find(path_of(4)) != std::string::npos ? first : Answer::of(200, "{}");
        };
        asked.clear();
        (void)s->take_dropped();
        const auto replay = run([&] { return s->replay_held(); });
        ASSERT_TRUE(replay) << c.name;
        const bool sent = c.first.status == 200;
        if (c.dropped || sent) {
            EXPECT_TRUE(asked_about(5)) << c.name;
            EXPECT_EQ(replay->sent, sent ? 2u : 1u) << c.name;
            EXPECT_EQ(replay->left, 0u) << c.name;
            const std::vector<DroppedChange> expected =
                c.dropped ? std::vector{DroppedChange{ChangeKind::Rename, "IMG_4.jpg", *c.dropped}}
                          : std::vector<DroppedChange>{};
            EXPECT_EQ(replay->dropped, expected) << c.name;
            EXPECT_EQ(s->take_dropped(), expected) << c.name;
        } else {
            EXPECT_FALSE(asked_about(5)) << c.name << ": no later row is tried";
            EXPECT_EQ(replay->sent, 0u) << c.name;
            EXPECT_EQ(replay->left, 2u) << c.name;
            EXPECT_TRUE(replay->dropped.empty()) << c.name;
            EXPECT_EQ(rows()[0].kind, ChangeKind::Rename) << c.name;
        }
    }
}

TEST_F(Held, ARowThatStaysHeldAfterARewriteHoldsTheRewrite) {
    ASSERT_TRUE(s->enqueue(rename(4, "a.jpg"), std::nullopt));
    const auto held = rows()[0].change;
    int sends = 0;
    answer = [&](const net::HttpRequest&) {
        return ++sends == 1 ? Answer::of(409, R"({"error":"changed"})") : Answer::of(503);
    };
    const auto replay = run([&] { return s->replay_held(); });
    ASSERT_TRUE(replay);
    EXPECT_EQ(replay->left, 1u);
    const auto kept = connection->open_index(context).value().pending;
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_NE(kept[0].change, held);
    const auto rewritten = Pending::from_bytes(kept[0].change).value();
    EXPECT_EQ(std::get<core::changes::op::Rename>(rewritten.op).to, "a.jpg");
}

TEST_F(Held, ALostSessionEndsTheReplayAndBeginGivesThePermitBack) {
    ASSERT_TRUE(s->enqueue(rename(4, "a.jpg"), std::nullopt));
    answer = [](const net::HttpRequest&) { return Answer::of(401); };
    const auto permit = run([&] { return s->begin(); });
    ASSERT_FALSE(permit);
    EXPECT_EQ(permit.error(), ApiError::session_gone());
    EXPECT_EQ(s->pending_count(), 1u);
    EXPECT_TRUE(s->change_lock().try_lock()) << "the permit is free again";
}

TEST_F(Held, UnreadableAndRefusedHeldChangesAreReportedByTheirNames) {
    hold({0, id(4), ChangeKind::Rename, core::Bytes{0xFF}, id(F), std::nullopt, "held", 0});
    auto folder = Pending::create_folder(s->node_key(id(F)).value(), "Yeni", 5).value();
    ASSERT_TRUE(s->enqueue(folder, "Yeni"));
    ASSERT_TRUE(s->enqueue(move(5, G), std::nullopt));
    answer = [&](const net::HttpRequest& r) {
        return r.url.ends_with("/v1/nodes") ? Answer::of(400, R"({"error":"name_taken"})")
                                            : Answer::of(200, "{}");
    };
    // The replay inside `begin` reaches the page through the dropped list.
    ASSERT_TRUE(s->begin());
    EXPECT_EQ(s->take_dropped(),
              (std::vector<DroppedChange>{{ChangeKind::Rename, "IMG_4.jpg", "unreadable"},
                                          {ChangeKind::CreateFolder, "Yeni", "name_taken"}}));
    EXPECT_TRUE(s->take_dropped().empty());
    EXPECT_EQ(s->pending_count(), 0u);
    EXPECT_TRUE(asked_about(5));
}

TEST_F(Held, NothingIsDeletedForGoodWhileChangesWait) {
    answer = [](const net::HttpRequest&) { return offline; };
    ASSERT_TRUE(s->enqueue(rename(4, "a.jpg"), std::nullopt));
    const auto waited = run([&] { return s->after_queue(); });
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error(), ApiError::network());
    testing::ScopedLanguage english(i18n::Lang::English);
    EXPECT_EQ(explain(waited.error()),
              "No connection. Nothing is deleted for good before the waiting changes are sent; "
              "try again when the connection is back.");
    asked.clear();
    EXPECT_EQ(run([&] { return s->empty_trash(std::vector{id(7)}); }).error(), ApiError::network());
    EXPECT_FALSE(asked_about(7));
}

// ---- tree operations -------------------------------------------------------------------

TEST_F(Held, RenamingBackToTheCurrentNameOnlyDropsTheHeldRename) {
    ASSERT_TRUE(s->enqueue(rename(4, "a.jpg"), std::nullopt));
    auto permit = s->change_lock().lock().value();
    EXPECT_EQ(s->rename_to(node(4), "IMG_4.jpg"), ChangeResult<Submitted>(Submitted::done()));
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(s->pending_count(), 0u);
    // Without a held rename the same name is sent like any other.
    EXPECT_EQ(s->rename_to(node(4), "IMG_4.jpg"), ChangeResult<Submitted>(Submitted::done()));
    EXPECT_TRUE(asked_about(4));
}

TEST_F(Held, RenameToRefusesTheRootAndUnsafeNames) {
    auto permit = s->change_lock().lock().value();
    EXPECT_EQ(s->rename_to(node(1), "x").error(), ChangeError::root());
    EXPECT_EQ(s->rename_to(node(4), "a/b").error(), ChangeError::bad_name());
    EXPECT_EQ(s->rename_to(node(4), "").error(), ChangeError::bad_name());
    EXPECT_TRUE(asked.empty());
}

TEST_F(Held, ARefusedChangeIsDroppedWithTheServersCode) {
    answer = [](const net::HttpRequest&) { return Answer::of(409, R"({"error":"name_taken"})"); };
    auto permit = s->change_lock().lock().value();
    const auto submitted = s->rename_to(node(4), "b.jpg");
    EXPECT_EQ(submitted, ChangeResult<Submitted>(Submitted::dropped("name_taken")));
    EXPECT_EQ(s->pending_count(), 0u);
}

TEST_F(Held, DeleteForeverTakesOnlyWhatIsItselfInTheTrash) {
    ASSERT_TRUE(s->with_index([&](index::Index& index) {
        auto row = index.nodes().at(id(F));
        row.trashed = true;
        index.put(row);
    }));
    // Inside a trashed folder is not trashed itself.
    EXPECT_EQ(s->delete_forever(id(4)).error(), ApiError::core(core::Error::Refused));
    EXPECT_EQ(s->delete_forever(id(1)).error(), ApiError::core(core::Error::Refused));
    EXPECT_EQ(s->move_to_trash(id(1)).error(), ApiError::core(core::Error::Refused));
    EXPECT_TRUE(asked.empty());
}

TEST_F(Held, TheStoredRecoveryCopyIsNotedOnDisk) {
    EXPECT_FALSE(s->recovery_stored());
    s->note_recovery_stored();
    EXPECT_TRUE(s->recovery_stored());
    EXPECT_TRUE(connection->open_index(context).value().recovery_stored);
}

TEST_F(Held, EmptyingTheTrashSkipsWhatCameBackMeanwhile) {
    ASSERT_TRUE(s->with_index([&](index::Index& index) {
        auto row = index.nodes().at(id(7));
        row.id = id(8);
        index.put(row);
    }));
    answer = [&](const net::HttpRequest& r) {
        if (r.url.find(path_of(8)) == std::string::npos) return Answer::of(200, "{}");
        // Restored on another computer while its delete was on the way.
        (void)s->with_index([&](index::Index& index) {
            auto row = index.nodes().at(id(8));
            row.trashed = false;
            index.put(row);
        });
        return Answer::of(400, R"({"error":"not_trashed"})");
    };
    // Deleting for good needs a step-up token.
    s->api().step_ups().store({"token", "", "", clock->now_ms() + 600'000});
    const std::vector ids{id(8), id(4), id(7)};
    EXPECT_EQ(run([&] { return s->empty_trash(ids); }), ApiResult<std::uint64_t>(1u));
    EXPECT_TRUE(asked_about(8));
    EXPECT_FALSE(asked_about(4)) << "not in the trash";
}

TEST_F(Held, AFolderCannotMoveIntoItsOwnTree) {
    EXPECT_EQ(s->move_items(std::vector{id(4), id(F)}, id(6)).error(), ChangeError::cycle());
    EXPECT_EQ(s->move_items(std::vector{id(G)}, id(G)).error(), ChangeError::cycle());
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(s->pending_count(), 0u);
}

TEST_F(Held, ItemsOfTakenNamesAreRenamedBeforeTheyMove) {
    const auto moved = s->move_items(std::vector{id(9), id(10), id(4)}, id(H));
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved, (std::vector<Moved>{
                          {id(9), "dup.jpg", "dup (2).jpg", Submitted::done()},
                          {id(10), "dup.jpg", "dup (3).jpg", Submitted::done()},
                          {id(4), "IMG_4.jpg", std::nullopt, Submitted::done()},
                      }));
    const std::vector<std::string> expected = {
        "PATCH /v1" + path_of(9),          "POST /v1" + path_of(9) + "/move",
        "PATCH /v1" + path_of(10),         "POST /v1" + path_of(10) + "/move",
        "POST /v1" + path_of(4) + "/move",
    };
    EXPECT_EQ(asked, expected);
}

TEST_F(Held, AnItemAlreadyOnItsWayToTheTargetNeedsNoMove) {
    answer = [](const net::HttpRequest&) { return offline; };
    ASSERT_TRUE(s->enqueue(move(4, G), std::nullopt));
    ASSERT_TRUE(s->enqueue(move(5, G), std::nullopt));
    const auto moved = run([&] { return s->move_items(std::vector{id(4)}, id(G)); });
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved, (std::vector<Moved>{{id(4), "IMG_4.jpg", std::nullopt, Submitted::done()}}));
    EXPECT_EQ(s->pending_count(), 2u);

    // Moving it back where the index has it only takes the held move out.
    const auto back = run([&] { return s->move_items(std::vector{id(5)}, id(F)); });
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, (std::vector<Moved>{{id(5), "IMG_5.jpg", std::nullopt, Submitted::done()}}));
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0].node, id(4));
}

}  // namespace
}  // namespace ridez_desktop::changes
