#include "shell/upload_jobs.hpp"

#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>
#include <utility>

#include <sys/stat.h>

#include <algorithm>

#include "b64/b64.hpp"
#include "changes/names.hpp"
#include "notify/targets.hpp"
#include "share/changes.hpp"
#include "share/error.hpp"
#include "share/sync.hpp"
#include "share/view.hpp"
#include "upload/engine.hpp"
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

namespace {

// A folder by the file it is (links followed): device and inode.
using FolderKey = std::pair<dev_t, ino_t>;

struct Walked {
    fs::path path;
    kovra_ridez_core::Id parent{};
    // The folders this item lies in, by what they are on disk.
    std::shared_ptr<const std::vector<FolderKey>> above;
};

std::optional<FolderKey> folder_key(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FolderKey{st.st_dev, st.st_ino};
}

// A refusal inside the share reads in sharing words, the rest as any upload.
std::string shared_explain(const TransferError& error) {
    if (const auto* api = error.as<TransferError::Api>()) return rd::share::explain(api->error);
    return rd::upload::explain(error);
}

}  // namespace

void upload_shared_now(const std::shared_ptr<AppHandle>& app, const std::vector<fs::path>& paths,
                       const kovra_ridez_core::Id& folder,
                       const std::shared_ptr<rd::share::MemberTree>& tree,
                       const std::shared_ptr<rd::session::RidezSession>& session) {
    namespace notify = rd::notify;
    const auto top = std::make_shared<const std::vector<FolderKey>>();
    std::vector<Walked> work;
    for (const auto& path : paths) work.push_back({path, folder, top});
    const auto link = rd::share::tree_link(*tree, *session);
    nlohmann::ordered_json changed;
    changed["share"] = rd::b64::encode(tree->share_id());

    while (!work.empty()) {
        Walked item = std::move(work.back());
        work.pop_back();
        Transfer line;
        line.id = next_id();
        line.kind = "upload";
        line.name = shown_name(item.path);
        line.state = "running";

        auto listed = rd::share::names_in(*tree, item.parent);
        const std::vector<std::string> taken = listed ? std::move(*listed) : std::vector<std::string>{};
        std::error_code ec;
        const bool is_folder = fs::is_directory(item.path, ec) && !rd::package::kept_as_file(item.path);
        const auto key = is_folder ? folder_key(item.path) : std::nullopt;
        if (is_folder && key && std::ranges::find(*item.above, *key) != item.above->end())
            continue;  // a link back to a folder on the way down

        const auto fitted = names::fit_name(line.name, is_folder);
        auto free = fitted ? names::numbered_name(*fitted, taken, is_folder)
                           : kovra_ridez_core::Result<std::string>(
                                 std::unexpected(kovra_ridez_core::Error::Format));
        if (!free) {
            line.state = "failed";
            line.message = rd::upload::explain(TransferError::bad_name());
            emit(*app, line);
            continue;
        }

        if (is_folder) {
            auto made = rd::share::create_folder(*tree, link, item.parent, *free);
            if (!made) {
                line.state = "failed";
                line.message = rd::share::explain(made.error());
                emit(*app, line);
                continue;
            }
            notify::shared_added(*session, *tree, item.parent, *free,
                                 notify::sender::ItemClass::Folder, notify::sender::Change::Added);
            auto above = std::make_shared<std::vector<FolderKey>>(*item.above);
            if (key) above->push_back(*key);
            std::vector<fs::path> entries;
            for (fs::directory_iterator it(item.path, ec), end; !ec && it != end; it.increment(ec)) {
                std::error_code kind;
                const auto st = fs::status(it->path(), kind);  // links followed
                if (kind) continue;
                if (fs::is_directory(st) || fs::is_regular_file(st)) entries.push_back(it->path());
            }
            for (auto& entry : entries) work.push_back({std::move(entry), *made, above});
            continue;
        }

        emit(*app, line);
        TransferResult<kovra_ridez_core::Id> sent = [&]() -> TransferResult<kovra_ridez_core::Id> {
            std::optional<rd::package::Packed> packed;
            if (rd::package::kept_as_file(item.path)) {
                auto scratch = rd::package::scratch(session->connection().env().data_dir,
                                                    session->context().account, "packing-shared");
                auto made = rd::package::pack_for_upload(item.path, scratch);
                if (!made) return std::unexpected(std::move(made.error()));
                packed.emplace(std::move(*made));
            }
            rd::upload::Options options;
            options.name = *free;
            options.tree = tree;
            Progress report = reporter(app, line);
            return rd::upload::upload_new(session, packed ? packed->path() : item.path, item.parent,
                                          report, options);
        }();
        if (sent) {
            line.state = "done";
            notify::shared_added(*session, *tree, item.parent, *free, notify::targets::file_kind(*free),
                                 notify::sender::Change::Added);
        } else {
            line.state = "failed";
            line.message = shared_explain(sent.error());
        }
        emit(*app, line);
        (void)app->emit("share-tree", changed);
    }
}

void upload_shared(std::shared_ptr<AppHandle> app, std::vector<fs::path> paths,
                   kovra_ridez_core::Id folder, std::shared_ptr<rd::share::MemberTree> tree,
                   std::shared_ptr<rd::session::RidezSession> session) {
    std::thread([app = std::move(app), paths = std::move(paths), folder, tree = std::move(tree),
                 session = std::move(session)] {
        upload_shared_now(app, paths, folder, tree, session);
    }).detach();
}

}  // namespace kovra_ridez::shell::transfers
