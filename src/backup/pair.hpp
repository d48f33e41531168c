// Files of one shot: a photo and its raw file, a live photo's still and video,
// an edited copy beside the original, a camera's variants of one name. The
// folder scan gives them one capture time (the leader's) and marks live-photo
// pairs; the photo views use the name functions to find companion files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ridez_desktop::backup::pair {

struct Part {
    std::optional<std::int64_t> taken_ms;
    std::string folder;
    std::string name;
    std::optional<std::string> content_id;
    std::optional<std::uint32_t> motion;  // 1 live still, 2 its video, 3 motion photo
    bool video = false;
    bool motion_photo = false;
    friend bool operator==(const Part&, const Part&) = default;
};

// Stem and extension at the last "." (none when it is the first byte).
struct Split {
    std::string_view stem;
    std::string_view ext;
};
Split split(std::string_view name);

// The stem without an edit marker ("-edited", "~2", "_E", "_E1234"), case kept.
std::string without_edit(std::string_view stem);
// The stem that groups a file with its companions.
std::string base(std::string_view name);
// Lowest leads: 0 edited photo, 1 photo, 2 raw photo, 3 edited video, 4 video.
unsigned rank(std::string_view name, bool video);
bool is_raw(std::string_view ext);

// Sets `motion` on every part and gives each group its leader's time.
void pair(std::vector<Part>& parts);

// Full Unicode lower case.
std::string lower(std::string_view text);

}  // namespace ridez_desktop::backup::pair
