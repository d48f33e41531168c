// The backup's memory of every source item it has seen.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "upload/photo.hpp"

namespace ridez_desktop::backup::ledger {

// One source item as a scan finds it: what `Ledger::sync` merges.
struct Seen {
    std::string key;
    std::string name;
    std::uint64_t size = 0;
    std::int64_t stamp = 0;
    std::int64_t taken_ms = 0;
    bool video = false;
    std::optional<upload::photo::PhotoFacts> facts;
    std::vector<std::string> albums;
    std::optional<std::string> content_id;
    friend bool operator==(const Seen&, const Seen&) = default;
};

}  // namespace ridez_desktop::backup::ledger
