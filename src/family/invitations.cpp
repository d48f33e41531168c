/*
 * Judges a family invitation against signed data and keeps the outcome as a record in the
 * `Families` store. A check goes from the family chain to this account's membership, then to the
 * owner, the refreshed shares and both family spaces, and it stops at the first failure. That
 * failure either becomes the problem on the record or goes back to the caller as an error. A
 * refresh of the whole list reuses records without a problem and puts the new list in place at the
 * end. The functions that edit the record list share one mutex, while hiding goes through the
 * store's own `update` and leaves the records alone.
 */
#include "family/invitations.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include "b64/b64.hpp"
#include "family/families.hpp"
#include "family/kept.hpp"
#include "family_space.hpp"

namespace ridez_desktop::family {

namespace core = kovra_ridez_core;
using core::family::SpaceKind;
using share::Trust;

namespace {

// The store hands the list out and takes it back; edits that read and write
// it run one at a time so that none is lost between the two.
std::mutex list_edits;

FamilyError unverified() {
    return FamilyError::Unverified{};
}

// The owner's key against the contact book; an owner met for the first time
// is looked up in the directory and pinned when its key is the chain's.
FamilyResult<void> trust_owner(MemberAccess& access, const core::family::Family& family) {
    auto current = share::book(access.book);
    if (!current) return std::unexpected(FamilyError(std::move(current.error())));
    // A pinned or verified owner is done here without a directory request. `Changed` fails at
    // once, so the directory is not asked to settle a key that differs from the book's.
    switch (current->second.trust_key(family.owner, family.owner_key)) {
        case Trust::Pinned:
        case Trust::Verified:
            return {};
        case Trust::Changed:
            return std::unexpected(FamilyError::KeyChanged{});
        case Trust::Unknown:
            break;
    }
    auto person = share::by_account(access.api, family.owner);
    if (!person) return std::unexpected(unverified());
    // This comparison has to come before `observe_person`, or a key that the chain does not name
    // could enter the contact book.
    if (person->identity.signing_key != family.owner_key) return std::unexpected(unverified());
    auto trust =
        share::observe_person(access.book, person->identity, std::nullopt, access.now_ms());
    if (!trust) return std::unexpected(FamilyError(std::move(trust.error())));
    // The book was read before the directory request and may have changed since, so the trust
    // reported by this write counts, not the earlier `Unknown`.
    if (*trust == Trust::Changed) return std::unexpected(FamilyError::KeyChanged{});
    return {};
}

// One family space: listed by the chain, kept as my share, its invitation
// checked and opened, its chain and root agreeing with the family.
FamilyResult<share::Invite> check_space(MemberAccess& access, const core::family::Family& family,
                                        SpaceKind kind) {
    const auto share_id = family.space(kind);
    if (!share_id) return std::unexpected(unverified());
    if (!access.shares.share(*share_id)) return std::unexpected(unverified());
    auto invite = access.check_invite(*share_id);
    if (!invite) return std::unexpected(FamilyError(std::move(invite.error())));
    if (invite->problem) {
        // Only "key_changed" keeps its own meaning. Any other problem text becomes `Unverified`,
        // which `problem_of` later turns into "broken".
        if (*invite->problem == "key_changed") return std::unexpected(FamilyError::KeyChanged{});
        return std::unexpected(unverified());
    }
    // Fetched again because the check records its outcome in the kept share. Without a root key
    // the root folder cannot be opened, so that fails too.
    const auto kept = access.shares.share(*share_id);
    if (!kept || !kept->root_key) return std::unexpected(unverified());
    auto state = access.share_chain(*share_id);
    if (!state) return std::unexpected(FamilyError(std::move(state.error())));
    auto root = access.open_root(*share_id, *state, *kept->root_key);
    if (!root) return std::unexpected(FamilyError(std::move(root.error())));
    if (!core::family_space::check(family, *state, *root)) return std::unexpected(unverified());
    return std::move(*invite);
}

// The check failures that say the invitation itself is bad, as its problem.
std::optional<std::string> problem_of(const FamilyError& error) {
    if (error.is<FamilyError::KeyChanged>()) return "key_changed";
    if (error.is<FamilyError::Unverified>() || error.is<FamilyError::NoFamily>()) return "broken";
    if (const auto* api = error.api()) {
        // Of the API errors only these two count against the invitation. Others fall through to no
        // problem, and `check_invitation` then returns the error and keeps no record.
        if (api->is<api::ApiError::Unexpected>() || api->is<api::ApiError::Core>()) {
            return "broken";
        }
    }
    return std::nullopt;
}

}  // namespace

FamilyResult<OwnerName> checked_invitation(MemberAccess& access, const core::Id& family_id,
                                           std::string_view owner) {
    auto keys = access.identity();
    if (!keys) return std::unexpected(FamilyError(std::move(keys.error())));
    auto family = access.chain(family_id);
    if (!family) return std::unexpected(std::move(family.error()));

    const auto me = family->member(access.book.account);
    // Being listed under this account id is not enough: the chain must name the very key this
    // account signs with, and the family must not be dissolved.
    if (!me || me->key != keys->signing->public_key() || family->dissolved) {
        return std::unexpected(unverified());
    }
    // The server's owner text is what the page shows and what a block
    // would act on: it must be the owner the chain names.
    const auto named = b64::account_id(owner);
    if (!named || *named != family->owner) return std::unexpected(unverified());

    if (auto trusted = trust_owner(access, *family); !trusted) {
        return std::unexpected(std::move(trusted.error()));
    }
    // `check_space` looks both shares up in the local store, so the list must be current first, or
    // a newly shared space would count as unverified.
    if (auto listed = access.refresh_shares(); !listed) {
        return std::unexpected(FamilyError(std::move(listed.error())));
    }

    OwnerName out;
    bool named_yet = false;
    // Both spaces must pass, even when the first already gave a name. Name and `checked` come from
    // the same invitation: if the album has no name and the folder has a checked one, both values
    // are the folder's. If neither has a name, `name` stays empty.
    for (const SpaceKind kind : {SpaceKind::Album, SpaceKind::Folder}) {
        auto invite = check_space(access, *family, kind);
        if (!invite) return std::unexpected(std::move(invite.error()));
        if (!named_yet) {
            out.name = invite->owner_name;
            out.checked = invite->name_verified;
            named_yet = out.name.has_value();
        }
    }
    return out;
}

FamilyResult<Invitation> check_invitation(MemberAccess& access, const core::Id& family,
                                          std::string owner,
                                          std::optional<std::uint64_t> invited_at_ms) {
    Invitation record;
    record.family = b64::encode(family);
    record.owner = std::move(owner);
    record.invited_at_ms = invited_at_ms;

    // `owner` has been moved from by now, so the check reads the text out of the record.
    auto checked = checked_invitation(access, family, record.owner);
    if (checked) {
        record.owner_name = std::move(checked->name);
        record.owner_checked = checked->checked;
    } else {
        record.problem = problem_of(checked.error());
        // Returning before `keep_invitation` leaves an earlier record of this family in the list
        // as it was.
        if (!record.problem) return std::unexpected(std::move(checked.error()));
    }
    keep_invitation(access.families, record);
    return record;
}

void check_invitations(MemberAccess& access, const std::vector<wire::InvitationJson>& listed) {
    // A copy from before the loop, since each check below may edit the stored list through
    // `keep_invitation`.
    const std::vector<Invitation> old = access.families.invitations();
    std::vector<Invitation> fresh;
    for (const auto& invitation : listed) {
        const auto id = b64::id(invitation.family);
        if (!id) continue;
        const std::optional<std::uint64_t> at =
            invitation.invited_at ? wire::iso_ms(*invitation.invited_at) : std::nullopt;

        const Invitation* reused = nullptr;
        for (const auto& before : old) {
            // Two missing times compare equal, so an invitation without a time can be reused as
            // well. A record kept at 1000 is reused while the server says 1000, and checked again
            // once it says 2000. One with a problem is checked again at each refresh.
            if (before.family == invitation.family && before.invited_at_ms == at &&
                before.owner == invitation.owner && !before.problem) {
                reused = &before;
                break;
            }
        }
        if (reused) {
            fresh.push_back(*reused);
            continue;
        }
        auto checked = check_invitation(access, *id, invitation.owner, at);
        if (checked) {
            fresh.push_back(std::move(*checked));
        } else {
            // The failure said nothing about the invitation, yet it still gets a record, so that
            // it does not drop out of the list. Its problem keeps it from being reused, so the
            // next refresh tries again.
            Invitation broken;
            broken.family = invitation.family;
            broken.owner = invitation.owner;
            broken.invited_at_ms = at;
            broken.problem = "broken";
            fresh.push_back(std::move(broken));
        }
    }
    // Locked only after the checks: `keep_invitation` takes the same mutex, which is not
    // recursive, so holding it over the loop would deadlock.
    std::lock_guard edit(list_edits);
    access.families.set_invitations(std::move(fresh));
}

void keep_invitation(Families& families, Invitation record) {
    std::lock_guard edit(list_edits);
    auto list = families.invitations();
    std::erase_if(list, [&](const Invitation& r) { return r.family == record.family; });
    list.push_back(std::move(record));
    families.set_invitations(std::move(list));
}

void decline(Families& families, const core::Id& family) {
    std::lock_guard edit(list_edits);
    auto list = families.invitations();
    std::erase_if(list, [&](const Invitation& r) {
        const auto id = b64::id(r.family);
        return id && *id == family;
    });
    families.set_invitations(std::move(list));
}

void hide_invitation(Families& families, const core::Id& family, bool hide) {
    families.update([&](Kept& kept) {
        // Erasing first serves both directions: showing again is the erase alone, and hiding twice
        // still leaves one entry.
        std::erase(kept.hidden, family);
        if (hide) kept.hidden.push_back(family);
    });
}

std::optional<wire::InvitationJson> invitation_for(Families& families, const core::Id& family) {
    const auto answer = families.answer();
    if (!answer) return std::nullopt;
    for (const auto& invitation : answer->invitations) {
        const auto id = b64::id(invitation.family);
        if (id && *id == family) return invitation;
    }
    return std::nullopt;
}

std::optional<Invitation> invitation_named(Families& families, std::string_view family) {
    for (auto& record : families.invitations()) {
        // Compares the text itself, where `decline` and `invitation_for` decode it first, so the
        // caller must pass the text just as the record holds it.
        if (record.family == family) return std::move(record);
    }
    return std::nullopt;
}

}  // namespace ridez_desktop::family
