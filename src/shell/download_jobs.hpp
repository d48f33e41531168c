// The jobs that bring drive files to this computer, each a detached thread
// that reports to the transfers panel with "d" ids: downloads into a chosen
// folder, one version saved or opened from a private copy, and a drive file
// opened from its synced file or a private copy. Every path a job reports as
// saved joins the `Shell`'s placed paths, the only ones "reveal" shows.
// A job that is still downloading keeps running after sign-out until its
// items end.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "shell/app.hpp"

namespace ridez_desktop::session {
class RidezSession;
}
namespace ridez_desktop::share {
class MemberTree;
}
namespace ridez_desktop::syncfolder {
class SyncFolder;
}

namespace kovra_ridez::shell::transfers {

using kovra_ridez_core::Id;

// One file of a download: its node and the name shown in the panel.
struct DownloadItem {
    Id id{};
    std::string name;
};

// One item of a shared folder: its node, the version wanted (none: the
// current one) and the name shown.
struct SharedItem {
    Id id{};
    std::optional<Id> version;
    std::string name;
};

// Downloads the files one after another into `folder`, each under the first
// free name there. A failed item never stops the ones after it.
void download(std::shared_ptr<AppHandle> app,
              std::shared_ptr<ridez_desktop::session::RidezSession> session,
              std::filesystem::path folder, std::vector<DownloadItem> items);

// The same for items of a shared folder, each its version or the current one.
void download_shared(std::shared_ptr<AppHandle> app,
                     std::shared_ptr<ridez_desktop::session::RidezSession> session,
                     std::shared_ptr<ridez_desktop::share::MemberTree> tree,
                     std::filesystem::path folder, std::vector<SharedItem> items);

// Saves one version of an own file into `folder`.
void save_version(std::shared_ptr<AppHandle> app,
                  std::shared_ptr<ridez_desktop::session::RidezSession> session, Id node,
                  Id version, std::string name, std::filesystem::path folder);

// Makes a private copy of one version and opens it in its default
// application. A kind that runs code, or one no application takes, is not
// opened: the copy stays, reported failed with its path.
void open_version(std::shared_ptr<AppHandle> app,
                  std::shared_ptr<ridez_desktop::session::RidezSession> session, Id node,
                  Id version, std::string name);

// A share an item is opened from: the id text the page sent and its tree.
struct OpenShare {
    std::string id;
    std::shared_ptr<ridez_desktop::share::MemberTree> tree;
};

// Opens a file in its default application: an own file that lies unchanged
// in a sync folder where it is, any other from a private copy of its current
// version. The panel hears of the job only when something is downloaded;
// a file that exists but cannot be shown by an application sends
// "open-fallback" instead.
void open_item(std::shared_ptr<AppHandle> app, std::string name, std::optional<OpenShare> share,
               std::shared_ptr<ridez_desktop::session::RidezSession> session, Id node);

// Shows a placed file in the file manager and waits for it.
std::expected<void, std::string> reveal(AppHandle& app, const std::filesystem::path& path);

}  // namespace kovra_ridez::shell::transfers
