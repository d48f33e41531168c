// The family's signed chain, read from the server and verified whole from its
// genesis link every time. A chain once trusted here may only grow: it must
// hold the kept checkpoint's link, and the checkpoint then moves to its end.
#pragma once

#include <vector>

#include "api/ridez_api.hpp"
#include "bytes.hpp"
#include "family.hpp"
#include "family/error.hpp"

namespace ridez_desktop::family {

// Declared, not included: in this folder "chain.hpp" names this file, and the
// store's header reaches the core's chain through it.
class Families;

struct FamilyChain {
    kovra_ridez_core::family::Family family;
    std::vector<kovra_ridez_core::Bytes> links;  // genesis first
};

// GET /v1/family/{id}/links, verified through the kept checkpoint of the
// family, which then moves forward (never back: a slower read of a shorter
// chain leaves it). A refusal is the server's; a body that does not read is
// the unexpected answer; a chain that does not verify is the core error.
FamilyResult<FamilyChain> chain(api::RidezApi& api, Families& families,
                                const kovra_ridez_core::Id& family);

// `chain` without its links: the verified family alone.
FamilyResult<kovra_ridez_core::family::Family> verified_family(api::RidezApi& api,
                                                               Families& families,
                                                               const kovra_ridez_core::Id& family);

template <class Session>
FamilyResult<FamilyChain> chain(Session& session, const kovra_ridez_core::Id& family) {
    return chain(session.api(), session.families(), family);
}

}  // namespace ridez_desktop::family
