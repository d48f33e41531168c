// Moving files between this computer and a shared folder: the commands only
// gather the items and the destination and hand them to a transfer job.
#include <filesystem>
#include <nlohmann/json.hpp>

#include "download/fetch.hpp"
#include "i18n/i18n.hpp"
#include "session/session.hpp"
#include "share/error.hpp"
#include "share/tree.hpp"
#include "shell/commands/refusal.hpp"
#include "shell/desktop.hpp"
#include "shell/dialogs.hpp"
#include "shell/download_jobs.hpp"
#include "shell/shell.hpp"
#include "shell/sharing/frame.hpp"
#include "shell/sharing/sharing.hpp"
#include "shell/upload_jobs.hpp"

namespace kovra_ridez::shell::sharing {

namespace rd = ridez_desktop;
namespace fs = std::filesystem;
using commands::not_set_up;
using commands::refusal;

namespace {

// The receiving folder: the tree's root without a text.
std::expected<Id, std::string> receiving_folder(const rd::share::MemberTree& tree,
                                               const Text& folder) {
    // Only a missing text means the root. A text that is present but no id is an error, so files
    // meant for one folder do not land in the root instead.
    if (!folder) return tree.root();
    return id(*folder);
}

}  // namespace

// Answers how many files were handed to the job, not how many arrived. Three ids of which one is a
// folder give 2.
Answer share_download(const std::shared_ptr<AppHandle>& app, std::string_view share,
                      const Texts& ids, const Text& version, std::optional<bool> ask) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    auto t = tree(**s, share);
    if (!t) return std::unexpected(std::move(t.error()));
    std::optional<Id> wanted;
    // One version id serves the whole call: it is attached to every item below. Without a text
    // each item carries none.
    if (version) {
        auto decoded = id(*version);
        if (!decoded) return std::unexpected(std::move(decoded.error()));
        wanted = *decoded;
    }
    std::vector<transfers::SharedItem> items;
    for (const auto& text : ids) {
        auto node = id(text);
        // One bad id or failed lookup ends the command. The job starts only after this loop, so
        // nothing has been transferred by then.
        if (!node) return std::unexpected(std::move(node.error()));
        auto local = rd::download::shared_local(**t, *node);
        if (!local) return failed(local.error());
        if (!local->current_version) continue;  // a folder
        items.push_back({*node, wanted, std::move(local->metadata.name)});
    }
    if (items.empty()) return refusal("download.folders");

    const auto downloads = desktop(*app)->downloads();
    std::optional<fs::path> folder;
    std::error_code ec;
    // The comparison holds only for an optional that contains false; `!ask` would instead be true
    // for a missing value. The error_code overload does not throw, so a downloads folder that is
    // missing or unreadable leads to the picker.
    if (ask == false && downloads && fs::is_directory(*downloads, ec)) {
        folder = downloads;
    } else {
        const auto dialogs = app->dialogs();
        if (!dialogs) return std::unexpected(std::string(not_set_up));
        folder = dialogs->pick_folder(rd::i18n::t("download.pick_title"), downloads);
    }
    // No folder picked is an answer of 0, not an error. It cannot be confused with an empty
    // selection, which was refused above.
    if (!folder) return nlohmann::ordered_json(0);

    // Counted before the call, because the list is moved into the job there.
    const std::size_t count = items.size();
    transfers::download_shared(app, std::move(*s), std::move(*t), std::move(*folder),
                               std::move(items));
    return nlohmann::ordered_json(count);
}

Answer share_upload(const std::shared_ptr<AppHandle>& app, std::string_view share,
                    const Text& folder) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    auto t = tree(**s, share);
    if (!t) return std::unexpected(std::move(t.error()));
    // The destination is settled before the dialog opens, so nobody picks files for a folder text
    // that is then refused.
    auto parent = receiving_folder(**t, folder);
    if (!parent) return std::unexpected(std::move(parent.error()));
    const auto dialogs = app->dialogs();
    if (!dialogs) return std::unexpected(std::string(not_set_up));
    const auto picked = dialogs->pick_files(rd::i18n::t("upload.pick_title"));
    std::vector<fs::path> paths;
    // A closed dialog and entries without a path add nothing: three picked files with one lacking
    // a path give 2, and at 0 no job is started.
    if (picked)
        for (const auto& p : *picked)
            if (p.path) paths.push_back(*p.path);
    const std::uint64_t count = paths.size();
    if (count > 0) transfers::upload_shared(app, std::move(paths), *parent, *t, std::move(*s));
    return nlohmann::ordered_json(count);
}

Answer share_upload_dropped(const std::shared_ptr<AppHandle>& app, std::string_view share,
                            std::uint64_t token, const Text& folder) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    auto t = tree(**s, share);
    if (!t) return std::unexpected(std::move(t.error()));
    auto parent = receiving_folder(**t, folder);
    if (!parent) return std::unexpected(std::move(parent.error()));
    const auto shell = app->shell();
    if (!shell) return std::unexpected(std::string(not_set_up));
    // Taking the paths removes them from the table, so it comes after every check. A refusal above
    // leaves them under the token for another try; a token already taken gives an empty list and
    // the answer 0.
    auto paths = shell->take_dropped(token);
    const std::uint64_t count = paths.size();
    transfers::upload_shared(app, std::move(paths), *parent, *t, std::move(*s));
    return nlohmann::ordered_json(count);
}

}  // namespace kovra_ridez::shell::sharing
