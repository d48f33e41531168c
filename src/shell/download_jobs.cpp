/*
 * Runs each download, save and open on a detached thread that holds shared handles to the app and
 * the session and reports by emitting a transfer line as its state changes. The folder downloads
 * and the single save share one helper: it emits "running", lets a step fetch the item, then emits
 * the outcome. The two opening jobs build their lines themselves because their endings differ.
 * Paths reported as saved also enter the shell's placed set, under its mutex because several jobs
 * may add at once.
 */
#include "shell/download_jobs.hpp"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "api/reply.hpp"
#include "b64/b64.hpp"
#include "download/fetch.hpp"
#include "download/place.hpp"
#include "i18n/i18n.hpp"
#include "opening/opening.hpp"
#include "package/transfer_error.hpp"
#include "photometa/text.hpp"
#include "session/session.hpp"
#include "shell/desktop.hpp"
#include "shell/folder/registry.hpp"
#include "shell/shell.hpp"
#include "shell/transfers.hpp"
#include "syncfolder/engine.hpp"

namespace kovra_ridez::shell::transfers {

namespace rd = ridez_desktop;
namespace fs = std::filesystem;
using rd::api::ApiError;
using rd::opening::OpenError;
using rd::upload::TransferError;
using rd::upload::TransferResult;

namespace {

// A path as the panel shows it.
std::string shown(const fs::path& path) {
    // File names on Linux are plain bytes and need not be UTF-8, while the line carries text,
    // hence the lossy conversion.
    const std::string& native = path.native();
    return rd::photometa::text::utf8_lossy(
        {reinterpret_cast<const std::uint8_t*>(native.data()), native.size()});
}

// Reports `path` as saved in the line and lets "reveal" show it.
void saved(AppHandle& app, Transfer& line, const fs::path& path) {
    line.saved = shown(path);
    if (const auto shell = app.shell()) {
        std::lock_guard g(shell->placed_m);
        shell->placed.insert(path);
    }
}

// The id is taken once here and the same line object is emitted again later, so all reports of one
// job carry the same id.
Transfer line_of(std::string kind, std::string name) {
    Transfer line;
    line.id = next_id();
    line.kind = std::move(kind);
    line.name = std::move(name);
    line.state = "running";
    return line;
}

// Only changes the line. The caller still has to emit it, which lets `open_item` decide whether a
// failure is shown at all.
void fail(Transfer& line, std::string text) {
    line.state = "failed";
    line.message = std::move(text);
}

// Brings one item into a folder with the progress callback; gives the
// placed path.
using Step = std::function<TransferResult<fs::path>(const Progress&)>;

// One download line: "running", its progress, then "done" with the saved
// path or "failed" with the error's text.
void download_one(const std::shared_ptr<AppHandle>& app, std::string name, const Step& step) {
    Transfer line = line_of("download", std::move(name));
    emit(*app, line);
    TransferResult<fs::path> placed = [&] {
        // Dropped before the final line, so no progress line can follow it.
        Progress report = reporter(app, line);
        return step(report);
    }();
    if (placed) {
        line.state = "done";
        saved(*app, line, *placed);
    } else {
        fail(line, rd::upload::explain(placed.error()));
    }
    emit(*app, line);
}

// A file of a shared folder from a copy of its current version.
std::expected<rd::opening::Opened, OpenError> open_shared(rd::session::RidezSession& session,
                                                          rd::share::MemberTree& tree,
                                                          const Id& node,
                                                          rd::opening::Opener& opener,
                                                          const rd::download::Progress& progress) {
    auto local = rd::download::shared_local(tree, node);
    if (!local) return std::unexpected(OpenError(TransferError(std::move(local.error()))));
    // Without a current version there is no content to copy. `open_item` gives this case its own
    // text and always shows it.
    if (!local->current_version) return std::unexpected(OpenError(OpenError::NotAFile{}));
    // The name is checked before the copy is made, so a refused kind costs no download.
    if (auto refused = rd::opening::check(local->metadata.name, opener))
        return std::unexpected(*refused);
    // One value names both the copy and the download, so the bytes fetched belong to the version
    // the copy was asked for.
    const Id version = *local->current_version;
    auto path = rd::opening::copy(session, version, [&](const fs::path& folder) {
        return rd::download::download_shared(session, tree, node, version, folder, progress);
    });
    if (!path) return std::unexpected(OpenError(std::move(path.error())));
    // The copy exists by now, so the error carries its path and `open_item` can still report it as
    // saved.
    if (!opener.open(*path)) return std::unexpected(OpenError(OpenError::OpenFailed{*path}));
    return rd::opening::Opened{rd::opening::Opened::Copy{*path}};
}

// A detached job: it outlives the command and the sign-out.
template <class F>
void detach(F job) {
    // Nobody joins the thread, so a job must own what it uses: capture values and shared pointers,
    // never references to the command's arguments.
    std::thread(std::move(job)).detach();
}

}  // namespace

void download(std::shared_ptr<AppHandle> app, std::shared_ptr<rd::session::RidezSession> session,
              fs::path folder, std::vector<DownloadItem> items) {
    detach([app = std::move(app), session = std::move(session), folder = std::move(folder),
            items = std::move(items)] {
        // One thread walks the whole list. If the second of three items has no current version,
        // the lines end "done", "failed", "done", because a step's error ends only its own line.
        for (const auto& item : items)
            download_one(app, item.name, [&](const Progress& report) -> TransferResult<fs::path> {
                // Looked up when the item's turn comes, not when the command was given, so a long
                // list fetches what is current by then.
                auto local = session->local(item.id);
                if (!local) return std::unexpected(TransferError(std::move(local.error())));
                // Put as an API error so that it passes through the same `explain` call as a
                // failure of the transfer itself.
                if (!local->current_version)
                    return std::unexpected(TransferError(ApiError::http(404, "not_a_file")));
                return rd::download::download_version(*session, item.id, *local->current_version,
                                                      folder, report);
            });
    });
}

void download_shared(std::shared_ptr<AppHandle> app,
                     std::shared_ptr<rd::session::RidezSession> session,
                     std::shared_ptr<rd::share::MemberTree> tree, fs::path folder,
                     std::vector<SharedItem> items) {
    detach([app = std::move(app), session = std::move(session), tree = std::move(tree),
            folder = std::move(folder), items = std::move(items)] {
        for (const auto& item : items)
            download_one(app, item.name, [&](const Progress& report) -> TransferResult<fs::path> {
                // The optional version goes on as it came; finding the current one is left to the
                // download call.
                return rd::download::download_shared(*session, *tree, item.id, item.version,
                                                     folder, report);
            });
    });
}

void save_version(std::shared_ptr<AppHandle> app,
                  std::shared_ptr<rd::session::RidezSession> session, Id node, Id version,
                  std::string name, fs::path folder) {
    detach([app = std::move(app), session = std::move(session), node, version,
            name = std::move(name), folder = std::move(folder)] {
        // The version is given by the caller, so no current one is looked up and an older version
        // is saved just as well.
        download_one(app, name, [&](const Progress& report) {
            return rd::download::download_version(*session, node, version, folder, report);
        });
    });
}

void open_version(std::shared_ptr<AppHandle> app,
                  std::shared_ptr<rd::session::RidezSession> session, Id node, Id version,
                  std::string name) {
    detach([app = std::move(app), session = std::move(session), node, version,
            name = std::move(name)] {
        Transfer line = line_of("download", name);
        emit(*app, line);
        TransferResult<fs::path> copy = [&] {
            Progress report = reporter(app, line);
            return rd::opening::copy(*session, version, [&](const fs::path& folder) {
                return rd::download::download_version(*session, node, version, folder, report);
            });
        }();
        // When the copy itself failed there is no path to offer, so this ending leaves out
        // `saved`, unlike the one below.
        if (!copy) {
            fail(line, rd::upload::explain(copy.error()));
            emit(*app, line);
            return;
        }
        const auto desk = desktop(*app);
        // The copy's own name is what the desktop judges when it opens it.
        const bool refused = rd::opening::check(shown(copy->filename()), *desk).has_value();
        // The check has to come first: the short circuit keeps a refused kind from ever reaching
        // the desktop. A refusal and a failed open end alike, as "failed" with the copy's path.
        if (!refused && desk->open(*copy)) {
            line.state = "done";
        } else {
            fail(line, std::string(rd::i18n::t("download.cannot_open")));
            saved(*app, line, *copy);
        }
        emit(*app, line);
    });
}

void open_item(std::shared_ptr<AppHandle> app, std::string name, std::optional<OpenShare> share,
               std::shared_ptr<rd::session::RidezSession> session, Id node) {
    detach([app = std::move(app), name = std::move(name), share = std::move(share),
            session = std::move(session), node] {
        Transfer line = line_of("open", name);
        // The panel hears of the job only once a download reports.
        auto heard = std::make_shared<std::atomic<bool>>(false);
        std::expected<rd::opening::Opened, OpenError> opened = [&] {
            Progress report = reporter(app, line);
            const rd::download::Progress progress = [heard, report](std::uint64_t done,
                                                                    std::uint64_t total) {
                *heard = true;
                report(done, total);
            };
            // An item of a share never looks at the sync engines; it is opened from a copy.
            if (share) return open_shared(*session, *share->tree, node, *desktop(*app), progress);
            // Shares ownership of the first engine that syncs the node, so the raw pointer passed
            // to `open` stays valid through the call. It stays null when there is no shell or no
            // engine has the node.
            std::shared_ptr<rd::syncfolder::SyncFolder> pair;
            if (const auto shell = app->shell())
                for (auto& engine : folder::engines(*shell))
                    if (engine->syncs(node)) {
                        pair = engine;
                        break;
                    }
            return rd::opening::open(*session, node, *desktop(*app), pair.get(), progress);
        }();

        // Failures that are not the desktop's show whether or not anything was
        // downloaded; the rest only when the panel heard of the job.
        enum class Show { Never, IfHeard, Always } show = Show::IfHeard;
        // Set for the two endings where the file was found but no application showed it.
        bool fallback = false;
        if (opened) {
            line.state = "done";
        } else if (opened.error().as<OpenError::CannotOpen>()) {
            show = Show::Never;
            fallback = true;
        } else if (const auto* failed = opened.error().as<OpenError::OpenFailed>()) {
            fail(line, std::string(rd::i18n::t("download.cannot_open")));
            // The path is recorded as placed even when the line itself is not emitted below.
            saved(*app, line, failed->path);
            fallback = true;
        } else if (opened.error().as<OpenError::NotAFile>()) {
            fail(line, std::string(rd::i18n::t("versions.not_a_file")));
            show = Show::Always;
        } else {
            // The dereference relies on Transfer being the one kind left after the branches above;
            // a new kind of `OpenError` needs its own branch before this one.
            fail(line, rd::upload::explain(opened.error().as<OpenError::Transfer>()->error));
            show = Show::Always;
        }
        // A success opened without any progress report sends no line at all; one that reported
        // progress gets its closing "done" here. NotAFile and transfer errors are sent even with
        // the flag still false.
        if (show == Show::Always || (show == Show::IfHeard && *heard)) emit(*app, line);
        if (fallback) {
            nlohmann::ordered_json payload;
            // The page gets the node as base64 text in a list of one, and a null share marks an
            // own file.
            payload["ids"] = nlohmann::ordered_json::array({rd::b64::encode(node)});
            payload["share"] =
                share ? nlohmann::ordered_json(share->id) : nlohmann::ordered_json(nullptr);
            (void)app->emit("open-fallback", payload);
        }
    });
}

std::expected<void, std::string> reveal(AppHandle& app, const fs::path& path) {
    return desktop(app)->reveal(path);
}

}  // namespace kovra_ridez::shell::transfers
