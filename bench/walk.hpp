// The bare walk the scan benchmarks compare with.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace bench {

// Lists one folder and lstats each entry; gives the number of entries and
// adds the paths of its folders to `folders`.
inline std::size_t list_one(const std::string& path, std::vector<std::string>& folders) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return 0;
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
    return seen;
}

// Lists the folder and lstats each entry, walking into folders; gives the
// number of entries seen.
inline std::size_t bare_walk(const std::string& path) {
    std::vector<std::string> folders;
    std::size_t seen = list_one(path, folders);
    for (const auto& folder : folders) seen += bare_walk(folder);
    return seen;
}

// The same walk with the top folder's folders shared out among `threads`
// threads, the calling one included, as the sync scan shares them.
inline std::size_t bare_walk_on(const std::string& path, unsigned threads) {
    std::vector<std::string> folders;
    std::atomic<std::size_t> seen{list_one(path, folders)};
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
