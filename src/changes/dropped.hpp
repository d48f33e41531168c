// A held change that was given up, as the page is told of it, and the tally
// of one replay of the held changes.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "index/pending_row.hpp"

namespace ridez_desktop::changes {

struct DroppedChange {
    ChangeKind kind = ChangeKind::CreateFolder;
    std::string name;    // the item's name; empty when none is known
    std::string reason;  // the server's code, its status in digits, "refused" or "unreadable"

    // {"kind", "name", "reason"}, the kind as its name.
    nlohmann::ordered_json to_json() const;

    friend bool operator==(const DroppedChange&, const DroppedChange&) = default;
};

struct Replay {
    std::vector<DroppedChange> dropped;  // in replay order
    std::uint64_t sent = 0;              // held changes the server accepted
    std::uint64_t left = 0;              // held changes still waiting afterwards
};

}  // namespace ridez_desktop::changes
