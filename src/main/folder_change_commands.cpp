// The commands that add, remove and release sync folders and answer held
// deletions, in the command table.
#include "main/folder_change_commands.hpp"

#include <optional>

#include "shell/folder/add.hpp"
#include "shell/folder/remove.hpp"

namespace kovra_ridez::main {

namespace {

namespace folder = shell::folder;

// Turns a folder view or its error into an answer. All four commands below end here, so each
// success gives the page a whole folders view, not a bare confirmation.
Answer view_answer(std::expected<folder::FoldersView, std::string> view) {
    if (!view) return std::unexpected(std::move(view.error()));
    return Json(view->to_json());
}

}  // namespace

// Every handler checks an argument before reading the next, so the first bad one in reading order
// is the one reported and the folder call is not made.
void folder_change_commands(Commands& c) {
    c.task("folder_sync_add", [](const Call& call) -> Answer {
        auto target = call.arg<std::string>("target");
        if (!target) return std::unexpected(target.error());
        // The three switches stay optional all the way: left out is passed on as empty, distinct
        // from false. "folder_sync" differs, as it turns a missing switch into false itself.
        auto ask = call.optional_arg<bool>("ask");
        if (!ask) return std::unexpected(ask.error());
        auto release = call.optional_arg<bool>("releaseLocal");
        if (!release) return std::unexpected(release.error());
        auto suggested = call.optional_arg<bool>("useSuggested");
        if (!suggested) return std::unexpected(suggested.error());
        // The last three arguments share one type, so their order (ask, release, suggested) is not
        // checked by the compiler.
        return view_answer(folder::folder_sync_add(call.app, *target, *ask, *release, *suggested));
    });
    c.task("folder_sync_decide", [](const Call& call) -> Answer {
        auto id = call.arg<std::string>("id");
        if (!id) return std::unexpected(id.error());
        auto side = call.arg<std::string>("side");
        if (!side) return std::unexpected(side.error());
        auto held = call.arg<std::string>("held");
        if (!held) return std::unexpected(held.error());
        // Side, held and choice are plain text and are not matched against known values here; that
        // falls to `folder_sync_decide`, which takes four strings in exactly this order.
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
