// The family commands of leaving and of the family's spaces: the leave and
// copy dialogs, the member's own exit with its notices, listing and changing a
// space's items, and copies and moves across the border of a space. Each takes
// the signed-in session first, then opens the space the page's word names.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.hpp"
#include "notify/sending.hpp"
#include "shell/app.hpp"
#include "shell/family/frame.hpp"

namespace ridez_desktop::family::space {
struct Space;
struct TransferReport;
}  // namespace ridez_desktop::family::space

namespace kovra_ridez::shell::family {

// ---- leaving ------------------------------------------------------------------------

// The leave and copy dialogs' figures.
Answer leave_view(const std::shared_ptr<AppHandle>& app);
// Copies this member's own files of the ticked spaces into its drive; the
// number copied, then "tree".
Answer copy_own(const std::shared_ptr<AppHandle>& app, bool album, bool folder);
// Copies, leaves, announces, and tells the family and the people of each
// chosen space it hosts after the answer; null.
Answer leave(const std::shared_ptr<AppHandle>& app, bool album, bool folder);

// A chosen space this account hosts that closes when it leaves.
struct Closing {
    Id share{};
    std::uint8_t kind = 2;  // 1 album, 2 folder
    std::string name;
    std::vector<ridez_desktop::notify::Recipient> members;
    friend bool operator==(const Closing&, const Closing&) = default;
};
// Every open chosen space hosted here whose chain verifies, in kept order.
std::vector<Closing> hosted_closing(ridez_desktop::session::RidezSession& session);

// ---- browsing and changing ------------------------------------------------------------

// The folder (none: the space's root) as answer text, after up to 20 missing
// authors were looked up.
std::expected<std::string, std::string> space_folder(const std::shared_ptr<AppHandle>& app,
                                                     std::string_view space,
                                                     const std::optional<std::string>& folder);
Answer space_info(const std::shared_ptr<AppHandle>& app, std::string_view space,
                  std::string_view id);
// One action on items of the space; "tree" whenever it ran.
Answer space_change(const std::shared_ptr<AppHandle>& app, std::string_view space,
                    std::string_view action, const std::vector<std::string>& ids,
                    const std::optional<std::string>& parent, const std::optional<std::string>& name);
Answer space_trash(const std::shared_ptr<AppHandle>& app, std::string_view space);

// ---- copies and moves --------------------------------------------------------------

Answer copy_out(const std::shared_ptr<AppHandle>& app, std::string_view space,
                const std::vector<std::string>& ids);
Answer move_out(const std::shared_ptr<AppHandle>& app, std::string_view space,
                const std::vector<std::string>& ids);
Answer move_in(const std::shared_ptr<AppHandle>& app, std::string_view space,
               const std::vector<std::string>& ids, const std::optional<std::string>& target);

// Copy progress as "family-copy" {done, total}: at most one per 100 ms, the
// first and the last always.
std::function<void(std::uint64_t done, std::uint64_t total)> copying(
    const std::shared_ptr<AppHandle>& app);

// An item of the own drive as it was before it moved in.
struct MovedItem {
    std::string name;
    bool folder = false;
};
// Tells the space's people of what moved in: one "added" notice for each item
// counted done, skipping those named among the dropped.
void tell_moved_in(ridez_desktop::session::RidezSession& session,
                   const ridez_desktop::family::space::Space& space, const std::optional<Id>& target,
                   const std::vector<MovedItem>& items,
                   const ridez_desktop::family::space::TransferReport& report);

}  // namespace kovra_ridez::shell::family
