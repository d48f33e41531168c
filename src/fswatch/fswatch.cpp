#include "fswatch/fswatch.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

#include "fswatch/mount.hpp"

namespace ridez_desktop::fswatch {

namespace {

// Folders below the root: never through a link, and only folders.
constexpr std::uint32_t folder_mask =
    IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
    IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
// The root itself may be a link to the folder the user chose.
constexpr std::uint32_t root_mask = folder_mask & ~static_cast<std::uint32_t>(IN_DONT_FOLLOW);

// The half of a rename seen first waits this long for its other half, which
// the kernel queues right behind it.
constexpr int pair_wait_ms = 20;

std::string limit_of(const char* file) {
    std::ifstream in(file);
    std::string value;
    if (!(in >> value)) return "?";
    return value;
}

std::string watch_error(int err, const std::string& path) {
    if (err == ENOSPC)
        return "Cannot watch " + path +
               ": the system's limit of folder watches is reached "
               "(fs.inotify.max_user_watches = " +
               limit_of("/proc/sys/fs/inotify/max_user_watches") + ")";
    return "Cannot watch " + path + ": " + std::strerror(err);
}

// A watch that failed for the whole watcher, not just for one folder.
bool fatal(int err) {
    return err == ENOSPC || err == ENOMEM || err == EBADF || err == EINVAL;
}

}  // namespace

struct Watcher::Impl {
    // One watched folder: its parent's watch and its name there, so that a
    // folder renamed inside the tree moves its whole subtree by one update.
    struct Node {
        int parent;
        std::string name;
    };
    // The first half of a rename, waiting for the second.
    struct Half {
        std::string path;
        int parent;
        std::string name;
        bool folder;
    };

    std::string root;
    Handler handler;
    int fd = -1;
    int stop_fd = -1;
    int root_wd = -1;
    dev_t device = 0;  // the root's file system
    std::unordered_map<int, Node> nodes;
    // Folders where something is mounted. Another disk's top gets a watch
    // that is there only to tell its unmount, and is kept by it; a folder of
    // the tree's own disk mounted there (a bind mount) gets none, since a
    // watch on it would be one on that folder itself, and is kept by a number
    // below 0. The kernel tells no unmount of those, nor of a disk still
    // mounted elsewhere: a change of the system's mounts has them looked at.
    struct Mount {
        Node at;
        bool watched;
    };
    std::unordered_map<int, Mount> mounts;
    int unwatched = -1;
    int mounts_fd = -1;  // the process's mount table, where it can be read
    std::vector<std::pair<std::uint32_t, Half>> pending;  // by cookie, in arrival order
    std::atomic<bool> alive{true};
    std::thread thread;

    ~Impl() {
        if (thread.joinable()) {
            const std::uint64_t one = 1;
            (void)!::write(stop_fd, &one, sizeof one);
            thread.join();
        }
        if (fd >= 0) ::close(fd);
        if (stop_fd >= 0) ::close(stop_fd);
        if (mounts_fd >= 0) ::close(mounts_fd);
    }

    std::string path_of(int wd) const {
        std::vector<const std::string*> names;
        for (auto it = nodes.find(wd); it != nodes.end() && it->first != root_wd;
             it = nodes.find(it->second.parent))
            names.push_back(&it->second.name);
        std::string out = root;
        for (auto n = names.rbegin(); n != names.rend(); ++n) {
            out += '/';
            out += **n;
        }
        return out;
    }

    void emit(std::string path) {
        Event e;
        e.paths.emplace_back(std::move(path));
        handler(e);
    }
    void emit(std::string from, std::string to) {
        Event e;
        e.paths.emplace_back(std::move(from));
        e.paths.emplace_back(std::move(to));
        handler(e);
    }
    void fail(std::string text) { handler(std::unexpected(std::move(text))); }

