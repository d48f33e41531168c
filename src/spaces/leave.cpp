/*
 * Shows a member what leaving the family would mean and then carries it out. `leave_view` counts
 * the files the member added to the album and the folder and works out the room for copies;
 * `copy_own` checks the ticked part against that room and copies file by file; `leave` runs the
 * copying first and removes the member only once all of it has succeeded. They all rely on the
 * family record kept in the session, which `leave` drops and fetches again at the end.
 */
#include "spaces/leave.hpp"

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "b64/b64.hpp"
#include "family/families.hpp"
#include "family/invitations.hpp"
#include "family/leave.hpp"
#include "family/view.hpp"
#include "session/session.hpp"
#include "spaces/authors.hpp"
#include "spaces/open.hpp"
#include "spaces/space.hpp"
#include "spaces/transfer.hpp"

namespace ridez_desktop::family::member {

namespace {

using kovra_ridez_core::Id;
using space::SpaceKind;

// Byte counts the server sends may add up past 64 bits; past the end is full.
std::uint64_t plus(std::uint64_t a, std::uint64_t b) {
    // Compared before adding, since the unsigned sum would wrap to a small number: with `a` two
    // below the maximum and `b` 5, the test is 5 > 2 and the result is the maximum.
    return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

std::uint64_t left_of(std::uint64_t limit, std::uint64_t used, std::uint64_t reserved) {
    const std::uint64_t taken = plus(used, reserved);
    // Use can exceed the limit, and the subtraction would then wrap to a huge room: limit 100 with
    // 70 used and 40 reserved gives 0.
    return taken >= limit ? 0 : limit - taken;
}

std::uint64_t bytes_of(const std::vector<std::pair<Id, std::uint64_t>>& files) {
    std::uint64_t sum = 0;
    for (const auto& file : files) sum = plus(sum, file.second);
    return sum;
}

}  // namespace

nlohmann::ordered_json LeaveView::to_json() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["ownerName"] = wire::or_null(owner_name);
    j["albumFiles"] = album_files;
    j["albumBytes"] = album_bytes;
    j["folderFiles"] = folder_files;
    j["folderBytes"] = folder_bytes;
    j["used"] = used;
    j["room"] = wire::or_null(room);
    j["untilMs"] = wire::or_null(until_ms);
    return j;
}

void fill_room(LeaveView& view, const wire::FamilyJson& record,
               const std::function<std::optional<ridez_desktop::wire::Quota>()>& own_quota) {
    // Reset first, so a record without `me` leaves no old figures in the view. A `room` of none
    // means unknown, not zero.
    view.used = 0;
    view.room.reset();
    view.until_ms.reset();
    if (!record.me) return;
    const wire::MeJson& me = *record.me;
    view.used = plus(me.used, me.reserved);
    if (me.leaving_until) view.until_ms = wire::iso_ms(*me.leaving_until);
    std::uint64_t room = left_of(record.pool.limit, record.pool.used, record.pool.reserved);
    // The tighter bound counts: 50 left in the pool and 30 under the member's own limit give a
    // room of 30.
    if (me.limit) room = std::min(room, left_of(*me.limit, me.used, me.reserved));
    view.room = room;
    // For a leaving member the own quota replaces the pool's figure. It is asked for only in this
    // case, and the reset before the test keeps the pool's figure from surviving when no quota
    // comes back.
    if (record.role == "leaving") {
        const auto quota = own_quota();
        view.room.reset();
        if (quota) view.room = left_of(quota->limit, quota->used, quota->reserved);
    }
}

FamilyResult<LeaveView> leave_view(session::RidezSession& session) {
    const auto record = session.families().current();
    if (!record || (record->role != "member" && record->role != "leaving"))
        return std::unexpected(FamilyError::NoFamily{});

    LeaveView view;
    view.owner_name = family::name(session, record->owner).name;
    for (const SpaceKind kind : {SpaceKind::Album, SpaceKind::Folder}) {
        auto opened = space::open(session, kind);
        // A space that does not open is left at zero files here, while `copy_own` treats the same
        // case as a failure if that space was ticked.
        if (!opened) continue;
        auto files = authors::own_files(session, *opened);
        if (!files) return std::unexpected(std::move(files.error()));
        const bool album = kind == SpaceKind::Album;
        (album ? view.album_files : view.folder_files) = files->size();
        (album ? view.album_bytes : view.folder_bytes) = bytes_of(*files);
    }
    fill_room(view, *record, [&session]() -> std::optional<ridez_desktop::wire::Quota> {
        auto quota = session.quota();
        if (!quota) return std::nullopt;
        return std::move(*quota);
    });
    return view;
}

FamilyResult<std::uint64_t> copy_own(
    session::RidezSession& session,
    const std::function<void(std::uint64_t done, std::uint64_t total)>& progress, bool album,
    bool folder) {
    if (!album && !folder) {
        // Progress is reported even with nothing to copy, so the caller still gets its one call.
        progress(0, 0);
        return 0;
    }
    // The wait comes before the counting, so the sizes and file lists below are taken after it.
    if (auto waited = session.after_queue(); !waited)
        return std::unexpected(space::changed(std::move(waited.error())));
    auto view = leave_view(session);
    if (!view) return std::unexpected(std::move(view.error()));
    const std::uint64_t wanted =
        plus(album ? view->album_bytes : 0, folder ? view->folder_bytes : 0);
    // An unknown room does not stop the copying, and an exact fit is accepted.
    if (view->room && *view->room < wanted) return std::unexpected(FamilyError::NoRoom{});

    struct Ticked {
        space::Space space;
        std::vector<Id> files;
    };
    std::vector<Ticked> ticked;
    std::uint64_t total = 0;
    // Both lists are gathered before the first copy, so `total` is final from the first report on:
    // two album files and one folder file give 0, 1, 2 and 3 of 3.
    for (const SpaceKind kind : {SpaceKind::Album, SpaceKind::Folder}) {
        if (!(kind == SpaceKind::Album ? album : folder)) continue;
        auto opened = space::open(session, kind);
        if (!opened) return std::unexpected(std::move(opened.error()));
        auto files = authors::own_files(session, *opened);
        if (!files) return std::unexpected(std::move(files.error()));
        Ticked t{std::move(*opened), {}};
        for (const auto& file : *files) t.files.push_back(file.first);
        total += t.files.size();
        ticked.push_back(std::move(t));
    }

    progress(0, total);
    std::uint64_t done = 0;
    for (const Ticked& t : ticked) {
        for (const Id& file : t.files) {
            auto copied = space::copy_one(session, t.space, file, std::nullopt);
            // The first failure ends the run; copies already made stay in place.
            if (!copied) return std::unexpected(std::move(copied.error()));
            progress(++done, total);
        }
    }
    return done;
}

FamilyResult<void> leave(
    session::RidezSession& session,
    const std::function<void(std::uint64_t done, std::uint64_t total)>& progress, bool album,
    bool folder) {
    const auto record = session.families().current();
    // The owner ends the family instead; a member in its copy window has left.
    if (!record || record->role != "member") return std::unexpected(FamilyError::NoFamily{});
    // Read before the copying, so an id that does not decode fails before anything has been
    // changed.
    const auto family_id = b64::id(record->id);
    if (!family_id) return std::unexpected(FamilyError(api::ApiError::unexpected()));

    // Must come before `remove_self`: the copies are read from the family's spaces, and a failed
    // copy has to leave the membership as it was.
    auto copied = copy_own(session, progress, album, folder);
    if (!copied) return std::unexpected(std::move(copied.error()));

    auto access = member_access(session);
    if (auto left = remove_self(access, *family_id); !left) return left;
    // Dropped before the refresh, so a failed refresh does not leave the old membership in the
    // session. An error from here on comes after the removal, not instead of it.
    session.families().drop_answer();
    auto refreshed = family::refresh(session);
    if (!refreshed) return std::unexpected(std::move(refreshed.error()));
    return {};
}

}  // namespace ridez_desktop::family::member
