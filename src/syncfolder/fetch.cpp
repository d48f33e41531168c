#include "syncfolder/fetch.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "i18n/i18n.hpp"
#include "lanes/clock.hpp"
#include "session/session.hpp"
#include "syncfolder/apply.hpp"

namespace ridez_desktop::syncfolder::fetch {

namespace fs = std::filesystem;

namespace {

// Kept free on the disk beside every file brought down.
constexpr std::uint64_t kRoomFloor = 1'073'741'824;
// How long a hand-back may take before the pass goes on without it.
constexpr std::chrono::milliseconds kGiveBackLimit{60'000};
// The wait for the provider beyond its own limit.
constexpr std::uint64_t kFetchGraceMs = 30'000;

// Where free space is measured for `path`: the path itself or its nearest
// ancestor that can be looked at; the path when none can.
fs::path measured_at(const fs::path& path) {
    for (fs::path at = path;; at = at.parent_path()) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) == 0) return at;
        if (at == at.parent_path() || at.empty()) return path;
    }
}

std::optional<std::uint64_t> inode_or_none(const scan::LocalItem& item) {
    if (item.inode == 0) return std::nullopt;
    return item.inode;
}

// One provider fetch on a thread of its own, which may outlive the wait.
struct CloudCall {
    std::mutex m;
    std::condition_variable_any cv;
    bool ended = false;
    std::optional<std::expected<void, std::string>> answer;  // none: the job gave none
};

std::string cloud_failed(std::string error) {
    return i18n::tf("sync.cloud_failed", {{"error", std::move(error)}});
}

}  // namespace

Bring bring_here(SyncFolder& folder, Fetched& fetched, const scan::LocalItem& item,
                 std::stop_token stop) {
    if (fetched.short_of_room()) return Quiet{};

    const std::uint64_t done = fetched.done.fetch_add(1) + 1;
    folder.cloud_progress(done, std::max(fetched.total, done));
    folder.notify();

    const cloud::Cloud& cloud = folder.options().cloud;
    lanes::Clock& clock = folder.session().api().clock();
    const auto limit = cloud::timeout_for(item.size, folder.options().cloud_base);

    auto slot = folder.cloud_slots().acquire(stop);
    if (!slot) return Quiet{};

    const fs::path at = measured_at(item.path);
    auto promise = folder.session().room().promise(
        item.size, kRoomFloor, [&] { return cloud->free_space(at); }, stop);
    if (!promise) {
        if (stop.stop_requested()) return Quiet{};
        // Only the first file that does not fit says so.
        if (fetched.short_room.exchange(true)) return Quiet{};
        return Issue{std::string(i18n::t("sync.low_space"))};
    }

    auto call = std::make_shared<CloudCall>();
    try {
        std::thread([call, files = cloud.files(), path = item.path, limit] {
            std::optional<std::expected<void, std::string>> answer;
            try {
                answer = files->fetch(path, limit);
            } catch (...) {
                // Ends without an answer.
            }
            std::lock_guard g(call->m);
            call->answer = std::move(answer);
            call->ended = true;
            call->cv.notify_all();
        }).detach();
    } catch (...) {
        return Issue{cloud_failed("")};
    }
    {
        std::unique_lock lock(call->m);
        const auto wait_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(0, limit.count()));
        const std::uint64_t deadline =
            lanes::saturating_add(clock.now_ms(), lanes::saturating_add(wait_ms, kFetchGraceMs));
        if (!clock.wait_until(lock, call->cv, deadline, stop, [&] { return call->ended; })) {
            if (stop.stop_requested()) return Quiet{};
            return Issue{cloud_failed(std::string(i18n::t("sync.cloud_timeout")))};
        }
        if (!call->answer) return Issue{cloud_failed("")};
        if (!*call->answer) return Issue{cloud_failed(call->answer->error())};
    }

    cloud::Brought brought(item.path, cloud, std::move(*promise));
    auto fresh = scan::stat(item.path, item.rel, folder.options().packages);
    if (!fresh) {
        std::move(brought).give_back(kGiveBackLimit, clock);
        return Quiet{};
    }
    return Here{std::move(brought), std::move(*fresh)};
}

std::optional<scan::LocalItem> give_back(SyncFolder& folder, cloud::Brought brought,
                                         const scan::LocalItem& item) {
    std::move(brought).give_back(kGiveBackLimit, folder.session().api().clock());
    auto fresh = scan::stat(item.path, item.rel, folder.options().packages);
    if (!fresh) return std::nullopt;

    // A hand-back that only moved the time stamp or the inode is no local
    // change: the record follows it.
    (void)folder.with_store([&](SyncStore& store) {
        auto r = store.at(item.rel);
        if (!r || r->folder || r->size != item.size || r->mtime_ms != item.mtime_ms ||
            r->size != fresh->size)
            return;
        const auto inode = inode_or_none(*fresh);
        if (fresh->mtime_ms == r->mtime_ms && inode == r->inode && fresh->born == r->born) return;
        r->mtime_ms = fresh->mtime_ms;
        r->inode = inode;
        r->born = fresh->born;
        store.put(std::move(*r));
    });
    return fresh;
}

}  // namespace ridez_desktop::syncfolder::fetch

namespace ridez_desktop::syncfolder::apply {

fetch::Compared Pass::compare(const scan::LocalItem& local, const remote::RemoteItem& ridez,
                              std::stop_token stop) {
    if (!ridez.sha256 || (!local.package && local.size != ridez.size)) return fetch::Differs{};

    scan::LocalItem item = local;
    bool here = true;
    if (local.cloud_only) {
        auto got = fetch::bring_here(*folder, fetched, local, stop);
        if (auto* brought_down = std::get_if<fetch::Here>(&got)) {
            brought.push_back(std::move(brought_down->brought));
            item = std::move(brought_down->item);
        } else {
            if (const auto* issue = std::get_if<fetch::Issue>(&got))
                issues[local.rel] = issue->text;
            here = false;
        }
    }

    std::optional<Digest> digest;
    if (here) {
        digest = local_sha(item);
        // Back to the cloud at once; the pass only needed the digest.
        const auto at = std::find_if(brought.begin(), brought.end(), [&](const cloud::Brought& b) {
            return b.path() == item.path;
        });
        if (at != brought.end()) {
            cloud::Brought back = std::move(*at);
            brought.erase(at);
            if (auto fresh = fetch::give_back(*folder, std::move(back), item))
                item = std::move(*fresh);
        }
    }

    if (!digest) {
        if (local.cloud_only) return fetch::Undecided{};
        return fetch::Differs{};
    }
    if (*digest == *ridez.sha256) return fetch::Equal{std::move(item)};
    return fetch::Differs{};
}

}  // namespace ridez_desktop::syncfolder::apply
