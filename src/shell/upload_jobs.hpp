// The upload jobs of the transfers panel. The own upload hands every picked
// or dropped path to the upload queue, shows each queued entry as "queued"
// and starts the queue's sender, which reports the entries from there on; a
// path the queue cannot take gets a "failed" line of its own.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "bytes.hpp"
#include "shell/app.hpp"

namespace ridez_desktop::session {
class RidezSession;
}
namespace ridez_desktop::share {
class MemberTree;
}

namespace kovra_ridez::shell::transfers {

// The own upload on the calling thread: a folder (not a package) becomes a
// new drive folder under a free name with its files queued below it,
// anything else is queued as one file; paths in the order given, a failed
// one never stopping the next. Then "tree" and the sender. Without a `Shell`
// nothing is queued and nothing is emitted.
void upload_now(const std::shared_ptr<AppHandle>& app,
                const std::shared_ptr<ridez_desktop::session::RidezSession>& session,
                const std::vector<std::filesystem::path>& paths,
                const kovra_ridez_core::Id& folder);

// `upload_now` as a detached job; returns at once.
void upload(std::shared_ptr<AppHandle> app,
            std::shared_ptr<ridez_desktop::session::RidezSession> session,
            std::vector<std::filesystem::path> paths, kovra_ridez_core::Id folder);

// The upload into a folder of someone else's share, as a detached job: each
// file is sent on its own, last picked first, and each folder is made in the
// share with its contents below it, depth first. Links are followed, but a
// folder already on the way down (a link to an ancestor) is not entered
// again. After every file "share-tree".
void upload_shared(std::shared_ptr<AppHandle> app, std::vector<std::filesystem::path> paths,
                   kovra_ridez_core::Id folder,
                   std::shared_ptr<ridez_desktop::share::MemberTree> tree,
                   std::shared_ptr<ridez_desktop::session::RidezSession> session);

// The same on the calling thread.
void upload_shared_now(const std::shared_ptr<AppHandle>& app,
                       const std::vector<std::filesystem::path>& paths,
                       const kovra_ridez_core::Id& folder,
                       const std::shared_ptr<ridez_desktop::share::MemberTree>& tree,
                       const std::shared_ptr<ridez_desktop::session::RidezSession>& session);

}  // namespace kovra_ridez::shell::transfers
