#include "index/pending_row.hpp"

#include <array>

namespace ridez_desktop::changes {

namespace {

constexpr std::array<std::string_view, 8> names = {
    "create_folder", "rename", "move", "trash", "restore", "albums", "cover", "mirror",
};

}  // namespace

std::string_view name(ChangeKind kind) {
    return names[static_cast<std::size_t>(kind)];
}

std::optional<ChangeKind> change_kind(std::string_view text) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == text) return static_cast<ChangeKind>(i);
    return std::nullopt;
}

}  // namespace ridez_desktop::changes
