/*
 * Checks what the page asks for before anything outside the program starts, then passes it to the
 * `transfers` jobs or to the icon lookup. Opening resolves the id through `named_file`, while
 * showing a file depends on the shell's `placed` set, guarded by `placed_m`. The icon path touches
 * neither the session nor the shell.
 */
#include "shell/commands/open.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>

#include "opening/opening.hpp"
#include "session/session.hpp"
#include "shell/commands/frame.hpp"
#include "shell/commands/refusal.hpp"
#include "shell/commands/signed_in.hpp"
#include "shell/desktop.hpp"
#include "shell/download_jobs.hpp"
#include "shell/shell.hpp"

namespace kovra_ridez::shell::commands {

namespace rd = ridez_desktop;

Answer open_item(const std::shared_ptr<AppHandle>& app, std::string_view id) {
    auto file = named_file(app, id);
    if (!file) return std::unexpected(std::move(file.error()));
    // A truthy result from the check means the file must not be opened, so this returns before a
    // job exists.
    if (rd::opening::check(file->name, *desktop(*app))) return nlohmann::ordered_json("no_app");
    transfers::open_item(app, std::move(file->name), std::nullopt, std::move(file->session),
                         file->id);
    return nlohmann::ordered_json("opening");
}

Answer reveal(const std::shared_ptr<AppHandle>& app, std::string_view path) {
    const auto shell = app->shell();
    if (!shell) return std::unexpected(std::string(not_set_up));
    const std::filesystem::path wanted(path);
    {
        // The lock covers only the lookup and ends with this block, so starting the file manager
        // doesn't hold up a job that needs `placed_m`.
        std::lock_guard g(shell->placed_m);
        if (!shell->placed.contains(wanted)) return refusal("download.cannot_show");
    }
    if (!transfers::reveal(*app, wanted)) return refusal("download.no_file_manager");
    return nlohmann::ordered_json(nullptr);
}

std::expected<rd::icons::Request, std::string> icon_request(const std::optional<std::string>& ext,
                                                            bool folder, std::uint32_t size,
                                                            std::uint32_t scale) {
    // A missing extension becomes an empty one, and every way `make` can fail gives the same text.
    auto request = rd::icons::Request::make(ext.value_or(""), folder, size, scale);
    if (!request) return refusal("common.bad_item");
    return *request;
}

Answer file_icon(const std::optional<std::string>& ext, bool folder, std::uint32_t size,
                 std::uint32_t scale) {
    auto request = icon_request(ext, folder, size, scale);
    if (!request) return std::unexpected(std::move(request.error()));
    const auto url = rd::icons::data_url(*request);
    // No icon is a normal answer here, distinct from the error given for bad arguments.
    if (!url) return nlohmann::ordered_json(nullptr);
    return nlohmann::ordered_json(*url);
}

}  // namespace kovra_ridez::shell::commands
