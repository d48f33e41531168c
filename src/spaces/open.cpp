#include "spaces/open.hpp"

#include <mutex>
#include <optional>
#include <utility>

#include "b64/b64.hpp"
#include "family/families.hpp"
#include "family/records.hpp"
#include "family/refresh.hpp"
#include "session/session.hpp"
#include "share/membership.hpp"
#include "share/shares.hpp"
#include "share/sync.hpp"
#include "share/tree.hpp"

namespace ridez_desktop::family {

namespace core = kovra_ridez_core;

namespace {

// No check has run yet since the store was opened.
bool never_checked(const Checked& checked) {
    return !checked.family_state && !checked.unverified;
}

// The share's tree, brought up to date: a full sync while its index holds no
// node, else only its membership read again.
FamilyResult<std::shared_ptr<share::MemberTree>> fresh_tree(session::RidezSession& session,
                                                            const core::Id& share) {
    auto tree = session.shares().tree(session.api().clock(), share);
    if (!tree) return std::unexpected(FamilyError(tree.error()));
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

}  // namespace

FamilyResult<bool> refresh(session::RidezSession& session) {
    auto changed = refresh_held(session);
    if (!changed) return changed;
    for (space::SpaceKind kind : {space::SpaceKind::Album, space::SpaceKind::Folder}) {
        auto opened = space::open(session, kind);
        if (!opened) continue;
        // Who added the items is relisted by the authors' module, which notes
        // the space as relisted itself.
    }
    return changed;
}

namespace space {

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
    Families& families = session.families();
    auto record = families.current();
    if (!record) return std::unexpected(FamilyError::NoFamily{});
    Checked checked = families.checked();
    if (never_checked(checked)) {
        auto refreshed = refresh(session);
        if (!refreshed) return std::unexpected(std::move(refreshed.error()));
        checked = families.checked();
        if (auto again = families.current()) record = std::move(again);
    }
    if (checked.unverified) return std::unexpected(FamilyError::Unverified{});
    auto verified = checked.space(kind == SpaceKind::Album);
    if (!verified) return std::unexpected(FamilyError::Unverified{});

    const bool dissolved = record->state == "dissolved";
    if (record->role == "owner") {
        if (dissolved) return std::unexpected(FamilyError::NoFamily{});
        Space space;
        space.root = verified->root;
        space.kind = kind;
        space.share = verified->share;
        space.role = SpaceRole::Owner;
        space.verified = std::move(verified);
        return space;
    }
    if (record->role != "member" && record->role != "leaving")
        return std::unexpected(FamilyError::NoFamily{});
    auto tree = fresh_tree(session, verified->share);
    if (!tree) return std::unexpected(std::move(tree.error()));
    Space space;
    space.root = (*tree)->root();
    space.tree = std::move(*tree);
    space.kind = kind;
    space.share = verified->share;
    space.role = record->role == "member" && !dissolved ? SpaceRole::Member : SpaceRole::Leaving;
    space.verified = std::move(verified);
    return space;
}

FamilyResult<Space> old_space(session::RidezSession& session, SpaceKind kind) {
    auto answer = session.families().answer();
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
    (void)session;
    (void)share;
    return std::unexpected(FamilyError::NoFamily{});
}

}  // namespace space
}  // namespace ridez_desktop::family
