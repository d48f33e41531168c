// The files of one capture: a still and its video, an edited copy and the
// original, a raw beside its JPEG. They share a base name, and one of them is
// preferred as the pair's primary.
#pragma once

#include <string>
#include <string_view>

namespace ridez_desktop::backup::pair {

// The name without its extension and without edit or copy marks; a long
// camera name is cut to its capture stamp. Case is kept.
std::string base(std::string_view name);
// Lower comes first: an edited still 0, a still 1, a raw still 2, an edited
// video 3, a video 4.
int rank(std::string_view name, bool video);

}  // namespace ridez_desktop::backup::pair
