// The sync-folder commands in the command table.
#include "main/folder_commands.hpp"

#include "shell/folder/commands.hpp"

namespace kovra_ridez::main {

namespace {

namespace folder = shell::folder;

}  // namespace

// The `folder` functions called here already return something that converts to an answer, so their
// results are returned directly, without `answer_of` or a view helper.
void folder_commands(Commands& c) {
    c.task("folder_sync", [](const Call& call) -> Answer {
        auto reset = call.optional_arg<bool>("resetChoice");
        if (!reset) return std::unexpected(reset.error());
        // A missing "resetChoice" means false, so a plain call never resets the choice.
        return folder::folder_sync(call.app, reset->value_or(false));
    });
    c.task("folder_sync_choose",
           [](const Call& call) -> Answer { return folder::folder_sync_choose(call.app); });
    c.task("folder_sync_folders",
           [](const Call& call) -> Answer { return folder::folder_sync_folders(call.app); });
    c.task("folder_sync_ask", [](const Call& call) -> Answer {
        // Both arguments are read before either is checked. The checks run id first, so a call
        // lacking both reports the id. Each must be checked before it is dereferenced in the call
        // below.
        auto id = call.arg<std::string>("id");
        auto ask = call.arg<bool>("ask");
        if (!id) return std::unexpected(id.error());
        if (!ask) return std::unexpected(ask.error());
        return folder::folder_sync_ask(call.app, *id, *ask);
    });
    c.task("folder_sync_pause", [](const Call& call) -> Answer {
        auto id = call.arg<std::string>("id");
        auto paused = call.arg<bool>("paused");
        if (!id) return std::unexpected(id.error());
        if (!paused) return std::unexpected(paused.error());
        return folder::folder_sync_pause(call.app, *id, *paused);
    });
    c.task("folder_sync_open", [](const Call& call) -> Answer {
        auto id = call.arg<std::string>("id");
        if (!id) return std::unexpected(id.error());
        return folder::folder_sync_open(call.app, *id);
    });
    c.task("folder_sync_now",
           [](const Call& call) -> Answer { return folder::folder_sync_now(call.app); });
    c.task("folder_sync_resolve", [](const Call& call) -> Answer {
        auto id = call.arg<std::string>("id");
        // The conflict may be left out, and the answer may not. The check on `conflict` below
        // catches only an argument that could not be read; an absent one passes it and reaches
        // `folder_sync_resolve` as an empty optional.
        auto conflict = call.optional_arg<std::string>("conflict");
        auto answer = call.arg<std::string>("answer");
        if (!id) return std::unexpected(id.error());
        if (!conflict) return std::unexpected(conflict.error());
        if (!answer) return std::unexpected(answer.error());
        return folder::folder_sync_resolve(call.app, *id, *conflict, *answer);
    });
}

}  // namespace kovra_ridez::main
