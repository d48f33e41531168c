#include "main/transfer_commands.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "shell/commands/uploads.hpp"

namespace kovra_ridez::main {

namespace {

namespace commands = shell::commands;

// "folder": absent or null for the drive root, else a text.
std::expected<std::optional<std::string>, std::string> folder_arg(const Call& call) {
    auto it = call.args.is_object() ? call.args.find("folder") : call.args.end();
    if (it == call.args.end() || it->is_null()) return std::optional<std::string>{};
    auto text = call.arg<std::string>("folder");
    if (!text) return std::unexpected(std::move(text.error()));
    return std::optional<std::string>(std::move(*text));
}

}  // namespace

void transfer_commands(Commands& c) {
    c.task("pick_upload", [](const Call& call) -> Answer {
        auto folder = folder_arg(call);
        if (!folder) return std::unexpected(folder.error());
        return commands::pick_upload(call.app, *folder);
    });
    c.task("upload_dropped", [](const Call& call) -> Answer {
        auto token = call.arg<std::uint64_t>("token");
        if (!token) return std::unexpected(token.error());
        auto folder = folder_arg(call);
        if (!folder) return std::unexpected(folder.error());
        return commands::upload_dropped(call.app, *token, *folder);
    });
    c.task("sync_now", [](const Call& call) -> Answer { return commands::sync_now(call.app); });
}

}  // namespace kovra_ridez::main
