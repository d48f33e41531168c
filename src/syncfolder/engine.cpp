#include "syncfolder/engine.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <future>
#include <mutex>
#include <system_error>
#include <utility>

#include "api/explain.hpp"
#include "i18n/i18n.hpp"
#include "index/index.hpp"
#include "lanes/worker.hpp"
#include "package/package.hpp"
#include "session/session.hpp"
#include "syncfolder/apply.hpp"
#include "syncfolder/contents.hpp"
#include "syncfolder/names.hpp"
#include "syncfolder/scan_parts.hpp"
#include "upload/records.hpp"

namespace ridez_desktop::syncfolder {

namespace fs = std::filesystem;

namespace {

// Slashes in a relative path: how deep it lies.
std::size_t slashes_in(std::string_view rel) {
    return static_cast<std::size_t>(std::count(rel.begin(), rel.end(), '/'));
}

// The folder's file system id, inode and birth time; none when it cannot be
// looked at.
std::optional<RootId> root_of(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct statx stx {};
    struct statfs fs {};
    const bool known = ::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &stx) == 0 &&
                       (stx.stx_mask & STATX_INO) != 0 && ::fstatfs(fd, &fs) == 0;
    ::close(fd);
    if (!known) return std::nullopt;
    RootId out;
    static_assert(sizeof fs.f_fsid == sizeof out.fs);
    std::memcpy(&out.fs, &fs.f_fsid, sizeof out.fs);
    out.inode = stx.stx_ino;
    out.born = scan::born_of(stx);
    return out;
}

// `rel` lies inside `folder`, not at it (both folded).
bool inside_folder(std::string_view rel, std::string_view folder) {
    return rel.size() > folder.size() && names::under(rel, folder);
}

}  // namespace

std::string explain(const SyncError& error) {
    struct Visit {
        std::string operator()(const SyncError::LocalMissing&) const {
            return std::string(i18n::t("sync.local_missing"));
        }
        std::string operator()(const SyncError::RidezMissing&) const {
            return std::string(i18n::t("sync.ridez_missing"));
        }
        std::string operator()(const api::ApiError& e) const { return api::explain(e); }
        std::string operator()(const std::string& text) const { return text; }
    };
    return std::visit(Visit{}, error.kind);
}

SyncError poisoned() {
    return SyncError::message(std::string(i18n::t("common.lock")));
}

// ---- the run lock ---------------------------------------------------------------------

void RunLock::lock() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return !held_; });
    held_ = true;
}

void RunLock::unlock() {
    {
        std::lock_guard lock(mutex_);
        held_ = false;
    }
    cv_.notify_all();
}

bool RunLock::lock_until(lanes::Clock& clock, std::uint64_t deadline_ms, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (!clock.wait_until(lock, cv_, deadline_ms, stop, [&] { return !held_; })) return false;
    held_ = true;
    return true;
}

// ---- building and reading -----------------------------------------------------------

namespace {

// A pass of a large pair builds arrays of many megabytes and frees them at
// its end. Once such a block is freed, glibc raises its mmap threshold to
// the block's size, so the next pass's arrays come from the heap instead,
// where anything long-lived allocated meanwhile pins their pages: an idle
// pair held tens of megabytes it no longer used. The threshold pinned at
// its default keeps large blocks mapped, and each goes back when freed.
//
// What a pass frees stays with the allocator until the pair rests: the trim
// threshold pinned high keeps the next pass from faulting the pages in again.
constexpr int kPassTrimThreshold = 64 * 1024 * 1024;

void keep_large_blocks_mapped() {
    static std::once_flag once;
    std::call_once(once, [] {
        ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
        ::mallopt(M_TRIM_THRESHOLD, kPassTrimThreshold);
    });
}

// `malloc_trim` gives back the free pages of every arena, but not the free
// top of a thread's own arena; a large free on that thread while the trim
// threshold is low gives it back too.
void trim_own_arena() {
    ::mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    // Above the size that consolidates, below the mmap threshold; volatile,
    // or the compiler drops the unused pair.
    void* volatile probe = std::malloc(96 * 1024);
    std::free(probe);
    ::mallopt(M_TRIM_THRESHOLD, kPassTrimThreshold);
}

}  // namespace

