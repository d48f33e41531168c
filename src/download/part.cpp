/*
 * Keeps a partial download and its marker in step, so that files left by a process that died can
 * be found and removed later. Part::create writes the partial file's absolute path into a locked
 * marker and makes the partial file only afterwards; the destructor removes them in the opposite
 * order. clean_up walks the markers, takes each free lock and removes what the marker names. The
 * token links the two: it is the marker's file name and the middle of the partial file's name.
 */
#include "download/part.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <optional>
#include <system_error>
#include <vector>

#include "bytes.hpp"
#include "crash.hpp"
#include "package/unpack.hpp"
#include "random.hpp"

namespace ridez_desktop::download::part {

namespace fs = std::filesystem;
namespace core = kovra_ridez_core;

namespace {

constexpr std::string_view kSuffix = ".qel-part";
constexpr std::string_view kPackageSuffix = ".pkg.qel-part";

// Matches what to_hex gives for the 16 random bytes in create: 32 lowercase hex digits. In
// clean_up it also filters out "." and ".." and any foreign file in the folder.
bool is_token(std::string_view name) {
    if (name.size() != 32) return false;
    for (const char c : name)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

IoResult<void> write_all(int fd, std::string_view bytes) {
    if (const int e = core::crash::write_point("part marker write"))
        return std::unexpected(IoError::from(std::error_code(e, std::generic_category())));
    // A write may take fewer bytes than asked, so the loop drops what was written and goes on with
    // the rest; an interrupted call is simply repeated.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::last());
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// An empty file gives an empty string, a read error gives nullopt. clean_up relies on the
// difference: it may remove an old empty marker but leaves an unreadable one alone.
std::optional<std::string> read_all(int fd) {
    std::string out;
    std::array<char, 4096> buf;
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) return out;
        out.append(buf.data(), static_cast<std::size_t>(n));
    }
}

// `partial` must end in kSuffix, or the replace hits the wrong characters or throws.
// ".<token>.qel-part" becomes ".<token>.pkg.qel-part" in the same folder.
fs::path package_dir_of(const fs::path& partial) {
    std::string name = partial.filename().string();
    name.replace(name.size() - kSuffix.size(), kSuffix.size(), kPackageSuffix);
    return partial.parent_path() / name;
}

// A marker without usable content: kept while younger than a minute (or
// from the future, or of unknown age), since it may still be in the making.
bool stale(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
    // The nanosecond difference may be negative and corrects the seconds: now 100.2 s and change
    // time 39.9 s give 61 s - 0.7 s = 60.3 s, which is stale. The 128-bit type keeps the product
    // from overflowing.
    const auto age_ns = (static_cast<__int128>(now.tv_sec) - st.st_mtim.tv_sec) * 1'000'000'000 +
                        (now.tv_nsec - st.st_mtim.tv_nsec);
    return age_ns > static_cast<__int128>(kUnfinishedMarkerS) * 1'000'000'000;
}

}  // namespace

std::string partial_name(std::string_view token) {
    return "." + std::string(token) + std::string(kSuffix);
}

IoResult<Part> Part::create(const fs::path& base, const fs::path& folder) {
    std::array<std::uint8_t, 16> random{};
    if (!core::random::fill(random))
        return std::unexpected(
            IoError{IoError::Kind::Other, "the operating system's random source"});
    const std::string token = core::to_hex(random);
    if (folder.empty())
        return std::unexpected(IoError{IoError::Kind::Other, "cannot make an empty path absolute"});
    std::error_code ec;
    // The marker has to hold an absolute path: clean_up may run with another working directory and
    // does not act on a relative one.
    const fs::path absolute = fs::absolute(folder, ec);
    if (ec) return std::unexpected(IoError::from(ec));
    fs::path partial = absolute / partial_name(token);

    const fs::path parts = base / "parts";
    core::crash::point("part mkdir");
    fs::create_directories(parts, ec);
    if (ec) return std::unexpected(IoError::from(ec));
    ::chmod(parts.c_str(), 0700);

    fs::path marker_path = parts / token;
    // Where it can, the marker is written and locked without a name and
    // linked in whole, so a stop halfway leaves no empty marker behind.
    int fd = ::open(parts.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    const bool unnamed = fd >= 0;
    // The fallback has a name from the start, so `linked` begins as true for it. Mode 0666 is cut
    // down by the umask, and `checked` later reads the result back as the mode for finished files.
    if (!unnamed) fd = ::open(marker_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(IoError::last());
    package::File marker(fd);
    bool linked = !unnamed;
    // Reads `linked` at the time of the call: before the link succeeds, closing the unnamed file
    // is enough to make it vanish, while a named marker must be unlinked as well.
    auto undo = [&](IoError error) -> IoResult<Part> {
        marker = package::File();
        if (!linked) return std::unexpected(std::move(error));
        core::crash::point("part unlink");
        ::unlink(marker_path.c_str());
        return std::unexpected(std::move(error));
    };
    int locked;
    // In the fallback a concurrent clean_up can hold the lock on the new marker for a moment, so
    // this waits for it; that clean_up finds the marker empty and too young to remove.
    while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (locked != 0) return undo(IoError::last());
    if (auto w = write_all(fd, partial.native()); !w) return undo(w.error());
    core::crash::point("part marker fsync");
    // The content is flushed before the marker gets its name, so a name that survives a crash does
    // not point to a half-written path.
    if (::fsync(fd) != 0) return undo(IoError::last());
    if (unnamed) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        core::crash::point("part marker link");
        // Following the /proc link reaches the open file itself, which gives the unnamed file its
        // name. It fails if the name is already taken.
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, marker_path.c_str(), AT_SYMLINK_FOLLOW) != 0)
            return undo(IoError::last());
        linked = true;
    }
    // Made last, once the marker is named and locked; the other way round, a crash in between
    // would leave a partial file that no marker leads to.
    auto file = package::File::create_new(partial, 0600);
    if (!file) return undo(file.error());
    return Part(std::move(partial), std::move(marker_path), std::move(marker), std::move(*file));
}

