/*
 * Checks the notification settings in each form they take: the list of muted shares, the switches
 * for the three kinds, the server's JSON answer, the CBOR kept locally and the JSON given to the
 * view. Most tests are tables that pair an input with the record it must give, or with nothing
 * when it must be refused. The JSON and CBOR readers share their main rules: an absent part takes
 * its default, a part that is present must be complete, and a repeated key spoils the record. The
 * last test covers the sentences for the server's limits.
 */
#include "notify/settings.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "api/explain.hpp"
#include "api/reply.hpp"
#include "b64/b64.hpp"
#include "desktop/support/language.hpp"
#include "i18n/i18n.hpp"

namespace ridez_desktop::notify::settings_test_unit {
namespace {

namespace core = kovra_ridez_core;
using core::cbor::Value;
using settings::Kinds;
using settings::Prefs;
using settings::Settings;
using testing::ScopedLanguage;

core::Id share(std::uint8_t n) {
    core::Id id{};
    id.fill(n);
    return id;
}

json::ReadResult<Settings> from_text(std::string_view text) {
    return json::read<Settings>(core::view(text));
}

// Hands back the raw bytes instead of a decoded tree, so a test can compare the encoding itself.
core::SecretBytes written(const auto& record) {
    core::SecretBytes out;
    core::cbor::SecretWriter w(out);
    record.write(w);
    return out;
}

// Keeps order and repeated keys as given; the cases with "on" or "muted" twice depend on that.
Value cbor_map(std::vector<std::pair<std::string, Value>> entries) {
    Value::Map map;
    for (auto& [k, v] : entries) map.push_back({Value::text(k), std::move(v)});
    return Value::map(std::move(map));
}

TEST(NotifySettings, MutingKeepsOneEntryPerShareInTheOrderMuted) {
    Settings s;
    EXPECT_TRUE(s.set_muted(share(1), true));
    EXPECT_TRUE(s.set_muted(share(2), true));
    // The result tells whether the wanted state holds, not whether the list changed: muting a held
    // share gives true and adds nothing, and so does unmuting one that was never held.
    EXPECT_TRUE(s.set_muted(share(1), true)) << "muted again";
    EXPECT_EQ(s.muted, (std::vector{b64::encode(share(1)), b64::encode(share(2))}));

    EXPECT_TRUE(s.set_muted(share(3), false)) << "unmuting what is not muted";
    EXPECT_EQ(s.muted.size(), 2u);

    // Pushing straight into the list gets past the duplicate check in set_muted. The list is now
    // 1, 2, 1, and one unmute must leave just 2.
    s.muted.push_back(b64::encode(share(1)));  // a mirror the server wrote so
    EXPECT_TRUE(s.set_muted(share(1), false));
    EXPECT_EQ(s.muted, std::vector{b64::encode(share(2))}) << "every equal entry leaves";
}

TEST(NotifySettings, AThousandMutesRefuseANewShareButNotAHeldOne) {
    Settings s;
    // The counter is spread over the first two bytes, so the thousand ids differ: 999 gives 231
    // and 3. The other bytes stay 9, so share(1), tried below, is not among them.
    for (int i = 0; i < 1000; ++i) {
        core::Id id = share(9);
        id[0] = static_cast<std::uint8_t>(i);
        id[1] = static_cast<std::uint8_t>(i >> 8);
        ASSERT_TRUE(s.set_muted(id, true));
    }
    const auto held = s.muted;
    EXPECT_FALSE(s.set_muted(share(1), true));
    EXPECT_EQ(s.muted, held);
    // Rebuilds the id of the loop's first round, where both counter bytes were 0. Being held
    // already, it is accepted at the limit without growing the list.
    core::Id first = share(9);
    first[0] = first[1] = 0;
    EXPECT_TRUE(s.set_muted(first, true));
    EXPECT_EQ(s.muted, held);
    // Unmuting still works when the list is full, and takes it from 1000 to 999.
    EXPECT_TRUE(s.set_muted(first, false));
    EXPECT_EQ(s.muted.size(), 999u);
}

TEST(NotifySettings, OnlyTheThreeNamesSwitchAKind) {
    // The refusal is compared as an English sentence, so the language has to be fixed for this
    // test.
    ScopedLanguage english(i18n::Lang::English);
    // A default record has the three kinds switched on. It is const, so with() has to hand back a
    // changed copy.
    const Kinds all;
    struct Case {
        std::string name;
        // Empty means the name is refused. Names must match exactly: "Content" with a capital
        // fails just as an unknown or empty name does.
        std::optional<Kinds> result;
    } cases[] = {
        {"content", Kinds{false, true, true}},
        {"invites", Kinds{true, false, true}},
        {"family", Kinds{true, true, false}},
        {"Content", std::nullopt},
        {"photos", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = all.with(c.name, false);
        if (c.result) {
            ASSERT_TRUE(got) << c.name;
            EXPECT_EQ(*got, *c.result) << c.name;
        } else {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error(), "Unknown action.") << c.name;
        }
    }
}

TEST(NotifySettings, ReadsTheServersAnswerWithDefaults) {
    // Either key may be missing, and unknown keys are ignored at both levels. Once "kinds" is
    // there it needs its three flags as real booleans, so null, a partial object or a 0 fails the
    // whole answer. A second value after the first fails too.
    struct Case {
        const char* text;
        std::optional<Settings> settings;
    } cases[] = {
        {"{}", Settings{}},
        {R"({"kinds":{"content":false,"invites":true,"family":false},"muted":["a","b"]})",
         Settings{{false, true, false}, {"a", "b"}}},
        {R"({"muted":["x"],"other":1})", Settings{{}, {"x"}}},
        {R"({"kinds":{"family":true,"invites":false,"content":true,"more":0}})",
         Settings{{true, false, true}, {}}},
        {R"({"kinds":{"content":false}})", std::nullopt},
        {R"({"kinds":null})", std::nullopt},
        {R"({"kinds":{"content":0,"invites":true,"family":true}})", std::nullopt},
        {R"({"muted":"x"})", std::nullopt},
        {R"({"muted":[1]})", std::nullopt},
        {R"({"muted":[],"muted":[]})", std::nullopt},
        {R"({} {})", std::nullopt},
        {"[]", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = from_text(c.text);
        // Stops the test on a mismatch, because the comparison below dereferences both sides.
        ASSERT_EQ(got.has_value(), c.settings.has_value()) << c.text;
        if (got) {
            EXPECT_EQ(*got, *c.settings) << c.text;
        }
    }
    // White space after the value is fine, in contrast to the second object in the table.
    EXPECT_TRUE(from_text("{}  \n"));
}

TEST(NotifySettings, KeepsPrefsAndTheMirrorInCbor) {
    const Prefs prefs{true, true};
    EXPECT_EQ(core::cbor::encode(*core::cbor::decode(written(prefs))),
              core::cbor::encode(
                  cbor_map({{"on", Value::boolean(true)}, {"asked", Value::boolean(true)}})));
    const Settings s{{true, false, true}, {"m1", "m2"}};
    const auto form = written(s);
    const Value expected =
        cbor_map({{"kinds", cbor_map({{"content", Value::boolean(true)},
                                      {"invites", Value::boolean(false)},
                                      {"family", Value::boolean(true)}})},
                  {"muted", Value::array({Value::text("m1"), Value::text("m2")})}});
    // The written bytes are compared directly, without decoding first. They are copied because the
    // writer fills a different byte container from the one encode returns.
    EXPECT_EQ(core::Bytes(form.begin(), form.end()), core::cbor::encode(expected));
    EXPECT_EQ(*Settings::read(expected), s);

    core::SecretBytes none;
    core::cbor::SecretWriter w(none);
    // There are two layers here: the outer result says whether the form could be read, the inner
    // optional whether there is a mirror. No mirror and an undefined value both read well and give
    // an empty inner one.
    settings::write_mirror(w, std::nullopt);
    EXPECT_EQ(*settings::read_mirror(*core::cbor::decode(none)), std::nullopt);
    EXPECT_EQ(*settings::read_mirror(Value::undefined()), std::nullopt);
    EXPECT_EQ(*settings::read_mirror(expected), s);
}

TEST(NotifySettings, ReadsKeptRecordsByTheirRules) {
    const Value t = Value::boolean(true);
    const Value kinds = cbor_map({{"content", t}, {"invites", t}, {"family", t}});
    struct Case {
        const char* name;
        Value prefs;
        bool reads;
    } prefs_cases[] = {
        {"both keys", cbor_map({{"on", t}, {"asked", t}}), true},
        {"an unknown key besides", cbor_map({{"asked", t}, {"x", Value::uint(1)}, {"on", t}}),
         true},
        {"no \"asked\"", cbor_map({{"on", t}}), false},
        {"\"on\" twice", cbor_map({{"on", t}, {"on", t}, {"asked", t}}), false},
        {"\"on\" not a boolean", cbor_map({{"on", Value::uint(1)}, {"asked", t}}), false},
    };
    for (const auto& c : prefs_cases)
        EXPECT_EQ(Prefs::read(c.prefs).has_value(), c.reads) << c.name;
    // Each flag lands in its own field, whatever the order of the keys.
    const Value f = Value::boolean(false);
    EXPECT_EQ(*Prefs::read(cbor_map({{"asked", t}, {"on", f}})), (Prefs{false, true}));
    EXPECT_EQ(*Kinds::read(cbor_map({{"family", f}, {"invites", t}, {"content", f}})),
              (Kinds{false, true, false}));
    EXPECT_EQ(*Kinds::read(cbor_map({{"invites", f}, {"family", t}, {"content", t}})),
              (Kinds{true, false, true}));

    // Reuses the same row type, so the field called prefs holds a settings record here. An empty
    // map gives the defaults, yet "kinds" with one flag missing is refused.
    Case settings_cases[] = {
        {"nothing: the defaults", cbor_map({}), true},
        {"kinds alone", cbor_map({{"kinds", kinds}}), true},
        {"kinds without \"family\"",
         cbor_map({{"kinds", cbor_map({{"content", t}, {"invites", t}})}}), false},
        {"\"muted\" twice", cbor_map({{"muted", Value::array()}, {"muted", Value::array()}}),
         false},
        {"a muted entry not text", cbor_map({{"muted", Value::array({Value::uint(1)})}}), false},
    };
    for (const auto& c : settings_cases)
        EXPECT_EQ(Settings::read(c.prefs).has_value(), c.reads) << c.name;
    EXPECT_EQ(*Settings::read(cbor_map({})), Settings{});
}

TEST(NotifySettings, TheViewWritesItsKeysInOrder) {
    settings::NotifyView fresh;
    fresh.offline = true;
    // Comparing the dumped text makes the order of the keys part of the check, which comparing
    // JSON objects might not.
    EXPECT_EQ(fresh.to_json().dump(),
              R"({"on":false,"asked":false,"kinds":{"content":true,"invites":true,"family":true},)"
              R"("muted":[],"offline":true})");
    // An unknown name or kind is written as null and its key stays, as the entry for "abc" shows.
    settings::NotifyView view{Prefs{true, true},
                              Kinds{false, true, true},
                              {{"abc", std::nullopt, std::nullopt}, {"def", "Trip", "album"}},
                              false};
    EXPECT_EQ(view.to_json().dump(),
              R"({"on":true,"asked":true,"kinds":{"content":false,"invites":true,"family":true},)"
              R"("muted":[{"share":"abc","name":null,"kind":null},)"
              R"({"share":"def","name":"Trip","kind":"album"}],"offline":false})");
}

TEST(NotifySettings, TellsTheServersLimitsInTheirOwnWords) {
    ScopedLanguage english(i18n::Lang::English);
    // A 409 gets its own sentence through its code, whereas a 429 needs no code at all. A 409 with
    // another code falls back to the general explanation.
    EXPECT_EQ(settings::explain(api::ApiError::http(409, "too_many_mutes")),
              i18n::t("notify.too_many_mutes"));
    EXPECT_EQ(settings::explain(api::ApiError::http(429, std::nullopt)),
              i18n::t("notify.too_many_writes"));
    EXPECT_EQ(settings::explain(api::ApiError::http(409, "exists")),
              api::explain(api::ApiError::http(409, "exists")));
}

}  // namespace
}  // namespace ridez_desktop::notify::settings_test_unit