std::shared_ptr<SyncFolder> SyncFolder::for_pair(std::string id,
                                                 std::shared_ptr<session::RidezSession> session,
                                                 std::unique_ptr<SyncStore> store,
                                                 std::shared_ptr<trash::Trash> trash,
                                                 Options options) {
    keep_large_blocks_mapped();
    const auto settings = store->pair();
    const bool paused = settings && settings->paused;
    return std::make_shared<SyncFolder>(Made{}, std::move(id), std::move(session), std::move(store),
                                        std::move(trash), std::move(options), paused);
}

SyncFolder::SyncFolder(Made, std::string id, std::shared_ptr<session::RidezSession> session,
                       std::unique_ptr<SyncStore> store, std::shared_ptr<trash::Trash> trash,
                       Options options, bool paused)
    : session_(std::move(session)),
      id_(std::move(id)),
      store_(std::move(store)),
      trash_(std::move(trash)),
      options_(std::move(options)),
      guard_(guard::Limits{options_.guard_max, options_.guard_percent, options_.guard_floor}),
      status_(paused),
      scan_helper_(std::make_unique<lanes::Worker>()),
      scan_worker_(std::make_unique<lanes::Worker>()) {}

SyncFolder::~SyncFolder() = default;

guard::Guard SyncFolder::new_guard() const {
    return guard::Guard(
        guard::Limits{options_.guard_max, options_.guard_percent, options_.guard_floor});
}

std::optional<Pair> SyncFolder::pair() {
    auto settings = with_store([](SyncStore& s) { return s.pair(); });
    return settings ? std::move(*settings) : std::nullopt;
}

bool SyncFolder::syncs(const Id& node) {
    auto has = with_store([&](SyncStore& s) { return s.get(node).has_value(); });
    return has && *has;
}

fs::path SyncFolder::packing_dir() const {
    return package::scratch(session_->connection().env().data_dir, session_->context().account,
                            "packing/" + id_);
}

void SyncFolder::on_progress(Callback callback) {
    if (auto held = on_change_.lock()) **held = std::move(callback);
}

void SyncFolder::notify() {
    Callback callback;
    if (auto held = on_change_.lock()) callback = **held;
    if (callback && *callback) (*callback)();
}

void SyncFolder::set_skip(std::vector<Id> skip) {
    if (auto held = skip_.lock()) **held = std::move(skip);
}

std::vector<guard::Held> SyncFolder::held() {
    if (auto g = guard_.lock()) return (*g)->held();
    return {};
}

// ---- settling -----------------------------------------------------------------------

Status SyncFolder::settle(std::stop_token stop) {
    std::lock_guard turn(run_lock_);
    const auto settings = pair();
    if (!settings) {
        status_.reset();
        return status_.read();
    }
    if (settings->paused) {
        status_.paused();
        return status_.read();
    }
    status_.syncing();

    Issues issues;
    const std::uint64_t limit = std::max<std::uint64_t>(options_.max_passes, 1);
    Outcome<World> outcome = Done{};
    for (std::uint64_t n = 0; n < limit;) {
        ++n;
        outcome = pass(issues, stop);
        if (!outcome || !outcome->again || run_.resume) break;
    }
    // Out of passes with work still planned: not settled, and the watcher
    // tries again at its next wake.
    if (outcome && outcome->again && !run_.resume)
        outcome = std::unexpected(SyncError::message(std::string(i18n::t("api.changed"))));

    // A failed save leaves the store dirty; the next settle saves again.
    (void)with_store([](SyncStore& s) { return s.save(); });

    SettleEnd<guard::Held> end;
    if (!outcome) end.error = explain(outcome.error());
    end.resume = run_.resume.has_value();
    end.waiting = run_.waiting;
    end.held = held();
    end.conflicts = run_.conflicts;
    end.now_ms = static_cast<std::int64_t>(session_->api().clock().now_ms());
    status_.settled(issues, std::move(end));
    return status_.read();
}

void SyncFolder::clean_up_after_stop(const Pair& pair, const std::vector<fs::path>& parts) {
    std::error_code ignored;
    if (!pair.release_local) scan::remove_dead_parts(session_->connection().env().data_dir, parts);
    fs::remove_all(packing_dir(), ignored);
}

