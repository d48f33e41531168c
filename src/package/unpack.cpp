/*
 * Turns a downloaded package zip back into a folder, puts finished downloads under their final
 * names and removes whole trees. Unpacking writes files first, then links, then folder modes and
 * dates, because each later step could block or undo an earlier one. Folders inside the target are
 * reached one component at a time through open descriptors, so a link on the way stops the work
 * instead of leading it elsewhere. A failed build takes its new target folder with it. Placing a
 * download reports a taken name as "already exists" instead of overwriting it, and goes from hard
 * link to rename to copy as the file system allows.
 */
#include "package/unpack.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <optional>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include "crash.hpp"
#include "fsguard/fsguard.hpp"
#include "package/io.hpp"
#include "package/package.hpp"
#include "package/zip/zip.hpp"

namespace ridez_desktop::package {

namespace fs = std::filesystem;
namespace crash = kovra_ridez_core::crash;

namespace {

constexpr std::uint32_t type_mask = 0170000;
constexpr std::uint32_t directory_type = 0040000;
constexpr std::uint32_t link_type = 0120000;

using Components = std::vector<std::string>;

// Mode and date wait here until the folder's contents exist: adding an entry would renew the date,
// and a folder without its write bit would refuse new entries.
struct Folder {
    Components path;
    std::uint32_t mode;
    std::int64_t modified_ms;
};

struct Link {
    Components path;
    std::string target;
};

IoError already_exists() {
    return IoError::from(std::make_error_code(std::errc::file_exists));
}

// The process's file-creation mask, read without changing it (setting it
// to read it back would race with every other thread creating files).
std::uint32_t creation_mask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (!line.starts_with("Umask:")) continue;
        try {
            // For "Umask:\t0022", substr(6) is "\t0022"; stoul skips the tab and reads octal 022.
            // A line that is no number ends the search and leads to the default below.
            return static_cast<std::uint32_t>(std::stoul(line.substr(6), nullptr, 8)) & 0777;
        } catch (const std::exception&) {
            break;
        }
    }
    return 022;  // the usual mask, so nothing comes out writable by others
}

std::uint32_t unix_mode(const zip::Entry& e) {
    // The upper byte of version_made_by names the system that wrote the entry, and 3 is Unix. Only
    // then does the upper half of the attributes hold a mode: 0x81A40000 >> 16 is 0100644, a
    // regular file with 0644. Zero means that no mode is known.
    return (e.version_made_by >> 8) == 3 ? e.external_attributes >> 16 : 0;
}

// The entry's name as components below the target, or "unsafe name".
IoResult<Components> components(std::string_view name) {
    // Only one trailing slash, the folder mark, is dropped: "a/b/" gives "a" and "b", while "a//",
    // "/a" and an empty name each leave an empty part and are refused. A successful result
    // therefore has at least one component, which the callers rely on for back() and size() - 1.
    if (name.ends_with('/')) name.remove_suffix(1);
    Components out;
    for (;;) {
        const auto slash = name.find('/');
        const std::string_view part = name.substr(0, slash);
        if (part.empty() || part == "." || part == ".." ||
            part.find('\0') != std::string_view::npos)
            return std::unexpected(zip::invalid("unsafe name"));
        out.emplace_back(part);
        if (slash == std::string_view::npos) return out;
        name.remove_prefix(slash + 1);
    }
}

