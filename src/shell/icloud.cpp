/*
 * Ties the page's commands to the account's mover, which does the moving, and keeps the last
 * completed scan and the newest scan's cancel flag beside it in the shell. start puts one mover
 * into the shell and hands the same one to a kept task; the commands then fetch it from there and
 * are refused when there is none. A move needs a completed scan first, because start_move picks
 * its roots by id from the kept result. The shared fields are guarded by separate mutexes, held
 * just long enough to copy or swap a pointer or set a flag.
 */
#include "shell/icloud.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <filesystem>
#include <utility>

#include <nlohmann/json.hpp>

#include "cloud/cloud.hpp"
#include "i18n/i18n.hpp"
#include "icloud/mover.hpp"
#include "icloud/run.hpp"
#include "icloud/scan.hpp"
#include "icloud/step.hpp"
#include "session/session.hpp"
#include "shell/folder/registry.hpp"
#include "shell/shell.hpp"

namespace kovra_ridez::shell::icloud {

namespace rd = ridez_desktop;
namespace fs = std::filesystem;

// The pairs of the last completed scan, in scan order.
struct KeptScan {
    // Each entry joins a root, whose id the page sends back to start_move, with what the scan
    // found there.
    rd::icloud::Scan pairs;
};

namespace {

std::unexpected<std::string> icloud_refused(std::string_view key) {
    return std::unexpected(std::string(rd::i18n::t(key)));
}

// The mover's JSON text is parsed again so that the answer is a JSON value; ordered_json keeps the
// fields in the order they were written.
nlohmann::ordered_json icloud_status_json(rd::icloud::Mover& m) {
    return nlohmann::ordered_json::parse(rd::icloud::to_json(m.status()));
}

}  // namespace

void start(const std::shared_ptr<AppHandle>& app,
           std::shared_ptr<rd::session::RidezSession> session) {
    const auto shell = app->shell();
    if (!shell) return;
    auto opened = rd::icloud::Mover::open(std::move(session), rd::cloud::Cloud::make_default().files());
    {
        // Declared before the guard and so destroyed after it: if this was the last reference, the
        // earlier mover is torn down with mover_m already free.
        std::shared_ptr<rd::icloud::Mover> earlier;
        std::lock_guard g(shell->mover_m);
        earlier = std::exchange(shell->mover, opened);
    }
    // Nodes an earlier run sent may reach the index only with the live
    // loop's catch-up: the first round waits for it, or the move would
    // send them again.
    std::shared_future<void> caught_up;
    {
        // The copy lets the task wait on the future without holding this lock.
        std::lock_guard g(shell->caught_up_m);
        caught_up = shell->caught_up;
    }
    // Weak: the loop runs as long as the shell keeps it, not the window.
    shell->keep([weak = std::weak_ptr<AppHandle>(app), m = std::move(opened),
                 caught_up = std::move(caught_up)](std::stop_token stop) {
        rd::icloud::run(
            m,
            [&weak](rd::icloud::Status st) {
                if (auto app = weak.lock())
                    (void)app->emit("icloud", nlohmann::ordered_json::parse(rd::icloud::to_json(st)));
            },
            stop, rd::icloud::step::one, [&caught_up](std::stop_token st) {
                // An invalid future, as when nothing has set one yet, skips the wait. Waiting in
                // slices of 100 ms lets a stop request be noticed, since waiting on the future
                // cannot itself be interrupted.
                while (caught_up.valid() && !st.stop_requested() &&
                       caught_up.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
                }
            });
    }, Shell::Kind::engine);
}

// The caller gets a reference of its own, so a mover that start replaces meanwhile stays alive
// until the command is done with it.
std::expected<std::shared_ptr<rd::icloud::Mover>, std::string> mover(Shell& shell) {
    std::lock_guard g(shell.mover_m);
    if (!shell.mover) return icloud_refused("common.sign_in_first");
    return shell.mover;
}

namespace {

std::expected<std::shared_ptr<rd::icloud::Mover>, std::string> icloud_mover_of(
    const std::shared_ptr<AppHandle>& app) {
    // A null app and an app without a shell are both answered as not signed in.
    const auto shell = app ? app->shell() : nullptr;
    if (!shell) return icloud_refused("common.sign_in_first");
    return mover(*shell);
}

}  // namespace

bool available() {
    return !rd::icloud::scan::system_roots().empty();
}

Answer scan(const std::shared_ptr<AppHandle>& app) {
    auto m = icloud_mover_of(app);
    if (!m) return std::unexpected(std::move(m.error()));
    const auto shell = app->shell();

    // Sync folders are not moved: their files reach the drive already.
    std::vector<fs::path> excluded;
    for (const auto& engine : folder::engines(*shell))
        if (auto pair = engine->pair()) excluded.push_back(pair->local);
    const auto roots = rd::icloud::scan::system_roots();

    // A scan still running stops and answers null; this one takes its place.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    {
        // Raising the old flag and storing the new one under one lock orders scans that start
        // together: the later one to get here cancels the other.
        std::lock_guard g(shell->scan_cancel_m);
        if (shell->scan_cancel) shell->scan_cancel->store(true);
        shell->scan_cancel = cancel;
    }

