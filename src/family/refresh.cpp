/*
 * Decides how much of the server's family record can be believed, and stores the outcome. The
 * refresh fetches the record, compares it with the verified family chain, then takes the album and
 * the folder through their own chain and root folder, by one path for the owner and another for
 * everybody else. The helpers answer a failure with none instead of an error, so a bad space costs
 * just that space. The kept answer is replaced only after the change notices have been worked out
 * from it.
 */
#include "family/refresh.hpp"

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "b64/b64.hpp"
#include "family/space_chain.hpp"
#include "share/inbox.hpp"
#include "share/refresh.hpp"

namespace ridez_desktop::family {

namespace core = kovra_ridez_core;
using core::family::SpaceKind;

namespace {

// In these states member_space skips the invitation check, so such a share opens only with a root
// key kept earlier.
bool ended(const std::string& state) {
    return state == "left" || state == "removed" || state == "closed";
}

const wire::SpaceRef& listed(const wire::FamilyJson& record, SpaceKind kind) {
    return kind == SpaceKind::Album ? record.spaces.album : record.spaces.folder;
}

// A space hosted in my own drive: its root folder is in my index.
std::optional<SpaceCheck> hosted_space(RefreshAccess& access, const core::family::Family& before,
                                       const core::Id& share) {
    auto owned = access.owner_chain(share);
    if (!owned) return std::nullopt;
    auto state = space_chain(owned->first, access.shares, access.api, share);
    if (!state) return std::nullopt;
    auto root = access.local(state->root);
    if (!root) return std::nullopt;
    auto verified = core::family_space::check(before, *state, *root);
    if (!verified) return std::nullopt;
    // The chain and cards are moved out only here, because space_chain still had to read the chain
    // above.
    return SpaceCheck{share, std::move(owned->first), std::move(owned->second),
                      std::move(*verified)};
}

// A space hosted by someone else: a share of theirs I was let into.
std::optional<SpaceCheck> member_space(RefreshAccess& access, const core::family::Family& before,
                                       const core::Id& share) {
    auto kept = access.shares.share(share);
    if (!kept) return std::nullopt;
    if (!kept->root_key && !ended(kept->state)) {
        // Its key is taken only once the share checks out as an invitation.
        if (!access.check_invite(share)) return std::nullopt;
        // The check puts the key into the share store, so the entry is read again; the one fetched
        // before the check had no key.
        kept = access.shares.share(share);
        if (!kept) return std::nullopt;
    }
    // Reached without a key by an ended share that never had one kept.
    if (!kept->root_key) return std::nullopt;
    // This refers into kept, which must not be reassigned from here on.
    const core::Key& key = *kept->root_key;

    auto chain = share::chain(access.api, access.shares, share);
    if (!chain) return std::nullopt;
    auto state = space_chain(*chain, access.shares, access.api, share);
    if (!state) return std::nullopt;
    auto root = share::open_root(access.api, share, *state, key);
    if (!root) return std::nullopt;
    auto verified = core::family_space::check(before, *state, *root);
    if (!verified) return std::nullopt;
    // Names are a courtesy: a space whose cards do not read still opens.
    auto cards = share::read_cards(access.shares, access.api, share, *chain, key);
    // The cards were read with the full chain, while the root was opened with the state before any
    // closing link.
    return SpaceCheck{share, std::move(*chain),
                      cards ? std::move(*cards) : std::vector<core::origin::AccountCard>{},
                      std::move(*verified)};
}

}  // namespace

bool agrees(const core::Id& me, const wire::FamilyJson& record, const core::family::Family& chain) {
    // An owner text that does not decode counts as a mismatch.
    auto owner = b64::account_id(record.owner);
    if (!owner || *owner != chain.owner) return false;
    const bool listed = chain.member(me).has_value();
    if (record.role == "owner") {
        if (me != chain.owner) return false;
    } else if (record.role == "member" || record.role == "invited") {
        // Someone merely invited must already be in the chain too, just like a member.
        if (!listed) return false;
    } else if (record.role == "leaving") {
        // Still in the chain while leaving only when the whole family ends.
        if (listed && record.state != "dissolved") return false;
    } else {
        return false;
    }
    // The server may mark a family dissolved ahead of its chain, never the reverse.
    if (record.state == "dissolved") return true;
    return !chain.dissolved;
}

core::family::Family before_dissolution(const core::Id& family, const core::family::Family& chain,
                                        std::span<const core::Bytes> links) {
    const bool dissolving =
        chain.last_event && std::holds_alternative<core::family::Dissolve>(*chain.last_event);
    // The empty test also guards the subtraction below, which would wrap around. With five links
    // ending in a dissolve, the first four are verified again; if that fails, the dissolved state
    // is returned.
    if (dissolving && !links.empty()) {
        auto before = core::family::verify(family, links.first(links.size() - 1), std::nullopt);
        if (before) return std::move(*before);
    }
    return chain;
}

std::optional<SpaceCheck> check_space(RefreshAccess& access, const core::family::Family& before,
                                      const wire::FamilyJson& record, SpaceKind kind) {
    auto share = before.space(kind);
    if (!share) return std::nullopt;
    // The server's record must point at the share the chain lists.
    auto named = b64::id(listed(record, kind).share);
    if (!named || *named != *share) return std::nullopt;
    // The role can be relied on here because check runs agrees first, which ties "owner" to the
    // chain's owner.
    if (record.role == "owner") return hosted_space(access, before, *share);
    return member_space(access, before, *share);
}

Checked check(RefreshAccess& access, const core::Id& family, const wire::FamilyJson& record) {
    Checked out;
    // The second attempt runs when the chain failed or either space did, and reads the chain again
    // against the same record. Say the first verifies the chain and album but not the folder, and
    // the second cannot read the chain: the album and family state stay, marked unverified.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto read = chain(access.api, access.families, family);
        if (!read || !agrees(access.me, record, read->family)) {
            // What an earlier attempt found stays, but no longer counts as current.
            out.unverified = true;
            continue;
        }
        out.unverified = false;
        const auto before = before_dissolution(family, read->family, read->links);
        // Both lists are rebuilt on each verified attempt, otherwise a retry would add the same
        // spaces twice.
        out.space_states.clear();
        out.member_cards.clear();
        bool complete = true;
        for (SpaceKind kind : {SpaceKind::Album, SpaceKind::Folder}) {
            auto space = check_space(access, before, record, kind);
            auto& field = kind == SpaceKind::Album ? out.album_space : out.folder_space;
            if (!space) {
                // Drops a space that an earlier attempt had accepted, so the fields match the
                // latest verified chain.
                field.reset();
                complete = false;
                continue;
            }
            out.space_states.emplace_back(space->share, std::move(space->state));
            for (auto& card : space->cards) {
                // A person in both spaces is kept once, with the album's card, as the album is
                // visited first.
                bool seen = false;
                for (const auto& known : out.member_cards)
                    seen = seen || known.account == card.account;
                if (!seen) out.member_cards.push_back(std::move(card));
            }
            field = std::move(space->verified);
        }
        // Moved only now, since before_dissolution had to read it.
        out.family_state = std::move(read->family);
        // A space still missing after the second attempt leaves the outcome verified, just without
        // that space.
        if (complete) break;
    }
    return out;
}

