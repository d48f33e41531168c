// What the photo and video readers find in a file: capture time, place,
// camera, the identifier that pairs a still with its motion video, the size
// and length of a video, and whether a still carries its own motion video.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ridez_desktop::photometa {

struct Location {
    double latitude = 0;
    double longitude = 0;
    friend bool operator==(const Location&, const Location&) = default;
};

struct Facts {
    std::optional<std::int64_t> captured_ms;
    std::optional<Location> location;
    std::optional<std::uint64_t> duration_ms;  // videos only
    std::optional<std::string> camera;
    std::optional<std::string> content_id;  // 1 to 128 bytes
    std::optional<std::uint32_t> width;     // videos only
    std::optional<std::uint32_t> height;    // videos only
    bool motion = false;
    friend bool operator==(const Facts&, const Facts&) = default;
};

}  // namespace ridez_desktop::photometa
