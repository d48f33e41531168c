#include "icloud/scan/read.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>

#include "changes/text.hpp"
#include "package/dataless.hpp"
#include "package/package.hpp"

namespace ridez_desktop::icloud::scan::read {

namespace fs = std::filesystem;

namespace {

// Spins on `ready` for at most 200 microseconds of real time; the caller then
// sleeps as usual when it is still false.
template <class Ready>
void spin_until(Ready ready) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
    do {
        for (int i = 0; i < 64; ++i) {
            if (ready()) return;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
    } while (std::chrono::steady_clock::now() < until);
}

}  // namespace

class Inbox {
  public:
    std::mutex m;
    std::condition_variable_any cv;
    std::deque<Message> queue;
    // Messages wake nobody: the receiver takes what came each time it looks
    // (at least every 100 ms) and is woken when the last sender is gone, so
    // a folder costs one wake-up rather than one per entry. Its waits count
    // from the last arrival.
    std::shared_ptr<lanes::Clock> clock;
    std::optional<std::uint64_t> arrived_ms;
    std::deque<Message> ready;  // the receiver's own: what it took in one go
    std::size_t senders = 0;
    bool receiver_gone = false;
    bool asleep = false;  // the receiver waits on `cv`
};

Outbox::Outbox(std::shared_ptr<Inbox> inbox) : inbox_(std::move(inbox)) {
    std::lock_guard g(inbox_->m);
    ++inbox_->senders;
}

Outbox::Outbox(const Outbox& other) : Outbox(other.inbox_) {}

Outbox::~Outbox() {
    if (!inbox_) return;
    {
        std::lock_guard g(inbox_->m);
        --inbox_->senders;
    }
    inbox_->cv.notify_all();
}

bool Outbox::send(Message message) const {
    const std::optional<std::uint64_t> now =
        inbox_->clock ? std::optional(inbox_->clock->now_ms()) : std::nullopt;
    std::lock_guard g(inbox_->m);
    if (inbox_->receiver_gone) return false;
    inbox_->queue.push_back(std::move(message));
    if (now) inbox_->arrived_ms = now;
    return true;
}

std::shared_ptr<Inbox> Outbox::leave() {
    auto inbox = std::move(inbox_);
    std::lock_guard g(inbox->m);
    if (--inbox->senders != 0) return nullptr;
    return inbox->asleep ? inbox : nullptr;
}

void wake(Inbox& inbox) {
    { std::lock_guard g(inbox.m); }
    inbox.cv.notify_all();
}

Receiver& Receiver::operator=(Receiver&& other) noexcept {
    if (this != &other) {
        this->~Receiver();
        new (this) Receiver(std::move(other));
    }
    return *this;
}

Receiver::~Receiver() {
    if (!inbox_) return;
    std::lock_guard g(inbox_->m);
    inbox_->receiver_gone = true;
    inbox_->queue.clear();
    inbox_->ready.clear();
}

std::pair<Outbox, Receiver> channel(std::shared_ptr<lanes::Clock> clock) {
    auto inbox = std::make_shared<Inbox>();
    inbox->clock = std::move(clock);
    return {Outbox(inbox), Receiver(inbox)};
}

std::int64_t mtime_ms(const struct stat& meta) {
    using Wide = __int128;
    const Wide ms = static_cast<Wide>(meta.st_mtim.tv_sec) * 1000 + meta.st_mtim.tv_nsec / 1'000'000;
    if (ms > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
    if (ms < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(ms);
}

bool stub_shaped(std::string_view name) {
    return name.size() >= 9 && name.front() == '.' && name.ends_with(".icloud");
}

// ---- SystemDisk ---------------------------------------------------------------

std::expected<std::vector<std::string>, std::error_code> SystemDisk::list(const fs::path& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return std::unexpected(std::error_code(errno, std::generic_category()));
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(d);
        if (!e) {
            const int err = errno;
            ::closedir(d);
            if (err != 0) return std::unexpected(std::error_code(err, std::generic_category()));
            return names;
        }
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
}

std::expected<struct stat, std::error_code> SystemDisk::stat(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return std::unexpected(std::error_code(errno, std::generic_category()));
    return st;
}

std::expected<Bytes, std::error_code> SystemDisk::read(const fs::path& path, std::uint64_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    Bytes out;
    std::uint8_t buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return std::unexpected(std::error_code(err, std::generic_category()));
        }
        if (n == 0) break;
        if (out.size() + static_cast<std::size_t>(n) > limit) {
            ::close(fd);
            return std::unexpected(std::make_error_code(std::errc::file_too_large));
        }
        out.insert(out.end(), buf, buf + n);
    }
    ::close(fd);
    return out;
}

PackageFacts SystemDisk::package(const fs::path& dir, const struct stat& meta,
                                 cloud::CloudFiles& cloud) {
    PackageFacts facts;
    facts.mtime_ms = mtime_ms(meta);
    // The package code asks its own placeholder question; it gets the
    // provider's answer on this thread.
    package::ScopedDataless dataless([&cloud](const fs::path& p) {
        struct stat st {};
        return ::lstat(p.c_str(), &st) == 0 && cloud.cloud_only(p, st);
    });
    if (auto stamp = package::stamp(dir)) {
        facts.size = stamp->size;
        facts.mtime_ms = stamp->modified_ms;
    }
    facts.cloud = cloud::any_cloud(dir, cloud);
    return facts;
}

// ---- the reader thread --------------------------------------------------------------

namespace {

bool is_bundle(Disk& disk, cloud::CloudFiles& cloud, const fs::path& path, std::string_view name) {
    if (package::by_name(name) != package::Kind::NotPackage) return true;
    const fs::path contents = path / "Contents";
    auto c = disk.stat(contents);
    if (!c || !S_ISDIR(c->st_mode) || cloud.cloud_only(contents, *c)) return false;
    auto info = disk.stat(contents / "Info.plist");
    return info && S_ISREG(info->st_mode);
}

Read examine(Disk& disk, cloud::CloudFiles& cloud, const fs::path& dir, const std::string& name,
             const Filter& filter) {
    Read r;
    r.name = name;
    if (!kovra_ridez_core::changes::text::valid_utf8(name)) return r;
    const bool stub = stub_shaped(name);
    if (!stub && filter && (*filter)(name)) return r;
    const fs::path path = dir / name;
    auto meta = disk.stat(path);
    if (!meta) {
        r.meta = meta.error();
        return r;
    }
    r.meta = *meta;
    if (stub && S_ISREG(meta->st_mode) && !cloud.cloud_only(path, *meta)) {
        // A large file only looks like a placeholder: never read it whole.
        if (static_cast<std::uint64_t>(meta->st_size) <= stub_read_limit) {
            if (auto bytes = disk.read(path, stub_read_limit)) r.stub = std::move(*bytes);
        }
    } else if (S_ISDIR(meta->st_mode) && !cloud.cloud_only(path, *meta)) {
        if (is_bundle(disk, cloud, path, name)) r.package = disk.package(path, *meta, cloud);
    }
    return r;
}

}  // namespace

// One folder for a reader thread.
struct Job {
    fs::path dir;
    std::optional<std::vector<std::string>> names;
    Filter filter;
    Outbox out;
};

struct Crew::State {
    std::mutex m;
    std::condition_variable cv;
    std::deque<Job> jobs;
    std::atomic<bool> posted{false};  // jobs or the end of the crew, for a spinning thread
    bool manned = false;  // a thread of this crew comes back for the next job
    bool closed = false;
};

Crew::Crew() : state_(std::make_shared<State>()) {}

Crew::~Crew() {
    std::deque<Job> dropped;
    {
        std::lock_guard g(state_->m);
        state_->closed = true;
        state_->posted.store(true);
        dropped.swap(state_->jobs);
    }
    state_->cv.notify_all();
}

void Crew::renew() {
    auto fresh = std::make_shared<State>();
    {
        std::lock_guard g(state_->m);
        state_->closed = true;
        state_->posted.store(true);
        fresh->jobs.swap(state_->jobs);
    }
    state_->cv.notify_all();
    state_ = std::move(fresh);
}

namespace {

// Reads one folder; true when the thread got through it (it may then take
// another), false when the receiver left before its last message.
bool read_folder(Disk& disk, cloud::CloudFiles& cloud, Job& job) {
    const Outbox& out = job.out;
    if (!job.names) {
        auto listed = disk.list(job.dir);
        if (!listed) {
            out.send(Unlisted{});
            return true;
        }
        if (!out.send(Listed{*listed})) return listed->empty();
        job.names = std::move(*listed);
    }
    const auto& names = *job.names;
    for (std::size_t i = 0; i < names.size(); ++i) {
        Read r = examine(disk, cloud, job.dir, names[i], job.filter);
        if (!out.send(Examined{std::move(r)})) return i + 1 == names.size();
    }
    return true;
}

// Folders read after one whose receiver sleeps before it is woken.
constexpr std::size_t wake_after = 8;

void reader_thread(std::shared_ptr<Disk> disk, std::shared_ptr<cloud::CloudFiles> cloud,
                   std::shared_ptr<Crew::State> crew, std::optional<Job> job) {
    ::pthread_setname_np(::pthread_self(), "icloud-scan");
    // A scan that caught up sleeps until this thread is some folders ahead
    // or has nothing more to read, not at every folder; should this thread
    // hang first, the scan looks again within 100 ms anyway.
    std::vector<std::shared_ptr<Inbox>> sleepers;
    std::size_t since = 0;
    const auto wake_sleepers = [&] {
        for (const auto& s : sleepers) wake(*s);
        sleepers.clear();
        since = 0;
    };
    for (;;) {
        if (job) {
            const bool through = read_folder(*disk, *cloud, *job);
            if (!crew) return;  // the receiver sees the end of this folder
            if (auto sleeper = job->out.leave()) sleepers.push_back(std::move(sleeper));
            job.reset();
            if (!sleepers.empty() && ++since > wake_after) wake_sleepers();
            if (!through) {
                wake_sleepers();
                // Given up on: whoever posts next needs a thread of its own.
                std::lock_guard g(crew->m);
                crew->manned = false;
                return;
            }
        }
        if (!crew) return;
        if (!crew->posted.load()) wake_sleepers();
        spin_until([&crew] { return crew->posted.load(); });
        std::unique_lock lock(crew->m);
        crew->cv.wait(lock, [&] { return crew->closed || !crew->jobs.empty(); });
        if (crew->jobs.empty()) {
            lock.unlock();
            wake_sleepers();
            return;
        }
        job.emplace(std::move(crew->jobs.front()));
        crew->jobs.pop_front();
        crew->posted.store(crew->closed || !crew->jobs.empty());
    }
}

bool spawn_job(const Reader& reader, std::shared_ptr<Crew::State> crew, std::optional<Job> job) {
    try {
        std::thread(reader_thread, reader.disk, reader.cloud, std::move(crew), std::move(job))
            .detach();
        return true;
    } catch (...) {
        return false;
    }
}

// Gives a crew whose queue holds folders a thread when it has none; false
// when the system refused one.
bool man(const Reader& reader, Crew& crew) {
    auto& state = *crew.state();
    {
        std::lock_guard g(state.m);
        if (state.manned || state.jobs.empty()) return true;
        state.manned = true;
    }
    if (spawn_job(reader, crew.state(), std::nullopt)) return true;
    std::lock_guard g(state.m);
    state.manned = false;
    return false;
}

}  // namespace

bool spawn(const Reader& reader, const fs::path& dir, std::optional<std::vector<std::string>> names,
           Filter filter, Outbox out) {
    return spawn_job(reader, nullptr, Job{dir, std::move(names), std::move(filter), std::move(out)});
}

Waited wait(const std::atomic<bool>& cancel, const Receiver& in, std::uint64_t limit_ms,
            lanes::Clock& clock) {
    if (cancel.load()) return Cancelled{};
    Inbox& box = in.inbox();
    const auto take = [&box] {
        Message m = std::move(box.ready.front());
        box.ready.pop_front();
        return m;
    };
    if (!box.ready.empty()) return take();
    // The reader thread is a job this waits for under a limit: named to the
    // clock, so virtual time in tests does not run the limit out while the
    // thread merely reads slowly.
    const lanes::ClockJob working(clock);
    std::unique_lock lock(box.m);
    const std::uint64_t start = box.arrived_ms.value_or(clock.now_ms());
    for (;;) {
        // A message that is already here is taken, however late we look;
        // whatever else came with it is taken along.
        if (!box.queue.empty()) {
            box.ready.swap(box.queue);
            return take();
        }
        if (box.senders == 0) return Disconnected{};
        const std::uint64_t now = clock.now_ms();
        const std::uint64_t spent = now > start ? now - start : 0;
        if (spent >= limit_ms) return TimedOut{};
        const std::uint64_t slice = std::min<std::uint64_t>(limit_ms - spent, 100);
        box.asleep = true;
        const bool got = clock.wait_until(lock, box.cv, now + slice, {}, [&] {
            return !box.queue.empty() || box.senders == 0;
        });
        box.asleep = false;
        if (!got && cancel.load()) return Cancelled{};
    }
}

Pending Reader::begin(const fs::path& dir, const std::optional<std::vector<std::string>>& names,
                      const Filter& filter, Crew* crew) const {
    Pending pending{dir, names, filter, std::nullopt};
    // Only the thread holds a sending end, so its end reads as disconnection.
    auto [tx, rx] = channel(clock);
    Job job{dir, names, filter, tx};
    if (!crew) {
        if (spawn_job(*this, nullptr, std::move(job))) pending.in.emplace(std::move(rx));
        return pending;
    }
    auto& state = *crew->state();
    {
        std::lock_guard g(state.m);
        state.jobs.push_back(std::move(job));
        state.posted.store(true);
    }
    state.cv.notify_one();
    if (man(*this, *crew)) pending.in.emplace(std::move(rx));
    return pending;
}

Listing Reader::list_folder(const fs::path& dir, const std::optional<std::vector<std::string>>& names,
                            const Filter& filter, Crew* crew) const {
    return finish(begin(dir, names, filter, crew), crew);
}

Listing Reader::finish(Pending pending, Crew* crew) const {
    Listing out;
    if (!pending.in) {
        out.unlisted = true;
        return out;
    }
    Receiver in = std::move(*pending.in);
    const fs::path& dir = pending.dir;
    // The crew's thread hangs in this folder: the folders queued behind it
    // go to a new crew and thread.
    const auto give_up = [&](std::optional<Job> rest) -> bool {
        if (!crew) return !rest || spawn_job(*this, nullptr, std::move(rest));
        crew->renew();
        if (rest) {
            auto& state = *crew->state();
            {
                std::lock_guard g(state.m);
                state.manned = true;
            }
            if (spawn_job(*this, crew->state(), std::move(rest))) return true;
            {
                std::lock_guard g(state.m);
                state.manned = false;
            }
            man(*this, *crew);
            return false;
        }
        man(*this, *crew);
        return true;
    };

    std::vector<std::string> todo;
    if (pending.names) {
        todo = std::move(*pending.names);
    } else {
        for (;;) {
            auto got = wait(*cancel, in, list_wait_ms, *clock);
            if (std::holds_alternative<TimedOut>(got)) {
                out.unlisted = true;
                give_up(std::nullopt);
                return out;
            }
            if (std::holds_alternative<Cancelled>(got)) {
                out.cancelled = true;
                return out;
            }
            if (std::holds_alternative<Disconnected>(got)) return out;
            auto& message = std::get<Message>(got);
            if (auto* listed = std::get_if<Listed>(&message)) {
                todo = std::move(listed->names);
                break;
            }
            if (std::holds_alternative<Unlisted>(message)) {
                out.failed = true;
                return out;
            }
        }
    }

    int restarts = 0;
    for (std::size_t k = 0; k < todo.size(); ++k) {
        for (;;) {
            auto got = wait(*cancel, in, entry_wait_ms, *clock);
            if (auto* message = std::get_if<Message>(&got)) {
                if (auto* examined = std::get_if<Examined>(message)) {
                    out.reads.push_back(std::move(examined->read));
                    break;
                }
                continue;
            }
            if (std::holds_alternative<Cancelled>(got)) {
                out.cancelled = true;
                return out;
            }
            if (std::holds_alternative<Disconnected>(got)) return out;
            // Timed out on name k.
            out.timed_out.push_back(todo[k]);
            const auto rest_begin = todo.begin() + static_cast<std::ptrdiff_t>(k) + 1;
            if (restarts >= 2 || k + 1 == todo.size()) {
                out.timed_out.insert(out.timed_out.end(), rest_begin, todo.end());
                give_up(std::nullopt);
                return out;
            }
            // Dropping the old end lets the hanging thread end at its next send.
            auto [tx, rx] = channel(clock);
            in = std::move(rx);
            if (!give_up(Job{dir, std::vector<std::string>(rest_begin, todo.end()), pending.filter,
                             std::move(tx)})) {
                out.timed_out.insert(out.timed_out.end(), rest_begin, todo.end());
                return out;
            }
            ++restarts;
            break;
        }
    }
    return out;
}

}  // namespace ridez_desktop::icloud::scan::read
