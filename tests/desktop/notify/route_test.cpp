/*
 * Checks two steps of handling a notice: choosing the page that a click opens, and keeping a
 * record of the notifications already shown. A Route is a value that can be compared and written
 * as JSON. Shown hands out notification ids, holds the routes behind them and tracks the latest
 * revision of a signed sender's batch. Its receive method takes a notice with its route and tells
 * whether to show it and under which id. The record starts empty, so expected ids count from 1.
 */
#include "notify/route.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <string>

namespace ridez_desktop::notify::route_test_unit {
namespace {

namespace core = kovra_ridez_core;
using core::notify::Notice;
using core::notify::NoticeKind;
using core::notify::NoticeSource;
using route::Route;
using route::Shown;
using route::ShownAs;
using To = Route::To;

// Largest notification id, after which counting starts again at 1. The batch tests also use it as
// a very high revision.
constexpr std::int32_t kLastId = std::numeric_limits<std::int32_t>::max();

core::Id id(std::uint8_t n) {
    core::Id out{};
    out.fill(n);
    return out;
}

// A notice as the opening gives it; a signed one names its sender.
Notice notice(NoticeSource source, std::optional<NoticeKind> kind, std::uint8_t sender = 0xA1,
              std::uint8_t batch = 0xB1, std::uint32_t seq = 1) {
    Notice n;
    n.source = source;
    n.kind = kind;
    n.code = kind ? core::notify::body::code(*kind) : 15;
    n.batch = id(batch);
    n.seq = seq;
    // Batch and seq are set whatever the source, but the sender argument is dropped unless the
    // notice is signed. The batch tests rely on this to get notices that carry someone's batch id
    // and no sender.
    if (source == NoticeSource::Signed)
        n.sender = core::notify::NoticeSender{"A", id(sender), true};
    return n;
}

Notice signed_rev(std::uint8_t sender, std::uint8_t batch, std::uint32_t seq) {
    return notice(NoticeSource::Signed, NoticeKind::Added, sender, batch, seq);
}

// Works on its own copy, so the caller's notice stays unchanged. The space can be present without
// a share id, a case with its own row in the route table.
Notice in_space(Notice n, std::optional<core::Id> share, std::optional<core::Id> folder = {}) {
    n.space = core::notify::NoticeSpace{"Trip", share, 2, 3, 0};
    n.folder = folder;
    return n;
}

const Route kWindow = Route::to_page(To::Window);

// A bare notice is routed by its kind alone: even with a space attached, kind 1 opens the window.
// Signed and unsigned ones can lead into the space they name. The folder counts for Added but is
// ignored for AddedToSpace. Missing ids fall back to a wider page: an invitation without a family
// opens the family page, an added notice without a share id the window.
TEST(NotifyRoute, EachNoticeOpensItsPage) {
    const core::Id share = id(0x51), folder = id(0x52), family = id(0x53);
    Notice invite = notice(NoticeSource::Signed, NoticeKind::FamilyInvite);
    invite.family = family;
    struct Case {
        const char* name;
        std::optional<Notice> notice;
        Route route;
    } cases[] = {
        {"failed to open", std::nullopt, kWindow},
        {"bare, kind 4", notice(NoticeSource::Bare, NoticeKind::Shared),
         Route::to_page(To::Shared)},
        {"bare, kind 5", notice(NoticeSource::Bare, NoticeKind::FamilyInvite),
         Route::to_page(To::Family)},
        {"bare, kind 9", notice(NoticeSource::Bare, NoticeKind::FamilyDissolved),
         Route::to_page(To::Family)},
        {"bare, kind 1 with a space",
         in_space(notice(NoticeSource::Bare, NoticeKind::Added), share), kWindow},
        {"bare, no kind", notice(NoticeSource::Bare, std::nullopt), kWindow},
        {"added into one folder",
         in_space(notice(NoticeSource::Signed, NoticeKind::Added), share, folder),
         Route::space(share, folder)},
        {"updated in several places",
         in_space(notice(NoticeSource::Signed, NoticeKind::Updated), share),
         Route::space(share, std::nullopt)},
        {"added, the space without an id",
         in_space(notice(NoticeSource::Signed, NoticeKind::Added), std::nullopt, folder), kWindow},
        {"added, no space", notice(NoticeSource::Signed, NoticeKind::Added), kWindow},
        {"added to a space, with a folder",
         in_space(notice(NoticeSource::Signed, NoticeKind::AddedToSpace), share, folder),
         Route::space(share, std::nullopt)},
        {"space closed", in_space(notice(NoticeSource::Signed, NoticeKind::SpaceClosed), share),
         Route::space(share, std::nullopt)},
        {"closing alert", in_space(notice(NoticeSource::Unsigned, NoticeKind::ClosingAlert), share),
         Route::space(share, std::nullopt)},
        {"closing alert, no space", notice(NoticeSource::Unsigned, NoticeKind::ClosingAlert),
         kWindow},
        {"shared", notice(NoticeSource::Signed, NoticeKind::Shared), Route::to_page(To::Shared)},
        {"family invitation", invite, Route::invitation(family)},
        {"family invitation without a family",
         notice(NoticeSource::Signed, NoticeKind::FamilyInvite), Route::to_page(To::Family)},
        {"joined", notice(NoticeSource::Signed, NoticeKind::FamilyJoined),
         Route::to_page(To::Family)},
        {"removed", notice(NoticeSource::Signed, NoticeKind::FamilyRemoved),
         Route::to_page(To::Family)},
        {"storage alert", notice(NoticeSource::Unsigned, NoticeKind::StorageAlert),
         Route::to_page(To::Family)},
        {"copies ending", notice(NoticeSource::Unsigned, NoticeKind::CopiesEnding),
         Route::to_page(To::Family)},
        {"unsigned, no kind", notice(NoticeSource::Unsigned, std::nullopt), kWindow},
    };
    // A notice that failed to open reaches route as a null pointer, which must give the window and
    // not be dereferenced.
    for (const auto& c : cases)
        EXPECT_EQ(route::route(c.notice ? &*c.notice : nullptr), c.route) << c.name;
}

// Compares the dumped text, so key order matters as well as content. The default nlohmann::json
// sorts its keys and would put family, node and share before to. A space without a node writes
// null and keeps the key.
TEST(NotifyRoute, WritesEachFormWithToFirst) {
    const core::Id share = id(0x51), node = id(0x52);
    struct Case {
        Route route;
        const char* json;
    } cases[] = {
        {Route::space(share, node),
         R"({"to":"space","share":"UVFRUVFRUVFRUVFRUVFRUQ","node":"UlJSUlJSUlJSUlJSUlJSUg"})"},
        {Route::space(share, std::nullopt),
         R"({"to":"space","share":"UVFRUVFRUVFRUVFRUVFRUQ","node":null})"},
        {Route::to_page(To::Shared), R"({"to":"shared"})"},
        {Route::invitation(share),
         R"({"to":"familyInvitation","family":"UVFRUVFRUVFRUVFRUVFRUQ"})"},
        {Route::to_page(To::Family), R"({"to":"family"})"},
        {kWindow, R"({"to":"window"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.route.to_json().dump(), c.json);
}

TEST(NotifyShown, IdsRunFromOneAndWrapAfterTheLargest) {
    Shown shown;
    EXPECT_EQ(shown.record_unbatched(kWindow), 1);
    EXPECT_EQ(*shown.record(id(1), id(2), 1, kWindow), 2);
    // Without a route no id is used up, so the next record gets 3 and not 4.
    EXPECT_EQ(shown.record(id(1), id(3), 1, std::nullopt), std::nullopt) << "no route, no id";
    EXPECT_EQ(shown.record_unbatched(kWindow), 3);

    // Moves the counter next to its limit: the next id is the largest, the one after it 1. Id 1
    // still holds the window route from the start of the test, so the new record has to overwrite
    // it.
    shown.set_last_id(kLastId - 1);
    EXPECT_EQ(shown.record_unbatched(Route::to_page(To::Family)), kLastId);
    EXPECT_EQ(*shown.record(id(1), id(4), 1, Route::to_page(To::Shared)), 1);
    EXPECT_EQ(*shown.route_of(1), Route::to_page(To::Shared))
        << "the route from before the wrap gave way";
    EXPECT_EQ(*shown.route_of(kLastId), Route::to_page(To::Family));
}

TEST(NotifyShown, ANewerRevisionReplacesTheOlderAndAnOlderOneIsStale) {
    Shown shown;
    const Route r = Route::space(id(0x51), std::nullopt);
    std::vector<std::int32_t> ids;
    for (std::uint32_t seq : {1u, 2u, 3u}) {
        const Notice n = signed_rev(0xA1, 0xB1, seq);
        const auto handled = shown.receive(&n, r, ShownAs::Desktop);
        ASSERT_TRUE(handled.shown && handled.id) << seq;
        ids.push_back(*handled.id);
    }
    EXPECT_EQ(ids, (std::vector<std::int32_t>{1, 2, 3}));
    EXPECT_FALSE(shown.route_of(1));
    EXPECT_FALSE(shown.route_of(2));
    EXPECT_EQ(shown.route_of(3), r);

    // Tells which notification revision 4 would replace, but leaves its route in place: id 3 still
    // has it at the end of the test.
    const auto replaced = shown.replace(id(0xA1), id(0xB1), 4);
    EXPECT_EQ(replaced.answer, Shown::Replace::Answer::Earlier);
    EXPECT_EQ(replaced.earlier_id, 3);

    // An equal revision is as stale as a lower one: once 3 has been shown, both 2 and 3 are turned
    // down.
    for (std::uint32_t seq : {2u, 3u}) {
        const Notice n = signed_rev(0xA1, 0xB1, seq);
        const auto handled = shown.receive(&n, r, ShownAs::Desktop);
        EXPECT_FALSE(handled.shown) << seq;
        EXPECT_FALSE(handled.id) << seq;
    }
    EXPECT_EQ(shown.last_id(), 3) << "a stale revision takes no id";
    EXPECT_EQ(shown.route_of(3), r);
}

TEST(NotifyShown, ARevisionShownInTheWindowForgetsTheDesktopOnesRoute) {
    Shown shown;
    const Notice first = signed_rev(0xA1, 0xB1, 1), second = signed_rev(0xA1, 0xB1, 2);
    EXPECT_EQ(shown.receive(&first, kWindow, ShownAs::Desktop).id, 1);
    // Shown in the window, the revision takes no id but still becomes the batch's latest, which is
    // why asking about revision 2 afterwards answers Stale.
    const auto handled = shown.receive(&second, kWindow, ShownAs::Window);
    EXPECT_TRUE(handled.shown);
    EXPECT_FALSE(handled.id);
    EXPECT_FALSE(shown.route_of(1)) << "a click on the first opens \"window\"";
    EXPECT_EQ(shown.replace(id(0xA1), id(0xB1), 2).answer, Shown::Replace::Answer::Stale);
}

TEST(NotifyShown, PastTwoHundredRoutesTheSmallestIdGoes) {
    Shown shown;
    // Each record has a batch of its own, so none replaces another and ids 1 to 200 are all held.
    // The next one can only fit by pushing out id 1.
    for (std::uint8_t b = 1; b <= 200; ++b)
        ASSERT_TRUE(shown.record(id(1), id(b), 1, Route::to_page(To::Family)));
    EXPECT_EQ(shown.routes_held(), 200u);
    EXPECT_EQ(*shown.record(id(1), id(201), 1, Route::to_page(To::Shared)), 201);
    EXPECT_EQ(shown.routes_held(), 200u);
    EXPECT_FALSE(shown.route_of(1));
    EXPECT_TRUE(shown.route_of(2));

    // Notifications outside a batch evict alike, so they never grow the record.
    for (int i = 0; i < 250; ++i) shown.record_unbatched(kWindow);
    // The 250 calls took ids 202 to 451. With room for 200, the smallest id kept is 451 - 200 + 1
    // = 252.
    EXPECT_EQ(shown.routes_held(), 200u);
    EXPECT_FALSE(shown.route_of(251));
    EXPECT_TRUE(shown.route_of(252));
}

// A batch id is the sender's to choose: neither another sender nor a notice
// without a trusted sender can silence someone's batch by naming its id
// with the highest revision.
TEST(NotifyShown, OnlyTheSignedSendersOwnRevisionsTouchItsBatch) {
    const Route r = Route::space(id(0x51), std::nullopt);
    struct Case {
        const char* name;
        Notice forged;
    } cases[] = {
        {"another signed sender", signed_rev(0xA2, 0xB1, kLastId)},
        {"a bare notice", notice(NoticeSource::Bare, NoticeKind::Added, 0xA1, 0xB1, kLastId)},
        {"a bare notice of an unknown code",
         notice(NoticeSource::Bare, std::nullopt, 0xA1, 0xB1, kLastId)},
        {"an unsigned notice",
         notice(NoticeSource::Unsigned, NoticeKind::StorageAlert, 0xA1, 0xB1, kLastId)},
    };
    for (const auto& c : cases) {
        Shown shown;
        const Notice first = signed_rev(0xA1, 0xB1, 1), second = signed_rev(0xA1, 0xB1, 2);
        ASSERT_EQ(shown.receive(&first, r, ShownAs::Desktop).id, 1) << c.name;
        // Comes with a different route and a revision far above 2. If it counted towards the
        // batch, id 1 would lose its route here and the sender's own revision 2 would be stale
        // below.
        const auto forged = shown.receive(&c.forged, kWindow, ShownAs::Desktop);
        EXPECT_TRUE(forged.shown) << c.name;
        EXPECT_EQ(forged.id, 2) << c.name;
        EXPECT_EQ(shown.route_of(1), r) << c.name << ": the batch's notification keeps its route";

        const auto next = shown.receive(&second, r, ShownAs::Desktop);
        EXPECT_TRUE(next.shown) << c.name;
        EXPECT_EQ(next.id, 3) << c.name;
        EXPECT_FALSE(shown.route_of(1)) << c.name;
    }
}

TEST(NotifyShown, NoticesOutsideABatchLeaveNothingUnlessRaised) {
    Shown shown;
    const Notice bare = notice(NoticeSource::Bare, NoticeKind::Shared);
    // With no batch to track and no desktop notification to click, nothing needs remembering: no
    // id is given, no route is held and the counter stays at 0. The same goes for a null notice.
    for (ShownAs how : {ShownAs::Window, ShownAs::Noted}) {
        const auto handled = shown.receive(&bare, Route::to_page(To::Shared), how);
        EXPECT_TRUE(handled.shown);
        EXPECT_FALSE(handled.id);
    }
    EXPECT_FALSE(shown.receive(nullptr, kWindow, ShownAs::Noted).id);
    EXPECT_EQ(shown.routes_held(), 0u);
    EXPECT_EQ(shown.last_id(), 0);

    // Raised twice, a bare notice is two notifications: no batch joins them.
    EXPECT_EQ(shown.receive(&bare, Route::to_page(To::Shared), ShownAs::Desktop).id, 1);
    EXPECT_EQ(shown.receive(&bare, Route::to_page(To::Shared), ShownAs::Desktop).id, 2);
    EXPECT_EQ(shown.receive(nullptr, kWindow, ShownAs::Desktop).id, 3);
    EXPECT_EQ(shown.route_of(3), kWindow);
    EXPECT_EQ(shown.route_of(4), std::nullopt) << "never given";
}

TEST(NotifyShown, ANoticeTwiceShowsOnce) {
    Shown shown;
    const Notice n = signed_rev(0xA1, 0xB1, 1);
    for (ShownAs how : {ShownAs::Desktop, ShownAs::Window, ShownAs::Noted}) {
        // A new record for each way of showing, since each of them marks the revision as seen.
        // With a shared one, the second pass would find its first notice already stale.
        Shown fresh;
        EXPECT_TRUE(fresh.receive(&n, kWindow, how).shown);
        EXPECT_FALSE(fresh.receive(&n, kWindow, ShownAs::Desktop).shown);
    }
}

}  // namespace
}  // namespace ridez_desktop::notify::route_test_unit
