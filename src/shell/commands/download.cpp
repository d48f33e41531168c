#include "shell/commands/download.hpp"

#include <nlohmann/json.hpp>

#include "api/explain.hpp"
#include "i18n/i18n.hpp"
#include "session/session.hpp"
#include "shell/commands/frame.hpp"
#include "shell/commands/refusal.hpp"
#include "shell/commands/signed_in.hpp"
#include "shell/desktop.hpp"
#include "shell/dialogs.hpp"
#include "shell/download_jobs.hpp"
#include "shell/shell.hpp"

namespace kovra_ridez::shell::commands {

namespace rd = ridez_desktop;
namespace fs = std::filesystem;

std::optional<fs::path> pick_folder(AppHandle& app, const std::optional<fs::path>& start) {
    const auto dialogs = app.dialogs();
    if (!dialogs) return std::nullopt;
    return dialogs->pick_folder(rd::i18n::t("download.pick_title"), start);
}

Answer download(const std::shared_ptr<AppHandle>& app, const std::vector<std::string>& ids,
                bool ask) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    auto& session = **s;

    std::vector<transfers::DownloadItem> files;
    for (const auto& text : ids) {
        auto id = item(text);
        if (!id) return std::unexpected(std::move(id.error()));
        auto found =
            session.with_index([&](const rd::index::Index& index) { return index.local(*id); });
        if (!found) return std::unexpected(rd::api::explain(found.error()));
        if (!*found) return refusal("download.not_found");
        if (!(*found)->current_version) continue;  // a folder
        files.push_back({*id, std::move((*found)->metadata.name)});
    }
    if (files.empty()) return refusal("download.folders");

    const auto downloads = desktop(*app)->downloads();
    std::optional<fs::path> folder;
    if (!ask && downloads)
        folder = downloads;
    else
        folder = pick_folder(*app, downloads);
    if (!folder) return nlohmann::ordered_json(0);

    const std::size_t count = files.size();
    transfers::download(app, std::move(*s), std::move(*folder), std::move(files));
    return nlohmann::ordered_json(count);
}

}  // namespace kovra_ridez::shell::commands
