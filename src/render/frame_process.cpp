// The reader process of a video's first frame and the program's side of it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <tuple>

#include "render/budget.hpp"
#include "render/frame_child.hpp"

// Runs a separate process to get a video's first frame and carries the result back over a pipe. On
// the program's side, read_still checks the file's identity against the remembered failures,
// reserves memory and calls run_reader, which forks, collects the output under the stop and the
// deadline, and checks it with still_of_message. On the reader's side, serve_still decodes and
// writes what still_message packs. Both sides must agree on that byte layout and on the exit
// codes. The set of failed files is shared by the whole process and guarded by a mutex.
extern char** environ;

namespace ridez_desktop::render {

namespace {

constexpr std::array<std::uint8_t, 4> message_magic{'K', 'R', 'F', '1'};
// 29 bytes: the magic, four 32-bit sizes, one flag byte and a 64-bit duration. The pixels start
// right after, so a change to the layout must change this sum, still_message and still_of_message
// together.
constexpr std::size_t message_head = 4 + 4 * 4 + 1 + 8;

void put32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put64(Bytes& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Lowest byte first, as put32 and put64 write: the bytes 34 12 00 00 (hex) give 0x1234. Nothing is
// checked here, so the caller must know that `at + bytes` lies within the message.
std::uint64_t get(ByteView in, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= std::uint64_t{in[at + i]} << (8 * i);
    return v;
}

// A pipe may take only part of a large message, so it goes on from `done` until all is written; an
// interrupted call is repeated.
bool write_all(int fd, ByteView bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Owns its descriptor, with -1 for none. A copy would close the same number twice.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// A file is known by what a rename keeps, and a change of its bytes moves
// its modification time.
struct Identity {
    std::uint64_t device, inode, size;
    std::int64_t born_s, born_ns, modified_s, modified_ns;
    // Gives the ordering std::set needs; two identities are equal only when every field is.
    auto operator<=>(const Identity&) const = default;
};

// Follows a symbolic link to its target. Folders, pipes and devices give none, so read_still never
// starts a process for them.
std::optional<Identity> identity_of(const std::filesystem::path& path) {
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME,
                &sx) != 0 ||
        !S_ISREG(sx.stx_mode))
        return std::nullopt;
    Identity id{};
    // The major number fills the upper half: major 8, minor 1 becomes 0x800000001, so two devices
    // cannot share a value.
    id.device = (std::uint64_t{sx.stx_dev_major} << 32) | sx.stx_dev_minor;
    id.inode = sx.stx_ino;
    id.size = sx.stx_size;
    // Not every file system reports a birth time; the fields then stay zero and the other ones
    // tell files apart.
    if (sx.stx_mask & STATX_BTIME) {
        id.born_s = sx.stx_btime.tv_sec;
        id.born_ns = sx.stx_btime.tv_nsec;
    }
    id.modified_s = sx.stx_mtime.tv_sec;
    id.modified_ns = sx.stx_mtime.tv_nsec;
    return id;
}

// The files that gave no frame, the oldest forgotten first past a bound.
class NoFrames {
  public:
    bool has(const Identity& id) {
        std::lock_guard g(m_);
        return set_.contains(id);
    }
    void add(const Identity& id) {
        std::lock_guard g(m_);
        // A file already known keeps its place in the queue, so the set and the queue hold the
        // same identities, once each.
        if (!set_.insert(id).second) return;
        order_.push_back(id);
        // The 4097th identity pushes out the first one added; that file would be tried again when
        // next asked for.
        if (order_.size() > bound) {
            set_.erase(order_.front());
            order_.pop_front();
        }
    }

