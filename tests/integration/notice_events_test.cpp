// Single notices through the client's own code against the test server:
// alice, the family's owner, tells bob each event at once, and making a
// chosen space tells its people; bob opens each copy with his own notice
// service, against the directory he built from the checked family.
#include "integration/family_fixture.hpp"

#include "b64/b64.hpp"
#include "family/error.hpp"
#include "notify/events.hpp"
#include "notify/notifications.hpp"
#include "notify/rebuild.hpp"
#include "spaces/chosen.hpp"

namespace integration::notice_events_unit {
namespace {

namespace chosen = family::chosen;
using core::notify::Notice;
using core::notify::NoticeKind;
using core::notify::NoticeSource;

// A test calls family_of_two() first, which fills `family` and `bob`, and then clears the server's
// record of posts, so that received() counts just the copies of the event under test.
class NoticeEvents : public FamilyWorld {
  protected:
    // Alice's family with bob in it, both holding the checked family and
    // their notify cards on the server; bob's directory knows alice.
    void family_of_two() {
        // An ASSERT inside a helper leaves only that helper. The wrapper makes this function stop
        // as well, instead of going on with half a family.
        ASSERT_NO_FATAL_FAILURE(set_up());
        ASSERT_NO_FATAL_FAILURE(invite(b));
        ASSERT_TRUE(family::refresh(*b.session));
        ASSERT_NO_FATAL_FAILURE(accept(b));
        // The second refresh comes after bob's acceptance, so alice's session can take him in
        // before her list of people is read below. The cards must be out before anyone seals a
        // notice to them.
        for (FamilyPerson* p : {&a, &b}) {
            ASSERT_TRUE(family::refresh(*p->session));
            auto card = notify::publish_card(*p->session);
            ASSERT_TRUE(card) << api::explain(card.error());
        }
        // Rebuilt once bob's session holds the refreshed family, since his service looks up
        // senders in this directory. An unknown sender opens as Bare without a sender, and the
        // checks for Signed would fail.
        notify::rebuild_directory(*b.session);
        auto people = notify::family_people(*a.session);
        ASSERT_TRUE(people);
        family = people->first;
        // An ASSERT, because the lines below index 0 and 1 and must not run on a shorter list.
        ASSERT_EQ(people->second.size(), 2u);
        EXPECT_EQ(people->second[0].account, a.id()) << "the owner first";
        bob = people->second[1];
        ASSERT_EQ(bob.account, b.id());
    }

    // The copies posted since the last look that were sealed for `to`.
    std::vector<core::Bytes> copies_for(const FamilyPerson& to) {
        // A look is a GET followed by a clear. If the request or its body fails, the function
        // returns before the clear and the posts stay for the next look.
        net::HttpRequest req("GET", server.base() + "/test/notify");
        req.header("Content-Type", "application/json");
        auto res = transport->send(std::move(req));
        EXPECT_TRUE(res && res->status == 200);
        std::vector<core::Bytes> out;
        if (!res) return out;
        auto body = std::move(*res).bytes(1 << 22);
        if (!body) return out;
        const json got = json::parse(body->begin(), body->end());
        // One post can carry copies for several people, so both levels are walked and the copies
        // are picked by account.
        for (const auto& post : got["posts"])
            for (const auto& copy : post["notices"])
                if (copy["account"] == to.uuid())
                    out.push_back(*core::prim::from_base64url(copy["payload"].get<std::string>()));
        // The clear drops everyone's copies, not just those for `to`. A second call for another
        // person finds nothing that was posted before this one.
        test_switch("/test/notify", json{{"clear", true}});
        return out;
    }

    // The one notice bob received since the last look, opened.
    std::optional<Notice> received() {
        // None or two copies both count as a failure and give nullopt, so a notice sent twice is
        // caught here. EXPECT is used because ASSERT cannot return from a function with a result.
        const auto copies = copies_for(b);
        EXPECT_EQ(copies.size(), 1u);
        if (copies.size() != 1) return std::nullopt;
        auto opened = notify::open_notice(*b.session, copies[0], clock->now_ms());
        EXPECT_TRUE(opened) << "bob opens it";
        return opened;
    }

