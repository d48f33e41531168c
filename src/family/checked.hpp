// What the last check of the family against its signed chains found, and one
// checked family invitation. Both live in memory only; every family and space
// operation reads `Checked`, never the server's record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "bytes.hpp"
#include "family.hpp"
#include "family_space.hpp"
#include "origin.hpp"
#include "share_chain.hpp"

namespace ridez_desktop::family {

using kovra_ridez_core::family_space::VerifiedSpace;

struct Checked {
    // From the last attempt whose chain verified and agreed with the record.
    std::optional<kovra_ridez_core::family::Family> family_state;
    // Each space that passed its check: album first, then folder.
    std::vector<std::pair<kovra_ridez_core::Id, kovra_ridez_core::share_chain::ShareState>>
        space_states;
    // At most one per account, in the order first met (album space first).
    std::vector<kovra_ridez_core::origin::AccountCard> member_cards;
    std::optional<VerifiedSpace> album_space;
    std::optional<VerifiedSpace> folder_space;
    // The record's family id did not read, or the last attempt failed to
    // read, verify or agree with the chain.
    bool unverified = false;

    // The album space when `album`, else the folder space.
    std::optional<VerifiedSpace> space(bool album) const {
        return album ? album_space : folder_space;
    }
};

// One checked invitation, as the page gets it.
struct Invitation {
    std::string family;  // unpadded base64url of the family id
    std::string owner;   // as the server's invitation gave it
    std::optional<std::string> owner_name;
    bool owner_checked = false;
    std::optional<std::string> problem;  // "key_changed" or "broken"
    std::optional<std::uint64_t> invited_at_ms;

    // Absent values are written as null, never left out.
    nlohmann::ordered_json to_json() const;

    friend bool operator==(const Invitation&, const Invitation&) = default;
};

}  // namespace ridez_desktop::family
