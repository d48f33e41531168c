/*
 * Checks which text a user sees for a sharing error. The cases of ShareError itself have one
 * translation key each, while a server error gets a sharing text only for certain pairs of status
 * and code and otherwise reads as api::explain puts it. The tables are run through share::explain
 * in both languages, and the last test covers how a server error travels inside a ShareError.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "api/explain.hpp"
#include "i18n/i18n.hpp"
#include "share/error.hpp"

namespace share_error_test_unit {

using namespace ridez_desktop;
using api::ApiError;
using share::ShareError;

namespace {

// Runs the check in both languages, so a key that exists in only one shows.
template <class F>
void in_each_language(F&& check) {
    // The language is shared state outside the test, so it is put back afterwards; otherwise later
    // tests would run in the last language of the loop.
    const auto before = i18n::current();
    for (auto lang : {i18n::Lang::English, i18n::Lang::Turkish}) {
        i18n::set(lang);
        check();
    }
    i18n::set(before);
}

}  // namespace

TEST(ShareError, OwnCasesHaveTheirTexts) {
    struct Case {
        ShareError error;
        const char* key;
    };
    const Case cases[] = {
        {ShareError::NotOnRidez{}, "share.not_on_ridez"},
        {ShareError::BadUsername{}, "share.bad_username"},
        {ShareError::Yourself{}, "share.yourself"},
        {ShareError::KeyChanged{}, "share.key_changed"},
        {ShareError::NotShareable{}, "share.not_shareable"},
        {ShareError::AlreadyMember{}, "share.already_member"},
        {ShareError::Broken{}, "share.broken"},
        {ShareError::Unknown{}, "share.unknown"},
    };
    in_each_language([&] {
        for (const auto& c : cases) {
            // Two empty texts would pass the comparison below, so the key is first shown to have a
            // text.
            EXPECT_FALSE(i18n::t(c.key).empty()) << c.key;
            EXPECT_EQ(share::explain(c.error), i18n::t(c.key)) << c.key;
        }
    });
}

TEST(ShareError, RefusalsOfSharingEndpoints) {
    struct Case {
        std::uint16_t status;
        std::optional<std::string> code;
        // The sharing text's key, or none where the general text holds.
        std::optional<const char*> key;
    };
    // Status and code count together. The code viewer has its own text under 403, reads as gone
    // under 404, where the code makes no difference, and falls back to the general text under 409
    // and 400. Codes are matched whole and by case, so read_only.family is not read_only.
    const Case cases[] = {
        {403, "viewer", "share.viewer"},
        {403, "owner_only", "share.owner_only"},
        {403, "not_author", "family.not_author"},
        {403, "share_unavailable", "share.unavailable"},
        {404, std::nullopt, "share.gone"},
        {404, "not_found", "share.gone"},
        {404, "viewer", "share.gone"},
        {409, "root", "share.not_shareable"},
        {409, "trashed", "share.root_trashed"},
        {409, "read_only", "share.owner_full"},
        {409, "over_quota", "share.owner_full"},
        {409, "share_full", "share.full"},
        {409, "no_identity", "share.not_on_ridez"},
        {409, "not_accepted", "share.not_accepted"},
        {409, "family_space", "family.family_space"},
        {409, "refused", "share.chain_moved"},
        {409, "closed", "share.closed"},
        {409, "too_many_spaces", "space.too_many"},
        {429, "too_many_lookups", "share.too_many_lookups"},
        {429, "too_many_invitations", "share.too_many_invitations"},
        {429, "too_many_shares", "share.too_many_invitations"},
        // Scoped, unknown, differently cased or missing codes read as any refusal.
        {409, "read_only.family", std::nullopt},
        {409, "over_quota.member", std::nullopt},
        {409, "changed", std::nullopt},
        {409, "Viewer", std::nullopt},
        {403, std::nullopt, std::nullopt},
        {403, "", std::nullopt},
        {403, "step_up_required", std::nullopt},
        {409, "viewer", std::nullopt},
        {429, std::nullopt, std::nullopt},
        {400, "viewer", std::nullopt},
        {503, "share_full", std::nullopt},
    };
    in_each_language([&] {
        for (const auto& c : cases) {
            const ApiError api = ApiError::http(c.status, c.code);
            // A row without a key expects exactly the general text, not merely some text.
            const std::string expected = c.key ? std::string(i18n::t(*c.key)) : api::explain(api);
            const std::string name = std::to_string(c.status) + " " + c.code.value_or("(none)");
            EXPECT_EQ(share::explain(api), expected) << name;
            if (c.key) {
                // Guards the table itself: if a sharing text equalled the general one, its row
                // would pass even with the mapping gone.
                EXPECT_NE(share::explain(api), api::explain(api)) << name;
            }
        }
    });
}

TEST(ShareError, OtherServerFailuresReadAsTheyDo) {
    // A message error carries finished text, so a translated string is used here and must come out
    // as it went in.
    const std::string lock(i18n::t("common.lock"));
    const ApiError cases[] = {
        ApiError::network(),
        ApiError::unexpected(),
        ApiError::session_gone(),
        ApiError::core(kovra_ridez_core::Error::Verify),
        ApiError::message(lock),
    };
    for (const auto& e : cases) EXPECT_EQ(share::explain(e), api::explain(e));
    EXPECT_EQ(share::explain(ApiError::message(lock)), lock);
    // The loop only shows that both functions agree; this ties one of the cases to a definite key.
    EXPECT_EQ(share::explain(ApiError::unexpected()), i18n::t("api.unexpected"));
}

TEST(ShareError, ServerErrorsPassThroughUnchanged) {
    // Code that calls the server hands its errors on as they are.
    const auto call = []() -> share::ShareResult<int> {
        // The server error becomes the ShareError of the result by conversion, so callers need no
        // wrapping of their own.
        return std::unexpected(ApiError::http(404, "gone"));
    };
    const auto r = call();
    ASSERT_FALSE(r);
    ASSERT_NE(r.error().api(), nullptr);
    EXPECT_EQ(*r.error().api(), ApiError::http(404, "gone"));
    // For a sharing case api() gives null, so callers must test the pointer before they look into
    // the server error.
    EXPECT_FALSE(ShareError(ShareError::Broken{}).api());
    EXPECT_TRUE(ShareError(ShareError::Broken{}).is<ShareError::Broken>());
    EXPECT_NE(ShareError(ShareError::Broken{}), ShareError(ShareError::Unknown{}));
    // A bare kind converts as well and has to equal the error built from the whole ApiError.
    const ShareError from_kind = ApiError::Unexpected{};
    EXPECT_EQ(from_kind, ShareError(ApiError::unexpected()));
}

}  // namespace share_error_test_unit
