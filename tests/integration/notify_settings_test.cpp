// The push settings and mutes of an account, written and read through the
// client's own calls against the test server.
#include "api/explain.hpp"
#include "b64/b64.hpp"
#include "i18n/i18n.hpp"
#include "integration/share_fixture.hpp"
#include "notify/settings.hpp"
#include "random.hpp"

namespace integration::notify_settings_unit {
namespace {

namespace settings = ridez_desktop::notify::settings;
using settings::Kinds;

// Uses EXPECT because a gtest ASSERT cannot be used in a function that returns a value; if the
// random fill fails, the test is marked failed but still gets an id.
core::Id fresh_id() {
    core::Id id{};
    EXPECT_TRUE(core::random::fill(id));
    return id;
}

// TearDown puts back the mute limit and the switches but removes no mutes, so a test here has to
// unmute what it muted before it ends.
class PushSettings : public TwoComputers {
  protected:
    // A failed fetch is recorded as a test failure and yields default settings, so the caller's
    // comparison still runs.
    settings::Settings fetched(Account& p) {
        auto s = settings::fetch(p.api());
        EXPECT_TRUE(s) << (s ? "" : api::explain(s.error()));
        return s.value_or(settings::Settings{});
    }

    // gtest runs this after a fatal failure in the test body too, so a lowered limit or a switch
    // turned off does not outlast the test.
    void TearDown() override {
        world->test_switch("/test/push", json{{"muteLimit", 1000}});
        (void)settings::write_kinds(alice().api(), Kinds{});
    }
};

TEST_F(PushSettings, SwitchesGoToTheServerAndComeBackWhole) {
    EXPECT_EQ(fetched(alice()).kinds, Kinds{}) << "all on before any write";

    const auto muted = fresh_id();
    ASSERT_TRUE(settings::mute(alice().api(), muted, true));
    auto answer = settings::write_kinds(alice().api(), Kinds{}.with("content", false).value());
    ASSERT_TRUE(answer) << api::explain(answer.error());
    // Starting from all on, only "content" was turned off, and it is the first of the three:
    // {false, true, true}.
    EXPECT_EQ(answer->kinds, (Kinds{false, true, true}));
    EXPECT_EQ(answer->muted, std::vector{b64::encode(muted)}) << "the whole settings come back";
    EXPECT_EQ(fetched(alice()), *answer);
    EXPECT_EQ(fetched(bob()).kinds, Kinds{}) << "another account's switches stay";
    ASSERT_TRUE(settings::mute(alice().api(), muted, false));
}

TEST_F(PushSettings, AMuteHeldOnceAndAnUnmuteOfNothingSucceeds) {
    const auto first = fresh_id(), second = fresh_id();
    // The third call repeats the first id: it must succeed, yet the list stays at two entries, in
    // the order they were first muted.
    for (const auto& id : {first, second, first})
        ASSERT_TRUE(settings::mute(alice().api(), id, true));
    EXPECT_EQ(fetched(alice()).muted, (std::vector{b64::encode(first), b64::encode(second)}));

    ASSERT_TRUE(settings::mute(alice().api(), first, false));
    EXPECT_EQ(fetched(alice()).muted, std::vector{b64::encode(second)});
    (void)world->read_log();
    auto again = settings::mute(alice().api(), first, false);
    EXPECT_TRUE(again) << api::explain(again.error());
    const auto log = world->read_log();
    // The log was emptied just before, so one entry means the unmute made a single request and
    // took its 404 as success.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "DELETE");
    EXPECT_EQ(log[0].status, 404) << "the server held no mute";
    ASSERT_TRUE(settings::mute(alice().api(), second, false));
    EXPECT_TRUE(fetched(alice()).muted.empty());
}

TEST_F(PushSettings, TheServersLimitOfMutesIsShownInItsOwnWords) {
    ASSERT_EQ(world->test_switch("/test/push", json{{"muteLimit", 2}}), 204);
    const auto a = fresh_id(), b = fresh_id(), c = fresh_id();
    ASSERT_TRUE(settings::mute(alice().api(), a, true));
    ASSERT_TRUE(settings::mute(alice().api(), b, true));
    auto refused = settings::mute(alice().api(), c, true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), api::ApiError::http(409, "too_many_mutes"));
    EXPECT_EQ(settings::explain(refused.error()), i18n::t("notify.too_many_mutes"));
    // With a and b held the limit of 2 is reached, so c gets 409 while repeating a still passes.
    EXPECT_TRUE(settings::mute(alice().api(), a, true)) << "a held mute is no new one";
    EXPECT_EQ(fetched(alice()).muted, (std::vector{b64::encode(a), b64::encode(b)}));
    for (const auto& id : {a, b}) ASSERT_TRUE(settings::mute(alice().api(), id, false));
}

}  // namespace
}  // namespace integration::notify_settings_unit
