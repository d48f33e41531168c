/*
 * Turns a picked or dropped set of local paths into one upload job, and pulls remote changes on
 * request. Both upload commands go through `where` first, so the session and target folder are
 * settled before the user is asked or a drop is taken. The job then gets its own share of the
 * session, while `sync_now` does its work within the call.
 */
#include "shell/commands/uploads.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <vector>

#include "api/explain.hpp"
#include "i18n/i18n.hpp"
#include "session/session.hpp"
#include "shell/commands/frame.hpp"
#include "shell/commands/refusal.hpp"
#include "shell/commands/signed_in.hpp"
#include "shell/dialogs.hpp"
#include "shell/shell.hpp"
#include "shell/upload_jobs.hpp"

namespace kovra_ridez::shell::commands {

namespace rd = ridez_desktop;

namespace {

// Holds the session together with the folder resolved against it, so both reach the job as a
// matching pair.
struct Where {
    std::shared_ptr<rd::session::RidezSession> session;
    Id folder{};
};

// The signed-in session and the drive folder the files go into.
std::expected<Where, std::string> where(const std::shared_ptr<AppHandle>& app,
                                        const std::optional<std::string>& folder) {
    const auto shell = app ? app->shell() : nullptr;
    if (!shell) return std::unexpected(std::string(not_set_up));
    auto s = session(*shell);
    if (!s) return std::unexpected(std::move(s.error()));
    auto into = target(**s, folder);
    if (!into) return std::unexpected(std::move(into.error()));
    return Where{std::move(*s), *into};
}

}  // namespace

Answer pick_upload(const std::shared_ptr<AppHandle>& app,
                   const std::optional<std::string>& folder) {
    // Checked before the picker opens, so nobody chooses files for a folder that would then be
    // refused.
    auto w = where(app, folder);
    if (!w) return std::unexpected(std::move(w.error()));
    const auto dialogs = app->dialogs();
    if (!dialogs) return std::unexpected(std::string(not_set_up));
    const auto picked = dialogs->pick_files(rd::i18n::t("upload.pick_title"));
    if (!picked) return std::uint64_t{0};
    std::vector<std::filesystem::path> paths;
    // Entries without a local path are skipped and not counted: three picked with one of them not
    // local answers 2.
    for (const auto& p : *picked)
        if (p.path) paths.push_back(*p.path);
    // Read before the vector is moved into the job, since its size can't be relied on afterwards.
    const std::uint64_t count = paths.size();
    if (count > 0) transfers::upload(app, std::move(w->session), std::move(paths), w->folder);
    return count;
}

Answer upload_dropped(const std::shared_ptr<AppHandle>& app, std::uint64_t token,
                      const std::optional<std::string>& folder) {
    auto w = where(app, folder);
    if (!w) return std::unexpected(std::move(w.error()));
    // The drop is taken only after the checks pass, so a refused command doesn't use up its token.
    auto paths = app->shell()->take_dropped(token);
    const std::uint64_t count = paths.size();
    transfers::upload(app, std::move(w->session), std::move(paths), w->folder);
    return count;
}

Answer sync_now(const std::shared_ptr<AppHandle>& app) {
    const auto shell = app ? app->shell() : nullptr;
    if (!shell) return std::unexpected(std::string(not_set_up));
    auto s = session(*shell);
    if (!s) return std::unexpected(std::move(s.error()));
    auto changed = (*s)->sync();
    if (!changed) return std::unexpected(rd::api::explain(changed.error()));
    return *changed;
}

}  // namespace kovra_ridez::shell::commands