SyncFolder::DriveSide SyncFolder::read_drive(const Pair& p, bool ci, std::stop_token stop) {
    DriveSide out;
    if (auto synced = session_->sync(stop); synced)
        out.synced = *synced;
    else
        out.synced = std::unexpected(SyncError::api(std::move(synced.error())));
    out.records = with_store([](SyncStore& s) { return s.record_map(); });
    if (auto held = skip_.lock()) out.skip = **held;
    // In release mode the snapshot covers only the scanned items' folders.
    if (!out.synced || !out.records || !options_.passes || p.release_local) return out;
    // Whether a drive package is walked into depends on the local side: a
    // snapshot that met one is taken again once the scan is done.
    bool asked = false;
    const SyncPasses::PackageAt unknown = [&](std::string_view) {
        asked = true;
        return true;
    };
    auto taken = snapshot_of(p, *out.records, ci, unknown, out.skip, nullptr);
    if (taken && *taken && !asked) out.snapshot = std::move(**taken);
    return out;
}

std::optional<std::optional<remote::Remote>> SyncFolder::snapshot_of(
    const Pair& p, const Records& records, bool ci, const SyncPasses::PackageAt& package_at,
    std::span<const Id> skip, const std::set<std::string>* parents) {
    auto taken = session_->with_index([&](const index::Index& index) {
        return options_.passes->snapshot_for_folders(
            index, p, records, ci, options_.packages ? &package_at : nullptr, skip, parents);
    });
    if (!taken) return std::nullopt;
    return std::move(*taken);
}

