/*
 * Deletes a file in two phases: verified checks it in its own folder and renames it into a locked
 * staging folder, then release_staged checks it again there and unlinks it. The first stat taken
 * in verified is the reference for every later comparison. Opens, renames and deletions work
 * relative to folders already held open; in_use and one lstat go by path instead. When the second
 * phase fails, the file is renamed back, and recover does the same for whatever an interrupted run
 * left staged.
 */
#include "fsguard/release.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include "crash.hpp"

namespace ridez_desktop::fsguard::release {

namespace fs = std::filesystem;
namespace crash = kovra_ridez_core::crash;

namespace {

// O_NOFOLLOW makes opening a link fail instead of leading the walk elsewhere, and O_DIRECTORY
// refuses anything that is not a folder.
constexpr int dir_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Attributes the system adds by itself and that carry nothing of the user's.
constexpr std::string_view allowed_attributes[] = {"com.apple.lastuseddate#PS",
                                                   "com.apple.provenance"};

Error os_error(int code) {
    const auto kind = code == EEXIST ? Error::Kind::AlreadyExists : Error::Kind::Other;
    return Error{kind, code, std::error_code(code, std::generic_category()).message()};
}

// For refusals decided here and not by a system call, so the code stays 0.
Error kind(Error::Kind kind, std::string text) { return Error{kind, 0, std::move(text)}; }

std::unexpected<Error> fail(int code) { return std::unexpected(os_error(code)); }

// Asks the descriptor, not the name, so the answer is about the opened file even if its name has
// since been moved or reused.
Result<struct stat> status(const File& file) {
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0) return fail(errno);
    return st;
}

// Rejecting ".." keeps the walk in parent from climbing out of the root.
bool plain_name(const fs::path& part) {
    const std::string& s = part.native();
    return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos;
}

// Exclusive rename between two open folders.
int move_new(const File& from, const std::string& name, const File& to, const std::string& as) {
    crash::point("release rename");
    if (::renameat2(from.fd(), name.c_str(), to.fd(), as.c_str(), RENAME_NOREPLACE) == 0) return 0;
    return errno;
}

// Never waits: a lock held elsewhere gives WouldBlock with `what` as its text. The lock belongs to
// the open descriptor and ends when that is closed, so the caller must keep the File alive for as
// long as it needs the lock.
Result<void> lock(const File& file, const char* what) {
    if (::flock(file.fd(), LOCK_EX | LOCK_NB) == 0) return {};
    if (errno == EWOULDBLOCK) return std::unexpected(kind(Error::Kind::WouldBlock, what));
    return fail(errno);
}

// Decodes each sequence to its code point and then checks the range. The bytes E2 82 AC give n = 2
// and cp = 2, then 0x82, then 0x20AC, which is at least 0x800 and so accepted.
bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3, cp = c & 0x07;
        } else {
            return false;
        }
        // The last continuation byte sits at i + n, so that index must exist: E2 82 alone has size
        // 2, and 0 + 2 >= 2 refuses it.
        if (i + n >= s.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // The smallest code point that needs n continuation bytes. C0 80 decodes to 0, below 0x80,
        // and is refused as overlong; surrogates and values above 0x10FFFF fail too.
        const std::uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

// ".ext" of a name, "" without one: none when the name has no dot or its only
// dot leads the name; "." alone for a name that ends in a dot.
std::string recovered_suffix(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    const std::string ext = name.substr(dot + 1);
    // An extension that is not UTF-8 is dropped, so the recovered name goes without one.
    if (!valid_utf8(ext)) return {};
    return "." + ext;
}

// The final checks on the staged file, then its deletion.
Result<void> release_staged(const File& staging, const fs::path& staged, const std::string& name,
                            const struct stat& first) {
    // in_use below goes by path, so the path must first be shown to lead to the file that was
    // tested.
    struct stat third {};
    if (::lstat(staged.c_str(), &third) != 0) return fail(errno);
    if (!same_file(first, third))
        return std::unexpected(kind(Error::Kind::WouldBlock, "the file was replaced"));

    // Must come before open_file: in_use counts this process too, and our own descriptor would
    // make the file look held.
    auto held = in_use(staged);
    if (!held) return std::unexpected(held.error());
    if (*held) return std::unexpected(kind(Error::Kind::WouldBlock, "the file is open elsewhere"));

    auto file = open_file(staging, name);
    if (!file) return std::unexpected(file.error());
    auto fourth = status(*file);
    if (!fourth) return std::unexpected(fourth.error());
    // The change time is compared with the stat taken just before the in_use scan, not with
    // `first`, because the move into staging may itself have updated it. A link count other than 1
    // means the file gained another name meanwhile.
    if (fourth->st_nlink != 1 || !same_file(first, *fourth) ||
        fourth->st_ctim.tv_sec != third.st_ctim.tv_sec ||
        fourth->st_ctim.tv_nsec != third.st_ctim.tv_nsec)
        return std::unexpected(kind(Error::Kind::WouldBlock, "the file changed"));

    // Attributes are read again because one may have been added since the check in verified.
    auto clean = plain(*file);
    if (!clean) return std::unexpected(clean.error());
    if (!*clean)
        return std::unexpected(kind(Error::Kind::WouldBlock, "the file gained an attribute"));

    crash::point("release unlink");
    if (::unlinkat(staging.fd(), name.c_str(), 0) != 0) return fail(errno);
    return {};
}

}  // namespace