    auto found = (*m)->scan_with(roots, excluded, cancel, [&app](const rd::icloud::scan::Counts& c) {
        (void)app->emit("icloud-scan", nlohmann::ordered_json::parse(rd::icloud::to_json(c)));
    });
    // The flag is checked besides the results because a cancel can come after the last root was
    // finished. Either way the kept scan is left as it was.
    if (cancel->load() ||
        std::ranges::any_of(found, [](const auto& pair) { return pair.second.cancelled; }))
        return nlohmann::ordered_json(nullptr);

    nlohmann::ordered_json out;
    out["roots"] = nlohmann::ordered_json::array();
    for (const auto& view : rd::icloud::views(found))
        out["roots"].push_back(nlohmann::ordered_json::parse(rd::icloud::to_json(view)));
    out["target"] = std::string(rd::icloud::step::top_name);
    // This empties found, so the views above have to be built first. The kept scan is const and
    // shared, so start_move can go on reading an older one while this takes its place.
    std::shared_ptr<const KeptScan> kept = std::make_shared<const KeptScan>(KeptScan{std::move(found)});
    {
        std::lock_guard g(shell->icloud_scan_m);
        shell->icloud_scan.swap(kept);
    }
    // The scan it replaced goes outside the lock.
    return out;
}

// The flag stays in the shell after its scan has ended; a late cancel then has no effect on the
// next scan, which brings a fresh flag.
void scan_cancel(Shell& shell) {
    std::lock_guard g(shell.scan_cancel_m);
    if (shell.scan_cancel) shell.scan_cancel->store(true);
}

Answer start_move(const std::shared_ptr<AppHandle>& app, std::span<const std::string> ids) {
    auto m = icloud_mover_of(app);
    if (!m) return std::unexpected(std::move(m.error()));
    std::shared_ptr<const KeptScan> kept;
    {
        const auto shell = app->shell();
        std::lock_guard g(shell->icloud_scan_m);
        kept = shell->icloud_scan;
    }
    // In the scan's order; a root named twice is taken once.
    rd::icloud::Scan chosen;
    // With roots a, b, c kept and the ids c, a, c asked for, this gives a, c. Unknown ids are
    // passed over as long as one matches.
    if (kept)
        for (const auto& pair : kept->pairs)
            if (std::ranges::find(ids, pair.first.id) != ids.end()) chosen.push_back(pair);
    // Also the answer when no scan has completed yet, as kept is null then.
    if (chosen.empty()) return icloud_refused("common.bad_item");
    // A move under way stays as it is; the status tells the page so.
    (void)(*m)->start(chosen);
    return icloud_status_json(**m);
}

Answer pause(const std::shared_ptr<AppHandle>& app, bool paused) {
    auto m = icloud_mover_of(app);
    if (!m) return std::unexpected(std::move(m.error()));
    (*m)->pause(paused);
    return icloud_status_json(**m);
}

Answer retry(const std::shared_ptr<AppHandle>& app,
             const std::optional<std::vector<std::size_t>>& which) {
    auto m = icloud_mover_of(app);
    if (!m) return std::unexpected(std::move(m.error()));
    (void)(*m)->retry(which);
    return icloud_status_json(**m);
}

Answer status(const std::shared_ptr<AppHandle>& app) {
    auto m = icloud_mover_of(app);
    if (!m) return std::unexpected(std::move(m.error()));
    return icloud_status_json(**m);
}

Answer forget(const std::shared_ptr<AppHandle>& app) {
    auto m = icloud_mover_of(app);
    if (!m) return std::unexpected(std::move(m.error()));
    (*m)->forget();
    return icloud_status_json(**m);
}

}  // namespace kovra_ridez::shell::icloud