Outcome<World> SyncFolder::pass(Issues& issues, std::stop_token stop) {
    // 1-2: the settings and the local folder.
    auto settings = pair();
    if (!settings) return std::unexpected(SyncError::local_missing());
    const Pair& p = *settings;
    std::error_code ec;
    if (!fs::is_directory(p.local, ec)) return std::unexpected(SyncError::local_missing());
    SyncPasses* passes = options_.passes.get();
    const bool safe = passes ? passes->safe_root(p) : release::safe_root(p.local, p.cloud);
    if (p.release_local && !safe) return std::unexpected(SyncError::local_missing());
    const std::optional<RootId> root_id = root_of(p.local);

    // 4: the case rule, worked out once per folder.
    if (!run_.root || *run_.root != p.local) {
        run_.case_insensitive = scan::case_insensitive(p.local);
        run_.root = p.local;
    }
    const bool ci = run_.case_insensitive;
    DriveSide drive;

    // 5-6: the scan, on two threads of its own: the walk waits on the file
    // system while the drive side below works from the index.
    std::optional<std::expected<scan::Scan, package::IoError>> scanned;
    std::exception_ptr scan_threw;
    {
        const scan::CloudOf cloud(options_.cloud);
        // An unchanged pair holds about as many items as it has records.
        const auto recorded = with_store([](SyncStore& s) { return s.record_count(); });
        std::future<void> walked = scan_worker_->run([&] {
            try {
                scanned = scan::scan_with(p.local, options_.packages, cloud, recorded.value_or(0),
                                          scan_helper_.get());
            } catch (...) {
                scan_threw = std::current_exception();
            }
        });
        // The scan uses what lies here: it ends before they go.
        struct Joined {
            std::future<void>& walk;
            ~Joined() { walk.wait(); }
        } joined{walked};

        // 8-9 and 12 meanwhile: the drive caught up, the records read and,
        // unless the snapshot needs the scan, the drive snapshot taken.
        drive = read_drive(p, ci, stop);
    }

    // What the scan could not carry.
    scan::Scan found;
    // 3: once per engine, the partial downloads a stop left, as this scan
    // found them.
    const auto clean_up = [&] {
        if (run_.cleaned) return;
        clean_up_after_stop(p, found.parts);
        run_.cleaned = true;
    };
    try {
        if (scan_threw) std::rethrow_exception(scan_threw);
        if (!scanned || !*scanned) {
            clean_up();
            return std::unexpected(SyncError::local_missing());
        }
        found = std::move(**scanned);
    } catch (const std::exception& e) {
        clean_up();
        return std::unexpected(SyncError::message(e.what()));
    }
    clean_up();
    for (const auto& problem : found.problems) issues[problem.rel] = problem.text;

    // 7: staged releases put back first, then a fresh scan.
    if (passes) {
        auto recovered = passes->recover_staged(*this, p, found);
        if (!recovered) return std::unexpected(SyncError::message(std::move(recovered.error())));
        if (*recovered) return Done{true};
    }
    // A rename stopped halfway left its item under a temporary name.
    if (!found.moves.empty()) {
        auto listed = with_store([](SyncStore& s) { return s.records(); });
        if (!listed) return std::unexpected(std::move(listed.error()));
        auto back = apply::recover_moves(p.local, found.moves, *listed, ci);
        if (!back) return std::unexpected(SyncError::message(std::move(back.error())));
        return Done{true};
    }

    // 8-9: the drive caught up, the records read.
    if (!drive.synced) return std::unexpected(std::move(drive.synced.error()));
    if (!drive.records) return std::unexpected(std::move(drive.records.error()));
    Records records = std::move(*drive.records);

    // Not the folder the records were synced with (a disk mounted over it,
    // say, this run or while the program was not running): an empty one, and
    // the pair waits for its folder; any other, and the pass asks before it
    // deletes anything in the drive. A pair stored without its folder's
    // identity notes it now.
    run_.other_root.reset();
    if (root_id && !p.release_local) {
        const auto kept = with_store([](SyncStore& s) { return s.root(); });
        if (!kept) return std::unexpected(std::move(kept.error()));
        if (*kept && !same_root(**kept, *root_id) && !records.empty()) {
            if (found.items.empty()) return std::unexpected(SyncError::local_missing());
            run_.other_root = *root_id;
        } else if (*kept != *root_id) {
            (void)with_store([&](SyncStore& s) { s.set_root(*root_id); });
        }
    }

    // A new file's upload whose completion went through unheard while the
    // file was renamed, moved or edited: its node is the pair's before the
    // scan is weighed against the records, and the snapshot is read again.
    if (passes && !p.release_local) {
        auto adopted = contents::adopt_made(*this, found, records, stop);
        if (!adopted) return std::unexpected(std::move(adopted.error()));
        if (*adopted) return Done{true};
    }

    // 10-11: local packages, the skip list, the parents in release mode.
    std::map<std::string, std::string> packages;  // folded path -> path
    for (const auto& [rel, item] : found.items)
        if (item.package) packages.emplace(names::fold(rel, ci), rel);
    std::set<std::string> parents;
    if (p.release_local)
        for (const auto& [rel, item] : found.items)
            parents.insert(names::fold(names::parent(rel), ci));

    // 12: the drive snapshot under the index lock.
    // Taken alongside the scan unless it needed the scan.
    std::optional<remote::Remote> snapshot = std::move(drive.snapshot);
    if (!snapshot && passes) {
        const SyncPasses::PackageAt package_at = [&](std::string_view path) {
            return packages.contains(names::fold(path, ci));
        };
        auto taken = snapshot_of(p, records, ci, package_at, drive.skip,
                                 p.release_local ? &parents : nullptr);
        if (!taken) return std::unexpected(poisoned());
        snapshot = std::move(*taken);
    } else if (!snapshot) {
        // Without the pass, the drive folder is only checked.
        auto gone = session_->with_index([&](const index::Index& index) {
            const auto state = index.trash_state(p.ridez);
            return !state || *state;
        });
        if (!gone) return std::unexpected(poisoned());
        if (!*gone) snapshot.emplace();
    }
    if (!snapshot) return std::unexpected(SyncError::ridez_missing());

    // 13: release mode.
    if (p.release_local) {
        if (!passes) return Done{};
        auto built = passes->make(PassInput<World>{shared_from_this(),
                                                   run_,
                                                   p,
                                                   ci,
                                                   std::move(found),
                                                   std::move(*snapshot),
                                                   {},
                                                   std::move(records),
                                                   issues,
                                                   {},
                                                   0});
        return built->upload_and_release(stop);
    }

    // 14: folders only in the cloud, folders too deep to walk into and
    // folders that could not be read are not looked into: what is recorded
    // inside them stays as it is. An item that could not be looked at is
    // left out itself as well.
    const auto leave_out = [&](const std::string& folder, bool itself) {
        const std::string key = names::fold(folder, ci);
        const auto out = [&](const std::string& path) {
            const std::string folded = names::fold(path, ci);
            return itself ? names::under(folded, key) : inside_folder(folded, key);
        };
        erase_if(records, [&](const auto& r) { return out(r.second.key); });
        erase_if(snapshot->items, [&](const auto& item) { return out(item.second.path); });
        erase_if(snapshot->paths, [&](const auto& path) { return out(path.first); });
    };
    for (const auto& folder : found.cloud_folders) {
        leave_out(folder, false);
        issues[folder] = i18n::t("sync.cloud_folder");
    }
    for (const auto& folder : found.too_deep) leave_out(folder, false);
    for (const auto& path : found.unreadable) leave_out(path, !found.items.contains(path));

    // 15: folders the pair leaves out (the computer folder).
    for (const auto& skipped : snapshot->skipped) {
        const std::string key = names::fold(skipped, ci);
        std::vector<Record> under;
        for (const auto& [node, r] : records)
            if (names::under(names::fold(r.key, ci), key)) under.push_back(r);
        std::stable_sort(under.begin(), under.end(), [](const Record& a, const Record& b) {
            return slashes_in(a.key) > slashes_in(b.key);
        });
        for (const Record& r : under) {
            records.erase(r.node);
            (void)with_store([&](SyncStore& s) { s.remove(r.node); });
            if (!r.folder) continue;
            const auto it = found.items.find(r.key);
            if (it == found.items.end() || !it->second.folder) continue;
            // Only an empty folder goes; anything in it stays for the user.
            if (::rmdir(it->second.path.c_str()) == 0) found.items.erase(it);
        }
        bool left = false;
        for (const auto& [rel, item] : found.items)
            if (names::under(names::fold(rel, ci), key)) left = true;
        if (left) issues[skipped] = i18n::t("sync.computer_folder");
        erase_if(found.items, [&](const auto& item) {
            return names::under(names::fold(item.first, ci), key);
        });
    }

    // 16: drive folders that are packages here.
    std::vector<Migration> migrations;
    for (const remote::RemoteItem& item : snapshot->packages) {
        const std::string& ridez = item.path;
        std::optional<std::string> local;
        if (const auto r = records.find(item.node); r != records.end())
            if (const auto at = packages.find(names::fold(r->second.key, ci)); at != packages.end())
                local = at->second;
        if (!local)
            if (const auto at = packages.find(names::fold(ridez, ci)); at != packages.end())
                local = at->second;
        if (local)
            migrations.push_back(Migration{*local, ridez});
        else
            issues[ridez] = i18n::t("sync.package_folder");
    }

    // 17: the local changes, and the cloud-only files to bring down.
    for (const Migration& m : migrations) {
        const std::string key = names::fold(m.local, ci);
        erase_if(records, [&](const auto& r) {
            return names::under(names::fold(r.second.key, ci), key);
        });
    }
    if (!passes) return Done{};
    const SyncPasses::Hasher hasher = [](const scan::LocalItem& item) -> std::optional<Digest> {
        if (item.cloud_only) return std::nullopt;
        return upload::sha256_of(item.path);
    };
    plan::Changes changes = passes->local_changes(found, records, hasher);
    for (const Migration& m : migrations) changes.added.erase(m.local);
    // The cloud-only files to bring down; the maps only when there are any.
    std::uint64_t cloud_count = 0;
    const bool any_cloud_file = std::ranges::any_of(found.items, [](const auto& entry) {
        return entry.second.cloud_only && !entry.second.folder;
    });
    if (any_cloud_file) {
        std::map<std::string, const Record*> by_key;
        std::set<std::string> changed;  // recorded paths whose content changed here
        for (const auto& [node, r] : records) {
            by_key.emplace(r.key, &r);
            const auto verdict = changes.nodes.find(node);
            if (verdict != changes.nodes.end() &&
                std::holds_alternative<plan::Changed>(verdict->second))
                changed.insert(r.key);
        }
        for (const auto& [rel, item] : found.items) {
            // Files only: a folder in the cloud is not brought down.
            if (!item.cloud_only || item.folder) continue;
            const auto r = by_key.find(rel);
            const bool differs =
                r != by_key.end() &&
                (r->second->size != item.size || r->second->mtime_ms != item.mtime_ms);
            if (changes.added.contains(rel) || changed.contains(rel) || differs) ++cloud_count;
        }
    }

    // 18: the pass.
    auto built = passes->make(PassInput<World>{
        shared_from_this(), run_, p, ci, std::move(found), std::move(*snapshot), std::move(changes),
        std::move(records), issues, std::move(migrations), cloud_count});
    return built->run(stop);
}

