/*
 * Checks how a failed family request becomes a typed error and then a text for the user. `refusal`
 * sorts a server reply by status and code into a family case or a plain HTTP error, and `explain`
 * picks a family text for it or falls back on the sharing or API wording. Texts follow the
 * language set through `i18n`, which outlasts the test that set it, so tests with fixed sentences
 * set it first. The last test covers sharing errors turning into family errors.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "api/explain.hpp"
#include "family/error.hpp"
#include "i18n/i18n.hpp"
#include "share/error.hpp"

namespace family_error_test_unit {

using namespace ridez_desktop;
using api::ApiError;
using family::FamilyError;
using share::ShareError;

namespace {

// Runs the check in both languages, so a key that exists in only one shows.
template <class F>
void in_both_languages(F&& check) {
    // Saved because the setting outlives this call; a later test would otherwise read its texts in
    // Turkish, the last language tried.
    const auto before = i18n::current();
    for (auto lang : {i18n::Lang::English, i18n::Lang::Turkish}) {
        i18n::set(lang);
        check();
    }
    i18n::set(before);
}

api::Reply reply_of(std::uint16_t status, std::string_view body) {
    api::Reply r;
    r.status = status;
    r.body.assign(body.begin(), body.end());
    return r;
}

}  // namespace

// Status comes before code: a 401 is a lost session even when its body says `family_switch`, and
// that code is a switch on 409 but a plain HTTP error on 403. A `switchAfter` that is missing, not
// text or only a date costs the time, not the case. Codes match by exact case, and a body without
// a text code leaves the code empty.
TEST(FamilyRefusal, ReadsStatusCodeAndMembers) {
    struct Case {
        const char* name;
        std::uint16_t status;
        const char* body;
        FamilyError error;
    };
    // 1'772'668'800'000 is 2026-03-05T00:00:00Z in milliseconds: 20,517 days after 1970-01-01,
    // times 86,400,000.
    const Case cases[] = {
        {"401 with a code", 401, R"({"error":"family_switch"})", ApiError::session_gone()},
        {"401 without a body", 401, "", ApiError::session_gone()},
        {"switch without a time", 409, R"({"error":"family_switch"})", FamilyError::FamilySwitch{}},
        {"switch with a time", 409,
         R"({"error":"family_switch","switchAfter":"2026-03-05T00:00:00Z"})",
         FamilyError::FamilySwitch{1'772'668'800'000}},
        {"switch with a time that does not read", 409,
         R"({"error":"family_switch","switchAfter":"2026-03-05"})", FamilyError::FamilySwitch{}},
        {"switch with a number for a time", 409,
         R"({"error":"family_switch","switchAfter":1772668800000})", FamilyError::FamilySwitch{}},
        {"switch on another status", 403, R"({"error":"family_switch"})",
         ApiError::http(403, "family_switch")},
        {"own plan from a store", 409, R"({"error":"own_subscription","provider":"play"})",
         FamilyError::OwnSubscription{"play"}},
        {"own plan without a store", 409, R"({"error":"own_subscription","provider":7})",
         FamilyError::OwnSubscription{}},
        {"other refusal", 409, R"({"error":"pool_full","provider":"play"})",
         ApiError::http(409, "pool_full")},
        {"code of other case", 409, R"({"error":"Family_switch"})",
         ApiError::http(409, "Family_switch")},
        {"no code", 409, R"({"switchAfter":"2026-03-05T00:00:00Z"})",
         ApiError::http(409, std::nullopt)},
        {"a body that is not JSON", 500, "<html>", ApiError::http(500, std::nullopt)},
        {"a code that is not text", 404, R"({"error":404})", ApiError::http(404, std::nullopt)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(family::refusal(reply_of(c.status, c.body)), c.error) << c.name;
    }
}

// Provider names match exactly: `play` and `appstore` have texts of their own, while `Play`, `play
// ` with a trailing space and no provider at all share the general one.
TEST(FamilyExplain, OwnCasesHaveTheirTexts) {
    struct Case {
        FamilyError error;
        const char* key;
    };
    // Rows hold keys instead of texts, because the table is built once and each key is looked up
    // again after the language changes.
    const Case cases[] = {
        {FamilyError::Unverified{}, "family.unverified"},
        {FamilyError::NoFamily{}, "family.none"},
        {FamilyError::KeyChanged{}, "family.key_changed"},
        {FamilyError::NotOnRidez{}, "share.not_on_ridez"},
        {FamilyError::BadUsername{}, "share.bad_username"},
        {FamilyError::Yourself{}, "family.yourself"},
        {FamilyError::AlreadyMember{}, "family.already_member"},
        {FamilyError::NoRoom{}, "family.no_room"},
        {FamilyError::FamilySwitch{}, "family.switch"},
        {FamilyError::OwnSubscription{"play"}, "family.own_subscription_play"},
        {FamilyError::OwnSubscription{"appstore"}, "family.own_subscription_appstore"},
        {FamilyError::OwnSubscription{"Play"}, "family.own_subscription"},
        {FamilyError::OwnSubscription{"play "}, "family.own_subscription"},
        {FamilyError::OwnSubscription{}, "family.own_subscription"},
        {FamilyError::SpaceName{}, "space.name"},
        {FamilyError::NoneChosen{}, "space.none_chosen"},
        {FamilyError::NotInFamily{}, "space.someone_left"},
    };
    in_both_languages([&] {
        for (const auto& c : cases) {
            // A missing key gives `?`. Without this check `explain` could return the same `?` and
            // the comparison below would still pass.
            EXPECT_NE(i18n::t(c.key), "?") << c.key;
            EXPECT_EQ(family::explain(c.error), i18n::t(c.key)) << c.key;
        }
    });
}

// The sentences are written out because a comparison by key can't show that a date or name was
// filled in, or in what form.
TEST(FamilyExplain, TextsWithTheirValues) {
    i18n::set(i18n::Lang::English);
    EXPECT_EQ(family::explain(family::refusal(reply_of(
                  409, R"({"error":"family_switch","switchAfter":"2026-03-05T00:00:00Z"})"))),
              "You can move to another family on 5 March 2026 at the earliest.");
    EXPECT_EQ(family::explain(FamilyError::NotInFamily{"Zed"}), "Zed is no longer in the family.");
    EXPECT_EQ(family::explain(FamilyError::OwnSubscription{"play"}),
              "Your own plan renews. Stop it in Google Play first; the time it has left is not "
              "used while you are in the family.");
    i18n::set(i18n::Lang::Turkish);
    EXPECT_EQ(family::explain(FamilyError::FamilySwitch{1'772'668'800'000}),
              "Başka bir aileye en erken 5 Mart 2026'de geçebilirsin.");
    EXPECT_EQ(family::explain(FamilyError::NotInFamily{"Zed"}), "Zed artık ailede değil.");
}

// Status and code pick the text together. In these rows a 404 reads as gone whatever its code, but
// `leaving` has a family text on 403 and not on 409, and `pool_full` on 409 and not on 500. Codes
// match whole and by case, so `refused.x` and `Refused` fall through to the sharing texts.
TEST(FamilyExplain, RefusalsByStatusAndCode) {
    struct Case {
        std::uint16_t status;
        std::optional<std::string> code;
        // The family text's key, or none where the sharing text holds.
        std::optional<const char*> key;
    };
    const Case cases[] = {
        {403, "leaving", "family.read_only_window"},
        {403, "not_author", "family.not_author"},
        {404, std::nullopt, "family.gone"},
        {404, "not_found", "family.gone"},
        {404, "viewer", "family.gone"},
        {409, "owner", "family.owner_moves"},
        {409, "refused", "family.chain_moved"},
        {409, "in_family", "family.in_family"},
        {409, "exists", "family.exists"},
        {409, "not_shareable", "share.not_shareable"},
        {409, "pool_full", "family.pool_too_small"},
        {409, "uploading", "family.uploading"},
        {409, "family_full", "family.full"},
        {409, "no_identity", "share.not_on_ridez"},
        {409, "album_depth", "space.album_depth"},
        {409, "family_space", "family.family_space"},
        {409, "family_lapsed", "family.lapsed_refused"},
        {409, "plan_not_family", "family.plan_not_family"},
        {409, "too_many_spaces", "space.too_many"},
        {409, "foreign_versions", "family.foreign_versions"},
        {409, "identity_mismatch", "family.key_changed"},
        {429, "too_many_families", "family.too_many_families"},
        {429, "too_many_invitations", "family.too_many_invitations"},
        // Everything else is the sharing explainer's.
        {403, "viewer", std::nullopt},
        {403, std::nullopt, std::nullopt},
        {409, std::nullopt, std::nullopt},
        {409, "refused.x", std::nullopt},
        {409, "Refused", std::nullopt},
        {409, "share_full", std::nullopt},
        {409, "over_quota.family", std::nullopt},
        {409, "leaving", std::nullopt},
        {429, std::nullopt, std::nullopt},
        {429, "too_many_lookups", std::nullopt},
        {500, "pool_full", std::nullopt},
        {503, std::nullopt, std::nullopt},
    };
    in_both_languages([&] {
        for (const auto& c : cases) {
            const ApiError api = ApiError::http(c.status, c.code);
            const std::string name = std::to_string(c.status) + " " + c.code.value_or("(none)");
            // The fallback comes from the sharing explainer itself, called inside the callback, so
            // it is in the language under test and follows changes to those texts.
            const std::string expected =
                c.key ? std::string(i18n::t(*c.key)) : share::explain(ShareError(api));
            EXPECT_EQ(family::explain(api), expected) << name;
        }
    });
    // The helper above puts back whatever language it found, so the English sentences below need
    // it set here.
    i18n::set(i18n::Lang::English);
    // Not the storage-full text of the sharing area.
    EXPECT_EQ(family::explain(ApiError::http(409, "pool_full")),
              "The family's space is not enough for your files. Ask the family's owner to make "
              "room.");
    EXPECT_EQ(family::explain(ApiError::http(404, "share_gone")),
              "The family can no longer be reached; it is read again.");
}

// These errors keep the general API wording in the family area. Comparing against `api::explain`
// lets the loop hold in whichever language an earlier test left set.
TEST(FamilyExplain, OtherFailuresReadAsTheyDo) {
    const std::string lock(i18n::t("common.lock"));
    const ApiError cases[] = {
        ApiError::network(),      ApiError::unexpected(),
        ApiError::session_gone(), ApiError::core(kovra_ridez_core::Error::Verify),
        ApiError::message(lock),
    };
    for (const auto& e : cases) EXPECT_EQ(family::explain(e), api::explain(e));
    EXPECT_EQ(family::explain(ApiError::message("ready text")), "ready text");
}

// An API error inside a sharing error passes through whole. Three sharing cases change name:
// `Broken` becomes `Unverified`, while `NotShareable` and `Unknown` both become `NoFamily`, so
// those two can't be told apart afterwards.
TEST(FamilyError, SharingErrorsConvertCaseByCase) {
    struct Case {
        ShareError from;
        FamilyError to;
    };
    const Case cases[] = {
        {ApiError::http(404, "x"), ApiError::http(404, "x")},
        {ShareError::NotOnRidez{}, FamilyError::NotOnRidez{}},
        {ShareError::BadUsername{}, FamilyError::BadUsername{}},
        {ShareError::Yourself{}, FamilyError::Yourself{}},
        {ShareError::KeyChanged{}, FamilyError::KeyChanged{}},
        {ShareError::AlreadyMember{}, FamilyError::AlreadyMember{}},
        {ShareError::Broken{}, FamilyError::Unverified{}},
        {ShareError::NotShareable{}, FamilyError::NoFamily{}},
        {ShareError::Unknown{}, FamilyError::NoFamily{}},
    };
    for (const auto& c : cases) EXPECT_EQ(FamilyError(c.from), c.to);

    // Code that receives either error hands it on through one result type.
    const auto call = []() -> family::FamilyResult<int> {
        // Compiles only while a `ShareError` converts to a `FamilyError` implicitly; with an
        // explicit constructor, each such return would need its own conversion.
        return std::unexpected(ShareError(ShareError::Broken{}));
    };
    EXPECT_EQ(call().error(), FamilyError::Unverified{});
    // `api()` points to the API error held inside and is null for the family's own cases, so
    // callers must test it before use.
    ASSERT_NE(FamilyError(ApiError::network()).api(), nullptr);
    EXPECT_EQ(FamilyError(FamilyError::NoRoom{}).api(), nullptr);
}

}  // namespace family_error_test_unit
