// The roots of the other provider's cloud folder and the scan of one root:
// every file the move will copy with its relative path, size and time,
// placeholders of files that wait in the cloud, bundles that travel as one
// item, folders still in the cloud (read later), paths that did not answer
// in time and excluded sync folders. All disk access goes through the
// reader, so a hanging entry never blocks the scan.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "icloud/scan/read.hpp"

namespace ridez_desktop::icloud::scan {

inline constexpr std::string_view own_root_id = "com~apple~CloudDocs";

struct Root {
    std::string id;    // the folder's name under the provider's folder
    std::string name;  // shown to the user
    std::filesystem::path path;

    friend bool operator==(const Root&, const Root&) = default;
};

// The provider's folder of this computer: the one set for the process (the
// `--move-from` switch), else an absolute KOVRA_MOVE_FROM, else
// "Library/Mobile Documents" of HOME; none without any of them.
void set_move_from(std::filesystem::path dir);
std::optional<std::filesystem::path> move_from();

// The roots of `move_from`; empty when there is none.
std::vector<Root> system_roots();
// The roots of one provider folder: its own root first, then the app roots
// sorted by their lower-cased names. Whatever cannot be read is left out.
std::vector<Root> roots(const std::filesystem::path& dir);

struct Item {
    std::string rel;  // "/"-separated names below the root
    std::uint64_t size = 0;
    std::int64_t mtime_ms = 0;
    bool cloud = false;
    std::optional<std::filesystem::path> stub = std::nullopt;  // the placeholder standing for it
    bool package = false;
    bool unread = false;  // a folder still in the cloud, read later

    friend bool operator==(const Item&, const Item&) = default;
};

struct Scanned {
    std::vector<Item> items;
    std::vector<std::string> folders;
    std::vector<std::filesystem::path> skipped;
    std::vector<std::string> unreadable;
    std::uint64_t bytes = 0;
    std::uint64_t cloud_bytes = 0;
    std::uint64_t unknown_size = 0;
    bool cancelled = false;
};

struct Counts {
    std::uint64_t files = 0;
    std::uint64_t folders = 0;
    friend bool operator==(const Counts&, const Counts&) = default;
};
Counts counts(const Scanned& scanned);

using Progress = std::function<void(const Counts&)>;

Scanned scan(const std::filesystem::path& root, const std::vector<std::filesystem::path>& excluded,
             const read::Reader& reader, const Progress& progress);

// One path of the root read again: the entry `rel` (the root itself for the
// empty path) is walked even while it is still in the cloud. When the
// target's own listing fails, `rel` is among the unreadable paths.
Scanned scan_at(const std::filesystem::path& root, std::string_view rel,
                const std::vector<std::filesystem::path>& excluded, const read::Reader& reader);

// The path below `root` as "/"-separated UTF-8 (invalid sequences as
// U+FFFD); empty when it does not lie under the root. A "\" stays a
// character of its name.
std::string rel(const std::filesystem::path& root, const std::filesystem::path& path);

// The local path of `rel` below `root`: each "/"-separated name joined on
// its own, empty names skipped.
std::filesystem::path local_path(const std::filesystem::path& root, std::string_view rel);

// The file a placeholder named `name` stands for and the size it records.
std::optional<std::pair<std::string, std::uint64_t>> stub(std::string_view name,
                                                          std::span<const std::uint8_t> contents);

// The name filter of the scan: true when the name is passed over.
bool passed_over(std::string_view name);

}  // namespace ridez_desktop::icloud::scan
