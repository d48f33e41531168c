#include "syncfolder/remote.hpp"

namespace ridez_desktop::syncfolder::remote {

const RemoteItem* Remote::at(std::string_view path) const {
    const auto it = paths.find(std::string(path));
    if (it == paths.end()) return nullptr;
    const auto item = items.find(it->second);
    return item == items.end() ? nullptr : &item->second;
}

// Placeholder until the snapshot lands: an empty drive folder.
std::optional<Remote> snapshot_for_folders(const index::Index&, const Id&, const Records&, bool,
                                           const Present*, std::span<const Id>,
                                           const std::set<std::string>*) {
    return Remote{};
}

}  // namespace ridez_desktop::syncfolder::remote