// Opens (and with `create`, first makes) the folders of `path[0, count)`
// below `root`, one at a time and never through a link: a link or file on
// the way is an error, so nothing below it is ever reached.
IoResult<File> open_folder(int root, const Components& path, std::size_t count, bool create) {
    // Works on a duplicate, so root stays open for the caller's next entry. With a count of 0 the
    // duplicate itself is the result, which is how a file at the top level gets its parent.
    File here(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (here.fd() < 0) return std::unexpected(IoError::last());
    for (std::size_t i = 0; i < count; ++i) {
        const char* name = path[i].c_str();
        if (create) crash::point("unpack mkdir");
        // An existing name is no error yet, since earlier entries may have made the folder. The
        // open below decides whether it really is one.
        if (create && ::mkdirat(here.fd(), name, 0777) != 0 && errno != EEXIST)
            return std::unexpected(IoError::last());
        // O_NOFOLLOW guards only the last component of a path, so each component needs an open of
        // its own.
        File next(::openat(here.fd(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.fd() < 0) return std::unexpected(IoError::last());
        here = std::move(next);
    }
    return here;
}

// Reads `size` bytes at `offset` of the archive in chunks, feeding each to
// `sink`, and checks the running CRC-32 against `crc`.
template <class Sink>
IoResult<void> copy_checked(const File& archive, std::uint64_t offset, std::uint64_t size,
                            std::uint32_t crc, Sink&& sink) {
    // For a size of 0 the buffer is empty, the loop is skipped and the stored CRC must be 0.
    std::vector<std::uint8_t> chunk(
        static_cast<std::size_t>(std::min<std::uint64_t>(size, copy_chunk)));
    std::uint32_t running = 0;
    std::uint64_t done = 0;
    while (done < size) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, copy_chunk));
        const std::span<std::uint8_t> part(chunk.data(), n);
        auto read = archive.read_exact_at(offset + done, part);
        if (!read) return std::unexpected(read.error());
        if (!*read) return std::unexpected(zip::invalid("cut short"));
        running = zip::crc32(part, running);
        // The sink gets bytes before the checksum is known, so a caller must discard what it wrote
        // when this function fails. Here unpack does so by removing the whole target.
        if (auto wrote = sink(std::span<const std::uint8_t>(part)); !wrote) return wrote;
        done += n;
    }
    if (running != crc) return std::unexpected(zip::invalid("CRC does not match"));
    return {};
}

// A folder on the way down a tree being removed: its name in its parent,
// and who it is, so the way back up can be checked.
struct Level {
    dev_t dev;
    ino_t ino;
    std::string name;
};

// Opens the folder `name` in `at` without following a link; a folder we may
// not read is given back to its owner first (which works only when it is
// ours), and an opened one we may not empty gets our write bit.
int open_to_empty(int at, const char* name) {
    int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) {
        if (::fchmodat(at, name, 0700, AT_SYMLINK_NOFOLLOW) != 0) {
            // The failed chmod may have set another errno; the caller should see the reason the
            // open failed.
            errno = EACCES;
            return -1;
        }
        fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) return fd;
    struct stat st {};
    // Deleting entries needs write and search permission on the folder: 0555 becomes 0755. A
    // failure is ignored here and shows up when an entry cannot be removed.
    if (::fstat(fd, &st) == 0 && (st.st_mode & 0700) != 0700)
        (void)::fchmod(fd, (st.st_mode & 07777) | 0700);
    return fd;
}

// Removes everything in the open folder `fd` but the first folder found,
// whose name it gives; none once the folder is empty.
IoResult<std::optional<std::string>> empty_but_folders(int fd) {
    // closedir closes the descriptor it was given, so the listing gets a duplicate and fd stays
    // usable. Both share one read position, and the caller lists the same folder repeatedly, hence
    // the rewind.
    const int listing = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (listing < 0) return std::unexpected(IoError::last());
    ::lseek(listing, 0, SEEK_SET);
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
        // Taken before close, which may change errno.
        IoError error = IoError::last();
        ::close(listing);
        return std::unexpected(std::move(error));
    }
    IoResult<std::optional<std::string>> out = std::nullopt;
    for (;;) {
        // readdir returns null both at the end and on an error; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (e == nullptr) {
            if (errno != 0) out = std::unexpected(IoError::last());
            break;
        }
        const std::string_view name(e->d_name);
        if (name == "." || name == "..") continue;
        bool folder = e->d_type == DT_DIR;
        // Some file systems do not report the type in the listing, so it is looked up, without
        // following a link.
        if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            folder = ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                     S_ISDIR(st.st_mode);
        }
        if (folder) {
            // Copied, because the entry's memory belongs to the listing that is closed below.
            out = std::string(name);
            break;
        }
        crash::point("unpack unlink");
        // An entry that someone else has already removed counts as done.
        if (::unlinkat(fd, e->d_name, 0) != 0 && errno != ENOENT) {
            out = std::unexpected(IoError::last());
            break;
        }
    }
    ::closedir(dir);
    return out;
}

