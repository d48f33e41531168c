// The drive side of one pass: the items of the pair's drive folder as the
// local index knows them, each under a relative path that is unique within
// its folder. Everything here reads the index; nothing is sent.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bytes.hpp"
#include "syncfolder/flat_map.hpp"
#include "syncfolder/store.hpp"

namespace ridez_desktop::index {
class Index;
}

namespace ridez_desktop::syncfolder::remote {

struct RemoteItem {
    std::string path;  // NFC names joined by "/", unique within its folder
    std::string name;  // exactly as the metadata holds it
    Id node{};
    Id parent{};  // the pair's drive folder when the node has none
    bool folder = false;
    std::uint64_t size = 0;
    std::int64_t mtime_ms = 0;
    std::optional<Digest> sha256;
    std::optional<Id> version;

    friend bool operator==(const RemoteItem&, const RemoteItem&) = default;
};

// Looks strings up by view, without a copy of the key.
struct PathHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view path) const noexcept {
        return std::hash<std::string_view>{}(path);
    }
};

struct Remote {
    // Drive folders that are packages here; in neither map, not listed.
    std::vector<RemoteItem> packages;
    // Paths of nodes the pair skips (the computer folder); not listed.
    std::vector<std::string> skipped;
    FlatMap<Id, RemoteItem, kovra_ridez_core::IdHash, IdEqual> items;
    // By exact path; unique even under the pass's folding, so the order
    // of a walk over them never decides anything.
    FlatMap<std::string, Id, PathHash, std::equal_to<>> paths;

    // The item whose path is exactly `path`; no folding.
    const RemoteItem* at(std::string_view path) const;
};

// True when a local package stands at a path with the same folded form.
using Present = std::function<bool(std::string_view path)>;

// Called under the index lock. None when the index does not know `root`,
// `root` is a file, or it or an ancestor is in the trash. `only`: folded
// folder paths whose children are listed ("" for the root).
std::optional<Remote> snapshot_for_folders(const index::Index& index, const Id& root,
                                           const Records& records, bool case_insensitive,
                                           const Present* present, std::span<const Id> skip,
                                           const std::set<std::string>* only);

// Every live descendant of `folder`, paths relative to it, depth first;
// names neither renumbered nor filtered.
std::vector<std::pair<std::string, Id>> subtree(const index::Index& index, const Id& folder);

// A drive folder that is a package: by its name, or holding a live folder
// "Contents" with a live file "Info.plist".
bool is_package(const index::Index& index, const Id& folder);

}  // namespace ridez_desktop::syncfolder::remote
