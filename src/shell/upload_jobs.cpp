#include "shell/upload_jobs.hpp"

#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>
#include <utility>

#include "changes/names.hpp"
#include "package/package.hpp"
#include "photometa/text.hpp"
#include "queue/queue.hpp"
#include "session/session.hpp"
#include "shell/transfers.hpp"

namespace kovra_ridez::shell::transfers {

namespace rd = ridez_desktop;
namespace fs = std::filesystem;
namespace names = kovra_ridez_core::changes::names;
using rd::upload::TransferError;
using rd::upload::TransferResult;

namespace {

// The name shown for a path: its last component, or the folder's for a path
// that ends in a separator, as lossy UTF-8.
std::string shown_name(const fs::path& path) {
    auto last = path.filename();
    if (last.empty()) last = path.parent_path().filename();
    const std::string& raw = last.native();
    return rd::photometa::text::utf8_lossy(
        kovra_ridez_core::ByteView(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
}

// A folder goes up as a tree; a package, like a file, as one entry.
bool tree_of(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec) && !rd::package::kept_as_file(path);
}

// A new drive folder under the path's name made free in `folder`, with the
// files below the path queued into it.
TransferResult<std::vector<rd::queue::Queued>> add_folder(rd::queue::UploadQueue& queue,
                                                          const fs::path& path,
                                                          const kovra_ridez_core::Id& folder) {
    auto name = rd::queue::UploadQueue::picked_name(path, true);
    if (!name) return std::unexpected(std::move(name.error()));
    auto taken = queue.taken(folder);
    if (!taken) return std::unexpected(std::move(taken.error()));
    auto free = names::numbered_name(*name, *taken, true);
    if (!free) return std::unexpected(TransferError::bad_name());
    return queue.add_tree(path, folder, *free);
}

}  // namespace

void upload_now(const std::shared_ptr<AppHandle>& app,
                const std::shared_ptr<rd::session::RidezSession>& session,
                const std::vector<fs::path>& paths, const kovra_ridez_core::Id& folder) {
    auto queue = transfers::queue(app, session);
    if (!queue) return;
    for (const auto& path : paths) {
        TransferResult<std::vector<rd::queue::Queued>> queued;
        if (tree_of(path)) {
            queued = add_folder(*queue, path, folder);
        } else if (auto one = queue->add(path, folder)) {
            queued = std::vector<rd::queue::Queued>{std::move(*one)};
        } else {
            queued = std::unexpected(std::move(one.error()));
        }
        if (!queued) {
            Transfer line;
            line.id = next_id();
            line.kind = "upload";
            line.name = shown_name(path);
            line.state = "failed";
            line.message = rd::upload::explain(queued.error());
            emit(*app, line);
            continue;
        }
        for (const auto& entry : *queued) emit(*app, Transfer::of(entry, "queued"));
    }
    (void)app->emit("tree", nullptr);
    send(app, std::move(queue));
}

void upload(std::shared_ptr<AppHandle> app, std::shared_ptr<rd::session::RidezSession> session,
            std::vector<fs::path> paths, kovra_ridez_core::Id folder) {
    std::thread([app = std::move(app), session = std::move(session), paths = std::move(paths),
                 folder] {
        upload_now(app, session, paths, folder);
    }).detach();
}

void upload_shared(std::shared_ptr<AppHandle>, std::vector<fs::path>, kovra_ridez_core::Id,
                   std::shared_ptr<rd::share::SharedTree>,
                   std::shared_ptr<rd::session::RidezSession>) {}

}  // namespace kovra_ridez::shell::transfers
