// Files, ids, records and drive items for the tests of a sync pass over a
// pair folder on disk; the engine it runs on is in engine_support.hpp.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/support/tree_world.hpp"
#include "i18n/i18n.hpp"
#include "syncfolder/remote.hpp"
#include "syncfolder/store.hpp"

namespace ridez_desktop::testing::pass_support {

inline std::string t(std::string_view key) {
    return std::string(ridez_desktop::i18n::t(key));
}

// Writes `text` to `path`, making its folders; gives the path.
inline std::filesystem::path write(const std::filesystem::path& path, std::string_view text = "x") {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
}

inline std::string read(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// Sets a file's modification time in ms since the epoch.
inline void set_mtime(const std::filesystem::path& path, std::uint64_t ms) {
    const timespec at{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000};
    const timespec times[2] = {at, at};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The names in a folder, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

inline kovra_ridez_core::Id node(std::uint32_t n) {
    return TreeWorld::id(n);
}

// The current version TreeWorld gives a file node.
inline kovra_ridez_core::Id version_of(std::uint32_t n) {
    return node(n + 0x20000000);
}

inline syncfolder::Record record(std::uint32_t n, std::string key, bool folder = false,
                                 std::optional<kovra_ridez_core::Id> version = std::nullopt) {
    syncfolder::Record r;
    r.node = node(n);
    r.key = std::move(key);
    r.folder = folder;
    r.version = version;
    return r;
}

// Puts a drive item into a snapshot, in place of any item of its node.
inline void add(syncfolder::remote::Remote& snapshot, syncfolder::remote::RemoteItem item) {
    snapshot.paths[item.path] = item.node;
    snapshot.items[item.node] = std::move(item);
}

}  // namespace ridez_desktop::testing::pass_support
