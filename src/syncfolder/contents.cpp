#include "syncfolder/contents.hpp"

#include "syncfolder/apply.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <set>
#include <utility>

#include "lanes/lanes.hpp"
#include "syncfolder/names.hpp"

namespace ridez_desktop::syncfolder::apply {

namespace {

// Uploads in flight at once in one pass.
constexpr std::size_t upload_lanes = 6;

// A new file on its way up: its path, and the name it takes in the drive
// folder, so that a second file bound for the same name is numbered.
struct InFlight {
    std::string path;
    Id folder{};
    std::string name;
};

}  // namespace

bool Pass::in_two_forms(std::string_view path) const {
    const std::string key = names::fold(path, case_insensitive);
    for (const std::string& form : scan.two_forms) {
        const std::string f = names::fold(form, case_insensitive);
        if (key == f || (key.size() > f.size() && key.starts_with(f) && key[f.size()] == '/'))
            return true;
    }
    return false;
}

Again Pass::contents(std::stop_token stop) {
    bool again = false;

    // What a download did: recorded, left for another pass, or an issue.
    const auto after_download = [&](const Id& node, const std::string& path,
                                    const std::filesystem::path& absolute,
                                    const upload::TransferResult<Placed>& got,
                                    const remote::RemoteItem& ridez) -> Step {
        if (got) {
            auto changed_since = landed(node, path, absolute, *got, ridez);
            if (!changed_since) return std::unexpected(std::move(changed_since.error()));
            again = again || *changed_since;
            return {};
        }
        if (got.error().is<upload::TransferError::Changed>()) {
            again = true;
            return {};
        }
        return fail(path, got.error());
    };

    // Drive files whose version moved while the local copy stayed as recorded.
    for (const auto& [node, r] : records) {
        if (r.folder || !std::holds_alternative<plan::Unchanged>(state(node))) continue;
        const auto found = remote.items.find(node);
        if (found == remote.items.end()) continue;
        // Read in place: nearly every record of a quiet pair passes here,
        // and the snapshot does not change while the pass runs.
        const remote::RemoteItem& ridez = found->second;
        if (ridez.folder || ridez.path != r.key || ridez.version == r.version) continue;
        if (in_two_forms(r.key)) continue;
        const auto scanned = scan.items.find(r.key);
        if (scanned == scan.items.end()) continue;
        const scan::LocalItem local = scanned->second;
        const auto as_scanned = [this, &local](const std::filesystem::path& at) {
            const auto now = stat(at, local.rel);
            return now && now->size == local.size && now->mtime_ms == local.mtime_ms &&
                   now->inode == local.inode && now->born == local.born;
        };
        const auto got = download_into(node, local.path, as_scanned, stop);
        if (auto done = after_download(node, r.key, local.path, got, ridez); !done)
            return std::unexpected(std::move(done.error()));
    }

    // Drive files with no local counterpart yet, one after the other.
    std::vector<remote::RemoteItem> arrived;
    for (const auto& [node, item] : remote.items)
        if (!item.folder && !records.contains(node) && !record(node)) arrived.push_back(item);
    std::sort(arrived.begin(), arrived.end(),
              [](const auto& a, const auto& b) { return a.path < b.path; });
    for (const remote::RemoteItem& ridez : arrived) {
        if (in_two_forms(ridez.path) || occupant(ridez.path)) continue;
        const auto parent = dir(names::parent(ridez.path));
        if (!parent) continue;
        const std::filesystem::path destination = *parent / std::string(names::leaf(ridez.path));
        const auto nothing_there = [](const std::filesystem::path& at) {
            struct stat st {};
            return ::lstat(at.c_str(), &st) != 0 && errno == ENOENT;
        };
        const auto got = download_into(ridez.node, destination, nothing_there, stop);
        if (auto done = after_download(ridez.node, ridez.path, destination, got, ridez); !done)
            return std::unexpected(std::move(done.error()));
    }

    // A folder made anew under its own name: its record follows the new
    // item, so later passes find it unchanged and can follow its moves.
    for (const auto& [node, r] : records) {
        if (!r.folder || !std::holds_alternative<plan::Changed>(state(node))) continue;
        const auto scanned = scan.items.find(r.key);
        if (scanned == scan.items.end() || !scanned->second.folder || scanned->second.inode == 0)
            continue;
        Record renewed = r;
        renewed.inode = scanned->second.inode;
        renewed.born = scanned->second.born;
        if (auto put_done = put(std::move(renewed)); !put_done)
            return std::unexpected(std::move(put_done.error()));
    }

    // Local changes go up.
    std::vector<contents::Job> jobs;
    std::set<std::string> wanted;
    for (const auto& [node, r] : records) {
        if (r.folder || !std::holds_alternative<plan::Changed>(state(node))) continue;
        wanted.insert(r.key);
        const auto found = remote.items.find(node);
        if (found == remote.items.end() || found->second.path != r.key ||
            found->second.version != r.version)
            continue;
        jobs.push_back(contents::Job{contents::Job::Version{r}});
    }
    for (const std::string& path : changes.added) {
        const auto scanned = scan.items.find(path);
        if (scanned == scan.items.end() || scanned->second.folder) continue;
        wanted.insert(path);
        jobs.push_back(contents::Job{contents::Job::New{scanned->second, {}, {}}});
    }
    // Unfinished uploads that no local file wants any more, before anything
    // goes up: one that completed made a node the pair now records, and the
    // files are weighed against it in a new pass rather than sent as new.
    auto open = folder->with_store([](SyncStore& s) { return s.uploads(); });
    if (!open) return std::unexpected(std::move(open.error()));
    bool adopted = false;
    for (const OpenUpload& entry : *open) {
        if (wanted.contains(entry.key)) continue;
        auto cancelled = folder->cancel_upload(entry, stop);
        if (!cancelled) return std::unexpected(std::move(cancelled.error()));
        adopted = adopted || *cancelled;
    }
    if (adopted) return true;

    auto sent = upload_all(std::move(jobs), stop);
    if (!sent) return sent;
    return again || *sent;
}

Again Pass::upload_all(std::vector<contents::Job> jobs, std::stop_token stop) {
    // The jobs share the pass's `fetched` until the lanes are empty.
    return upload_with(
        std::move(jobs),
        [this](scan::LocalItem item, contents::Job job, std::stop_token halt) {
            return contents::upload_one(std::move(item), std::move(job), *folder, fetched, halt);
        },
        stop);
}

Again Pass::upload_with(std::vector<contents::Job> jobs, const Sender& send,
                        std::stop_token stop) {
    using Finished = std::pair<std::string, std::expected<contents::Sent, SyncError>>;
    lanes::Lanes<Finished> lanes;
    std::vector<InFlight> in_flight;
    std::optional<SyncError> first_error;
    bool again = false;
    std::size_t next = 0;

    // The item to send for the job, or none when it is not sent in this pass.
    const auto ready = [&](contents::Job& job) -> std::optional<scan::LocalItem> {
        if (auto* version = std::get_if<contents::Job::Version>(&job.kind)) {
            const auto scanned = scan.items.find(version->record.key);
            if (scanned == scan.items.end() || in_two_forms(scanned->first)) return std::nullopt;
            if (!stable(scanned->second)) return std::nullopt;
            return scanned->second;
        }
        auto& fresh = std::get<contents::Job::New>(job.kind);
        const scan::LocalItem& item = fresh.item;
        if (in_two_forms(item.rel) || remote_at(item.rel)) return std::nullopt;
        const auto parent = folder_node(names::parent(item.rel));
        if (!parent || !stable(item)) return std::nullopt;
        std::vector<std::string> taken;
        for (const InFlight& f : in_flight)
            if (f.folder == *parent) taken.push_back(f.name);
        auto numbered = number_here(*parent, taken, item);
        if (!numbered) {
            first_error = std::move(numbered.error());
            return std::nullopt;
        }
        if (*numbered == Outcome::Numbered) again = true;
        if (*numbered != Outcome::Free) return std::nullopt;
        fresh.folder = *parent;
        fresh.name = std::string(names::leaf(item.rel));
        in_flight.push_back(InFlight{item.rel, fresh.folder, fresh.name});
        return item;
    };

    for (;;) {
        while (!first_error && lanes.size() < upload_lanes && next < jobs.size()) {
            contents::Job job = std::move(jobs[next++]);
            auto item = ready(job);
            if (!item) continue;
            std::string path = item->rel;
            lanes.push([&send, item = std::move(*item), job = std::move(job), path = std::move(path),
                        stop](std::stop_token) mutable -> Finished {
                return {path, send(std::move(item), std::move(job), stop)};
            });
        }
        if (lanes.empty()) break;
        auto done = lanes.next();
        if (!done) continue;
        std::erase_if(in_flight, [&](const InFlight& f) { return f.path == done->first; });
        Again applied = done->second ? apply_sent(std::move(*done->second))
                                     : Again(std::unexpected(std::move(done->second.error())));
        if (!applied) {
            // Later errors are dropped; the running jobs still finish.
            if (!first_error) first_error = std::move(applied.error());
        } else {
            again = again || *applied;
        }
    }
    if (first_error) return std::unexpected(std::move(*first_error));
    return again;
}

Again Pass::apply_sent(contents::Sent sent) {
    using contents::Sent;
    if (auto* up = std::get_if<Sent::Uploaded>(&sent.kind)) {
        issues.erase(up->path);
        return false;
    }
    if (auto* both = std::get_if<Sent::Conflict>(&sent.kind)) {
        if (!pair.ask) {
            if (auto aside = set_aside(both->item); !aside)
                return std::unexpected(std::move(aside.error()));
            auto forgot = folder->with_store([&](SyncStore& s) { (void)s.remove(both->record.node); });
            if (!forgot) return std::unexpected(std::move(forgot.error()));
        }
        return true;
    }
    if (auto* waits = std::get_if<Sent::Unsettled>(&sent.kind)) {
        unsettled(waits->item);
        return false;
    }
    if (auto* failed = std::get_if<Sent::Failed>(&sent.kind)) {
        if (auto kept = fail(failed->path, failed->error); !kept)
            return std::unexpected(std::move(kept.error()));
        return false;
    }
    if (auto* issue = std::get_if<Sent::Issue>(&sent.kind)) {
        issues[issue->path] = std::move(issue->text);
        return false;
    }
    if (std::holds_alternative<Sent::Adopted>(sent.kind)) return true;
    return false;  // nothing was sent
}

void Pass::tell(const Id& node, const Id& parent, std::string_view path, bool update) {
    scan::LocalItem item;
    item.rel = std::string(path);
    contents::tell(*folder, node, parent, item, update);
}

Again Pass::landed(const Id& node, std::string_view path, const std::filesystem::path& absolute,
                   const Placed& placed, const remote::RemoteItem& ridez) {
    const auto fresh = stat(absolute, path);
    if (!fresh) return false;
    issues.erase(std::string(path));
    // The record is of the file the download put there: what stands there
    // now may be an edit made since, which must go up rather than count as
    // synced.
    const scan::LocalItem& came = placed.item ? *placed.item : *fresh;
    Record r;
    r.node = node;
    r.key = std::string(path);
    r.inode = came.inode;
    r.born = came.born;
    r.size = came.size;
    r.mtime_ms = came.mtime_ms;
    r.folder = false;
    r.version = placed.version;
    // The drive's digest belongs to its current version only.
    if (ridez.version == placed.version) r.sha256 = ridez.sha256;
    if (auto put_done = put(std::move(r)); !put_done)
        return std::unexpected(std::move(put_done.error()));
    return fresh->inode != came.inode || born_apart(fresh->born, came.born) ||
           fresh->size != came.size || fresh->mtime_ms != came.mtime_ms;
}

}  // namespace ridez_desktop::syncfolder::apply