  private:
    static constexpr std::size_t bound = 4096;
    std::mutex m_;
    std::set<Identity> set_;
    std::deque<Identity> order_;
};

NoFrames& no_frames() {
    static NoFrames known;
    return known;
}

// The reader program, found from this program's own place; empty when missing.
const std::string& reader_program() {
    // Looked up once per process: a missing program is remembered as well, and run_reader answers
    // `unavailable` from then on.
    static const std::string found = [] {
        std::error_code ec;
        const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return std::string();
        const auto dir = self.parent_path();
        for (const auto& p : {dir / frame_reader_name,
                              dir / ".." / "libexec" / "kovra-ridez" / frame_reader_name})
            if (::access(p.c_str(), X_OK) == 0) return p.string();
        return std::string();
    }();
    return found;
}

// ThreadSanitizer writes a file of its own as a process starts.
#if defined(__SANITIZE_THREAD__)
constexpr bool thread_sanitized = true;
#elif defined(__has_feature)
constexpr bool thread_sanitized = __has_feature(thread_sanitizer);
#else
constexpr bool thread_sanitized = false;
#endif

// Only calls that are safe between fork and exec in a program of many threads.
[[noreturn]] void become_reader(const char* program, char* const argv[], int out) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int null = ::open("/dev/null", O_RDWR);
    // The copies made by dup2 do not carry the close-on-exec flag, so the pipe's write end
    // survives the exec as standard output, while input and error output lead nowhere.
    if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(null, 2) < 0) ::_exit(127);
#ifndef KOVRA_SANITIZED
    // The sanitizers' shadow memory takes terabytes of addresses.
    const rlimit memory{frame_memory, frame_memory};
    if (::setrlimit(RLIMIT_AS, &memory) != 0) ::_exit(127);
#endif
    const rlimit cpu{frame_cpu_seconds, frame_cpu_seconds};
    const rlimit none{0, 0};
    // Limits pass through exec, so they hold from the reader's first instruction. A file size of
    // zero stops writes to regular files but not to the pipe.
    if (::setrlimit(RLIMIT_CPU, &cpu) != 0 || ::setrlimit(RLIMIT_CORE, &none) != 0 ||
        (!thread_sanitized && ::setrlimit(RLIMIT_FSIZE, &none) != 0))
        ::_exit(127);
    ::syscall(SYS_close_range, 3u, ~0u, 0u);
    // The reader gets none of this program's environment variables.
    char* const empty[] = {nullptr};
    ::execve(program, argv, empty);
    ::_exit(127);
}

struct Reader {
    pid_t pid = -1;
    // Ends the process when it has not ended, and reaps it.
    ~Reader() {
        // Zero or a negative number would make kill signal a whole group of processes instead of
        // one.
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    // Its exit status once it ended; none while it runs.
    std::optional<int> ended() {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == 0 || (r < 0 && errno == EINTR)) return std::nullopt;
        // Once reaped, the number may be given to another process, so it is cleared before the
        // destructor could signal it.
        pid = -1;
        if (r < 0) return -1;
        // An end by a signal, such as one from the processor time limit, counts as -1, which
        // run_reader reports as `no_frame`.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

std::expected<Still, FrameError> run_reader(const std::filesystem::path& path, std::uint32_t side,
                                            std::stop_token stop,
                                            std::chrono::steady_clock::time_point until) {
    const std::string& program = reader_program();
    if (program.empty()) return std::unexpected(FrameError::unavailable);
    // These strings are built before the fork: in a program of many threads the child may not
    // allocate, as another thread could have held the allocator's lock.
    std::string side_arg = std::to_string(side);
    std::string path_arg = path.string();
    std::string name_arg = frame_reader_name;
    char* const argv[] = {name_arg.data(), side_arg.data(), path_arg.data(), nullptr};

    int pipe_fds[2];
    // Close-on-exec keeps a program started meanwhile by another thread from holding the write
    // end, which would delay the end of output seen here.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(FrameError::unavailable);
    Fd out{pipe_fds[0]};
    Fd in{pipe_fds[1]};
    Fd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    if (wake.fd < 0) return std::unexpected(FrameError::unavailable);
    // Declared after the descriptors, so it is destroyed first: every return below kills and reaps
    // a process that still runs.
    Reader reader;
    reader.pid = ::fork();
    if (reader.pid == 0) become_reader(program.c_str(), argv, in.fd);
    if (reader.pid < 0) return std::unexpected(FrameError::unavailable);
    ::close(in.fd);
    // The parent's write end has to be closed, or the read would never see the end of output.
    // Clearing the number keeps the destructor from closing it again.
    in.fd = -1;

    // Wakes the poll at once from whichever thread asks for the stop; the loop then sees the
    // request itself. Declared after `wake`, it is unregistered before that descriptor closes.
    const std::stop_callback on_stop(stop, [fd = wake.fd] {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
    });
    // The longest message a still fitted into `side` can have: for a side of 320, 29 + 320 * 320 *
    // 3 = 307229 bytes. The product is taken in 64 bits and capped, so a huge side cannot overflow
    // it.
    const std::size_t most =
        message_head +
        static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t{side} * side, max_frame_pixels)) * 3;
    Bytes message;
    std::array<std::uint8_t, 65536> buffer;
    bool open = true;
    std::optional<int> status;
    while (!status) {
        if (stop.stop_requested()) return std::unexpected(FrameError::stopped);
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) return std::unexpected(FrameError::deadline);
        // The exit status is asked for only after the end of output, so the message is complete by
        // the time the loop ends.
        if (!open) {
            status = reader.ended();
            if (status) break;
        }
        // Rounded up, so that a last 0.4 ms waits 1 ms instead of polling with no wait over and
        // over.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
        // Once its output closed, the process is looked at again shortly.
        const int wait = static_cast<int>(std::min<std::int64_t>(left, open ? 60'000 : 10));
        // poll skips a negative descriptor; a closed pipe left in the list would report its hangup
        // at once each time.
        pollfd fds[2] = {{open ? out.fd : -1, POLLIN, 0}, {wake.fd, POLLIN, 0}};
        if (::poll(fds, 2, wait) < 0 && errno != EINTR) return std::unexpected(FrameError::unavailable);
        if (open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t n = ::read(out.fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                open = false;
                continue;
            }
            // Checked before the bytes are kept, so memory here stays bounded whatever the reader
            // sends.
            if (message.size() + static_cast<std::size_t>(n) > most)
                return std::unexpected(FrameError::no_frame);
            message.insert(message.end(), buffer.begin(), buffer.begin() + n);
        }
    }
    // become_reader exits with 127 when its setup or the exec fails. That says nothing about the
    // file, so it must not become `no_frame`, which read_still remembers.
    if (*status == 127) return std::unexpected(FrameError::unavailable);
    if (*status != 0) return std::unexpected(FrameError::no_frame);
    auto still = still_of_message(message, side);
    if (!still) return std::unexpected(FrameError::no_frame);
    return std::move(*still);
}

}  // namespace

