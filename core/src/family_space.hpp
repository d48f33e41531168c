// Family spaces: shares whose people are a family's people. A space is held
// against the family chain and its root folder before anyone is shown it or
// may change it; anything out of place refuses the whole space.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "bytes.hpp"
#include "error.hpp"
#include "family.hpp"
#include "feed/nodes.hpp"
#include "share_chain.hpp"

namespace kovra_ridez_core::family_space {

using family::SpaceKind;

// What the two chains say of a space.
struct ChainCheck {
    // Share members who have left the family, in the share's order; only a
    // tagged space can have them.
    std::vector<Id> former;
    SpaceKind kind{};
    bool tagged = false;
    friend bool operator==(const ChainCheck&, const ChainCheck&) = default;
};

struct VerifiedSpace {
    Id family{};
    Id share{};
    Id root{};   // the share's current root
    Id owner{};  // hosts the space's tree
    chain::PublicKey owner_key{};
    std::vector<Id> former;
    SpaceKind kind{};
    bool tagged = false;  // tagged with the family rather than listed by it
    friend bool operator==(const VerifiedSpace&, const VerifiedSpace&) = default;
};

// Every failure is Refused.
Result<ChainCheck> check_chains_detail(const family::Family& family,
                                       const share_chain::ShareState& share);

// A space whose root folder is the top of the tree at hand.
Result<VerifiedSpace> check(const family::Family& family, const share_chain::ShareState& share,
                            const feed::LocalNode& root);

// A tagged space whose root folder lies in the Spaces root `spaces`.
Result<VerifiedSpace> check_hosted(const family::Family& family,
                                   const share_chain::ShareState& share,
                                   const feed::LocalNode& root, const feed::LocalNode& spaces);

// Whether `who` may take `action` on items under `policy`; `adders` are the
// accounts that added each of the items. Unknown actions are never allowed.
bool allows(std::uint8_t policy, std::uint8_t action, const Id& who, std::span<const Id> adders);

}  // namespace kovra_ridez_core::family_space