// The exchange leaves the other path surely empty, which a plain move does not promise; the
// destructor takes an empty path as the sign to do nothing.
Part::Part(Part&& other) noexcept
    : path_(std::exchange(other.path_, {})),
      marker_path_(std::exchange(other.marker_path_, {})),
      marker_(std::move(other.marker_)),
      file_(std::move(other.file_)) {}

Part::~Part() {
    if (path_.empty()) return;  // moved from
    file_ = package::File();
    // The marker's lock is still held here, as its descriptor closes only when the members are
    // destroyed after this body.
    if (!gone(path_) || !gone(package_dir())) return;
    core::crash::point("part unlink");
    ::unlink(marker_path_.c_str());
}

fs::path Part::package_dir() const {
    return package_dir_of(path_);
}

IoResult<void> Part::checked(const package::File& file) const {
    struct stat st {};
    if (::fstat(marker_.fd(), &st) != 0) return std::unexpected(IoError::last());
    // With a umask of 027 the marker has mode 0640, so `file` gets 0640 as well.
    if (::fchmod(file.fd(), st.st_mode & 0666) != 0) return std::unexpected(IoError::last());
    return {};
}

bool gone(const fs::path& path) {
    struct stat st {};
    // Only a missing entry counts as gone; another lstat error, such as denied access, gives
    // false, and the callers then keep the marker for a later try.
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (S_ISDIR(st.st_mode)) return package::remove_tree(path).has_value();
    core::crash::point("part unlink");
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

IoResult<void> clean_up(const fs::path& base) {
    const fs::path parts = base / "parts";
    DIR* dir = ::opendir(parts.c_str());
    if (!dir) return std::unexpected(IoError::last());
    std::vector<std::string> names;
    // Names are gathered first so that no marker is unlinked while the folder is still being read.
    while (const dirent* entry = ::readdir(dir))
        if (is_token(entry->d_name)) names.emplace_back(entry->d_name);
    ::closedir(dir);

    for (const auto& name : names) {
        const fs::path marker = parts / name;
        const int fd = ::open(marker.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) continue;
        package::File held(fd);  // closing it ends the lock
        // A lock held elsewhere means a live download, so the marker is skipped without waiting.
        // flock locks belong to the open file, so this also holds for downloads of this same
        // process.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) continue;
        const auto content = read_all(fd);
        if (!content) continue;
        const fs::path named(*content);
        // The file name must be the one this marker's own token gives, which also guarantees the
        // suffix that package_dir_of needs.
        if (named.is_absolute() && named.filename() == partial_name(name)) {
            if (gone(named) && gone(package_dir_of(named))) {
                core::crash::point("part unlink");
                ::unlink(marker.c_str());
            }
        } else if (stale(fd)) {
            core::crash::point("part unlink");
            ::unlink(marker.c_str());
        }
    }
    return {};
}

}  // namespace ridez_desktop::download::part