// Removes the folder `name` in `parent` with its whole tree, depth first,
// holding three descriptors at most however deep it goes: the way down
// keeps names, and the way up opens ".." and checks it is the folder that
// was left.
IoResult<void> remove_folder_at(int parent, const std::string& name) {
    // For a folder "a" holding "b", down grows to a, b. Once b is empty it is popped, ".." is
    // opened and compared with a, and b is removed from a. Then a is listed again, found empty and
    // removed from parent, which ends the loop. Any file beside b goes during one of the listings.
    File here(open_to_empty(parent, name.c_str()));
    if (here.fd() < 0) return std::unexpected(IoError::last());
    std::vector<Level> down;
    auto enter = [&](const std::string& at) -> IoResult<void> {
        struct stat st {};
        if (::fstat(here.fd(), &st) != 0) return std::unexpected(IoError::last());
        down.push_back({st.st_dev, st.st_ino, at});
        return {};
    };
    if (auto entered = enter(name); !entered) return entered;
    for (;;) {
        auto inner = empty_but_folders(here.fd());
        if (!inner) return std::unexpected(inner.error());
        if (*inner) {
            File next(open_to_empty(here.fd(), (*inner)->c_str()));
            if (next.fd() < 0) {
                // The folder vanished between listing and opening, so the current folder is simply
                // listed again.
                if (errno == ENOENT) continue;
                return std::unexpected(IoError::last());
            }
            here = std::move(next);
            if (auto entered = enter(**inner); !entered) return entered;
            continue;
        }
        // here is now empty and is the last level. Its name is kept for the removal, which must go
        // through its parent.
        const Level done = std::move(down.back());
        down.pop_back();
        int from = parent;
        if (!down.empty()) {
            File up(::openat(here.fd(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (up.fd() < 0) return std::unexpected(IoError::last());
            struct stat st {};
            if (::fstat(up.fd(), &st) != 0) return std::unexpected(IoError::last());
            // If the emptied folder was moved meanwhile, ".." is a different folder, and going on
            // would delete entries outside the tree. Device and inode together identify the folder
            // that was left.
            if (st.st_dev != down.back().dev || st.st_ino != down.back().ino)
                return std::unexpected(IoError{IoError::Kind::Other, "the folder moved away"});
            here = std::move(up);
            // Read after the move, when here holds the parent; for the topmost folder from stays
            // the caller's descriptor.
            from = here.fd();
        }
        crash::point("unpack rmdir");
        if (::unlinkat(from, done.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            return std::unexpected(IoError::last());
        if (down.empty()) return {};
    }
}

// An entry whose full path would pass the system's limit: refused before
// anything is made, since such a tree is beyond what path-based tools (and
// the user) can handle.
bool too_deep(const zip::Entry& e, std::size_t target_length) {
    // PATH_MAX counts the closing null byte. With a limit of 4096 and a target of 4000 bytes, a
    // name of 94 bytes gives 4095 and passes; one of 95 gives 4096 and is refused. The 1 is the
    // slash between them.
    std::size_t length = e.name.size();
    if (e.name.ends_with('/')) --length;
    return target_length + 1 + length >= PATH_MAX;
}

// Fills the empty folder root from the archive. target_length is the length of root's absolute
// path and serves only the length check. On an error it leaves what it has built, and the caller
// clears it away.
IoResult<void> unpack_into(const File& archive, int root, std::size_t target_length) {
    auto read = zip::read_zip(archive);
    if (!read) return std::unexpected(read.error());
    const std::string_view comment(reinterpret_cast<const char*>(read->comment.data()),
                                   read->comment.size());
    if (comment != package_comment) return std::unexpected(zip::invalid("not a package zip"));
    for (const zip::Entry& e : read->entries)
        if (too_deep(e, target_length)) return std::unexpected(zip::invalid("path too long"));

    // Modes come out as a new file or folder of this process would have them.
    const std::uint32_t mask = creation_mask();

    std::vector<Folder> folders;
    std::vector<Link> links;
    for (const zip::Entry& e : read->entries) {
        // The data is copied byte for byte, so an entry must be stored (method 0), not encrypted
        // (flag bit 0) and of equal size in both fields.
        if (e.method != 0 || (e.flags & 1) != 0 || e.compressed_size != e.uncompressed_size)
            return std::unexpected(zip::invalid("not stored"));
        auto path = components(e.name);
        if (!path) return std::unexpected(path.error());
        const std::uint32_t mode = unix_mode(e);
        // Only the nine permission bits are kept; set-user-id, set-group-id and sticky bits are
        // dropped.
        const std::uint32_t bits = mode & 0777;
        const std::int64_t modified_ms = zip::dos_ms(e.time, e.date);

        // The trailing slash also catches folders from archives without Unix modes, where mode is
        // 0.
        if ((mode & type_mask) == directory_type || e.name.ends_with('/')) {
            // Made with default permissions for now. A repeated folder entry, or one already made
            // as some file's parent, is accepted.
            auto made = open_folder(root, *path, path->size(), true);
            if (!made) return std::unexpected(made.error());
            folders.push_back({std::move(*path), bits, modified_ms});
        } else if ((mode & type_mask) == link_type) {
            // Checked before reading, because the target is collected in memory.
            if (e.uncompressed_size > max_link)
                return std::unexpected(zip::invalid("link too long"));
            std::string target;
            auto copied = copy_checked(archive, e.data_offset, e.uncompressed_size, e.crc32,
                                       [&](std::span<const std::uint8_t> bytes) -> IoResult<void> {
                                           target.append(bytes.begin(), bytes.end());
                                           return {};
                                       });
            if (!copied) return copied;
            links.push_back({std::move(*path), std::move(target)});
        } else {
            // Parents without an entry of their own are made as well; they keep default
            // permissions.
            auto parent = open_folder(root, *path, path->size() - 1, true);
            if (!parent) return std::unexpected(parent.error());
            // O_EXCL makes a second entry of the same name fail instead of overwriting the first.
            File out(::openat(parent->fd(), path->back().c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
            if (out.fd() < 0) return std::unexpected(IoError::last());
            auto copied = copy_checked(
                archive, e.data_offset, e.uncompressed_size, e.crc32,
                [&](std::span<const std::uint8_t> bytes) { return out.write_all(bytes); });
            if (!copied) return copied;
            // fchmod ignores the creation mask, so it is applied by hand: 0777 with mask 022 gives
            // 0755. Bits of 0 leave the mode the file was created with.
            if (bits != 0 && ::fchmod(out.fd(), bits & ~mask) != 0)
                return std::unexpected(IoError::last());
            // Set after the last write, since writing renews the modification time.
            if (auto dated = set_date(out.fd(), modified_ms); !dated) return dated;
            // Closed explicitly, because a write error may only be reported at that point.
            if (auto closed = out.close(); !closed) return closed;
        }
    }

    // Links come after every file, and their parents are opened like any
    // other, so nothing is ever written through one.
    for (const Link& link : links) {
        auto parent = open_folder(root, link.path, link.path.size() - 1, true);
        if (!parent) return std::unexpected(parent.error());
        crash::point("unpack symlink");
        // symlinkat does not replace an existing name, so a link clashing with a file or folder
        // ends the unpacking.
        if (::symlinkat(link.target.c_str(), parent->fd(), link.path.back().c_str()) != 0)
            return std::unexpected(IoError::last());
    }

    // Deepest first, so a folder that loses its write bit is already full.
    std::stable_sort(folders.begin(), folders.end(), [](const Folder& a, const Folder& b) {
        return a.path.size() > b.path.size();
    });
    for (const Folder& f : folders) {
        // Everything exists by now, so nothing is created. Parents still have their first modes
        // here, which keeps deeper folders reachable even if a parent is about to lose its search
        // bit.
        auto folder = open_folder(root, f.path, f.path.size(), false);
        if (!folder) return std::unexpected(folder.error());
        if (f.mode != 0 && ::fchmod(folder->fd(), f.mode & ~mask) != 0)
            return std::unexpected(IoError::last());
        (void)set_date(folder->fd(), f.modified_ms);
    }
    return {};
}

std::int64_t modified_ms_of(const struct stat& st) {
    // 1 s and 500,000,000 ns give 1500; fractions of a millisecond are cut off.
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

// The copying fallback of `place` for a file. A name that ends up naming
// anything but the file written here is reported as taken.
IoResult<void> copy_new(const fs::path& source, const fs::path& dest) {
    auto in = File::open(source);
    if (!in) return std::unexpected(in.error());
    // Creates dest or fails, so an existing file is not written over.
    auto out = File::create_new(dest, 0666);
    if (!out) return std::unexpected(taken(out.error(), dest));

    IoResult<void> copied;
    std::vector<std::uint8_t> chunk(copy_chunk);
    for (;;) {
        auto n = in->read(chunk);
        if (!n) {
            copied = std::unexpected(n.error());
            break;
        }
        if (*n == 0) break;
        if (copied = out->write_all(std::span(chunk.data(), *n)); !copied) break;
    }
    struct stat st {};
    // The date is set before the sync so that both reach the disk together. A source that cannot
    // be examined only costs the date.
    if (copied && ::fstat(in->fd(), &st) == 0) copied = set_date(out->fd(), modified_ms_of(st));
    if (copied) crash::point("unpack fsync");
    if (copied && ::fsync(out->fd()) != 0) copied = std::unexpected(IoError::last());

    struct stat written {
    }, named{};
    // Someone may have replaced dest during the copy. Comparing the open file with what the name
    // stands for now comes before any cleanup, since the unlinks below would otherwise delete a
    // stranger's file. The source is kept in this case.
    if (::fstat(out->fd(), &written) != 0 || ::lstat(dest.c_str(), &named) != 0 ||
        written.st_dev != named.st_dev || written.st_ino != named.st_ino)
        return std::unexpected(already_exists());
    if (!copied) {
        crash::point("unpack unlink");
        ::unlink(dest.c_str());
        return copied;
    }
    if (auto closed = out->close(); !closed) {
        crash::point("unpack unlink");
        ::unlink(dest.c_str());
        return closed;
    }
    // The source goes only after the copy is synced and closed, so a failure before this point
    // still leaves one complete file.
    crash::point("unpack unlink");
    ::unlink(source.c_str());
    return {};
}

}  // namespace

// Tells whether a download should become a folder. The archive comment is required; beyond it,
// either the name has a package extension or the zip holds a bundle's Info.plist. A file that
// cannot be opened or read as a zip gives false and so stays an ordinary file.
bool unpacks(const fs::path& path, std::string_view name) {
    auto file = File::open(path);
    if (!file) return false;
    auto read = zip::read_zip(*file);
    if (!read) return false;
    const std::string_view comment(reinterpret_cast<const char*>(read->comment.data()),
                                   read->comment.size());
    if (comment != package_comment) return false;
    if (by_name(name) != Kind::NotPackage) return true;
    return std::any_of(read->entries.begin(), read->entries.end(),
                       [](const zip::Entry& e) { return e.name == "Contents/Info.plist"; });
}

IoResult<void> unpack(const fs::path& archive, const fs::path& target) {
    std::error_code ec;
    // Needed only for the length check, as a relative target would make paths look shorter than
    // they are.
    const fs::path absolute = fs::absolute(target, ec);
    if (ec) return std::unexpected(IoError::from(ec));
    crash::point("unpack mkdir");
    // The target must not exist yet. This failure returns before the cleanup below, so a folder
    // that was already there is not deleted. Mode 0700 keeps other users out while the contents
    // are incomplete.
    if (::mkdir(target.c_str(), 0700) != 0) return std::unexpected(IoError::last());
    // Wrapping the build in a lambda brings every early return to the single cleanup after it.
    auto done = [&]() -> IoResult<void> {
        File root(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (root.fd() < 0) return std::unexpected(IoError::last());
        auto file = File::open(archive);
        if (!file) return std::unexpected(file.error());
        if (auto built = unpack_into(*file, root.fd(), absolute.native().size()); !built)
            return built;

        // The folder takes the archive's read and write bits, with an
        // execute bit wherever there is a read bit.
        struct stat st {};
        if (::fstat(file->fd(), &st) == 0) {
            // Shifting by 2 moves each read bit onto its execute bit: 0640 gives 0640 | 0110 =
            // 0750, and 0600 gives 0700. The root gets its mode last, when nothing more has to be
            // created in it.
            const auto mode =
                static_cast<std::uint32_t>((st.st_mode & 0666) | ((st.st_mode >> 2) & 0111)) &
                ~creation_mask();
            if (mode != 0 && ::fchmod(root.fd(), mode) != 0)
                return std::unexpected(IoError::last());
            (void)set_date(root.fd(), modified_ms_of(st));
        }
        return {};
    }();
    // Qualified, because an fs::path argument would also bring std::filesystem::remove into the
    // lookup and make the call ambiguous.
    if (!done) package::remove(target);
    return done;
}

IoResult<fs::path> prepare(const fs::path& part, bool is_package) {
    if (!is_package) return part;
    fs::path folder = part;
    // Replaces the last extension only, so "a.zip" unpacks into "a.pkg.qel-part" beside it.
    folder.replace_extension("pkg.qel-part");
    // The result is held back because the archive is removed on success and failure alike; after
    // an error the caller cannot try again with the same file.
    auto unpacked = unpack(part, folder);
    crash::point("unpack unlink");
    ::unlink(part.c_str());
    if (!unpacked) return std::unexpected(unpacked.error());
    return folder;
}

// Moves source to the name dest without replacing anything there. On "already exists" the source
// is still in place, so the caller can try another name.
IoResult<void> place(const fs::path& source, const fs::path& dest) {
    struct stat st {};
    if (::lstat(source.c_str(), &st) != 0) return std::unexpected(IoError::last());
    const bool folder = S_ISDIR(st.st_mode);
    if (!folder) {
        crash::point("unpack link");
        // link fails when dest exists, which makes checking and claiming the name one step. If the
        // unlink then fails, the file merely keeps both names.
        if (::link(source.c_str(), dest.c_str()) == 0) {
            crash::point("unpack unlink");
            ::unlink(source.c_str());
            return {};
        }
        // Any other failure, such as a file system without hard links, goes on to the rename.
        IoError error = taken(IoError::last(), dest);
        if (error.kind == IoError::Kind::AlreadyExists) return std::unexpected(error);
    }
    auto renamed = fsguard::rename_new(source, dest);
    if (renamed) return {};
    // Only a missing no-replace rename justifies the fallbacks below; other errors are final.
    if (renamed.error().kind != fsguard::Error::Kind::Unsupported)
        return std::unexpected(taken(IoError::from(renamed.error()), dest));
    if (!folder) return copy_new(source, dest);

    crash::point("unpack mkdir");
    // mkdir claims the name, failing if it is taken. The rename may then replace this folder only
    // while it is empty, so contents that someone puts there meanwhile make it fail and survive.
    if (::mkdir(dest.c_str(), 0777) != 0) return std::unexpected(taken(IoError::last(), dest));
    crash::point("unpack rename");
    if (::rename(source.c_str(), dest.c_str()) != 0) {
        // Saved before rmdir can change errno. rmdir removes the placeholder only if it is still
        // empty, and the check for a taken name comes after that so it does not find our own
        // folder.
        IoError error = IoError::last();
        crash::point("unpack rmdir");
        ::rmdir(dest.c_str());
        return std::unexpected(taken(std::move(error), dest));
    }
    return {};
}

// Decides by looking at dest, because different calls fail with different errors when a name is in
// use. lstat makes a link with no target count as taken too; with nothing at dest, the error
// passes through unchanged.
IoError taken(IoError error, const fs::path& dest) {
    if (error.kind == IoError::Kind::AlreadyExists) return error;
    struct stat st {};
    if (::lstat(dest.c_str(), &st) == 0) return already_exists();
    return error;
}

IoResult<void> set_date(int fd, std::int64_t modified_ms) {
    // A negative time leaves the date as it is and counts as success.
    if (modified_ms < 0) return {};
    // The access time is left alone. 1500 ms becomes 1 s and 500,000,000 ns.
    const struct timespec times[2] = {
        {0, UTIME_OMIT},
        {static_cast<time_t>(modified_ms / 1000),
         static_cast<long>(modified_ms % 1000) * 1'000'000},
    };
    if (::futimens(fd, times) != 0) return std::unexpected(IoError::last());
    return {};
}

IoResult<void> remove_tree(const fs::path& path) {
    struct stat st {};
    // lstat, so a link to a folder is removed as a link and the folder behind it stays.
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(IoError::last());
    if (!S_ISDIR(st.st_mode)) {
        crash::point("unpack unlink");
        if (::unlink(path.c_str()) != 0) return std::unexpected(IoError::last());
        return {};
    }
    // "a/b/" has an empty filename, so its parent path "a/b" is used; a bare "b" has no parent
    // path and is looked up in ".".
    const fs::path named = path.filename().empty() ? path.parent_path() : path;
    const fs::path parent = named.has_parent_path() ? named.parent_path() : fs::path(".");
    File at(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (at.fd() < 0) return std::unexpected(IoError::last());
    return remove_folder_at(at.fd(), named.filename().native());
}

// Cleanup without a result: a missing path or a failed removal goes unreported, so callers that
// need to know use remove_tree.
void remove(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        (void)remove_tree(path);
    else {
        crash::point("unpack unlink");
        ::unlink(path.c_str());
    }
}

}  // namespace ridez_desktop::package
