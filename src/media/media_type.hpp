// The media type of a file name, from one fixed table of extensions. Renders,
// uploads, notifications and the page's media scheme all ask it, so a file is
// the same kind everywhere.
#pragma once

#include <string_view>

namespace ridez_desktop::media {

inline constexpr std::string_view octet_stream = "application/octet-stream";

// By the text after the last "." of `name`, ASCII case ignored; a name without
// "." or ending in "." and every extension not in the table give
// "application/octet-stream". The text is a constant.
std::string_view media_type(std::string_view name);

}  // namespace ridez_desktop::media
