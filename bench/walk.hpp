// The bare walk the scan benchmarks compare with.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <string_view>
#include <vector>

namespace bench {

// Lists the folder and lstats each entry, walking into folders; gives the
// number of entries seen.
inline std::size_t bare_walk(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return 0;
    std::vector<std::string> folders;
    std::size_t seen = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        ++seen;
        if (S_ISDIR(st.st_mode)) folders.push_back(path + "/" + entry->d_name);
    }
    ::closedir(dir);
    for (const auto& folder : folders) seen += bare_walk(folder);
    return seen;
}

// The same walk with the top folder's folders shared out among `threads`
// threads, the calling one included, as the sync scan shares them.
inline std::size_t bare_walk_on(const std::string& path, unsigned threads) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return 0;
    std::vector<std::string> folders;
    std::atomic<std::size_t> seen{0};
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        ++seen;
        if (S_ISDIR(st.st_mode)) folders.push_back(path + "/" + entry->d_name);
    }
    ::closedir(dir);
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        std::size_t mine = 0;
        for (std::size_t i; (i = next.fetch_add(1)) < folders.size();) mine += bare_walk(folders[i]);
        seen += mine;
    };
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(work);
    work();
    for (auto& h : helpers) h.join();
    return seen.load();
}

}  // namespace bench
