// The desktop's own view of file types: the theme icon of a type drawn as a
// square PNG, whether an application is set to open an extension, and opening
// a file in that application. On Linux: GIO content types and applications,
// and GTK's icon theme.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "bytes.hpp"

namespace ridez_desktop::osicon {

enum class DefaultApp { Yes, No, Undecided };

struct IoError {
    std::error_code code;  // empty for a failure of no system kind
    std::string text;
};

// The icon of the type with extension `ext` (a folder without one), drawn on
// a transparent square `pixels` wide; none for 0 or more than 512 pixels, an
// extension that is not 1 to 32 of a-z, 0-9, "+", "-", "_", or no icon.
std::optional<kovra_ridez_core::Bytes> png(std::optional<std::string_view> ext,
                                           std::uint32_t pixels);

// Undecided for an extension it cannot judge (same rules as `png`, not empty).
DefaultApp default_app(std::string_view ext);

// Opens the file in its default application: invalid input for a path that is
// not UTF-8, the file's own error when it cannot be read, "no app opened the
// file" when nothing took it.
std::expected<void, IoError> open(const std::filesystem::path& path);

}  // namespace ridez_desktop::osicon