void SyncFolder::idle() {
    std::lock_guard turn(run_lock_);
}

void SyncFolder::rest() {
    ::malloc_trim(0);
    trim_own_arena();
    scan_worker_->run(trim_own_arena).wait();
    // A pair whose top folder never had two folders never used the helper.
    if (scan_helper_->started()) scan_helper_->run(trim_own_arena).wait();
}

bool SyncFolder::idle(std::uint64_t deadline_ms) {
    if (!run_lock_.lock_until(session_->api().clock(), deadline_ms)) return false;
    run_lock_.unlock();
    return true;
}

std::optional<std::uint64_t> SyncFolder::recheck_after_ms() {
    std::lock_guard turn(run_lock_);
    if (run_.resume) return 500;
    if (run_.waiting > 0) return std::max<std::uint64_t>(options_.recheck_ms, 500);
    return std::nullopt;
}

// ---- uploads and settings -------------------------------------------------------------

std::expected<bool, SyncError> SyncFolder::cancel_upload(const OpenUpload& entry,
                                                         std::stop_token stop) {
    bool adopted = false;
    if (entry.upload.upload) {
        auto reply =
            session_->api().exchange("DELETE", "/v1/uploads/" + *entry.upload.upload, {}, 1, stop);
        if (!reply) return std::unexpected(SyncError::api(std::move(reply.error())));
        const bool cancelled = reply->ok() || reply->status == 404 || reply->status == 409;
        if (!cancelled) return false;
        // No longer open: a completion may have gone through unheard, and
        // its node is the file's, not one to bring down as new.
        if (reply->status == 409) {
            auto taken = contents::adopt_completed(*this, entry, stop);
            if (!taken) return std::unexpected(std::move(taken.error()));
            adopted = *taken;
        }
    }
    auto closed = with_store([&](SyncStore& s) { return s.upload_closed(entry.upload.version); });
    if (!closed) return std::unexpected(std::move(closed.error()));
    if (!*closed) return std::unexpected(SyncError::message(std::move(closed->error())));
    return adopted;
}

