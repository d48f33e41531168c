// A downloaded package archive unpacked into a folder: the input is the whole
// zip file (the seeds are packages our packer wrote). Whatever it holds,
// nothing is made outside the target, and a failed unpack leaves no target.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "package/package.hpp"
#include "package/unpack.hpp"

namespace fs = std::filesystem;
namespace package = ridez_desktop::package;

namespace {

// The run's folder for this process, removed when it ends.
struct Folder {
    fs::path path =
        fs::temp_directory_path() / ("fuzz-package-unpack-" + std::to_string(::getpid()));
    ~Folder() { package::remove(path); }
};

std::size_t entries(const fs::path& dir) {
    std::error_code ec;
    std::size_t n = 0;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Folder folder;
    const fs::path& dir = folder.path;
    fs::create_directories(dir);
    const fs::path archive = dir / "Tool.app.zip";
    const fs::path target = dir / "Tool.app";
    std::ofstream(archive, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    (void)package::unpacks(archive, "Tool.app");
    auto unpacked = package::unpack(archive, target);
    std::error_code ec;
    const bool made = fs::symlink_status(target, ec).type() != fs::file_type::not_found;
    // The archive, and the target only when the unpack went through.
    if (made != unpacked.has_value() || entries(dir) != 1 + (made ? 1 : 0)) std::abort();
    package::remove(target);
    return 0;
}