Bytes still_message(const Still& still) {
    Bytes out(message_magic.begin(), message_magic.end());
    put32(out, still.width);
    put32(out, still.height);
    put32(out, still.picture.width);
    put32(out, still.picture.height);
    // The flag tells an unknown duration from one of zero; the eight duration bytes are written
    // either way, so the pixels keep their offset.
    out.push_back(still.duration_ms ? 1 : 0);
    put64(out, still.duration_ms.value_or(0));
    out.insert(out.end(), still.picture.data.begin(), still.picture.data.end());
    return out;
}

// Treats the message as unproven: the length is checked before any field is read, and the pixel
// bytes must match the sizes exactly. A 2 by 2 picture needs 29 + 12 = 41 bytes, no more and no
// fewer.
std::optional<Still> still_of_message(ByteView message, std::uint32_t side) {
    if (message.size() < message_head ||
        !std::equal(message_magic.begin(), message_magic.end(), message.begin()))
        return std::nullopt;
    Still still;
    still.width = static_cast<std::uint32_t>(get(message, 4, 4));
    still.height = static_cast<std::uint32_t>(get(message, 8, 4));
    const auto w = static_cast<std::uint32_t>(get(message, 12, 4));
    const auto h = static_cast<std::uint32_t>(get(message, 16, 4));
    const std::uint8_t timed = message[20];
    const std::uint64_t duration = get(message, 21, 8);
    const Limits limits;
    if (still.width == 0 || still.height == 0 || still.width > limits.max_width ||
        still.height > limits.max_height || w == 0 || h == 0 || w > side || h > side || timed > 1 ||
        message.size() - message_head != std::size_t{w} * h * 3)
        return std::nullopt;
    if (timed) still.duration_ms = duration;
    still.picture.width = w;
    still.picture.height = h;
    // Channels and depth are not in the message; both sides take them as 3 and 8.
    still.picture.channels = 3;
    still.picture.depth = 8;
    still.picture.data.assign(message.begin() + message_head, message.end());
    return still;
}

int serve_still(int argc, char** argv) {
    // Wrong arguments give 2, apart from the 1 for no still, though run_reader treats both as
    // `no_frame`.
    if (argc != 3) return 2;
    std::uint32_t side = 0;
    const std::string_view s = argv[1];
    if (std::from_chars(s.data(), s.data() + s.size(), side).ec != std::errc() || side == 0)
        return 2;
    const auto still = decode_still(argv[2], side);
    if (!still) return 1;
    return write_all(1, still_message(*still)) ? 0 : 1;
}

std::expected<Still, FrameError> read_still(const std::filesystem::path& path, std::uint32_t side,
                                            std::stop_token stop, std::chrono::milliseconds deadline) {
    // Fixed before the wait for memory, so that wait and the reader's run share one deadline.
    const auto until = std::chrono::steady_clock::now() + deadline;
    if (stop.stop_requested()) return std::unexpected(FrameError::stopped);
    // Taken before the reader starts: if the file changes meanwhile, a failure is filed under the
    // old identity and the new content gets its own try.
    const auto id = identity_of(path);
    if (!id) return std::unexpected(FrameError::no_frame);
    if (no_frames().has(*id)) return std::unexpected(FrameError::no_frame);
    // All that the reader may map, held while it runs.
    auto share = Budget::shared().reserve(frame_memory, stop, until);
    if (!share) {
        if (stop.stop_requested()) return std::unexpected(FrameError::stopped);
        return std::unexpected(FrameError::deadline);
    }
    // The process is reaped before this returns, so `share` is given back only when the reader's
    // memory is gone.
    auto still = run_reader(path, side, stop, until);
    if (!still && (still.error() == FrameError::no_frame || still.error() == FrameError::deadline))
        no_frames().add(*id);
    return still;
}

}  // namespace ridez_desktop::render
