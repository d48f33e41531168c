// How a command says no: the text under a key, in the UI language.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "i18n/i18n.hpp"

namespace kovra_ridez::shell::commands {

// A command that arrives before the shell exists (or after it is gone).
inline constexpr const char* not_set_up = "The program is not set up.";

inline std::unexpected<std::string> refusal(std::string_view key) {
    return std::unexpected(std::string(ridez_desktop::i18n::t(key)));
}

}  // namespace kovra_ridez::shell::commands
