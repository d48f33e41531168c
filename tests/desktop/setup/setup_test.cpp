/*
 * Exercises a recovery draft's word quiz and the texts of setup errors. A draft made by create
 * holds three positions among its 24 recovery words, and matches compares typed answers with the
 * words at those positions. The last test turns setup errors into the text a person reads.
 */
#include <gtest/gtest.h>

#include <set>

#include "desktop/support/language.hpp"
#include "i18n/i18n.hpp"
#include "setup/draft.hpp"
#include "setup/error.hpp"

namespace ridez_desktop::setup::setup_test_unit {
namespace {

TEST(RecoveryDraft, PositionsAreThreeDistinctAscendingWordNumbers) {
    for (int round = 0; round < 64; ++round) {
        const auto draft = RecoveryDraft::create(Context{}).value();
        EXPECT_LT(draft.positions[0], draft.positions[1]);
        EXPECT_LT(draft.positions[1], draft.positions[2]);
        // With the two strict comparisons above, these bounds hold for all three positions: each
        // lies in 1 to 24.
        EXPECT_GE(draft.positions[0], 1);
        EXPECT_LE(draft.positions[2], 24);
        EXPECT_EQ(draft.word_list().size(), 24u);
        EXPECT_FALSE(draft.account_key == draft.recovery_key);
    }
}

TEST(RecoveryDraft, AnswersMatchTheirWordsUpToSpaceAndCase) {
    const auto draft = RecoveryDraft::create(Context{}).value();
    const auto words = draft.word_list();
    // Positions count from 1, so position 24 reads words[23].
    auto word = [&](int i) { return std::string(words[draft.positions[i] - 1u]); };
    auto upper = [](std::string s) {
        // toupper is undefined for a negative char, hence the cast to unsigned char first.
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    const std::string w0 = word(0), w1 = word(1), w2 = word(2);
    struct Row {
        const char* name;
        std::vector<std::string> answers;
        bool matches;
    };
    // Only the positions are distinct, so two of them may hold the same word. Swapped answers then
    // still match, which is why that row expects w0 == w1.
    const Row rows[] = {
        {"exact", {w0, w1, w2}, true},
        {"spaces and capitals",
         {std::string(" ").append(upper(w0)).append("\t"), "\u00a0" + w1, w2 + "\n"},
         true},
        {"two answers", {w0, w1}, false},
        {"four answers", {w0, w1, w2, w2}, false},
        {"one wrong", {w0, w1 + "x", w2}, false},
        {"out of order", {w1, w0, w2}, w0 == w1},
        {"space inside", {w0, w1.substr(0, 1) + " " + w1.substr(1), w2}, false},
    };
    for (const auto& row : rows) EXPECT_EQ(draft.matches(row.answers), row.matches) << row.name;
}

TEST(SetupExplain, EachVariantHasItsText) {
    // Pins the language, because the KeyMismatch text below is compared with an English literal.
    testing::ScopedLanguage english(i18n::Lang::English);
    EXPECT_EQ(explain(SetupError{SetupError::ListRefused{}}), i18n::t("setup.list_refused"));
    EXPECT_EQ(explain(SetupError{SetupError::KeyMismatch{}}),
              "The key on this computer is not your account's key.");
    EXPECT_EQ(explain(SetupError::message("as it is")), "as it is");
    EXPECT_EQ(explain(SetupError::api(api::ApiError::unexpected())), i18n::t("api.unexpected"));
}

}  // namespace
}  // namespace ridez_desktop::setup
