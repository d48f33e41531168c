#include "syncfolder/scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "bytes.hpp"
#include "changes/text.hpp"
#include "crash.hpp"
#include "fswatch/mount.hpp"
#include "i18n/i18n.hpp"
#include "lanes/worker.hpp"
#include "package/dataless.hpp"
#include "package/package.hpp"
#include "random.hpp"
#include "syncfolder/names.hpp"

namespace ridez_desktop::syncfolder::scan {

namespace fs = std::filesystem;
namespace core = kovra_ridez_core;
namespace text = kovra_ridez_core::changes::text;
using package::IoError;

namespace {

// Folders below the top one are walked down to this depth, so folders reach
// at most 255 levels.
constexpr int kDeepest = 254;

constexpr std::string_view kPartSuffix = ".qel-part";
constexpr std::string_view kReleasePrefix = ".qel-release-";
constexpr std::string_view kMovePrefix = ".qel-move-";

// The name with every byte that is not UTF-8 shown as U+FFFD.
std::string lossy_utf8(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size();) {
        const auto d = text::decode(name, i);
        if (d.ok)
            out.append(name.substr(i, d.len));
        else
            out.append("\xEF\xBF\xBD");
        i += d.len;
    }
    return out;
}

bool has_non_ascii(std::string_view name) {
    return std::any_of(name.begin(), name.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// `maybe_package`: false when a folder is known to be no package by its
// contents (the caller looked without the full path).
std::optional<LocalItem> item_from(std::string where, std::string rel, const struct stat& st,
                                   Born born, bool packages, const CloudCheck* cloud,
                                   bool maybe_package = true) {
    const bool is_dir = S_ISDIR(st.st_mode);
    if (!is_dir && !S_ISREG(st.st_mode)) return std::nullopt;
    const bool active = cloud != nullptr && cloud->active();

    LocalItem item;
    item.rel = std::move(rel);
    item.path = std::move(where);
    item.inode = static_cast<std::uint64_t>(st.st_ino);
    item.born = born;
    item.mtime_ms = mtime_ms(st);
    if (!is_dir) {
        item.size = static_cast<std::uint64_t>(st.st_size);
        if (active) item.cloud_only = cloud->cloud_only(item.path, st);
        return item;
    }

    const fs::path path = item.path;
    item.cloud_only = active ? cloud->cloud_only(path, st) : package::dataless(path);
    if (packages) {
        if (item.cloud_only &&
            package::by_name(path.filename().native()) != package::Kind::NotPackage) {
            item.package = true;
            return item;
        }
        if (maybe_package && package::detect(path) != package::Kind::NotPackage) {
            item.package = true;
            if (auto stamp = package::stamp(path)) {
                item.size = stamp->size;
                item.mtime_ms = stamp->modified_ms;
            } else {
                item.note = stamp.error().text;
            }
            item.cloud_only = active && cloud->any_cloud(path);
            return item;
        }
    }

    item.folder = true;
    return item;
}

// What each entry is looked at for: its status and its birth time.
constexpr unsigned kLookMask = STATX_BASIC_STATS | STATX_BTIME;
constexpr int kLookFlags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;

std::int64_t scan_nanos(const statx_timestamp& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The status `fstatat` would give, from a look that gave more.
struct stat status_of(const struct statx& stx) {
    struct stat st {};
    const auto time = [](const statx_timestamp& t) {
        return timespec{static_cast<time_t>(t.tv_sec), static_cast<long>(t.tv_nsec)};
    };
    st.st_dev = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    st.st_ino = static_cast<ino_t>(stx.stx_ino);
    st.st_mode = stx.stx_mode;
    st.st_nlink = stx.stx_nlink;
    st.st_uid = stx.stx_uid;
    st.st_gid = stx.stx_gid;
    st.st_rdev = makedev(stx.stx_rdev_major, stx.stx_rdev_minor);
    st.st_size = static_cast<off_t>(stx.stx_size);
    st.st_blksize = static_cast<blksize_t>(stx.stx_blksize);
    st.st_blocks = static_cast<blkcnt_t>(stx.stx_blocks);
    st.st_atim = time(stx.stx_atime);
    st.st_mtim = time(stx.stx_mtime);
    st.st_ctim = time(stx.stx_ctime);
    return st;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// An error that says the item went away since it was listed: the pass sees
// it gone. Any other says nothing about what lies there.
bool gone(int error) {
    return error == ENOENT || error == ENOTDIR;
}

// The folder `name` in the open folder `parent`; none, with errno set, when
// it cannot be opened.
Dir open_in(int parent, const std::string& name) {
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    Dir dir(::fdopendir(fd));
    if (!dir) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return dir;
}

// How long each list of a walk was at one point of it.
struct Cut {
    std::size_t items = 0;
    std::size_t problems = 0;
    std::size_t parts = 0;
    std::size_t releases = 0;
    std::size_t moves = 0;
    std::size_t cloud_folders = 0;
    std::size_t two_forms = 0;
    std::size_t too_deep = 0;
    std::size_t unreadable = 0;
};

// A folder in the top one, walked apart from it (on whichever thread is
// free) and put back where the walk of the top folder came to it.
struct Subtree {
    std::string name;  // in the top folder
    std::string path;
    std::string rel;
    Cut cut;
    Scan found;  // all but the items
    // Its items: [begin, end) of the items its thread found. One array per
    // thread, sized up front, leaves no growth's leftovers among what lives
    // on in the thread's heap.
    std::size_t thread = 0;
    std::size_t begin = 0;
    std::size_t end = 0;
};

class Walker {
  public:
    // `device`: the pair's folder's; the walk stays on its file system.
    Walker(bool packages, const CloudCheck* cloud, Scan& out, Items::Entries& items, dev_t device)
        : packages_(packages), cloud_(cloud), out_(out), items_(items), device_(device) {}

    // The folders met are noted in `subtrees` instead of walked.
    void defer_to(std::vector<Subtree>* subtrees) { subtrees_ = subtrees; }

    // Walks the open folder `dir` at `path`; subfolders are opened relative
    // to it. False when the folder's own entries could not be read.
    bool walk(DIR* dir, const std::string& path, const std::string& rel, int depth) {
        std::vector<std::string> names;
        if (!list(dir, path, rel, names)) return false;
        std::sort(names.begin(), names.end());

        // Each entry's NFC name; names that two entries share are twins. An
        // ASCII name is its own NFC form.
        std::vector<std::string> recomposed;
        recomposed.reserve(names.size());  // never moves: `composed` views it
        std::vector<std::string_view> composed;
        composed.reserve(names.size());
        bool any_non_ascii = false;
        for (const auto& name : names) {
            if (has_non_ascii(name)) {
                any_non_ascii = true;
                composed.emplace_back(recomposed.emplace_back(names::nfc(name)));
            } else {
                composed.emplace_back(name);
            }
        }
        std::unordered_map<std::string_view, int> uses;
        if (any_non_ascii)  // plain ASCII names are all distinct already
            for (const auto& name : composed) ++uses[name];

        struct Entry {
            std::size_t at;
            std::string rel;
            std::optional<struct stat> st;
            Born born = std::nullopt;
            bool mount_top = false;  // a folder where something is mounted
            int error = 0;           // of the status, when it could not be read
            bool safe = true;
            bool twin = false;
        };
        std::vector<Entry> entries;
        entries.reserve(names.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            Entry entry{i, names::join(rel, composed[i]), std::nullopt};
            if (!text::safe_name(composed[i])) {
                entry.safe = false;
            } else if (any_non_ascii && uses[composed[i]] > 1) {
                entry.twin = true;
            } else {
                struct statx stx {};
                if (::statx(::dirfd(dir), names[i].c_str(), kLookFlags, kLookMask, &stx) == 0) {
                    entry.st = status_of(stx);
                    entry.born = born_of(stx);
                    entry.mount_top = S_ISDIR(stx.stx_mode) && fswatch::mount_top(stx, device_);
                } else {
                    entry.error = errno;
                }
            }
            entries.push_back(std::move(entry));
        }

        std::unordered_set<std::string_view> listed;  // twins already in `two_forms`
        for (auto& entry : entries) {
            const auto& name = names[entry.at];
            if (!entry.safe) {
                problem(entry.rel, i18n::t("sync.bad_name"));
                continue;
            }
            if (entry.twin) {
                problem(entry.rel, i18n::t("sync.two_forms"));
                if (listed.insert(composed[entry.at]).second) out_.two_forms.push_back(entry.rel);
                continue;
            }
            if (!entry.st) {
                if (!gone(entry.error)) unreadable(entry.rel, entry.error);
                continue;
            }
            // A disk, or a folder of this one, mounted inside the pair's
            // folder: neither it nor what it hides is looked at, and what was
            // synced there stays as it is.
            if (entry.mount_top) {
                problem(entry.rel, i18n::t("sync.other_disk"));
                out_.unreadable.push_back(std::move(entry.rel));
                continue;
            }
            std::string where;
            where.reserve(path.size() + 1 + name.size());
            where.append(path);
            if (!path.ends_with('/')) where.push_back('/');
            where.append(name);
            auto item = item_from(std::move(where), entry.rel, *entry.st, entry.born, packages_,
                                  cloud_, maybe_package(dir, name, *entry.st));
            if (!item) continue;
            if (item->note)
                problem(entry.rel, i18n::tf("sync.read_failed", {{"error", *item->note}}));
            const bool walk_into = item->folder && !item->cloud_only;
            const bool cloud_folder = item->folder && item->cloud_only;
            // In the order met; sorted once the walk is done.
            items_.emplace_back(std::move(entry.rel), std::move(*item));
            if (cloud_folder) out_.cloud_folders.push_back(items_.back().first);
            if (!walk_into) continue;
            // The walk below adds items: these are copied before it.
            const std::string at = items_.back().first;
            const std::string sub_path = items_.back().second.path;
            if (depth + 1 > kDeepest) {
                problem(at, i18n::t("sync.too_deep"));
                out_.too_deep.push_back(at);
                continue;
            }
            if (subtrees_) {
                Subtree& subtree = subtrees_->emplace_back();
                subtree.name = name;
                subtree.path = sub_path;
                subtree.rel = at;
                subtree.cut = cut();
                continue;
            }
            const Dir sub = open_in(::dirfd(dir), name);
            if (!sub) {
                not_opened(at);
                continue;
            }
            walk(sub.get(), sub_path, at, depth + 1);
        }
        return true;
    }

    // The folder at `rel` could not be opened (errno tells why).
    void not_opened(const std::string& rel) {
        const int error = errno;
        if (gone(error))
            read_failed(rel, error);
        else
            unreadable(rel, error);
    }

    // What the scan did not see of the top folder's entries.
    const std::optional<IoError>& top_error() const { return top_error_; }

  private:
    Cut cut() const {
        return {items_.size(),         out_.problems.size(), out_.parts.size(),
                out_.releases.size(),  out_.moves.size(),    out_.cloud_folders.size(),
                out_.two_forms.size(), out_.too_deep.size(), out_.unreadable.size()};
    }

    void read_failed(const std::string& rel, int error) {
        const auto text = IoError::from(std::error_code(error, std::generic_category())).text;
        problem(rel, i18n::tf("sync.read_failed", {{"error", text}}));
    }

    // What lies at `rel` is unknown: the pass leaves it out, records and all.
    void unreadable(const std::string& rel, int error) {
        read_failed(rel, error);
        out_.unreadable.push_back(rel);
    }

    // A folder is a package only by its name or by a folder "Contents" in
    // it: looked at here relative to the open folder, most folders are
    // settled without a look by their whole path.
    bool maybe_package(DIR* dir, const std::string& name, const struct stat& st) const {
        if (!packages_ || !S_ISDIR(st.st_mode)) return true;
        if (package::by_name(name) != package::Kind::NotPackage) return true;
        const std::string contents = name + "/Contents";
        struct stat inner {};
        return ::fstatat(::dirfd(dir), contents.c_str(), &inner, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISDIR(inner.st_mode);
    }

    // The names to look at; a failure to list is noted and gives false.
    bool list(DIR* dir, const std::string& path, const std::string& rel,
              std::vector<std::string>& names) {
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (!entry) {
                const int error = errno;
                if (error == 0) return true;
                if (rel.empty())
                    top_error_ = IoError::from(std::error_code(error, std::generic_category()));
                else
                    unreadable(rel, error);
                return false;
            }
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            if (!text::valid_utf8(name)) {
                problem(names::join(rel, lossy_utf8(name)), i18n::t("sync.bad_utf8"));
                continue;
            }
            if (name.size() > 8 && name.ends_with(kPartSuffix)) {
                out_.parts.push_back(fs::path(path) / name);
                continue;
            }
            if (name.size() >= kReleasePrefix.size() && name.starts_with(kReleasePrefix)) {
                out_.releases.push_back(fs::path(path) / name);
                continue;
            }
            if (name.size() > kMovePrefix.size() && name.starts_with(kMovePrefix)) {
                out_.moves.push_back(names::join(rel, name));
                continue;
            }
            if (names::ignored(name)) continue;
            names.emplace_back(name);
        }
    }

    void problem(const std::string& rel, std::string_view message) {
        out_.problems.push_back(Problem{rel, std::string(message)});
    }

    bool packages_;
    const CloudCheck* cloud_;
    Scan& out_;
    Items::Entries& items_;
    std::vector<Subtree>* subtrees_ = nullptr;
    std::optional<IoError> top_error_;
    dev_t device_;
};

void walk_subtree(int top, dev_t device, Subtree& subtree, bool packages, const CloudCheck* cloud,
                  Items::Entries& items) {
    subtree.begin = items.size();
    Walker walker(packages, cloud, subtree.found, items, device);
    if (const Dir dir = open_in(top, subtree.name))
        walker.walk(dir.get(), subtree.path, subtree.rel, 1);
    else
        walker.not_opened(subtree.rel);
    subtree.end = items.size();
}

// `into` given the top folder's list with each subtree's list put in at the
// point where the walk came to that subtree: the order of a walk on one
// thread. `take(into, subtree)` moves a subtree's list.
template <class List, class Take>
void splice(List& into, List& top, std::vector<Subtree>& subtrees, std::size_t Cut::*cut,
            Take take) {
    std::size_t from = 0;
    for (Subtree& subtree : subtrees) {
        const std::size_t to = subtree.cut.*cut;
        into.insert(into.end(), std::make_move_iterator(top.begin() + from),
                    std::make_move_iterator(top.begin() + to));
        take(into, subtree);
        from = to;
    }
    into.insert(into.end(), std::make_move_iterator(top.begin() + from),
                std::make_move_iterator(top.end()));
}

// The same for one of the lists each subtree holds whole.
template <class List>
void splice(List& list, std::vector<Subtree>& subtrees, std::size_t Cut::*cut,
            List Scan::*of) {
    if (std::ranges::all_of(subtrees, [&](const Subtree& s) { return (s.found.*of).empty(); }))
        return;
    List into;
    splice(into, list, subtrees, cut, [&](List& to, Subtree& subtree) {
        List& part = subtree.found.*of;
        to.insert(to.end(), std::make_move_iterator(part.begin()),
                  std::make_move_iterator(part.end()));
    });
    list = std::move(into);
}

std::expected<Scan, IoError> scan_folder(const fs::path& folder, bool packages,
                                         const CloudCheck* cloud, std::size_t expected,
                                         lanes::Worker* helper) {
    const Dir dir(::opendir(folder.c_str()));
    if (!dir) return std::unexpected(IoError::last());
    struct stat st {};
    if (::fstat(::dirfd(dir.get()), &st) != 0) return std::unexpected(IoError::last());
    Scan out;
    Items::Entries top;
    Walker walker(packages, cloud, out, top, st.st_dev);
    if (!helper) {
        top.reserve(expected);
        if (!walker.walk(dir.get(), folder.native(), "", 0))
            return std::unexpected(*walker.top_error());
        out.items = Items::of(std::move(top));
        return out;
    }

    // The top folder first, its folders then walked on both threads.
    std::vector<Subtree> subtrees;
    walker.defer_to(&subtrees);
    if (!walker.walk(dir.get(), folder.native(), "", 0))
        return std::unexpected(*walker.top_error());
    std::array<Items::Entries, 2> found;
    std::atomic<std::size_t> next{0};
    const auto work = [&](std::size_t thread) {
        Items::Entries& items = found[thread];
        items.reserve(expected);
        for (std::size_t i; (i = next.fetch_add(1)) < subtrees.size();) {
            subtrees[i].thread = thread;
            walk_subtree(::dirfd(dir.get()), st.st_dev, subtrees[i], packages, cloud, items);
        }
    };
    if (subtrees.size() > 1) {
        std::future<void> helped = helper->run([&] { work(1); });
        // The helper works on what lies here: it ends before they go.
        struct Joined {
            std::future<void>& helped;
            std::atomic<std::size_t>& next;
            ~Joined() {
                next = std::numeric_limits<std::size_t>::max() / 2;
                if (helped.valid()) helped.wait();
            }
        } joined{helped, next};
        work(0);
        helped.get();
    } else {
        work(0);
    }

    Items::Entries items;
    items.reserve(std::max(expected, top.size() + found[0].size() + found[1].size()));
    splice(items, top, subtrees, &Cut::items, [&](Items::Entries& into, const Subtree& subtree) {
        auto& from = found[subtree.thread];
        into.insert(into.end(), std::make_move_iterator(from.begin() + subtree.begin),
                    std::make_move_iterator(from.begin() + subtree.end));
    });
    splice(out.problems, subtrees, &Cut::problems, &Scan::problems);
    splice(out.parts, subtrees, &Cut::parts, &Scan::parts);
    splice(out.releases, subtrees, &Cut::releases, &Scan::releases);
    splice(out.moves, subtrees, &Cut::moves, &Scan::moves);
    splice(out.cloud_folders, subtrees, &Cut::cloud_folders, &Scan::cloud_folders);
    splice(out.two_forms, subtrees, &Cut::two_forms, &Scan::two_forms);
    splice(out.too_deep, subtrees, &Cut::too_deep, &Scan::too_deep);
    splice(out.unreadable, subtrees, &Cut::unreadable, &Scan::unreadable);
    out.items = Items::of(std::move(items));
    return out;
}

}  // namespace

std::expected<Scan, IoError> scan(const fs::path& folder, bool packages) {
    return scan_folder(folder, packages, nullptr, 0, nullptr);
}

std::expected<Scan, IoError> scan_with(const fs::path& folder, bool packages,
                                       const CloudCheck& cloud, std::size_t expected,
                                       lanes::Worker* helper) {
    return scan_folder(folder, packages, &cloud, expected, helper);
}

std::optional<LocalItem> stat_noting(const fs::path& path, std::string rel, bool packages,
                                     const CloudCheck* cloud) {
    struct statx stx {};
    if (::statx(AT_FDCWD, path.c_str(), kLookFlags, kLookMask, &stx) != 0) return std::nullopt;
    return item_from(path.native(), std::move(rel), status_of(stx), born_of(stx), packages, cloud);
}

std::optional<LocalItem> stat(const fs::path& path, std::string rel, bool packages) {
    auto item = stat_noting(path, std::move(rel), packages, nullptr);
    if (item) item->note.reset();
    return item;
}

std::int64_t mtime_ms(const struct stat& st) {
    const __int128 ms =
        static_cast<__int128>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
    constexpr auto most = std::numeric_limits<std::int64_t>::max();
    constexpr auto least = std::numeric_limits<std::int64_t>::min();
    return ms > most ? most : ms < least ? least : static_cast<std::int64_t>(ms);
}

Born born_of(const struct statx& stx) {
    if ((stx.stx_mask & STATX_BTIME) == 0) return std::nullopt;
    return scan_nanos(stx.stx_btime);
}

namespace {

// Deletes the empty probe files a process stopped between a probe's create
// and its unlink left in `folder`; nothing else carries such a name.
void remove_stale_probes(const fs::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        constexpr std::string_view prefix = ".qel-case-";
        if (name.size() != prefix.size() + 16 || !name.starts_with(prefix)) continue;
        const auto digits = name.substr(prefix.size());
        if (!std::all_of(digits.begin(), digits.end(),
                         [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode) && st.st_size == 0)
            stale.emplace_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : stale) ::unlink((folder / name).c_str());
}

}  // namespace

bool case_insensitive(const fs::path& folder) {
    remove_stale_probes(folder);
    std::array<std::uint8_t, 8> random{};
    if (!core::random::fill(random)) return true;
    const std::string digits = core::to_hex(random);
    const std::string probe = ".qel-case-" + digits;
    const int fd = ::open((folder / probe).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return true;
    ::close(fd);
    std::string upper = probe;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    struct stat st {};
    const bool found = ::lstat((folder / upper).c_str(), &st) == 0;
    core::crash::point("case probe unlink");
    ::unlink((folder / probe).c_str());
    return found;
}

}  // namespace ridez_desktop::syncfolder::scan
