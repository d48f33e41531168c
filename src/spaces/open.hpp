// Opening a family space: the page's word becomes a `Space` only once the
// space's share chain has been checked against the family chain, so that no
// foreign share can pass for a family space. The family refresh lives here as
// well, since it opens the spaces to relist who added their items and an
// opening may have to run it first.
#pragma once

#include <string_view>

#include "bytes.hpp"
#include "family/error.hpp"
#include "spaces/space.hpp"

namespace ridez_desktop::session {
class RidezSession;
}

namespace ridez_desktop::family {

// The family refresh the rest of the program runs: the checked refresh, then
// the album and folder spaces opened to relist their authors once per store.
// Gives whether the family record changed.
FamilyResult<bool> refresh(session::RidezSession& session);

namespace space {

// The space the page's word names: "album", "folder", "old-album",
// "old-folder", or "space:" and a chosen space's share id.
FamilyResult<Space> named(session::RidezSession& session, std::string_view word);
// The family's current album or folder space.
FamilyResult<Space> open(session::RidezSession& session, SpaceKind kind);
// `open` for a look-up that needs only the nodes this computer holds: a
// member's tree is synced only when it never was, and its membership is not
// read again, so once synced the opening makes no request.
FamilyResult<Space> open_kept(session::RidezSession& session, SpaceKind kind);
// The album or folder root left in the own drive by a family that is gone.
FamilyResult<Space> old_space(session::RidezSession& session, SpaceKind kind);
// A chosen space by its share id.
FamilyResult<Space> chosen_space(session::RidezSession& session, const kovra_ridez_core::Id& share);

}  // namespace space
}  // namespace ridez_desktop::family
