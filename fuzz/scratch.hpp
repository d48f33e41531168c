// A folder of this fuzzing process for the files its inputs are written to,
// in memory where /dev/shm exists, removed when the process ends.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace kovra_fuzz {

struct ScratchFolder {
    std::filesystem::path path;
    explicit ScratchFolder(std::string_view prefix) {
        std::string dir = (std::filesystem::exists("/dev/shm")
                               ? std::string("/dev/shm")
                               : std::filesystem::temp_directory_path().string()) +
                          "/" + std::string(prefix) + "_XXXXXX";
        if (!::mkdtemp(dir.data())) std::abort();
        path = dir;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
};

}  // namespace kovra_fuzz
