/*
 * Registers the upload commands and the sync command, which read their arguments and return the
 * shell command's result directly, with no `answer_of` in between.
 */
#include "main/transfer_commands.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "shell/commands/uploads.hpp"

namespace kovra_ridez::main {

namespace {

namespace commands = shell::commands;

}  // namespace

void transfer_commands(Commands& c) {
    c.task("pick_upload", [](const Call& call) -> Answer {
        auto folder = call.optional_arg<std::string>("folder");
        if (!folder) return std::unexpected(folder.error());
        // An absent folder arrives as an empty optional; a folder of the wrong type has already
        // ended the call.
        return commands::pick_upload(call.app, *folder);
    });
    c.task("upload_dropped", [](const Call& call) -> Answer {
        auto token = call.arg<std::uint64_t>("token");
        // The token is required and read first, so a call lacking it is refused whatever its
        // folder says.
        if (!token) return std::unexpected(token.error());
        auto folder = call.optional_arg<std::string>("folder");
        if (!folder) return std::unexpected(folder.error());
        return commands::upload_dropped(call.app, *token, *folder);
    });
    c.task("sync_now", [](const Call& call) -> Answer { return commands::sync_now(call.app); });
}

}  // namespace kovra_ridez::main