FamilyResult<bool> refresh_held(RefreshAccess& access) {
    // Held until return, so the requests, the check and the store updates of one refresh are not
    // interleaved with another's.
    std::lock_guard held(access.families.refresh_lock());
    auto reply = access.api.exchange("GET", "/v1/family", {}, api::RidezApi::kOrdinary);
    if (!reply) return std::unexpected(FamilyError(std::move(reply.error())));
    if (!reply->ok()) return std::unexpected(refusal(*reply));
    auto fresh = wire::answer<wire::FamilyAnswer>(*reply);
    if (!fresh) return std::unexpected(FamilyError(std::move(fresh.error())));

    // A stale share list only costs the spaces a check; it fails nothing here.
    if (access.refresh_shares) (void)access.refresh_shares();

    // With no family in the answer this stays empty and replaces the earlier outcome below.
    Checked checked;
    if (fresh->family) {
        auto id = b64::id(fresh->family->id);
        if (id)
            checked = check(access, *id, *fresh->family);
        else
            checked.unverified = true;
    }

    access.families.settle_spaces(access.shares, access.api.clock(), fresh->family);
    // Read before keep_answer overwrites it, as both the notices and the changed flag compare the
    // old answer with the fresh one.
    const auto kept = access.families.answer();
    auto raised = access.notices ? access.notices(kept, *fresh) : std::vector<Notice>{};
    const bool changed = !kept || *kept != *fresh;

    access.families.set_checked(std::move(checked));
    access.families.add_notices(std::move(raised));
    access.families.keep_answer(*fresh);
    if (access.invitations) access.invitations(fresh->invitations);
    return changed;
}

}  // namespace ridez_desktop::family
