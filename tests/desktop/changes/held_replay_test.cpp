// Held changes of an account's session against a stand-in server: the replay
// in queue order and what it gives up, and the tree operations on top.
#include "desktop/changes/held_world.hpp"

namespace ridez_desktop::changes::held_replay_test_unit {
namespace {

using namespace held_world;

// ---- submitting and replaying ------------------------------------------------------

TEST_F(Held, BeginWithNothingHeldSendsNothing) {
    // `begin` first replays the held rows and then gives out the permit, so an empty queue has to
    // succeed without a single request.
    ASSERT_TRUE(s->begin());
    EXPECT_TRUE(asked.empty());
}

// Walks the queue through three stages: a change that fails offline, a second one that must not
// overtake it, and the return of the connection. A change sent ahead of an older one could reach
// the server in an order the user never made.
TEST_F(Held, OfflineChangesAreHeldAndGoOutInOrderBeforeTheNextChange) {
    answer = [](const net::HttpRequest&) { return offline; };
    {
        // The permit lives until the end of this block. `begin` takes the same lock, so the next
        // call needs this one to be given back first.
        auto permit = s->begin().value();
        EXPECT_EQ(run([&] { return s->submit_held(std::nullopt, rename(4, "a.jpg")); }),
                  ChangeResult<Submitted>(Submitted::queued()));
        EXPECT_TRUE(asked_about(4)) << "the first change was tried";
    }
    asked.clear();
    {
        // This `begin` replays the rename and fails again, yet it still gives a permit: being
        // offline stops the replay but does not keep the user from making changes.
        auto permit = run([&] { return s->begin(); });
        ASSERT_TRUE(permit);
        EXPECT_EQ(s->submit_held(std::nullopt, move(5, G)),
                  ChangeResult<Submitted>(Submitted::queued()));
        EXPECT_FALSE(asked_about(5)) << "held behind the first without a try of its own";
    }
    EXPECT_EQ(s->pending_count(), 2u);

    answer = [](const net::HttpRequest&) { return Answer::of(200, "{}"); };
    asked.clear();
    // Both rows go out inside `begin`, before it returns. That is why the count is already 0 here
    // and the trash of 6 can be sent directly.
    auto permit = s->begin().value();
    EXPECT_EQ(s->pending_count(), 0u);
    EXPECT_EQ(s->submit_held(std::nullopt, trash(6)), ChangeResult<Submitted>(Submitted::done()));
    // Two requests come from the replay and one from `submit_held`, so the log must read 4, 5, 6.
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_NE(asked[0].find(path_of(4)), std::string::npos);
    EXPECT_NE(asked[1].find(path_of(5)), std::string::npos);
    EXPECT_NE(asked[2].find(path_of(6)), std::string::npos);
}

// Each case holds a rename of 4 followed by a trash of 5. The case's answer goes to the rename and
// 200 to the rest, so whether 5 was asked about tells if the replay went on.
TEST_F(Held, TheReplayDropsWhatTheServerRefusesForGoodAndStopsAtWhatPasses) {
    struct Case {
        const char* name;
        Answer first;
        // The accepted case has none here as well; it is told apart further down by its status of
        // 200.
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
        // The cases share one session, and a replay that stopped leaves its two rows behind, which
        // would otherwise be sent ahead of this case's rows.
        ASSERT_TRUE(s->with_index([](index::Index& index) { index.pending.clear(); }));
        ASSERT_TRUE(s->enqueue(rename(4, "a.jpg"), std::nullopt));
        ASSERT_TRUE(s->enqueue(trash(5), std::nullopt));
        const Answer first = c.first;
        // The lambda refers to `first` of this pass, so every pass sets `answer` anew before its
        // replay asks anything.
        answer = [&](const net::HttpRequest& r) {
            return r.url.find(path_of(4)) != std::string::npos ? first : Answer::of(200, "{}");
        };
        asked.clear();
        (void)s->take_dropped();
        const auto replay = run([&] { return s->replay_held(); });
        // Stopping early is no error: even without an answer the replay returns a value, and
        // `left` tells how many rows still wait.
        ASSERT_TRUE(replay) << c.name;
        const bool sent = c.first.status == 200;
        if (c.dropped || sent) {
            EXPECT_TRUE(asked_about(5)) << c.name;
            // A dropped row does not count as sent. With 400 for the rename and 200 for the trash
            // the result is sent 1, left 0 and one entry in `dropped`.
            EXPECT_EQ(replay->sent, sent ? 2u : 1u) << c.name;
            EXPECT_EQ(replay->left, 0u) << c.name;
            // The report carries the name the item has in the index, "IMG_4.jpg", and not the
            // refused new name "a.jpg".
            const std::vector<DroppedChange> expected =
                c.dropped ? std::vector{DroppedChange{ChangeKind::Rename, "IMG_4.jpg", *c.dropped}}
                          : std::vector<DroppedChange>{};
            EXPECT_EQ(replay->dropped, expected) << c.name;
            // The same drops are reported twice, in the replay's result and in the session's list,
            // since callers of `begin` never see the result.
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

// When the server answers 409 "changed", the held change is rewritten and tried again. If that try
// fails in passing, the row must keep the rewritten bytes and not the ones already refused.
TEST_F(Held, ARowThatStaysHeldAfterARewriteHoldsTheRewrite) {
    ASSERT_TRUE(s->enqueue(rename(4, "a.jpg"), std::nullopt));
    const auto held = rows()[0].change;
    int sends = 0;
    // The first request gets the 409 and each later one a 503, so the replay stops with the row
    // still held.
    answer = [&](const net::HttpRequest&) {
        return ++sends == 1 ? Answer::of(409, R"({"error":"changed"})") : Answer::of(503);
    };
    const auto replay = run([&] { return s->replay_held(); });
    ASSERT_TRUE(replay);
    EXPECT_EQ(replay->left, 1u);
    // Read through a freshly opened index, which shows that the rewrite reached the disk and not
    // just the session's memory.
    const auto kept = connection->open_index(context).value().pending;
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_NE(kept[0].change, held);
    // The bytes differ, but the intent must survive the rewrite: it is still a rename to "a.jpg".
    const auto rewritten = Pending::from_bytes(kept[0].change).value();
    EXPECT_EQ(std::get<core::changes::op::Rename>(rewritten.op).to, "a.jpg");
}

// Unlike a missing connection, a 401 makes `begin` itself fail. The row stays held, and the lock
// taken for the permit must be released on this error path too, or later changes would be blocked.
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
    // The row goes in by hand because `enqueue` takes a `Pending` and would store readable bytes.
    // Its stored name "held" is not what gets reported: the index knows node 4, so its name there
    // is used.
    hold({0, id(4), ChangeKind::Rename, core::Bytes{0xFF}, id(F), std::nullopt, "held", 0});
    auto folder = Pending::create_folder(s->node_key(id(F)).value(), "Yeni", 5).value();
    // The index has no node for this folder yet, so a report can name it only by the "Yeni" stored
    // with the row.
    ASSERT_TRUE(s->enqueue(folder, "Yeni"));
    ASSERT_TRUE(s->enqueue(move(5, G), std::nullopt));
    answer = [&](const net::HttpRequest& r) {
        return r.url.ends_with("/v1/nodes") ? Answer::of(400, R"({"error":"name_taken"})")
                                            : Answer::of(200, "{}");
    };
    // The replay inside `begin` reaches the page through the dropped list.
    ASSERT_TRUE(s->begin());
    // Drops are listed in queue order, and neither of them ends the replay: the move of 5 behind
    // them is still sent.
    EXPECT_EQ(s->take_dropped(),
              (std::vector<DroppedChange>{{ChangeKind::Rename, "IMG_4.jpg", "unreadable"},
                                          {ChangeKind::CreateFolder, "Yeni", "name_taken"}}));
    EXPECT_TRUE(s->take_dropped().empty());
    EXPECT_EQ(s->pending_count(), 0u);
    EXPECT_TRUE(asked_about(5));
}

// `after_queue` lets a final delete go ahead once the held changes are sent. While a row cannot be
// sent it fails, and `empty_trash` fails the same way before it asks about any item.
TEST_F(Held, NothingIsDeletedForGoodWhileChangesWait) {
    answer = [](const net::HttpRequest&) { return offline; };
    ASSERT_TRUE(s->enqueue(rename(4, "a.jpg"), std::nullopt));
    const auto waited = run([&] { return s->after_queue(); });
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error(), ApiError::network());
    testing::ScopedLanguage english(i18n::Lang::English);
    EXPECT_EQ(changes::explain(waited.error()),
              "No connection. Nothing is deleted for good before the waiting changes are sent; "
              "try again when the connection is back.");
    asked.clear();
    EXPECT_EQ(run([&] { return s->empty_trash(std::vector{id(7)}); }).error(), ApiError::network());
    EXPECT_FALSE(asked_about(7));
}

// ---- tree operations -------------------------------------------------------------------

TEST_F(Held, RenamingBackToTheCurrentNameOnlyDropsTheHeldRename) {
    ASSERT_TRUE(s->enqueue(rename(4, "a.jpg"), std::nullopt));
    // Takes the lock directly and not through `begin`, which would replay the held rename to the
    // accepting server and leave nothing to drop.
    auto permit = s->change_lock().lock().value();
    // A held rename is not yet applied to the index, so "IMG_4.jpg" is still the current name
    // there. Dropping the row already gives the wanted state, hence "done" without a request.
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

// A refusal is a result and not an error: `rename_to` returns a value that carries the code, and
// nothing is queued. The code decides here, since a 409 with "changed" leads to a rewrite instead.
TEST_F(Held, ARefusedChangeIsDroppedWithTheServersCode) {
    answer = [](const net::HttpRequest&) { return Answer::of(409, R"({"error":"name_taken"})"); };
    auto permit = s->change_lock().lock().value();
    const auto submitted = s->rename_to(node(4), "b.jpg");
    EXPECT_EQ(submitted, ChangeResult<Submitted>(Submitted::dropped("name_taken")));
    EXPECT_EQ(s->pending_count(), 0u);
}

TEST_F(Held, DeleteForeverTakesOnlyWhatIsItselfInTheTrash) {
    ASSERT_TRUE(s->with_index([&](index::Index& index) {
        // Only the folder's own row is changed. File 4 inside it keeps `trashed` false, and that
        // flag is what `delete_forever` goes by.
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

// The flag has to be seen both in the running session and in an index opened anew, so that it
// outlasts a restart.
TEST_F(Held, TheStoredRecoveryCopyIsNotedOnDisk) {
    EXPECT_FALSE(s->recovery_stored());
    s->note_recovery_stored();
    EXPECT_TRUE(s->recovery_stored());
    EXPECT_TRUE(connection->open_index(context).value().recovery_stored);
}

TEST_F(Held, EmptyingTheTrashSkipsWhatCameBackMeanwhile) {
    ASSERT_TRUE(s->with_index([&](index::Index& index) {
        // Node 8 becomes a copy of the trashed node 7, replacing the live file of that id, so the
        // trash now holds two items.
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
    // Three ids give a count of 1: 8 is refused because it is no longer in the trash, 4 is skipped
    // without a request, and 7 is deleted. The refusal of 8 does not end the run.
    EXPECT_EQ(run([&] { return s->empty_trash(ids); }), ApiResult<std::uint64_t>(1u));
    EXPECT_TRUE(asked_about(8));
    EXPECT_FALSE(asked_about(4)) << "not in the trash";
}

TEST_F(Held, AFolderCannotMoveIntoItsOwnTree) {
    // Folder 6 lies inside F, so F cannot go there. File 4 comes first and could move, but the
    // whole batch is checked before anything is sent, so no part of it happens.
    EXPECT_EQ(s->move_items(std::vector{id(4), id(F)}, id(6)).error().error, ChangeError::cycle());
    EXPECT_EQ(s->move_items(std::vector{id(G)}, id(G)).error().error, ChangeError::cycle());
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(s->pending_count(), 0u);
}

TEST_F(Held, ItemsOfTakenNamesAreRenamedBeforeTheyMove) {
    // H already holds a "dup.jpg". Node 9 therefore becomes "dup (2).jpg", and node 10 gets "dup
    // (3).jpg" because names given out earlier in the same batch count as taken.
    const auto moved = s->move_items(std::vector{id(9), id(10), id(4)}, id(H));
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved, (std::vector<Moved>{
                          {id(9), "dup.jpg", "dup (2).jpg", Submitted::done()},
                          {id(10), "dup.jpg", "dup (3).jpg", Submitted::done()},
                          {id(4), "IMG_4.jpg", std::nullopt, Submitted::done()},
                      }));
    // Each item is finished before the next one starts, with its rename ahead of its move, so it
    // does not arrive under a taken name. Node 4 has no clash and needs one request.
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
    // What counts is where the item will be after the held changes, not its folder in the index.
    // Node 4 is still under F there, but its held move already leads to G, so no row is added.
    const auto moved = run([&] { return s->move_items(std::vector{id(4)}, id(G)); });
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved, (std::vector<Moved>{{id(4), "IMG_4.jpg", std::nullopt, Submitted::done()}}));
    EXPECT_EQ(s->pending_count(), 2u);

    // Moving it back where the index has it only takes the held move out.
    const auto back = run([&] { return s->move_items(std::vector{id(5)}, id(F)); });
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, (std::vector<Moved>{{id(5), "IMG_5.jpg", std::nullopt, Submitted::done()}}));
    // The index still has 5 in F, so cancelling its held move is enough, and the row of 4 is not
    // touched.
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0].node, id(4));
}

}  // namespace
}  // namespace ridez_desktop::changes
