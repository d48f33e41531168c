/*
 * Checks how the word for a space is parsed, and which errors and texts the space code gives.
 * which() turns a word into a kind and an old flag, or refuses it with NoFamily. The error test
 * runs once in each language, because explain() gives text in the language currently set.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "api/explain.hpp"
#include "family/error.hpp"
#include "i18n/i18n.hpp"
#include "spaces/space.hpp"

namespace spaces_space_test_unit {

using namespace ridez_desktop;
using family::FamilyError;
using family::space::SpaceKind;

namespace {

// Puts the earlier language back afterwards, so tests that run later do not inherit Turkish.
// Failed expectations inside check do not skip that step.
template <class F>
void in_both_languages(F&& check) {
    const auto before = i18n::current();
    for (auto lang : {i18n::Lang::English, i18n::Lang::Turkish}) {
        i18n::set(lang);
        check();
    }
    i18n::set(before);
}

}  // namespace

TEST(SpaceWord, NamesTheFourSpacesExactly) {
    struct Case {
        std::string_view word;
        bool known;
        SpaceKind kind;
        bool old;
    };
    // Only the four exact words match: no case folding, trimming or prefix match. The explicit
    // length 6 keeps the trailing NUL in the view; built from the literal alone, it would end at
    // "album" and match.
    const Case cases[] = {
        {"album", true, SpaceKind::Album, false},
        {"folder", true, SpaceKind::Folder, false},
        {"old-album", true, SpaceKind::Album, true},
        {"old-folder", true, SpaceKind::Folder, true},
        {"Album", false, {}, false},
        {"FOLDER", false, {}, false},
        {"Old-album", false, {}, false},
        {"old-", false, {}, false},
        {"old", false, {}, false},
        {"", false, {}, false},
        {" album", false, {}, false},
        {"album ", false, {}, false},
        {"albums", false, {}, false},
        {"space:", false, {}, false},
        {std::string_view("album\0", 6), false, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.word));
        const auto got = family::space::which(c.word);
        if (!c.known) {
            ASSERT_FALSE(got);
            EXPECT_TRUE(got.error().is<FamilyError::NoFamily>());
            // Refused rows end here; their kind and old values are only fillers.
            continue;
        }
        ASSERT_TRUE(got);
        EXPECT_EQ(got->first, c.kind);
        EXPECT_EQ(got->second, c.old);
    }
}

TEST(SpaceErrors, ReadOnlyAndNotFoundShowTheirTexts) {
    in_both_languages([] {
        EXPECT_EQ(family::explain(family::space::read_only()), i18n::t("family.read_only_window"));
        // As a 404 of the server with that code would read.
        api::Reply reply;
        reply.status = 404;
        const std::string body = R"({"error":"not_found"})";
        reply.body.assign(body.begin(), body.end());
        // The locally made error must equal the one built from a server reply, so callers handle
        // both alike.
        EXPECT_EQ(family::space::not_found(), family::refusal(reply));
        EXPECT_EQ(family::explain(family::space::not_found()), i18n::t("family.gone"));
        const FamilyError gone = api::ApiError::http(410, std::string("gone"));
        // A 410 with the code "gone" passes through changed() as it is.
        EXPECT_EQ(family::space::changed(gone), gone);
    });
}

}  // namespace spaces_space_test_unit
