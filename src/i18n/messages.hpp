// The built-in message tables (internal to the i18n area).
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace ridez_desktop::i18n::detail {

struct Entry {
    std::string_view key;
    std::string_view text;
};

inline constexpr std::size_t message_count = 267;

extern const std::array<Entry, message_count> english;
extern const std::array<Entry, message_count> turkish;

}  // namespace ridez_desktop::i18n::detail
