// The family refresh: the server's family record is read, and trusted only as
// far as the family's signed chain and the spaces' share chains and root
// folders bear it out. The outcome (`Checked`) is what every family and space
// operation reads; the record is stored, its notices raised and the
// invitations checked again.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "api/ridez_api.hpp"
#include "bytes.hpp"
#include "family.hpp"
#include "family/chain_read.hpp"
#include "family/checked.hpp"
#include "family/error.hpp"
#include "family/families.hpp"
#include "family/invitations.hpp"
#include "family/notices.hpp"
#include "family/records.hpp"
#include "family_space.hpp"
#include "feed/nodes.hpp"
#include "origin.hpp"
#include "share/error.hpp"
#include "share/invite.hpp"
#include "share/kept.hpp"
#include "share/owner.hpp"
#include "share/shares.hpp"
#include "share_chain.hpp"

namespace ridez_desktop::family {

// What the refresh uses of the signed-in account and of the other areas.
// `refresh_access(session)` builds it.
struct RefreshAccess {
    api::RidezApi& api;
    share::Shares& shares;
    Families& families;
    kovra_ridez_core::Id me{};
    // The account's share list read again from the server.
    std::function<share::ShareResult<void>()> refresh_shares;
    // The verified chain and members' cards of a space share I own.
    std::function<share::ShareResult<
        std::pair<kovra_ridez_core::share_chain::ShareState, std::vector<share::OpenedCard>>>(
        const kovra_ridez_core::Id&)>
        owner_chain;
    // A node of my own drive's index.
    std::function<api::ApiResult<kovra_ridez_core::feed::LocalNode>(const kovra_ridez_core::Id&)>
        local;
    // A kept share checked as an invitation; its key is kept when it checks out.
    std::function<share::ShareResult<share::Invite>(const kovra_ridez_core::Id&)> check_invite;
    // The notices of the change from the kept answer to the fresh one.
    std::function<std::vector<Notice>(const std::optional<wire::FamilyAnswer>&,
                                      const wire::FamilyAnswer&)>
        notices;
    // Rebuilds the checked invitation list from the fresh answer's.
    std::function<void(const std::vector<wire::InvitationJson>&)> invitations;
};

// One space that passed its check.
struct SpaceCheck {
    kovra_ridez_core::Id share{};
    kovra_ridez_core::share_chain::ShareState state;
    std::vector<kovra_ridez_core::origin::AccountCard> cards;
    VerifiedSpace verified;
};

// Whether the record's owner, my role and the family's state are what the
// verified chain says.
bool agrees(const kovra_ridez_core::Id& me, const wire::FamilyJson& record,
            const kovra_ridez_core::family::Family& chain);

// The family as it was before the link that dissolved it, when its last link
// did; else the chain's state as it is.
kovra_ridez_core::family::Family before_dissolution(const kovra_ridez_core::Id& family,
                                                    const kovra_ridez_core::family::Family& chain,
                                                    std::span<const kovra_ridez_core::Bytes> links);

// One space of the family (`before` is the state before any dissolution)
// against its share chain and root folder; none when anything fails.
std::optional<SpaceCheck> check_space(RefreshAccess& access,
                                      const kovra_ridez_core::family::Family& before,
                                      const wire::FamilyJson& record,
                                      kovra_ridez_core::family::SpaceKind kind);

// The record against the family chain (read twice at most) and both spaces.
Checked check(RefreshAccess& access, const kovra_ridez_core::Id& family,
              const wire::FamilyJson& record);

// GET /v1/family under the store's refresh lock, checked, stored with its
// notices, the invitations checked again. Gives whether the answer differs
// from the kept one (true when none was kept). A failed request or an answer
// that does not read changes nothing; a chain that does not verify is no
// failure: the outcome is recorded as unverified.
FamilyResult<bool> refresh_held(RefreshAccess& access);

// ---- through the signed-in session --------------------------------------------------

template <class Session>
RefreshAccess refresh_access(Session& session) {
    namespace core = kovra_ridez_core;
    RefreshAccess access{session.api(),
                         session.shares(),
                         session.families(),
                         session.context().id,
                         nullptr,
                         nullptr,
                         nullptr,
                         nullptr,
                         nullptr,
                         nullptr};
    access.refresh_shares = [&session]() -> share::ShareResult<void> {
        auto changed = share::refresh(session.api(), session.shares());
        if (!changed) return std::unexpected(std::move(changed.error()));
        return {};
    };
    access.owner_chain = [&session](const core::Id& id) { return share::owner_chain(session, id); };
    access.local = [&session](const core::Id& id) { return session.local(id); };
    access.check_invite = [&session](const core::Id& id) {
        return share::check_invite(session, id);
    };
    access.notices = [&session](const std::optional<wire::FamilyAnswer>& kept,
                                const wire::FamilyAnswer& fresh) {
        return notices(session, kept, fresh);
    };
    access.invitations = [&session](const std::vector<wire::InvitationJson>& listed) {
        MemberAccess member = member_access(session);
        check_invitations(member, listed);
    };
    return access;
}

template <class Session>
FamilyResult<bool> refresh_held(Session& session) {
    RefreshAccess access = refresh_access(session);
    return refresh_held(access);
}

}  // namespace ridez_desktop::family
