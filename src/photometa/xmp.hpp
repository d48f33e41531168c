// The motion-photo test: whether a still's XMP packet announces a video
// appended to the file, read as plain text (no XML parser) with checks that
// the prefix is really declared and that the numbers fit the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ridez_desktop::photometa::xmp {

// The namespace of the motion-photo format's camera schema.
inline constexpr std::string_view camera_schema = "http://ns.google.com/photos/1.0/camera/";

// True when the text declares a motion photo (or the older micro video) whose
// embedded video length or offset, when given, lies inside `size`.
bool is_motion_photo(std::optional<std::string_view> text, std::uint64_t size);

// The number that `prefix:name` holds as an attribute or, failing that, as an
// element; none when neither form gives 1 to 18 ASCII digits.
std::optional<std::uint64_t> flag(std::string_view text, std::string_view prefix,
                                  std::string_view name);

// The value of `= "..."` (or single quotes) at the start of `text`, white
// space allowed around the "="; none when that shape is not there.
std::optional<std::string_view> quoted_after_equals(std::string_view text);

// A name may start at `pos`: the text's start, or after a character that is
// not a letter, a digit or "_".
bool boundary(std::string_view text, std::size_t pos);

}  // namespace ridez_desktop::photometa::xmp
