// Family invitations, checked against signed data only before the page offers
// to accept one: the inviting family's chain with this account in it under its
// own key, the owner's key against the contact book, and the share chain and
// root folder of both family spaces. The outcome of each check is an
// `Invitation` record; the list lives in memory and each refresh rebuilds it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "api/ridez_api.hpp"
#include "bytes.hpp"
#include "family.hpp"
#include "family/chain_read.hpp"
#include "family/checked.hpp"
#include "family/error.hpp"
#include "family/records.hpp"
#include "feed/nodes.hpp"
#include "share/contacts.hpp"
#include "share/error.hpp"
#include "share/inbox.hpp"
#include "share/invite.hpp"
#include "share/kept.hpp"
#include "share/refresh.hpp"
#include "share/shares.hpp"
#include "share_chain.hpp"

namespace ridez_desktop::family {

class Families;

// What the invitation check and leaving use of the signed-in account and of
// the other family and sharing steps. `member_access(session)` builds it.
struct MemberAccess {
    api::RidezApi& api;
    share::Shares& shares;
    Families& families;
    // The server, my account id, the kept book and its edit lock.
    share::BookAccess book;
    std::function<std::uint64_t()> now_ms;
    std::function<share::ShareResult<share::AccountKeys>()> identity;
    // The family's chain, verified through its kept checkpoint, which moves on.
    std::function<FamilyResult<kovra_ridez_core::family::Family>(const kovra_ridez_core::Id&)>
        chain;
    // The account's share list read again from the server.
    std::function<share::ShareResult<void>()> refresh_shares;
    // A kept share checked as an invitation, the outcome recorded in it.
    std::function<share::ShareResult<share::Invite>(const kovra_ridez_core::Id&)> check_invite;
    // A kept share's chain, verified through its kept checkpoint.
    std::function<share::ShareResult<share::ShareState>(const kovra_ridez_core::Id&)> share_chain;
    // A share's root folder, opened with its key against the verified chain.
    std::function<share::ShareResult<kovra_ridez_core::feed::LocalNode>(
        const kovra_ridez_core::Id&, const share::ShareState&, const kovra_ridez_core::Key&)>
        open_root;
};

// The owner's display name as the spaces' invitations found it, and whether
// that name was checked.
struct OwnerName {
    std::optional<std::string> name;
    bool checked = false;
    friend bool operator==(const OwnerName&, const OwnerName&) = default;
};

// The inner check. `owner` is the owner account text of the server's
// invitation: it must name the owner that the verified chain names, or the
// invitation is `Unverified` before anything is written to the contact book.
// Fails with `Unverified` or `KeyChanged` for an invitation proven bad, and
// with any other error for a failure that says nothing of it.
FamilyResult<OwnerName> checked_invitation(MemberAccess& access, const kovra_ridez_core::Id& family,
                                           std::string_view owner);

// Checks one invitation and keeps its record in the list, in place of any
// record of the same family text. An invitation proven bad (or whose
// answers did not read, or a refused signed record) gives a record with its
// problem; any other failure is the error and keeps nothing.
FamilyResult<Invitation> check_invitation(MemberAccess& access, const kovra_ridez_core::Id& family,
                                          std::string owner,
                                          std::optional<std::uint64_t> invited_at_ms);

// Rebuilds the list from a fresh answer's invitations, in answer order. A
// record without a problem is reused while the server lists the same
// invitation with the same time and owner; a failed check becomes "broken".
// An invitation whose family text does not read is left out. Never fails.
void check_invitations(MemberAccess& access, const std::vector<wire::InvitationJson>& listed);

// The list edit after a check: each record of the same family text goes, the
// record is appended.
void keep_invitation(Families& families, Invitation record);

// The list edit after a decline: each record whose family text reads as that
// family goes; one whose text does not read stays.
void decline(Families& families, const kovra_ridez_core::Id& family);

// Hides the family's invitation on the page (or shows it again). The family
// stays in the hidden list once; the state is sealed again either way.
void hide_invitation(Families& families, const kovra_ridez_core::Id& family, bool hide);

// The first invitation of the kept answer for the family; none without one.
std::optional<wire::InvitationJson> invitation_for(Families& families,
                                                   const kovra_ridez_core::Id& family);

// The first checked record whose family text is exactly `family`.
std::optional<Invitation> invitation_named(Families& families, std::string_view family);

// ---- through the signed-in session --------------------------------------------------

template <class Session>
MemberAccess member_access(Session& session) {
    MemberAccess access{session.api(),
                        session.shares(),
                        session.families(),
                        share::book_access(session),
                        [&session] { return session.api().clock().now_ms(); },
                        [&session] { return share::account_keys(session); },
                        nullptr,
                        nullptr,
                        nullptr,
                        nullptr,
                        nullptr};
    access.chain = [&session](const kovra_ridez_core::Id& id) {
        return verified_family(session.api(), session.families(), id);
    };
    access.refresh_shares = [&session]() -> share::ShareResult<void> {
        auto changed = share::refresh(session.api(), session.shares());
        if (!changed) return std::unexpected(std::move(changed.error()));
        return {};
    };
    access.check_invite = [&session](const kovra_ridez_core::Id& id) {
        return share::check_invite(session, id);
    };
    access.share_chain = [&session](const kovra_ridez_core::Id& id) {
        return share::chain(session.api(), session.shares(), id);
    };
    access.open_root = [&session](const kovra_ridez_core::Id& id, const share::ShareState& state,
                                  const kovra_ridez_core::Key& key) {
        return share::open_root(session.api(), id, state, key);
    };
    return access;
}

}  // namespace ridez_desktop::family