    // Watches `path` as the child `name` of `parent`, then every folder
    // below it, each watched before it is listed. With `report`, every entry
    // found is handed to the handler. Gives the error number that stopped
    // the walk: one that concerns a single folder (gone, unreadable) only
    // leaves that folder out.
    int add_tree(int parent, std::string name, std::string path, bool report) {
        struct Todo {
            int parent;
            std::string name;
            std::string path;
        };
        std::vector<Todo> todo;
        todo.push_back({parent, std::move(name), std::move(path)});
        while (!todo.empty()) {
            Todo t = std::move(todo.back());
            todo.pop_back();
            const bool is_root = t.parent < 0;
            // What is mounted here is not walked: its folders are not the
            // tree's, and a large disk would use up the system's watches. Once
            // it is unmounted, the folder it covered is taken in as new.
            struct stat st {};
            if (!is_root && ::lstat(t.path.c_str(), &st) == 0 &&
                other_file_system(AT_FDCWD, t.path.c_str(), st, device)) {
                int key = --unwatched;
                if (st.st_dev != device) {
                    const int top = ::inotify_add_watch(
                        fd, t.path.c_str(), IN_DELETE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW);
                    if (top >= 0)
                        key = top;
                    else if (fatal(errno))
                        return errno;
                }
                mounts.insert_or_assign(key, Mount{Node{t.parent, std::move(t.name)}, key >= 0});
                continue;
            }
            const int wd =
                ::inotify_add_watch(fd, t.path.c_str(), is_root ? root_mask : folder_mask);
            if (wd < 0) {
                const int err = errno;
                if (is_root || fatal(err)) return err;
                continue;
            }
            // A folder already watched (a bind mount of a folder above it)
            // is not walked again.
            if (!nodes.try_emplace(wd, Node{t.parent, std::move(t.name)}).second) continue;
            if (is_root) {
                root_wd = wd;
                if (::stat(t.path.c_str(), &st) == 0) device = st.st_dev;
            }
            DIR* dir = ::opendir(t.path.c_str());
            if (!dir) continue;
            while (const dirent* entry = ::readdir(dir)) {
                const char* n = entry->d_name;
                if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
                bool folder = entry->d_type == DT_DIR;
                if (entry->d_type == DT_UNKNOWN) {
                    struct stat st;
                    folder = ::fstatat(::dirfd(dir), n, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                             S_ISDIR(st.st_mode);
                }
                if (!folder && !report) continue;
                std::string child = t.path + '/' + n;
                if (report) emit(child);
                if (folder) todo.push_back({wd, n, std::move(child)});
            }
            ::closedir(dir);
        }
        return 0;
    }

    // A folder that appeared inside the tree.
    void add_new(int parent, std::string name, std::string path) {
        const int err = add_tree(parent, std::move(name), std::move(path), true);
        if (err != 0) fail(watch_error(err, root));
    }

    // Forgets the watched folder `name` of `parent` and everything below it
    // (it left the tree).
    void drop_tree(int parent, std::string_view name) {
        int top = -1;
        for (const auto& [wd, node] : nodes)
            if (node.parent == parent && node.name == name) top = wd;
        if (top < 0) return;
        std::vector<int> gone;
        for (const auto& [wd, node] : nodes) {
            int at = wd;
            while (at != top && at != root_wd) {
                auto it = nodes.find(at);
                if (it == nodes.end()) break;
                at = it->second.parent;
            }
            if (at == top) gone.push_back(wd);
        }
        for (int wd : gone) {
            ::inotify_rm_watch(fd, wd);
            nodes.erase(wd);
        }
        for (auto it = mounts.begin(); it != mounts.end();) {
            if (std::find(gone.begin(), gone.end(), it->second.at.parent) == gone.end()) {
                ++it;
                continue;
            }
            if (it->second.watched) ::inotify_rm_watch(fd, it->first);
            it = mounts.erase(it);
        }
    }

    // The mount `key` is gone: the folder it covered is there again.
    void uncover(int key) {
        const auto it = mounts.find(key);
        if (it == mounts.end()) return;
        const Mount mount = std::move(it->second);
        mounts.erase(it);
        if (mount.watched) ::inotify_rm_watch(fd, key);
        std::string path = path_of(mount.at.parent) + '/' + mount.at.name;
        emit(path);
        add_new(mount.at.parent, mount.at.name, std::move(path));
    }

    // The system's mounts changed: each folder that nothing covers any more
    // is taken in.
    void mounts_changed() {
        std::vector<int> uncovered;
        for (const auto& [key, mount] : mounts) {
            const std::string path = path_of(mount.at.parent) + '/' + mount.at.name;
            struct statx stx {};
            if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, 0, &stx) ==
                    0 &&
                mount_top(stx, device))
                continue;
            uncovered.push_back(key);
        }
        for (const int key : uncovered) uncover(key);
    }

    void moved_away(Half half) {
        if (half.folder) drop_tree(half.parent, half.name);
        emit(std::move(half.path));
    }

    void flush_pending() {
        auto halves = std::move(pending);
        pending.clear();
        for (auto& [cookie, half] : halves) moved_away(std::move(half));
    }

    // The watched folder itself is gone: report it once and ignore the rest.
    void lose_root(const char* what) {
        if (!alive.exchange(false)) return;
        pending.clear();
        fail("The watched folder " + root + " " + what);
    }

