/*
 * Turns a page's word or a share id into an opened `Space`, and runs the family refresh that
 * openings rely on. The album and folder go through `open_space`, which works from the check
 * result held by `Families`; a chosen space goes through `chosen_space`, which checks its own
 * share chain. Both run `refresh` first when no check has run yet. `refresh` in turn opens spaces,
 * but with refreshing switched off, so the two cannot call each other endlessly. A space hosted
 * here comes back without a tree, a member's with its shared tree.
 */
#include "spaces/open.hpp"

#include <mutex>
#include <optional>
#include <utility>

#include "b64/b64.hpp"
#include "family/chain_read.hpp"
#include "family/families.hpp"
#include "family/records.hpp"
#include "family/refresh.hpp"
#include "family/space_chain.hpp"
#include "family_space.hpp"
#include "session/session.hpp"
#include "share/cards.hpp"
#include "share/inbox.hpp"
#include "share/invite.hpp"
#include "share/membership.hpp"
#include "share/refresh.hpp"
#include "share/shares.hpp"
#include "share/sync.hpp"
#include "share/tree.hpp"
#include "spaces/authors.hpp"

namespace ridez_desktop::family {

namespace core = kovra_ridez_core;

namespace {

// No check has run yet since the store was opened.
bool never_checked(const Checked& checked) {
    // A check that ended as `unverified` counts as having run, so `open_space` then fails at once
    // instead of refreshing at every opening.
    return !checked.family_state && !checked.unverified;
}

// The share's tree, brought up to date: a full sync while its index holds no
// node, else only its membership read again.
FamilyResult<std::shared_ptr<share::MemberTree>> fresh_tree(session::RidezSession& session,
                                                            const core::Id& share) {
    auto tree = session.shares().tree(session.api().clock(), share);
    if (!tree) return std::unexpected(FamilyError(tree.error()));
    // Two layers of result: the outer one tells whether the index could be read, the bool inside
    // whether it is empty. An unreadable index must not pass for an empty one, or the failure
    // would be answered with a full sync.
    auto empty = (*tree)->with_index([](index::Index& index) { return index.nodes().empty(); });
    if (!empty) return std::unexpected(FamilyError(std::move(empty.error())));
    if (*empty) {
        auto synced = share::sync(**tree, share::tree_link(**tree, session));
        if (!synced) return std::unexpected(FamilyError(synced.error()));
    } else {
        auto state = share::reload(**tree, session);
        if (!state) return std::unexpected(FamilyError(state.error()));
    }
    return std::move(*tree);
}

// The share's tree as this computer holds it: synced only when it never was
// (no cursor yet), so that later openings make no request.
FamilyResult<std::shared_ptr<share::MemberTree>> kept_tree(session::RidezSession& session,
                                                           const core::Id& share) {
    auto tree = session.shares().tree(session.api().clock(), share);
    if (!tree) return std::unexpected(FamilyError(tree.error()));
    // The test is the cursor, not the node count as in `fresh_tree`: a tree with a cursor is left
    // alone even when it holds no node.
    auto never = (*tree)->with_index([](index::Index& index) { return index.cursor == 0; });
    if (!never) return std::unexpected(FamilyError(std::move(never.error())));
    if (*never) {
        auto synced = share::sync(**tree, share::tree_link(**tree, session));
        if (!synced) return std::unexpected(FamilyError(synced.error()));
    }
    return std::move(*tree);
}

// How an opening brings a member's tree up to date.
enum class TreeRead { Fresh, Kept };

// Works from two sources: the family record says what this account is, the check result says which
// share and root are verified for the kind. A role other than owner, member or leaving ends as
// `NoFamily`. `may_refresh` is false when the caller is `refresh` itself; `read` matters only for
// members, since an owner's space has no tree.
FamilyResult<space::Space> open_space(session::RidezSession& session, space::SpaceKind kind,
                                      bool may_refresh, TreeRead read = TreeRead::Fresh) {
    Families& families = session.families();
    auto record = families.current();
    if (!record) return std::unexpected(FamilyError::NoFamily{});
    Checked checked = families.checked();
    if (may_refresh && never_checked(checked)) {
        auto refreshed = refresh(session);
        if (!refreshed) return std::unexpected(std::move(refreshed.error()));
        checked = families.checked();
        // The refresh may have replaced the record, so it is read again; when there is none to be
        // had, the earlier one stays in use.
        if (auto again = families.current()) record = std::move(again);
    }
    if (checked.unverified) return std::unexpected(FamilyError::Unverified{});
    // True asks for the album, false for the folder. A kind without an entry is refused just like
    // a failed check.
    auto verified = checked.space(kind == space::SpaceKind::Album);
    if (!verified) return std::unexpected(FamilyError::Unverified{});

    const bool dissolved = record->state == "dissolved";
    if (record->role == "owner") {
        // The owner of a dissolved family gets no space here; `old_space` accepts that state and
        // finds what is left in the own drive.
        if (dissolved) return std::unexpected(FamilyError::NoFamily{});
        space::Space opened;
        opened.root = verified->root;
        opened.kind = kind;
        opened.share = verified->share;
        opened.role = space::SpaceRole::Owner;
        // Moved last, since root and share are read from it above.
        opened.verified = std::move(verified);
        return opened;
    }
    if (record->role != "member" && record->role != "leaving")
        return std::unexpected(FamilyError::NoFamily{});
    auto tree = read == TreeRead::Fresh ? fresh_tree(session, verified->share)
                                        : kept_tree(session, verified->share);
    if (!tree) return std::unexpected(std::move(tree.error()));
    space::Space opened;
    opened.root = (*tree)->root();
    opened.tree = std::move(*tree);
    opened.kind = kind;
    opened.share = verified->share;
    // A member may write only while the family is live: "member" in a dissolved family becomes
    // `Leaving`, and so does "leaving" in any state.
    opened.role = record->role == "member" && !dissolved ? space::SpaceRole::Member
                                                         : space::SpaceRole::Leaving;
    opened.verified = std::move(verified);
    return opened;
}

}  // namespace

// The result speaks of the family record alone: what goes wrong while the spaces are relisted does
// not reach the caller.
FamilyResult<bool> refresh(session::RidezSession& session) {
    auto changed = refresh_held(session);
    if (!changed) return changed;
    for (space::SpaceKind kind : {space::SpaceKind::Album, space::SpaceKind::Folder}) {
        // The check has just run: the opening never refreshes again from here.
        auto opened = open_space(session, kind, false);
        // A space that does not open is skipped, so a failure with the album still gives the
        // folder its turn.
        if (!opened) continue;
        // Once per space per store: the relisting notes the space itself.
        authors::relist_authors(session, *opened);
    }
    return changed;
}

namespace space {

// The prefix is tested first because `which` knows only the four fixed words. "space:" followed by
// text that is no id ends as `NoFamily`, as an unknown word does. For "old-album", `which` gives
// (Album, true) and the call goes to `old_space`.
FamilyResult<Space> named(session::RidezSession& session, std::string_view word) {
    constexpr std::string_view prefix = "space:";
    if (word.starts_with(prefix)) {
        auto id = b64::id(word.substr(prefix.size()));
        if (!id) return std::unexpected(FamilyError::NoFamily{});
        return chosen_space(session, *id);
    }
    auto kind = which(word);
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (kind->second) return old_space(session, kind->first);
    return open(session, kind->first);
}

FamilyResult<Space> open(session::RidezSession& session, SpaceKind kind) {
    return open_space(session, kind, true);
}

FamilyResult<Space> open_kept(session::RidezSession& session, SpaceKind kind) {
    return open_space(session, kind, true, TreeRead::Kept);
}

FamilyResult<Space> old_space(session::RidezSession& session, SpaceKind kind) {
    auto answer = session.families().answer();
    // The roots count as old only when this account does not own a live family. With no answer
    // held this is false, and the slot alone decides.
    const bool live_owner = answer && answer->family && answer->family->role == "owner" &&
                            answer->family->state != "dissolved";
    auto roots = session.roots();
    if (!roots) return std::unexpected(FamilyError(std::move(roots.error())));
    const auto& slot = (*roots)[kind == SpaceKind::Album ? core::roots::Root::FamilyPhotos
                                                         : core::roots::Root::FamilyRidez];
    if (live_owner || !slot.chosen) return std::unexpected(FamilyError::NoFamily{});
    Space space;
    space.root = *slot.chosen;
    space.kind = kind;
    space.role = SpaceRole::Old;
    return space;
}

FamilyResult<Space> chosen_space(session::RidezSession& session, const core::Id& share) {
    share::Shares& shares = session.shares();
    auto kept = shares.share(share);
    if (!kept || !kept->chosen) return std::unexpected(FamilyError::NoFamily{});
    // Folder is the fallback: a share without family details, or with a `space` text other than
    // "album", opens as a folder.
    const SpaceKind kind =
        kept->family && kept->family->space == "album" ? SpaceKind::Album : SpaceKind::Folder;
    // These two, with the closing time, split the method: a hosted share that is closing or ended
    // opens as the host's own folder, a hosted live one is checked against its parent folder, a
    // member's ended one is refused, and a member's closing one opens read-only.
    const bool hosted = kept->role == "owner";
    const bool ended = kept->ended();

    if (hosted && (ended || kept->closing_until)) {
        // Closing or closed: what is left of it is the host's own folder.
        auto root = session.local(kept->root);
        if (!root) return std::unexpected(FamilyError(std::move(root.error())));
        // Both the root's own mark and the index are asked; either one is enough to refuse.
        auto trashed =
            session.with_index([&](index::Index& index) { return index.in_trash(kept->root); });
        if (!trashed) return std::unexpected(FamilyError(std::move(trashed.error())));
        if (root->trashed || *trashed) return std::unexpected(FamilyError::NoFamily{});
        Space space;
        space.root = kept->root;
        space.kind = kind;
        space.share = share;
        space.chosen = true;
        space.role = SpaceRole::Old;
        return space;
    }
    if (!hosted && ended) return std::unexpected(FamilyError::NoFamily{});

    Families& families = session.families();
    // Unlike in `open_space`, a failed check does not end the opening here: a closing space can
    // still be checked against the chain of its former family. Where the family state is needed
    // and missing, the steps below refuse.
    Checked checked = families.checked();
    if (never_checked(checked)) {
        auto refreshed = refresh(session);
        if (!refreshed) return std::unexpected(std::move(refreshed.error()));
        checked = families.checked();
    }
    auto state = share::chain(session.api(), shares, share);
    if (!state) return std::unexpected(FamilyError(state.error()));

    if (hosted) {
        if (!checked.family_state) return std::unexpected(FamilyError::Unverified{});
        auto root = session.local(kept->root);
        if (!root) return std::unexpected(FamilyError(std::move(root.error())));
        // A hosted root is checked together with the folder it lies in, so a root without a
        // parent, or with one that cannot be read, counts as unverified.
        if (!root->parent) return std::unexpected(FamilyError::Unverified{});
        auto parent = session.local(*root->parent);
        if (!parent) return std::unexpected(FamilyError::Unverified{});
        auto verified =
            core::family_space::check_hosted(*checked.family_state, *state, *root, *parent);
        if (!verified) return std::unexpected(FamilyError::Unverified{});
        Space space;
        space.verified = std::move(*verified);
        space.root = kept->root;
        space.kind = kind;
        space.share = share;
        space.chosen = true;
        space.role = SpaceRole::Owner;
        return space;
    }

    // The root cannot be opened without its key. The share is read again after the invite check,
    // because `kept` was taken before it and would still show no key.
    if (!kept->root_key) {
        auto invite = share::check_invite(session, share);
        if (!invite) return std::unexpected(FamilyError(invite.error()));
        if (invite->problem) return std::unexpected(FamilyError::Unverified{});
        kept = shares.share(share);
        if (!kept || !kept->root_key) return std::unexpected(FamilyError::Unverified{});
    }
    // Read after the share may have been fetched again, so that it belongs to the `kept` used
    // below.
    const bool closing = kept->closing_until.has_value();

    // A closing space is checked as it was before the link that closed it.
    std::optional<core::share_chain::ShareState> against =
        closing ? space_chain(*state, shares, session.api(), share) : *state;
    if (!against) return std::unexpected(FamilyError::Unverified{});

    std::optional<core::family::Family> family;
    if (!closing) {
        family = checked.family_state;
    } else {
        const auto& host = against->owner;
        const auto key =
            checked.family_state ? checked.family_state->identity_key(host) : std::nullopt;
        // A match on the host's id alone does not do: the key must be equal too, else the family
        // is read as it stood while this key hosted.
        if (key && *key == against->owner_key) {
            family = checked.family_state;
        } else if (kept->family) {
            // The host has left the family since: its family as it was then.
            auto read = chain(session, kept->family->id);
            if (!read) return std::unexpected(std::move(read.error()));
            family = chosen::while_hosted(kept->family->id, read->links, host, against->owner_key);
        }
    }
    if (!family) return std::unexpected(FamilyError::Unverified{});

    // `against` and not `state`: the root is opened with the same share state that the check after
    // it uses.
    auto root = share::open_root(session.api(), share, *against, *kept->root_key);
    if (!root) return std::unexpected(FamilyError(root.error()));
    auto verified = core::family_space::check(*family, *against, *root);
    if (!verified) return std::unexpected(FamilyError::Unverified{});

    // A closing space gets no card. For any other, `state` and `against` are the same, so the key
    // version fits the root just checked.
    if (kept->my_card == 0 && !closing) {
        // A card that cannot go out now goes with a later opening.
        (void)share::write_card(session, share, *kept->root_key, state->key_version);
    }
    // The tree comes after the checks, so none is synced for a share that fails them.
    auto tree = fresh_tree(session, share);
    if (!tree) return std::unexpected(std::move(tree.error()));
    Space space;
    space.verified = std::move(*verified);
    space.root = (*tree)->root();
    space.tree = std::move(*tree);
    space.kind = kind;
    space.share = share;
    space.chosen = true;
    space.role = closing ? SpaceRole::Leaving : SpaceRole::Member;
    return space;
}

}  // namespace space
}  // namespace ridez_desktop::family
