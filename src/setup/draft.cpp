/*
 * Makes the keys for a new account, spells the recovery key as words and checks that the user has
 * noted them down. create draws both keys and picks distinct word positions to ask about. matches
 * later compares the typed answers with the words at those positions, in ascending order, so
 * answers must be given in the order of positions.
 */
#include "setup/draft.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "changes/text.hpp"
#include "keys.hpp"
#include "random.hpp"
#include "recovery.hpp"

namespace ridez_desktop::setup {

namespace core = kovra_ridez_core;

namespace {

// Full Unicode lower case, without a language's special rules.
std::string lower(std::string_view s) {
    auto u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
    // The root locale keeps the result independent of the computer's language: under Turkish rules
    // a typed "I" would become a dotless letter and fail to match.
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

}  // namespace

core::Result<RecoveryDraft> RecoveryDraft::create(Context context) {
    auto account_key = core::keys::random_key();
    if (!account_key) return std::unexpected(account_key.error());
    auto recovery_key = core::keys::random_key();
    if (!recovery_key) return std::unexpected(recovery_key.error());
    RecoveryDraft draft{std::move(context),
                        core::recovery::to_words(*recovery_key),
                        *account_key,
                        *recovery_key,
                        {}};
    std::size_t chosen = 0;
    while (chosen < draft.positions.size()) {
        std::uint8_t byte = 0;
        if (auto r = core::random::fill(std::span(&byte, 1)); !r) return std::unexpected(r.error());
        // Maps a byte to a position from 1 to 24: 23 gives 24, and 24 gives 1 again.
        const auto position = static_cast<std::uint8_t>(byte % 24 + 1);
        const auto end = draft.positions.begin() + static_cast<std::ptrdiff_t>(chosen);
        // Searches just the part already filled. A repeated position is dropped and a new byte
        // drawn, so the loop ends with distinct positions.
        if (std::find(draft.positions.begin(), end, position) == end)
            draft.positions[chosen++] = position;
    }
    std::sort(draft.positions.begin(), draft.positions.end());
    return draft;
}

// The views point into words, so they must not outlive the draft.
std::vector<std::string_view> RecoveryDraft::word_list() const {
    std::vector<std::string_view> out;
    const std::string_view all(reinterpret_cast<const char*>(words.data()), words.size());
    std::size_t start = 0;
    while (true) {
        const auto space = all.find(' ', start);
        // The last word has no space after it, so npos is passed on as the length and takes the
        // rest.
        out.push_back(all.substr(start, space == std::string_view::npos ? space : space - start));
        if (space == std::string_view::npos) break;
        start = space + 1;
    }
    return out;
}

bool RecoveryDraft::matches(const std::vector<std::string>& answers) const {
    if (answers.size() != positions.size()) return false;
    const auto list = word_list();
    for (std::size_t i = 0; i < answers.size(); ++i) {
        // Positions count from 1 and the list from 0, so position 3 reads list[2].
        const std::size_t at = positions[i] - 1u;
        if (at >= list.size()) return false;
        // Just the typed side is trimmed and lowered; the stored words are compared as they are.
        const std::string typed = lower(core::changes::text::trim(answers[i]));
        if (typed != list[at]) return false;
    }
    return true;
}

}  // namespace ridez_desktop::setup