    void handle(const inotify_event& ev) {
        if (!alive) return;
        if (ev.mask & IN_Q_OVERFLOW) {
            fail("Events under " + root + " were lost: too many changes at once");
            return;
        }
        if (ev.wd == root_wd) {
            if (ev.mask & IN_DELETE_SELF) return lose_root("was deleted");
            if (ev.mask & IN_MOVE_SELF) return lose_root("was moved");
            if (ev.mask & (IN_UNMOUNT | IN_IGNORED)) return lose_root("is no longer watched");
        }
        if (const auto mount = mounts.find(ev.wd); mount != mounts.end()) {
            if (ev.mask & IN_UNMOUNT)
                uncover(ev.wd);
            else if (ev.mask & IN_IGNORED)
                mounts.erase(ev.wd);
            return;
        }
        if (ev.mask & IN_IGNORED) {
            nodes.erase(ev.wd);
            return;
        }
        // A folder's own deletion or move is reported by its parent.
        if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) return;
        if (!nodes.contains(ev.wd)) return;

        const std::string_view name(ev.len > 0 ? ev.name : "");
        std::string path = path_of(ev.wd);
        if (!name.empty()) {
            path += '/';
            path += name;
        }
        const bool folder = ev.mask & IN_ISDIR;

        if (ev.mask & IN_MOVED_FROM) {
            pending.push_back({ev.cookie, Half{std::move(path), ev.wd, std::string(name), folder}});
            return;
        }
        if (ev.mask & IN_MOVED_TO) {
            for (auto it = pending.begin(); it != pending.end(); ++it) {
                if (it->first != ev.cookie) continue;
                Half from = std::move(it->second);
                pending.erase(it);
                bool moved = false;
                if (folder)
                    for (auto& [wd, node] : nodes)
                        if (node.parent == from.parent && node.name == from.name) {
                            node = Node{ev.wd, std::string(name)};
                            moved = true;
                            break;
                        }
                emit(std::move(from.path), path);
                // A folder that was not watched before (left out) is new here.
                if (folder && !moved) add_new(ev.wd, std::string(name), std::move(path));
                return;
            }
            // Moved in from outside: as good as new.
            if (folder) {
                emit(path);
                add_new(ev.wd, std::string(name), std::move(path));
            } else {
                emit(std::move(path));
            }
            return;
        }
        if ((ev.mask & IN_CREATE) && folder) {
            emit(path);
            add_new(ev.wd, std::string(name), std::move(path));
            return;
        }
        emit(std::move(path));
    }

    void run() {
        alignas(inotify_event) char buffer[64 * 1024];
        pollfd fds[3] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}, {mounts_fd, POLLPRI, 0}};
        for (;;) {
            const int ready = ::poll(fds, 3, pending.empty() ? -1 : pair_wait_ms);
            if (ready < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            if (ready == 0) {
                flush_pending();
                continue;
            }
            // The poll itself takes note of the change.
            if (fds[2].revents & (POLLPRI | POLLERR)) {
                if (alive) mounts_changed();
                if (!(fds[0].revents & POLLIN)) continue;
            }
            for (;;) {
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n <= 0) break;
                for (ssize_t at = 0; at < n;) {
                    const auto* ev = reinterpret_cast<const inotify_event*>(buffer + at);
                    handle(*ev);
                    at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
                }
            }
        }
    }
};

Watcher::Watcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Watcher::~Watcher() = default;

bool Watcher::alive() const {
    return impl_->alive.load();
}

std::expected<std::unique_ptr<Watcher>, std::string> Watcher::watch(
    const std::filesystem::path& root, Handler handler) {
    auto impl = std::make_unique<Impl>();
    impl->root = root.string();
    while (impl->root.size() > 1 && impl->root.back() == '/') impl->root.pop_back();
    impl->handler = std::move(handler);
    impl->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (impl->fd < 0) {
        const int err = errno;
        if (err == EMFILE)
            return std::unexpected(
                "Cannot watch " + impl->root +
                ": the system's limit of watchers is reached (fs.inotify.max_user_instances = " +
                limit_of("/proc/sys/fs/inotify/max_user_instances") + ")");
        return std::unexpected(watch_error(err, impl->root));
    }
    impl->stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl->stop_fd < 0) return std::unexpected(watch_error(errno, impl->root));
    // Opened before the walk, so that a mount changed during it is told.
    impl->mounts_fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (const int err = impl->add_tree(-1, "", impl->root, false); err != 0)
        return std::unexpected(watch_error(err, impl->root));
    Impl* raw = impl.get();
    try {
        impl->thread = std::thread([raw] { raw->run(); });
    } catch (const std::system_error& e) {
        return std::unexpected("Cannot watch " + impl->root + ": " + e.what());
    }
    return std::unique_ptr<Watcher>(new Watcher(std::move(impl)));
}

}  // namespace ridez_desktop::fswatch
