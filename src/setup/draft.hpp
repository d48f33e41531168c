// What the account's first device shows before the recovery copy exists: new
// account and recovery keys, the 24 words of the recovery key and three word
// positions the user types back.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "secret.hpp"
#include "setup/env.hpp"

namespace ridez_desktop::setup {

struct RecoveryDraft {
    Context context;
    kovra_ridez_core::SecretBytes words;  // words separated by single spaces
    kovra_ridez_core::Key account_key;
    kovra_ridez_core::Key recovery_key;
    std::array<std::uint8_t, 3> positions{};  // distinct, 1 to 24, ascending

    // Fails only when the random source fails.
    static kovra_ridez_core::Result<RecoveryDraft> create(Context context);

    std::vector<std::string_view> word_list() const;
    // Exactly three answers, each equal to its word once trimmed and lower-cased.
    bool matches(const std::vector<std::string>& answers) const;
};

}  // namespace ridez_desktop::setup