    // Both are set by family_of_two() and mean nothing before it has run.
    core::Id family{};
    notify::Recipient bob;
};

}  // namespace

TEST_F(NoticeEvents, EachSingleNoticeReachesItsRecipientWithItsMembers) {
    ASSERT_NO_FATAL_FAILURE(family_of_two());
    // Whatever the setup posted is dropped, or the first received() could count it.
    test_switch("/test/notify", json{{"clear", true}});
    // Alice stands in the list with her id alone. What becomes of her own entry is not checked,
    // since received() looks at bob's copies.
    const std::vector<notify::Recipient> both{{a.id(), {}}, bob};
    // Seven days in milliseconds: 7 * 24 * 3600 * 1000 = 604,800,000.
    constexpr std::uint64_t week = 604'800'000;

    // `member` is the person the opened notice must name, or nullopt for none, and `until` says
    // whether it must carry an end time. `tell` captures the test's locals by reference, so it
    // must run within this test.
    struct Case {
        const char* what;
        std::function<api::ApiResult<void>()> tell;
        NoticeKind kind;
        std::optional<core::Id> member;
        bool until;
    };
    // Joined and left name alice, whose session tells them, while removed names bob, the one put
    // out. For removed and dissolved the last argument of the call decides whether an end time is
    // expected.
    const std::vector<Case> cases{
        {"share invite",
         [&] { return notify::tell_share_invite(*a.session, bob, album_share, false, "Trip"); },
         NoticeKind::Shared, std::nullopt, false},
        {"family invite", [&] { return notify::tell_family_invite(*a.session, bob, family); },
         NoticeKind::FamilyInvite, std::nullopt, false},
        {"joined", [&] { return notify::tell_membership(*a.session, both, family, true); },
         NoticeKind::FamilyJoined, a.id(), false},
        {"left", [&] { return notify::tell_membership(*a.session, both, family, false); },
         NoticeKind::FamilyLeft, a.id(), false},
        {"removed, copy window",
         [&] { return notify::tell_removed(*a.session, bob, family, true); },
         NoticeKind::FamilyRemoved, b.id(), true},
        {"removed", [&] { return notify::tell_removed(*a.session, bob, family, false); },
         NoticeKind::FamilyRemoved, b.id(), false},
        {"dissolved, copy window",
         [&] { return notify::tell_dissolved(*a.session, both, family, true); },
         NoticeKind::FamilyDissolved, std::nullopt, true},
        {"dissolved", [&] { return notify::tell_dissolved(*a.session, both, family, false); },
         NoticeKind::FamilyDissolved, std::nullopt, false},
        {"closing",
         [&] { return notify::tell_closing(*a.session, both, folder_share, family, 2, "Trip"); },
         NoticeKind::SpaceClosed, std::nullopt, true},
    };
    // The cases share one server and one family. They can run in a row because received() clears
    // the posts it has read.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The clock is read on both sides of the call, as the exact moment used inside is unknown.
        // With before = 1000 and after = 1005, the end time must lie between 604,801,000 and
        // 604,801,005.
        const std::uint64_t before = clock->now_ms();
        auto sent = c.tell();
        ASSERT_TRUE(sent) << api::explain(sent.error());
        const std::uint64_t after = clock->now_ms();
        const auto n = received();
        ASSERT_TRUE(n);
        EXPECT_EQ(n->source, NoticeSource::Signed);
        EXPECT_EQ(n->kind, c.kind);
        ASSERT_TRUE(n->sender);
        EXPECT_EQ(n->sender->account, a.id());
        EXPECT_EQ(n->seq, 1u) << "sent once";
        EXPECT_EQ(n->member, c.member);
        // An invitation to a share names no family, even though alice and bob are in one together.
        if (c.kind == NoticeKind::Shared) {
            EXPECT_EQ(n->family, std::nullopt);
        } else {
            EXPECT_EQ(n->family, family);
        }
        if (c.until) {
            // Checked with ASSERT, since the next lines dereference the optional.
            ASSERT_TRUE(n->until_ms);
            EXPECT_GE(*n->until_ms, before + week);
            EXPECT_LE(*n->until_ms, after + week);
        } else {
            EXPECT_EQ(n->until_ms, std::nullopt);
        }
    }
}

TEST_F(NoticeEvents, ADissolveNoticeSkipsPeopleWhoNeverAccepted) {
    ASSERT_NO_FATAL_FAILURE(family_of_two());
    // Carol goes through the invite, refresh and card, but not accept(). With her card published,
    // a missing copy can't be put down to a missing card.
    ASSERT_NO_FATAL_FAILURE(invite(c));
    ASSERT_TRUE(family::refresh(*c.session));
    ASSERT_TRUE(notify::publish_card(*c.session));
    ASSERT_TRUE(family::refresh(*a.session));
    test_switch("/test/notify", json{{"clear", true}});

    // Carol, invited only, stands in the list she is handed.
    std::vector<notify::Recipient> people{bob};
    people.push_back({c.id(), {}});
    // Passing over carol is not an error: the call must still succeed.
    ASSERT_TRUE(notify::tell_dissolved(*a.session, people, family, false));
    EXPECT_TRUE(copies_for(c).empty());
}

TEST_F(NoticeEvents, MakingAChosenSpaceTellsEachChosenPerson) {
    ASSERT_NO_FATAL_FAILURE(family_of_two());
    test_switch("/test/notify", json{{"clear", true}});
    // The name goes in with a space on both sides and must arrive as "Trip". No tell function is
    // called here: the notice has to come from making the space itself.
    auto made = chosen::create_chosen(*a.session, " Trip ", std::vector{b.uuid()},
                                      chosen::album_kind);
    ASSERT_TRUE(made) << family::explain(made.error());

    const auto n = received();
    ASSERT_TRUE(n);
    EXPECT_EQ(n->source, NoticeSource::Signed);
    EXPECT_EQ(n->kind, NoticeKind::AddedToSpace);
    EXPECT_EQ(n->family, family);
    ASSERT_TRUE(n->space);
    // The id in the notice must be the one create_chosen returned, so that bob's notice points at
    // the new space.
    EXPECT_EQ(n->space->id, *made);
    EXPECT_EQ(n->space->kind, chosen::album_kind);
    EXPECT_EQ(n->space->name, "Trip");
}

}  // namespace integration::notice_events_unit
