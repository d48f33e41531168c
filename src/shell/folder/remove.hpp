// The page's commands that change a sync pair at its root: ending it, and
// turning the release of its local copies on or off. Both wait for a running
// pass of the pair and answer the folders view.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "shell/folder/registry.hpp"

namespace kovra_ridez::shell {
class AppHandle;
}

namespace kovra_ridez::shell::folder {

// Detaches the pair (its unfinished uploads cancelled at the server, its
// state files deleted; the local and drive folders stay), takes it off the
// list, stops its watch loop and wakes the others. "sync.pair_gone" for an
// unknown id; a failure to detach leaves the pair in the list.
std::expected<FoldersView, std::string> folder_sync_remove(const std::shared_ptr<AppHandle>& app,
                                                           std::string_view id);

// Turns the release of local copies on (only for the suggested folder and
// without a cloud provider: else "sync.release_folder") or off (staged
// copies put back first), then wakes that pair. The pair's records are
// dropped when the setting changes, so its next pass starts afresh.
std::expected<FoldersView, std::string> folder_sync_release(const std::shared_ptr<AppHandle>& app,
                                                            std::string_view id, bool enabled);

}  // namespace kovra_ridez::shell::folder
