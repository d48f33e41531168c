// A real folder tree made from the input, for the readers that walk folders.
// The input is a list of entries, each a kind byte, a path and what the kind
// needs:
//   kind & 3: 0 a file (a 16-bit length, then its bytes), 1 a folder, 2 a
//   link (a length byte, then its target as it stands: outside, absolute,
//   dangling or a loop); 3 a named pipe, which blocks whoever opens it to
//   read;
//   kind & 0x80: a modification time follows, 4 bytes of signed seconds;
//   the path: a length byte, then "/"-separated names, any bytes but the zero
//   byte (taken as "_"); empty names, "." and ".." are left out.
// Folders on the way are made, never through a link the input made; an entry
// that cannot be made is left out.
// Times are set once all entries stand, so a folder keeps the one it got.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "support.hpp"

namespace kovra_fuzz {

class Tree {
  public:
    static constexpr std::size_t max_entries = 64;

    // The process's own folder for `name`, removed when the process ends.
    explicit Tree(const std::string& name)
        : base_((std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                     : std::filesystem::temp_directory_path()) /
                ("fuzz-" + name + "-" + std::to_string(::getpid()))) {}
    ~Tree() {
        std::error_code ec;
        std::filesystem::remove_all(base_, ec);
    }
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    // The walked folder; `outside` lies beside it, for links to point at.
    std::filesystem::path root() const { return base_ / "root"; }
    std::filesystem::path outside() const { return base_ / "outside"; }

    // Makes the tree of the input afresh under `root`.
    void build(Input& in) {
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::remove_all(base_, ec);
        fs::create_directories(root(), ec);
        fs::create_directories(outside() / "far", ec);
        std::ofstream(outside() / "far" / "IMG_9.JPG") << "outside";
        std::vector<std::pair<fs::path, std::int64_t>> times;
        for (std::size_t i = 0; i < max_entries && !in.empty(); ++i) {
            const std::uint8_t kind = in.byte();
            std::optional<std::int64_t> time;
            if (kind & 0x80) time = static_cast<std::int32_t>(in.u32());
            const fs::path path = path_of(in.text(in.sized(255)));
            const bool made = make(in, kind & 3, path);
            if (made && time) times.emplace_back(path, *time);
        }
        for (const auto& [path, seconds] : times) {
            const struct timespec t[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
            (void)::utimensat(AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW);
        }
    }

  private:
    std::filesystem::path path_of(std::string_view text) const {
        std::filesystem::path out = root();
        while (!text.empty()) {
            const auto slash = text.find('/');
            std::string name(text.substr(0, slash));
            for (char& c : name)
                if (c == '\0') c = '_';
            if (!name.empty() && name != "." && name != "..") out /= name;
            if (slash == std::string_view::npos) break;
            text.remove_prefix(slash + 1);
        }
        return out;
    }

    // Some folder on the way from the root to `path`, or `path` itself, is a link.
    bool linked(const std::filesystem::path& path) const {
        std::filesystem::path at = root();
        const auto rel = path.lexically_relative(root());
        for (const auto& name : rel) {
            at /= name;
            struct stat st {};
            if (::lstat(at.c_str(), &st) != 0) return false;  // the rest is still to make
            if (S_ISLNK(st.st_mode)) return true;
        }
        return false;
    }

    bool make(Input& in, int kind, const std::filesystem::path& path) {
        namespace fs = std::filesystem;
        std::error_code ec;
        if (path == root()) {
            if (kind == 0) (void)in.bytes(in.u16());
            else if (kind == 2) (void)in.sized(255);
            return kind == 1;
        }
        // Never through a link the input made: "l" to "/" and then "l/etc/x"
        // would write outside.
        const bool through_link = linked(path);
        if (!through_link) fs::create_directories(path.parent_path(), ec);
        switch (kind) {
            case 0: {
                const ByteView bytes = in.bytes(in.u16());
                if (through_link || ec) return false;
                // An earlier entry may have put a pipe at this path: opening it
                // to write would wait for a reader for ever.
                const int fd = ::open(path.c_str(),
                                      O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
                if (fd < 0) return false;
                struct stat st {};
                if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::ftruncate(fd, 0) != 0) {
                    ::close(fd);
                    return false;
                }
                const bool written =
                    bytes.empty() || ::write(fd, bytes.data(), bytes.size()) ==
                                         static_cast<ssize_t>(bytes.size());
                ::close(fd);
                return written;
            }
            case 1:
                if (through_link || ec) return false;
                return ::mkdir(path.c_str(), 0755) == 0;
            case 2: {
                const std::string target(in.text(in.sized(255)));
                return !through_link && !ec && ::symlink(target.c_str(), path.c_str()) == 0;
            }
            default:
                return !through_link && !ec && ::mkfifo(path.c_str(), 0644) == 0;
        }
    }

    std::filesystem::path base_;
};

}  // namespace kovra_fuzz
