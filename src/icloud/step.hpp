// One item of the move: the drive folders of moved items, the checks the
// run loop makes before it starts a step, and the step itself, which reads a
// folder that was still in the cloud or copies one file or package into the
// drive and records the outcome in the plan. Every call blocks its thread; a
// stop request ends the requests in flight.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "api/reply.hpp"
#include "icloud/mover.hpp"
#include "icloud/state.hpp"

namespace ridez_desktop::icloud::step {

// Bytes a bring-down must leave free on the disk.
inline constexpr std::uint64_t room_floor = 10'000'000'000;
// The drive folder every moved root lands in.
inline constexpr std::string_view top_name = "iCloud Ridez";
// How long an upload waits after the drive was out of reach.
inline constexpr std::uint64_t offline_retry_ms = 60'000;
// Outcomes between two writes of the plan file: ten, or one for each 250
// items of a longer plan, whose every write costs more; so the writes' cost
// per file stays the same however long the plan grows. While a long plan
// goes to disk the synced writes of the uploads file, which every step
// waits for, wait for it: at one for each thousand items, that held the
// move near one and a half times a plain upload. Outcomes lost in a kill
// are found again as twins.
inline constexpr std::uint64_t persist_every = 10;
inline constexpr std::uint64_t persist_items_per_outcome = 250;
inline std::uint64_t persist_after(std::size_t items) {
    return std::max<std::uint64_t>(persist_every, items / persist_items_per_outcome);
}

// What a step asks of the run loop: nothing, or a message in the user's
// language with the phase "waiting" or "stopped".
struct Stepped {
    std::optional<std::string> message;
    std::string_view phase = "waiting";
    friend bool operator==(const Stepped&, const Stepped&) = default;
};

// ---- drive folders ----------------------------------------------------------------

// The remembered folder while the index still knows it outside the trash.
api::ApiResult<std::optional<state::Id>> cached(Mover& mover, const std::string& key);
// A folder of that name (folded) in the parent, found or made.
api::ApiResult<state::Id> child_folder(Mover& mover, const state::Id& parent,
                                       std::string_view name, std::stop_token stop = {});
// The drive folder of one local folder of a root, found or made, remembered.
api::ApiResult<state::Id> folder_for(Mover& mover, std::uint64_t root_index,
                                     const state::PlannedRoot& root, std::string_view rel,
                                     std::stop_token stop = {});
// The first folder of a root that has no remembered drive folder yet.
std::optional<std::tuple<std::uint64_t, state::PlannedRoot, std::string>> missing_folder(
    Mover& mover);
// Makes one folder from `missing_folder`; one the server refuses is dropped
// from its root's list.
Stepped rest(Mover& mover, std::uint64_t root_index, const state::PlannedRoot& root,
             const std::string& rel, std::stop_token stop = {});

// ---- checks before a step -------------------------------------------------------------

// Seconds allowed to bring down, pack and plan the item: 60 plus one per
// whole MiB, at most 7,200; 900 for a package whose size is not known.
std::uint64_t limit_for(const state::PlannedItem& item);

// Starting this cloud-only item leaves at least `room_floor` bytes free
// beside what is promised already; yes when free space is unknown.
bool room_for(Mover& mover, const state::PlannedRoot& root, const state::PlannedItem& item);

// ---- the step -------------------------------------------------------------------------

// Carries one plan item into the drive; never fails: every error ends as a
// change of the plan or a message.
Stepped one(const Mover::Shared& mover, std::size_t index, state::PlannedItem item,
            state::PlannedRoot root, std::stop_token stop = {});

// Brings one cloud-only file down and waits until it is real; an error text
// otherwise.
std::expected<void, std::string> bring_down(cloud::CloudFiles& cloud, lanes::Clock& clock,
                                            const std::filesystem::path& path,
                                            const state::PlannedItem& item);

// A file in the folder with the same name (folded) and content, or with that
// name numbered when the name itself is taken, as a clashing name goes up;
// an error text for a broken index lock.
std::expected<std::optional<state::Id>, std::string> twin(
    Mover& mover, const state::Id& folder, std::string_view name,
    const std::array<std::uint8_t, 32>& hash);

// One unread entry read again; nothing when the reading itself failed.
std::optional<scan::Scanned> read_unread(const scan::read::Reader& reader,
                                         const std::filesystem::path& root, std::string_view rel,
                                         const std::vector<std::filesystem::path>& excluded);

}  // namespace ridez_desktop::icloud::step
