// The bare walk the scan benchmarks compare with.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstddef>
#include <string>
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

}  // namespace bench
