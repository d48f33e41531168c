// The commands that add, remove and release sync folders and answer held
// deletions, in the command table.
#include "main/folder_change_commands.hpp"

#include <optional>

#include "shell/folder/add.hpp"
#include "shell/folder/remove.hpp"

namespace kovra_ridez::main {

namespace {

namespace folder = shell::folder;

// A flag the page may leave out (or send as null); another type is the
// shell's argument error.
std::expected<std::optional<bool>, std::string> optional_flag(const Call& call,
                                                              std::string_view key) {
    auto it = call.args.is_object() ? call.args.find(key) : call.args.end();
    if (it == call.args.end() || it->is_null()) return std::optional<bool>();
    if (!it->is_boolean()) return std::unexpected(call.argument_error(key, "not a boolean"));
    return std::optional<bool>(it->get<bool>());
}

Answer view_answer(std::expected<folder::FoldersView, std::string> view) {
    if (!view) return std::unexpected(std::move(view.error()));
    return Json(view->to_json());
}

}  // namespace

void folder_change_commands(Commands& c) {
    c.task("folder_sync_add", [](const Call& call) -> Answer {
        auto target = call.arg<std::string>("target");
        if (!target) return std::unexpected(target.error());
        auto ask = optional_flag(call, "ask");
        if (!ask) return std::unexpected(ask.error());
        auto release = optional_flag(call, "releaseLocal");
        if (!release) return std::unexpected(release.error());
        auto suggested = optional_flag(call, "useSuggested");
        if (!suggested) return std::unexpected(suggested.error());
        return view_answer(folder::folder_sync_add(call.app, *target, *ask, *release, *suggested));
    });
    c.task("folder_sync_decide", [](const Call& call) -> Answer {
        auto id = call.arg<std::string>("id");
        if (!id) return std::unexpected(id.error());
        auto side = call.arg<std::string>("side");
        if (!side) return std::unexpected(side.error());
        auto held = call.arg<std::string>("held");
        if (!held) return std::unexpected(held.error());
        auto choice = call.arg<std::string>("choice");
        if (!choice) return std::unexpected(choice.error());
        return view_answer(folder::folder_sync_decide(call.app, *id, *side, *held, *choice));
    });
    c.task("folder_sync_remove", [](const Call& call) -> Answer {
        auto id = call.arg<std::string>("id");
        if (!id) return std::unexpected(id.error());
        return view_answer(folder::folder_sync_remove(call.app, *id));
    });
    c.task("folder_sync_release", [](const Call& call) -> Answer {
        auto id = call.arg<std::string>("id");
        if (!id) return std::unexpected(id.error());
        auto enabled = call.arg<bool>("enabled");
        if (!enabled) return std::unexpected(enabled.error());
        return view_answer(folder::folder_sync_release(call.app, *id, *enabled));
    });
}

}  // namespace kovra_ridez::main
