// The owner's changes of the family, signed here against the chains as they
// are verified now: set-up, inviting, limits, removal and dissolving; and the
// invited person's acceptance and the plan offer before a set-up. Each chain
// change goes out in one request; when the chain moved on before it landed
// (409 "refused"), the links are built once more on the chains read again.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "api/ridez_api.hpp"
#include "bytes.hpp"
#include "family.hpp"
#include "family/error.hpp"
#include "family/owner.hpp"
#include "json/strict.hpp"

namespace ridez_desktop::family {

// A change's request body for the family's id and verified state.
using BodyBuilder = std::function<FamilyResult<json::Value>(
    const kovra_ridez_core::Id& family, const kovra_ridez_core::family::Family& state)>;

// POSTs the body to "/v1/family/{id}" + `suffix` for the family this account
// owns; a first 409 "refused" builds it anew on the chain read again, a
// second is the refusal ("family.chain_moved"). The answer's body is not used.
FamilyResult<void> owner_change(OwnerAccess& access, const std::string& suffix,
                                const BodyBuilder& build);

// Founds a family with the album space on "FamilyPhotos" and the folder space
// on "FamilyRidez", both with my first member card; keeps the chain's
// checkpoint and the cards' marks, then refreshes. Gives the family id.
FamilyResult<kovra_ridez_core::Id> setup(OwnerAccess& access);

// Adds the person found before to the family and, as an editor, to each
// space, with the space keys sealed to them; then refreshes. A person whose
// key changed is refused before anything is sent.
FamilyResult<void> invite(OwnerAccess& access, const kovra_ridez_core::Id& account);

// Sets (or with none clears) the member's storage limit; never resent.
FamilyResult<void> set_limit(OwnerAccess& access, const kovra_ridez_core::Id& account,
                             std::optional<std::uint64_t> limit);

// Removes a member or takes back an invitation; then refreshes.
FamilyResult<void> remove(OwnerAccess& access, const kovra_ridez_core::Id& account,
                          bool copy_window);

// Ends the family and closes its spaces; then refreshes.
FamilyResult<void> dissolve(OwnerAccess& access, bool copy_window);

// Joins the family of a checked invitation: accepts it, then writes my
// member card into each space whose key I hold and brings its tree up to
// date; then refreshes.
FamilyResult<void> accept(OwnerAccess& access, const kovra_ridez_core::Id& family);

// The plan offer before a set-up; never fails (what cannot be read is null).
PlanView plan(OwnerAccess& access);

}  // namespace ridez_desktop::family
