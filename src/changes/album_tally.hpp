// The tally of an album command over many photos: one submitted change per
// photo, counted by how it ended.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "changes/error.hpp"

namespace ridez_desktop::changes::albums {

struct AlbumChange {
    std::uint64_t done = 0;
    std::uint64_t queued = 0;
    std::uint64_t refused = 0;         // counted by the command, never by `add`
    std::vector<std::string> dropped;  // reasons, in the order they came

    void add(const Submitted& outcome);
    nlohmann::ordered_json to_json() const;
    friend bool operator==(const AlbumChange&, const AlbumChange&) = default;
};

}  // namespace ridez_desktop::changes::albums
