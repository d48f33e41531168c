/*
 * Answers which files are held only by a cloud, and gives fetched files back to it. The system
 * implementation here knows no cloud: its queries say no, and fetching or releasing fails with a
 * translated text. A Brought owns one fetched file together with a promise of room and ends in one
 * of two ways: its destructor starts the release and does not wait, while give_back waits up to a
 * limit. The done_ flag, handed on by moves, keeps a second release from starting.
 */
#include "cloud/cloud.hpp"

#include <dirent.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "i18n/i18n.hpp"

namespace ridez_desktop::cloud {

namespace fs = std::filesystem;

std::string_view provider_name(Provider provider) {
    return provider == Provider::Icloud ? "icloud" : "onedrive";
}

std::optional<Provider> provider_named(std::string_view name) {
    if (name == "icloud") return Provider::Icloud;
    if (name == "onedrive") return Provider::Onedrive;
    return std::nullopt;
}

bool SystemCloud::active() {
    return false;
}

bool SystemCloud::cloud_only(const fs::path&, const struct stat&) {
    return false;
}

std::expected<void, std::string> SystemCloud::fetch(const fs::path&, std::chrono::milliseconds) {
    return std::unexpected(std::string(i18n::t("sync.cloud_refused")));
}

std::expected<void, std::string> SystemCloud::release(const fs::path&) {
    return std::unexpected(std::string(i18n::t("sync.cloud_refused")));
}

std::optional<std::uint64_t> SystemCloud::free_space(const fs::path& path) {
    struct statvfs vfs {};
    if (::statvfs(path.c_str(), &vfs) != 0) return std::nullopt;
    // Blocks open to unprivileged processes, which can be fewer than all free ones.
    const std::uint64_t blocks = vfs.f_bavail;
    const std::uint64_t unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
    // Tested by division before the product could wrap; a unit of zero skips the division and
    // gives 0 below.
    if (unit != 0 && blocks > UINT64_MAX / unit) return UINT64_MAX;
    return blocks * unit;
}

bool SystemCloud::kept_by_cloud(const fs::path&) {
    return false;
}

Cloud Cloud::make_default() {
    return Cloud(std::make_shared<SystemCloud>());
}

// Walks the tree with a stack of its own and stops at the first cloud-only entry. Links are not
// followed below the start, so they cannot lead it in circles. Unreadable entries are skipped:
// false means none was found.
bool any_cloud(const fs::path& path, CloudFiles& cloud) {
    struct stat top {};
    if (::lstat(path.c_str(), &top) != 0) return false;
    if (cloud.cloud_only(path, top)) return true;
    if (!S_ISDIR(top.st_mode)) return false;
    std::vector<fs::path> folders{path};
    while (!folders.empty()) {
        const fs::path folder = std::move(folders.back());
        folders.pop_back();
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr) continue;
        bool found = false;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            fs::path child = folder / name;
            struct stat meta {};
            if (::lstat(child.c_str(), &meta) != 0) continue;
            if (cloud.cloud_only(child, meta)) {
                found = true;
                // Leaves only the inner loop, so the folder is still closed before the answer is
                // returned.
                break;
            }
            if (S_ISDIR(meta.st_mode)) folders.push_back(std::move(child));
        }
        ::closedir(dir);
        if (found) return true;
    }
    return false;
}

// Allows one second more for each whole MiB, up to the cap: 100 MiB on a base of 30 s gives 130 s,
// and a file below 1 MiB gets the base alone.
std::chrono::milliseconds timeout_for(std::uint64_t size, std::chrono::milliseconds base) {
    constexpr std::chrono::milliseconds cap = std::chrono::hours(2);
    // Two hours hold at most 7200 whole MiB; anything larger is capped anyway.
    const std::uint64_t mib = size >> 20;
    // Returning here first keeps the sum below under four hours, so it cannot overflow.
    if (base >= cap || mib >= 7200) return cap;
    return std::min(cap, base + std::chrono::seconds(static_cast<std::int64_t>(mib)));
}

Brought::Brought(fs::path path, Cloud cloud, lanes::Promise promise)
    : path_(std::move(path)), cloud_(std::move(cloud)), promise_(std::move(promise)) {}

Brought::Brought(Brought&& other) noexcept
    : path_(std::move(other.path_)),
      cloud_(std::move(other.cloud_)),
      promise_(std::move(other.promise_)),
      done_(other.done_) {
    // The source must count as done, or its destructor would release the file this object now
    // owns.
    other.promise_.reset();
    other.done_ = true;
}

Brought& Brought::operator=(Brought&& other) noexcept {
    if (this != &other) {
        // Ends the file held so far; once path_ is overwritten, nothing could release it.
        end();
        path_ = std::move(other.path_);
        cloud_ = std::move(other.cloud_);
        promise_ = std::move(other.promise_);
        done_ = other.done_;
        other.promise_.reset();
        other.done_ = true;
    }
    return *this;
}

Brought::~Brought() {
    end();
}

void Brought::end() {
    if (!done_ && cloud_.files() != nullptr) {
        done_ = true;
        try {
            // The detached thread may outlive this object, so it captures its own handle and path
            // instead of `this`.
            std::thread([files = cloud_.files(), path = path_] {
                (void)files->release(path);
            }).detach();
        } catch (...) {
            // No thread to spare: the file stays down, which loses nothing.
        }
    }
    done_ = true;
    promise_.reset();
}

void Brought::give_back(std::chrono::milliseconds limit, lanes::Clock& clock) && {
    // Set before anything can fail, so the destructor does not start another release.
    done_ = true;
    struct Waiting {
        std::mutex m;
        std::condition_variable_any cv;
        bool finished = false;
    };
    // Shared with the thread, which may still be running and touch it after the wait has reached
    // its limit.
    auto waiting = std::make_shared<Waiting>();
    if (cloud_.files() != nullptr) {
        try {
            std::thread([waiting, files = cloud_.files(), path = path_] {
                // A release that throws still counts as finished, so the caller is woken early
                // instead of waiting out the limit.
                try {
                    (void)files->release(path);
                } catch (...) {
                }
                std::lock_guard g(waiting->m);
                waiting->finished = true;
                waiting->cv.notify_all();
            }).detach();
            std::unique_lock lock(waiting->m);
            // A negative limit becomes 0; cast to unsigned as it is, it would turn into a huge
            // wait.
            const auto wait_ms =
                static_cast<std::uint64_t>(std::max<std::int64_t>(0, limit.count()));
            clock.wait_until(lock, waiting->cv, lanes::saturating_add(clock.now_ms(), wait_ms), {},
                             [&] { return waiting->finished; });
        } catch (...) {
            // Nothing is reported; the room goes back below.
        }
    }
    // Reached after a finished release, a timeout and a failed thread start alike.
    promise_.reset();
}

// Climbs to the closest ancestor that exists: "/a/b/c" with only "/a" present gives "/a". A
// relative path with no existing part runs out of parents and comes back unchanged.
fs::path nearest_existing(const fs::path& path) {
    std::error_code ec;
    for (fs::path p = path; !p.empty(); p = p.parent_path()) {
        // The link itself is examined, so a dangling one counts as existing.
        if (fs::exists(fs::symlink_status(p, ec))) return p;
        // A root is its own parent; without this the loop would not end.
        if (p == p.parent_path()) break;
    }
    return path;
}

}  // namespace ridez_desktop::cloud
