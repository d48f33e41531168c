// A held change that was given up, as the page is told of it.
#pragma once

#include <optional>
#include <string>

#include "changes/pending_row.hpp"

namespace ridez_desktop::changes {

struct DroppedChange {
    ChangeKind kind = ChangeKind::CreateFolder;
    std::optional<std::string> name;
    std::string reason;  // in the user's language

    friend bool operator==(const DroppedChange&, const DroppedChange&) = default;
};

}  // namespace ridez_desktop::changes