// Change time and link count are left out on purpose: the rename into staging may alter the
// former, so callers compare both separately where they matter.
bool same_file(const struct stat& a, const struct stat& b) {
    return S_ISREG(a.st_mode) && S_ISREG(b.st_mode) && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// For "a/b" this opens the root, then "a" relative to it, then "b" relative to "a", so a folder
// renamed during the walk cannot redirect it. An empty `relative` gives the root itself.
Result<File> parent(const fs::path& root, const fs::path& relative) {
    File folder(::open(root.c_str(), dir_flags));
    if (folder.fd() < 0) return fail(errno);
    auto root_status = status(folder);
    if (!root_status) return std::unexpected(root_status.error());

    for (const fs::path& part : relative) {
        // A trailing "/" gives an empty last part: nothing to open.
        if (part.empty()) continue;
        if (!plain_name(part))
            return std::unexpected(
                kind(Error::Kind::InvalidInput, "not a plain name: " + part.string()));
        File next(::openat(folder.fd(), part.c_str(), dir_flags));
        if (next.fd() < 0) return fail(errno);
        // The assignment closes the folder above, so only the current one stays open.
        folder = std::move(next);
        auto st = status(folder);
        if (!st) return std::unexpected(st.error());
        // Compared with the root on every step, since a mount can begin at any folder on the way.
        if (st->st_dev != root_status->st_dev)
            return std::unexpected(
                kind(Error::Kind::Unsupported, "a folder on the way lies on another volume"));
    }
    return folder;
}

Result<File> stage(const File& folder, std::string_view name, bool create) {
    // A NUL would cut the name short at c_str, and a "/" would reach into another folder.
    if (!name.starts_with(staging_prefix) || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
        return std::unexpected(kind(Error::Kind::InvalidInput, "not a staging name"));
    const std::string path(name);
    if (create) crash::point("release mkdir");
    // EEXIST is accepted so that a folder left by an earlier run can be used again; the open and
    // the mode check below then decide whether it is fit.
    if (create && ::mkdirat(folder.fd(), path.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(errno);

    File staging(::openat(folder.fd(), path.c_str(), dir_flags));
    if (staging.fd() < 0) return fail(errno);
    auto st = status(staging);
    if (!st) return std::unexpected(st.error());
    // Any permission bit for group or others refuses the folder: 0750 & 077 is 050, while 0700 &
    // 077 is 0.
    if ((st->st_mode & 077) != 0)
        return std::unexpected(
            kind(Error::Kind::PermissionDenied, "the staging folder is open to others"));
    // Keeps two releases, or a release and a recovery, out of the same staging folder at once.
    auto locked = lock(staging, "the staging folder is in use");
    if (!locked) return std::unexpected(locked.error());
    return staging;
}

// O_NONBLOCK keeps the open from hanging on a FIFO. The file type is not checked here; that is
// left to the caller.
Result<File> open_file(const File& folder, const std::string& name) {
    File file(::openat(folder.fd(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (file.fd() < 0) return fail(errno);
    return file;
}

Result<bool> plain(const File& file) {
    // A list longer than this buffer makes the call fail with ERANGE, so such a file ends in an
    // error and is not released.
    std::array<char, 4096> names{};
    const ssize_t n = ::flistxattr(file.fd(), names.data(), names.size());
    if (n < 0) return fail(errno);
    std::string_view list(names.data(), static_cast<std::size_t>(n));
    while (!list.empty()) {
        const auto end = list.find('\0');
        const std::string_view one = list.substr(0, end);
        // Names end in NUL, so each pass drops one name and its terminator; an unterminated rest
        // is taken whole, which also ends the loop.
        list.remove_prefix(end == std::string_view::npos ? list.size() : end + 1);
        if (one.empty()) continue;
        bool allowed = false;
        for (std::string_view a : allowed_attributes) allowed = allowed || one == a;
        if (!allowed) return false;
    }
    return true;
}

Result<bool> in_use(const fs::path& path) {
    if (path.native().find('\0') != std::string::npos)
        return std::unexpected(kind(Error::Kind::InvalidInput, "a path with a NUL byte"));
    struct stat wanted {};
    if (::lstat(path.c_str(), &wanted) != 0) return fail(errno);

    // No system call answers "who holds this file": every open descriptor of
    // every process we may look at is compared by device and inode.
    DIR* procs = ::opendir("/proc");
    if (procs == nullptr) return fail(errno);
    bool found = false;
    while (!found) {
        // readdir returns null both at the end and on an error; only errno tells them apart, so it
        // is cleared before each call.
        errno = 0;
        const dirent* proc = ::readdir(procs);
        if (proc == nullptr) break;
        const std::string_view pid(proc->d_name);
        // Only the entries of /proc made up of digits are processes.
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string_view::npos)
            continue;
        const std::string fds_path = "/proc/" + std::string(pid) + "/fd";
        // Another user's process, or one that just ended: not ours to see.
        DIR* fds = ::opendir(fds_path.c_str());
        if (fds == nullptr) continue;
        while (const dirent* fd = ::readdir(fds)) {
            if (fd->d_name[0] == '.') continue;
            struct stat held {};
            const std::string link = fds_path + "/" + fd->d_name;
            // stat follows the link to the open file itself, so a holder is found even if it
            // opened the file under another name.
            if (::stat(link.c_str(), &held) == 0 && held.st_dev == wanted.st_dev &&
                held.st_ino == wanted.st_ino) {
                found = true;
                break;
            }
        }
        ::closedir(fds);
    }
    // Taken before closedir can change it. It counts only when nothing was found, because after a
    // match errno may be left over from an earlier failed call.
    const int code = errno;
    ::closedir(procs);
    if (!found && code != 0) return fail(code);
    return found;
}

Result<bool> verified(const fs::path& root, const fs::path& relative, std::string_view staging,
                      const Test& test) {
    // "a/b.txt" splits into the folder "a" and the name "b.txt"; "a/" has an empty file name and
    // is refused.
    const fs::path name_part = relative.filename();
    if (relative.empty() || !plain_name(name_part) || relative.is_absolute())
        return std::unexpected(kind(Error::Kind::InvalidInput, "not a file path"));
    const std::string name = name_part.native();

    auto folder = parent(root, relative.parent_path());
    if (!folder) return std::unexpected(folder.error());
    auto file = open_file(*folder, name);
    if (!file) return std::unexpected(file.error());
    auto first = status(*file);
    if (!first) return std::unexpected(first.error());
    // With a second hard link the inode would live on under its other name, so only a link count
    // of 1 is accepted.
    if (!S_ISREG(first->st_mode) || first->st_nlink != 1)
        return std::unexpected(
            kind(Error::Kind::Unsupported, "not a plain file with a single name"));

    auto clean = plain(*file);
    if (!clean) return std::unexpected(clean.error());
    if (!*clean)
        return std::unexpected(
            kind(Error::Kind::Unsupported, "the file carries information the drive does not keep"));
    // Taken before the test, so that programs which honour flock stay away while it reads.
    auto locked = lock(*file, "the file is locked");
    if (!locked) return std::unexpected(locked.error());

    auto passed = test(*file);
    if (!passed) return std::unexpected(passed.error());
    // Nothing has been created or moved up to here, so a refusal leaves the folder as it was.
    if (!*passed) return false;

    auto second = status(*file);
    if (!second) return std::unexpected(second.error());
    // The change time is compared as well because a program can set the modification time back
    // after writing.
    if (!same_file(*first, *second) || first->st_ctim.tv_sec != second->st_ctim.tv_sec ||
        first->st_ctim.tv_nsec != second->st_ctim.tv_nsec)
        return std::unexpected(kind(Error::Kind::WouldBlock, "the file changed while tested"));

    // Made only once the test has passed; its lock is held until this function returns.
    auto staged_in = stage(*folder, staging, true);
    if (!staged_in) return std::unexpected(staged_in.error());
    const std::string staging_name(staging);
    // A failed move leaves the staging folder empty; the next recovery removes it.
    if (const int code = move_new(*folder, name, *staged_in, name); code != 0) return fail(code);
    *file = File();

    // The descriptor from the first phase is closed by now, otherwise in_use would count it and
    // the release would always end in WouldBlock.
    const fs::path staged = root / relative.parent_path() / staging_name / name;
    auto released = release_staged(*staged_in, staged, name, *first);
    // Put back on any doubt; a name taken meanwhile leaves it staged for recover.
    if (!released) (void)move_new(*staged_in, name, *folder, name);
    // The result of the removal is ignored: if the file could not be put back, the folder is not
    // empty, the removal fails, and the file stays there for recover.
    crash::point("release rmdir");
    (void)::unlinkat(folder->fd(), staging_name.c_str(), AT_REMOVEDIR);
    // Reports why the release stopped, not how putting the file back went.
    if (!released) return std::unexpected(released.error());
    return true;
}

// With `create` false a missing staging folder is an error, and one locked by a running release
// gives WouldBlock. The first failure ends the loop; entries not yet moved stay staged for another
// call.
Result<void> recover(const fs::path& root, const fs::path& folder_path, std::string_view staging) {
    auto folder = parent(root, folder_path);
    if (!folder) return std::unexpected(folder.error());
    auto staged_in = stage(*folder, staging, false);
    if (!staged_in) return std::unexpected(staged_in.error());

    // closedir closes the descriptor it was given, so the listing gets a duplicate. Closing that
    // one does not drop the lock, which lasts until `staged_in` is closed too.
    const int listing = ::fcntl(staged_in->fd(), F_DUPFD_CLOEXEC, 0);
    if (listing < 0) return fail(errno);
    DIR* entries = ::fdopendir(listing);
    if (entries == nullptr) {
        const int code = errno;
        ::close(listing);
        return fail(code);
    }
    std::optional<Error> failed;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(entries);
        if (entry == nullptr) {
            if (errno != 0) failed = os_error(errno);
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        int code = move_new(*staged_in, name, *folder, name);
        if (code == EEXIST) {
            // If "photo.jpg" is taken, "Recovered 1.jpg" is tried, then "Recovered 2.jpg", until a
            // name is free or the rename fails for another reason. ".profile" has no suffix and
            // becomes "Recovered 1".
            const std::string suffix = recovered_suffix(name);
            for (unsigned long long n = 1; code == EEXIST; ++n)
                code = move_new(*staged_in, name, *folder,
                                "Recovered " + std::to_string(n) + suffix);
        }
        if (code != 0) {
            failed = os_error(code);
            break;
        }
    }
    ::closedir(entries);
    if (failed) return std::unexpected(*failed);
    crash::point("release rmdir");
    // Removing a folder fails unless it is empty, so an entry that is still inside is kept and the
    // caller gets the error.
    if (::unlinkat(folder->fd(), std::string(staging).c_str(), AT_REMOVEDIR) != 0)
        return fail(errno);
    return {};
}

}  // namespace ridez_desktop::fsguard::release
