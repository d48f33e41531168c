/*
 * Turns what a Backend gives into the plain records of the backup and runs the export of one
 * resource into a file. Listing, finding and export check the access first and treat a library
 * without it as empty. request_access and export_ block on a condition variable through the given
 * clock while the backend's callbacks fill shared state. That state is held by shared pointers, so
 * a callback that comes after the wait has ended still finds it alive. During an export the
 * handlers write the data and queue events, while the waiting thread reads the events, watches the
 * time limits and settles the result.
 */
#include "photokit.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <variant>

#include "lanes/clock.hpp"

namespace photokit {

namespace {

// As bits this is 1 | 4 = 5, and 7 with the shared source added.
constexpr unsigned own_sources = raw::user_library | raw::synced;
constexpr unsigned all_sources = own_sources | raw::cloud_shared;
constexpr std::uint64_t ask_limit_ms = 600'000;
// The export loop tests its limits at least this often, so a timeout can be noticed about this
// much late.
constexpr std::uint64_t poll_ms = 250;
constexpr std::uint64_t after_cancel_ms = 5'000;

// Limited access is enough. The backend is asked on each call, so a change of access counts from
// the next call on.
bool allowed(Backend& backend) {
    const Access a = access(backend);
    return a == Access::Full || a == Access::Limited;
}

// Halves away from zero, held to the range of T; not-a-number gives 0.
template <typename T>
T rounded(double v) {
    // Not-a-number fails both comparisons below and would reach the cast, which is undefined for
    // it.
    if (std::isnan(v)) return 0;
    const double r = std::round(v);
    if (r <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    // The largest 64-bit value rounds up to a power of two as a double (2^63 or 2^64), which no
    // longer fits T. Testing with >= catches that value before the cast.
    if (r >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(r);
}

// A count that does not fit 32 bits becomes 0 instead of a wrong small number: 4294967297 would be
// cut to 1.
std::uint32_t pixels(std::uint64_t v) {
    return v > std::numeric_limits<std::uint32_t>::max() ? 0 : static_cast<std::uint32_t>(v);
}

// (part, index among the raw resources) of the resources that are backed up.
std::vector<std::pair<Part, std::size_t>> resources_of(const raw::Asset& asset) {
    // The index is the position in the raw list, because request_data takes it. Raw types 1, 7, 9
    // give (Photo, 0) and (PairedVideo, 2).
    std::vector<std::pair<Part, std::size_t>> out;
    for (std::size_t i = 0; i < asset.resources.size(); ++i)
        if (auto p = part_of(asset.resources[i].type)) out.emplace_back(*p, i);
    return out;
}

// None for media that is neither image nor video, and for a video when videos were not asked for.
std::optional<Asset> asset_of(const raw::Asset& a, bool videos) {
    const bool video = a.media_type == raw::video;
    if (a.media_type != raw::image && !(video && videos)) return std::nullopt;
    Asset out;
    for (auto [part, i] : resources_of(a))
        out.resources.push_back({a.resources[i].file_size, a.resources[i].filename, part});
    // Keeps the rule that an Asset's resources are never empty.
    if (out.resources.empty()) return std::nullopt;
    out.location = location_of(a.coordinate);
    out.duration_ms = duration_of(video, a.duration_s);
    out.created_ms = ms_of_date(a.created_s);
    out.modified_ms = ms_of_date(a.modified_s);
    out.id = a.local_id;
    out.width = pixels(a.pixel_width);
    out.height = pixels(a.pixel_height);
    out.video = video;
    out.hidden = a.hidden;
    out.shared = (a.source_type & raw::cloud_shared) != 0;
    out.favorite = a.favorite;
    return out;
}

// Own sources come first and the shared ones are searched only if that finds nothing. Without
// access every id counts as not found, which export_ reports as Missing.
std::optional<raw::Asset> find_asset(Backend& backend, const std::string& id) {
    if (!allowed(backend)) return std::nullopt;
    if (auto a = backend.find_asset(id, own_sources)) return a;
    return backend.find_asset(id, all_sources);
}

// What the callbacks of one export share with the waiting thread.
struct Exporting {
    struct Progress {
        double value;
    };
    struct Data {};
    struct Finished {
        raw::Finish error;
    };
    using Event = std::variant<Progress, Data, Finished>;

    // Guards every member below it, including the descriptor while a chunk is being written.
    std::mutex mu;
    std::condition_variable_any cv;
    std::deque<Event> events;
    bool closed = false;  // every sender is gone
    int fd = -1;          // taken away when the export ends
    bool write_failed = false;

    void send(Event e) {
        {
            std::lock_guard lock(mu);
            events.push_back(std::move(e));
        }
        // Called after the lock is released, so the woken thread does not run straight into a held
        // mutex.
        cv.notify_all();
    }
};

// The handlers' end of the channel: when the backend drops the last copy of
// them, the channel is closed.
struct Sender {
    std::shared_ptr<Exporting> to;
    explicit Sender(std::shared_ptr<Exporting> s) : to(std::move(s)) {}
    // A copy would mark the channel closed when it dies, while other handlers could still send.
    // The handlers share one Sender instead.
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender() {
        {
            std::lock_guard lock(to->mu);
            to->closed = true;
        }
        to->cv.notify_all();
    }
};

// One write may take only part of the chunk: if 4 of 10 bytes go out, the loop goes on with the
// other 6. An interrupted call is repeated. On failure, earlier parts may already be in the file.
bool write_all(int fd, std::span<const std::uint8_t> chunk) {
    while (!chunk.empty()) {
        const ssize_t n = ::write(fd, chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        chunk = chunk.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

// The numbers are not those of Access, so a cast would be wrong: status 1 is Restricted, whose own
// value is 2. An unknown status counts as Denied and keeps the library closed.
Access access_of(long status) {
    switch (status) {
        case 0: return Access::NotDetermined;
        case 1: return Access::Restricted;
        case 2: return Access::Denied;
        case 3: return Access::Full;
        case 4: return Access::Limited;
        default: return Access::Denied;
    }
}

std::optional<Part> part_of(int type) {
    switch (type) {
        case 1: return Part::Photo;
        case 2: return Part::Video;
        case 9: return Part::PairedVideo;
        case 4: return Part::AlternatePhoto;
        case 5: return Part::EditedPhoto;
        case 6: return Part::EditedVideo;
        case 10: return Part::EditedPairedVideo;
        default: return std::nullopt;
    }
}

std::optional<Location> location_of(const std::optional<std::pair<double, double>>& c) {
    if (!c) return std::nullopt;
    const auto [lat, lon] = *c;
    // Not-a-number would pass the range test below, since its comparisons are false.
    if (!std::isfinite(lat) || !std::isfinite(lon)) return std::nullopt;
    if (std::fabs(lat) > 90 || std::fabs(lon) > 180) return std::nullopt;
    // Exactly 0, 0 is taken as no location; a zero in just one of the two is kept.
    if (lat == 0 && lon == 0) return std::nullopt;
    return Location{lat, lon};
}

// Dates before the epoch stay negative: 0.0625 s gives 62.5 and so 63 ms, -0.0625 s gives -63 ms.
std::optional<std::int64_t> ms_of_date(const std::optional<double>& seconds) {
    if (!seconds) return std::nullopt;
    return rounded<std::int64_t>(*seconds * 1000);
}

std::optional<std::uint64_t> duration_of(bool video, double seconds) {
    // Written as a negation so that not-a-number also gives none, which a test for <= 0 would let
    // through.
    if (!video || !(seconds > 0)) return std::nullopt;
    return rounded<std::uint64_t>(seconds * 1000);
}

Access access(Backend& backend) { return access_of(backend.authorization_status()); }

Access request_access(Backend& backend, ridez_desktop::lanes::Clock& clock) {
    if (backend.authorization_status() != 0) return access(backend);
    struct Answer {
        std::mutex mu;
        std::condition_variable_any cv;
        std::optional<long> status;
    };
    auto answer = std::make_shared<Answer>();
    backend.request_authorization([answer](long status) {
        {
            std::lock_guard lock(answer->mu);
            // The first answer stands if the callback runs again.
            if (!answer->status) answer->status = status;
        }
        answer->cv.notify_all();
    });
    // Locked only after the request is made, so a backend that answers within the call does not
    // deadlock.
    std::unique_lock lock(answer->mu);
    const bool came = clock.wait_until(lock, answer->cv, clock.now_ms() + ask_limit_ms, {},
                                       [&] { return answer->status.has_value(); });
    if (!came) return Access::NotDetermined;
    return access_of(*answer->status);
}

std::vector<Album> albums(Backend& backend, bool hidden, bool shared) {
    if (!allowed(backend)) return {};
    const unsigned sources = shared ? all_sources : own_sources;
    std::vector<Album> out;
    std::vector<std::string> local;
    // The key stays the bare local id for now, because the cloud ids are looked up for all albums
    // at once afterwards.
    auto take = [&](int subtype, bool is_shared) {
        for (auto& a : backend.fetch_albums(subtype, hidden, sources)) {
            local.push_back(a.local_id);
            out.push_back({a.local_id, a.title.value_or(std::string()), std::move(a.assets), is_shared});
        }
    };
    take(raw::regular_album, false);
    if (shared) take(raw::cloud_shared_album, true);
    if (out.empty()) return out;
    const auto cloud = backend.cloud_ids(local);
    for (auto& album : out) {
        auto it = cloud.find(album.key);
        // An album "L1" with cloud id "C1" becomes "apple:C1"; with no cloud id, or an empty one,
        // it becomes "apple:L1".
        album.key = "apple:" + (it != cloud.end() && !it->second.empty() ? it->second : album.key);
    }
    return out;
}

std::vector<Asset> assets(Backend& backend, bool videos, bool hidden, bool shared) {
    if (!allowed(backend)) return {};
    std::vector<Asset> out;
    for (const auto& a : backend.fetch_assets(hidden, shared ? all_sources : own_sources))
        if (auto asset = asset_of(a, videos)) out.push_back(std::move(*asset));
    // Newest first, undated assets last, ties in the backend's order: dates 10, none, 30 come out
    // as 30, 10, none. Two undated assets must compare as equal, or the sort's ordering rule is
    // broken.
    std::stable_sort(out.begin(), out.end(), [](const Asset& a, const Asset& b) {
        if (!a.created_ms || !b.created_ms) return a.created_ms.has_value() && !b.created_ms;
        return *a.created_ms > *b.created_ms;
    });
    return out;
}

Export export_(Backend& backend, ridez_desktop::lanes::Clock& clock, const std::string& id,
               Part part, const std::filesystem::path& destination, bool network,
               std::uint64_t stall_ms, std::uint64_t total_ms,
               const std::function<void(double)>& progress) {
    const auto asset = find_asset(backend, id);
    // Both Missing results return before the destination is opened, so a file already there is
    // left alone.
    if (!asset) return {Export::Kind::Missing, {}};
    std::optional<std::size_t> index;
    for (auto [p, i] : resources_of(*asset))
        if (p == part) {
            index = i;
            break;
        }
    if (!index) return {Export::Kind::Missing, {}};

    // Only this user reads the copy.
    const int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return {Export::Kind::Other, std::strerror(errno)};
    ::fchmod(fd, 0600);

    auto state = std::make_shared<Exporting>();
    state->fd = fd;
    auto sender = std::make_shared<Sender>(state);
    raw::Handlers handlers;
    handlers.progress = [sender](double v) { sender->to->send(Exporting::Progress{v}); };
    handlers.data = [sender](std::span<const std::uint8_t> chunk) {
        auto& s = *sender->to;
        {
            // Writing under the lock keeps the waiting thread from closing the descriptor in the
            // middle of a chunk. Data that comes after the export has ended finds -1 and touches
            // no file.
            std::lock_guard lock(s.mu);
            if (s.fd < 0 || !write_all(s.fd, chunk)) s.write_failed = true;
        }
        // The event carries no bytes; it only shows the waiting thread that data still flows.
        s.send(Exporting::Data{});
    };
    handlers.finished = [sender](raw::Finish f) { sender->to->send(Exporting::Finished{std::move(f)}); };
    // From here on only the handlers hold the Sender. With this copy kept, the channel could not
    // close while the loop below waits for it.
    sender.reset();
    const std::uint64_t request = backend.request_data(id, *index, network, std::move(handlers));

    const std::uint64_t start = clock.now_ms();
    std::uint64_t last = start;
    // The outer optional is empty while the request runs; the inner one is empty on success.
    std::optional<raw::Finish> finish;
    bool timed_out = false;
    {
        std::unique_lock lock(state->mu);
        while (!finish && !timed_out) {
            clock.wait_until(lock, state->cv, clock.now_ms() + poll_ms, {},
                             [&] { return !state->events.empty() || state->closed; });
            // Closing counts only once the queue is empty, so a Finished sent just before the
            // handlers were dropped is still read.
            if (state->events.empty() && state->closed) {
                finish = raw::Finish(std::pair<std::string, long>("closed", 0));
                break;
            }
            if (state->events.empty()) {
                const std::uint64_t now = clock.now_ms();
                // Only progress and data reset the stall time; the total runs from the start
                // whatever arrives.
                if (now - last > stall_ms || now - start > total_ms) timed_out = true;
                continue;
            }
            // Data that never pauses for a poll must not outrun the total limit.
            if (clock.now_ms() - start > total_ms) {
                timed_out = true;
                break;
            }
            auto e = std::move(state->events.front());
            state->events.pop_front();
            if (auto* p = std::get_if<Exporting::Progress>(&e)) {
                last = clock.now_ms();
                // The caller's function runs unlocked, so a slow one does not hold up the
                // backend's threads in send or in a write.
                lock.unlock();
                if (progress) progress(p->value);
                lock.lock();
            } else if (std::holds_alternative<Exporting::Data>(e)) {
                last = clock.now_ms();
            } else {
                finish = std::move(std::get<Exporting::Finished>(e).error);
            }
        }
    }
    if (timed_out) {
        backend.cancel_request(request);
        std::unique_lock lock(state->mu);
        // Ends at a queued event, at closing or after 5 s; the result is TimedOut in each case.
        clock.wait_until(lock, state->cv, clock.now_ms() + after_cancel_ms, {},
                         [&] { return !state->events.empty() || state->closed; });
    }

    int taken;
    bool write_failed;
    {
        std::lock_guard lock(state->mu);
        // Later handlers see -1, so none can write to this descriptor number after it is closed
        // and perhaps given to another file.
        taken = std::exchange(state->fd, -1);
        write_failed = state->write_failed;
    }
    ::fdatasync(taken);
    ::close(taken);

    Export out;
    // Must be tested first: after a timeout finish may be empty, and the branches below read it.
    if (timed_out) {
        out = {Export::Kind::TimedOut, {}};
    } else if (!*finish) {
        // A failed write spoils the export even when the backend reports success.
        out = write_failed ? Export{Export::Kind::Other, "write"} : Export{Export::Kind::Written, {}};
    } else if ((*finish)->first == "PHPhotosErrorDomain" && (*finish)->second == 3164) {
        out = {Export::Kind::NeedsNetwork, {}};
    } else {
        // Domain and code in one text; a channel closed without a result reads "closed 0".
        out = {Export::Kind::Other, (*finish)->first + " " + std::to_string((*finish)->second)};
    }
    if (out.kind != Export::Kind::Written) {
        std::error_code ec;
        // The error_code form does not throw, so a failed removal leaves the result as it is.
        std::filesystem::remove(destination, ec);
    }
    return out;
}

// The lookup serves as the access gate and the check that the asset exists; its record is not
// used.
bool render(Backend& backend, const std::string& id, const std::filesystem::path& destination,
            std::uint32_t size) {
    if (!find_asset(backend, id)) return false;
    return backend.render(id, destination, size);
}

// Works on a file, not on the library, so there is no access check.
bool render_file(Backend& backend, const std::filesystem::path& source,
                 const std::filesystem::path& destination, std::uint32_t size) {
    return backend.render_file(source, destination, size);
}

}  // namespace photokit
