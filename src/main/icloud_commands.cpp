/*
 * Connects the page's commands for the iCloud move to the functions in `shell::icloud`. Only the
 * scan is registered as a task; starting, pausing, retrying, asking the status, forgetting and
 * cancelling are immediate. Handlers with arguments check them before anything is called.
 */
#include "main/icloud_commands.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/icloud.hpp"
#include "shell/shell.hpp"

namespace kovra_ridez::main {

namespace {

// The plan positions of "icloud_retry", left out or null: none (every failed
// file). A negative or fractional position is refused rather than wrapped.
std::expected<std::optional<std::vector<std::size_t>>, std::string> which_arg(const Call& call) {
    constexpr std::string_view key = "which";
    auto it = call.args.is_object() ? call.args.find(key) : call.args.end();
    // None differs from an empty list: a missing "which" gives no value, while `[]` gives a list
    // with no positions, and `retry` receives that difference.
    if (it == call.args.end() || it->is_null()) return std::optional<std::vector<std::size_t>>();
    if (!it->is_array()) return std::unexpected(call.argument_error(key, "not an array"));
    std::vector<std::size_t> out;
    out.reserve(it->size());
    for (const auto& v : *it) {
        // One bad entry refuses the whole list: [0, 3] gives positions 0 and 3, but [0, -1] gives
        // an error and no positions. Order and duplicates are kept, and positions are not compared
        // with the plan's length here.
        if (v.is_number_unsigned())
            out.push_back(static_cast<std::size_t>(v.get<std::uint64_t>()));
        else if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
            out.push_back(static_cast<std::size_t>(v.get<std::int64_t>()));
        else
            return std::unexpected(call.argument_error(key, "not a list of positions"));
    }
    return std::optional(std::move(out));
}

}  // namespace

void icloud_commands(Commands& c) {
    namespace icloud = shell::icloud;
    c.immediate("icloud_available", [](const Call&) -> Answer { return Json(icloud::available()); });
    c.task("icloud_scan", [](const Call& call) -> Answer { return answer_of(icloud::scan(call.app)); });
    c.immediate("icloud_scan_cancel", [](const Call& call) -> Answer {
        // Without an app or a shell there is nothing to cancel. The command then does nothing and
        // still answers null, so the page gets no error for it.
        if (auto shell = call.app ? call.app->shell() : nullptr) icloud::scan_cancel(*shell);
        return Json(nullptr);
    });
    c.immediate("icloud_start", [](const Call& call) -> Answer {
        auto ids = call.arg<std::vector<std::string>>("ids");
        if (!ids) return std::unexpected(ids.error());
        return answer_of(icloud::start_move(call.app, *ids));
    });
    c.immediate("icloud_pause", [](const Call& call) -> Answer {
        auto paused = call.arg<bool>("paused");
        if (!paused) return std::unexpected(paused.error());
        return answer_of(icloud::pause(call.app, *paused));
    });
    c.immediate("icloud_retry", [](const Call& call) -> Answer {
        auto which = which_arg(call);
        if (!which) return std::unexpected(which.error());
        return answer_of(icloud::retry(call.app, *which));
    });
    c.immediate("icloud_status",
                [](const Call& call) -> Answer { return answer_of(icloud::status(call.app)); });
    c.immediate("icloud_forget",
                [](const Call& call) -> Answer { return answer_of(icloud::forget(call.app)); });
}

}  // namespace kovra_ridez::main