void SyncFolder::cancel_uploads(std::stop_token stop) {
    auto open = with_store([](SyncStore& s) { return s.uploads(); });
    if (!open) return;
    for (const OpenUpload& entry : *open) (void)cancel_upload(entry, stop);
}

std::expected<void, SyncError> SyncFolder::set_pair(std::optional<Pair> next,
                                                    std::stop_token stop) {
    std::lock_guard turn(run_lock_);
    const auto current = pair();
    const bool same = current && next && current->local == next->local &&
                      current->ridez == next->ridez &&
                      current->release_local == next->release_local;
    if (!same) {
        if (current && current->release_local && options_.passes) {
            if (auto back = options_.passes->recover_before_detach(*this, *current, stop); !back)
                return std::unexpected(std::move(back.error()));
        }
        cancel_uploads(stop);
        if (auto g = guard_.lock()) **g = new_guard();
    }
    const bool detach = !next.has_value();
    auto saved = with_store([&](SyncStore& s) {
        s.set_pair(std::move(next));
        return s.save();
    });
    if (!saved) return std::unexpected(std::move(saved.error()));
    if (!*saved) return std::unexpected(SyncError::message(std::move(saved->error())));
    status_.reset();
    if (detach) (void)with_store([](SyncStore& s) { s.wipe(); });
    return {};
}

}  // namespace ridez_desktop::syncfolder
