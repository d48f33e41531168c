// Leaving a family, and declining its invitation, which is the same request:
// one POST that carries this account's signed removal from the family chain
// and from the share chain of every family space, the close of each chosen
// space it hosts and its removal from each chosen space of another member.
// Links are signed against a fresh chain read; when the chain moves on
// before the request lands, the request is built again once.
#pragma once

#include "bytes.hpp"
#include "family.hpp"
#include "family/error.hpp"
#include "family/invitations.hpp"

namespace ridez_desktop::family {

// Leaves the family (or declines its invitation), then forgets the family's
// space shares that this account does not host. An account the chain no
// longer lists sends nothing and succeeds. A second 409 "refused" ends with
// that refusal, as does any other refused request; nothing is forgotten then.
FamilyResult<void> remove_self(MemberAccess& access, const kovra_ridez_core::Id& family);

}  // namespace ridez_desktop::family
