// What a member sees and may take along before leaving the family: the own
// files it added to the album and folder spaces, and the room its own
// storage has for copies of them. The copies are made one at a time out of
// the spaces into the own drive; those made stay when a later one fails.
// The leave request itself is `family::remove_self`.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "family/error.hpp"
#include "family/records.hpp"
#include "wire/quota.hpp"

namespace ridez_desktop::session {
class RidezSession;
}

namespace ridez_desktop::family::member {

// The leave dialog's data.
struct LeaveView {
    std::optional<std::string> owner_name;
    std::uint64_t album_files = 0;
    std::uint64_t album_bytes = 0;
    std::uint64_t folder_files = 0;
    std::uint64_t folder_bytes = 0;
    std::uint64_t used = 0;  // in the family, with what is reserved
    // Bytes free for the own copies; none when unknown.
    std::optional<std::uint64_t> room;
    // The end of this member's leaving window.
    std::optional<std::uint64_t> until_ms;

    // {"ownerName", "albumFiles", "albumBytes", "folderFiles", "folderBytes",
    //  "used", "room", "untilMs"}, an absent value as null.
    nlohmann::ordered_json to_json() const;
    friend bool operator==(const LeaveView&, const LeaveView&) = default;
};

// Fills "used", "room" and "untilMs" from the family record. Without the
// record's own part nothing is known: 0, none, none. Else the room is what
// the pool has free, or less when this member's own limit leaves less; a
// member in its leaving window has its own storage's room instead, asked of
// `own_quota` only then (none when that cannot be read). Spent room is 0.
void fill_room(LeaveView& view, const wire::FamilyJson& record,
               const std::function<std::optional<ridez_desktop::wire::Quota>()>& own_quota);

// The leave dialog's data for a member or a leaving member; anyone else is
// `NoFamily`. A space that does not open counts as empty; a failed listing
// of own files fails the view.
FamilyResult<LeaveView> leave_view(session::RidezSession& session);

// Copies the own files of the spaces ticked, album then folder, into the own
// drive. `progress` hears (0, n) first and (done, n) after each copy. Fails
// with `NoRoom` before anything is copied when the files need more than the
// known room; any other failure stops at that file. With neither space
// ticked nothing is sent: (0, 0), and 0.
FamilyResult<std::uint64_t> copy_own(
    session::RidezSession& session,
    const std::function<void(std::uint64_t done, std::uint64_t total)>& progress, bool album,
    bool folder);

// A member's own exit: only in the role "member" (else `NoFamily`, nothing
// copied); the ticked copies first, and a failed copy keeps the member in the
// family; then the leave request, the kept answer dropped and the family read
// again. A refresh that fails after the server took the leave is the error.
FamilyResult<void> leave(session::RidezSession& session,
                         const std::function<void(std::uint64_t done, std::uint64_t total)>& progress,
                         bool album, bool folder);

}  // namespace ridez_desktop::family::member
