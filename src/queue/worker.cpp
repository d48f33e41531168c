// The queue worker: up to six queued files at once, each as a resumable
// upload. Before a file goes up, a batch of waiting files is planned ahead and
// their fingerprints looked up, so a copy already in the target folder is not
// sent again.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "b64/b64.hpp"
#include "fingerprint.hpp"
#include "queue/queue.hpp"
#include "session/session.hpp"
#include "upload/engine.hpp"

namespace ridez_desktop::queue {

namespace core = kovra_ridez_core;
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t cancel_bound = 1;

// A size that cannot be read counts as 0, so such a path takes no room in a batch and its trouble
// surfaces later, when the file itself is opened.
std::uint64_t size_of(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

}  // namespace

// Two loops share the work: the inner one fills free places with waiting entries, the outer one
// collects one finished job at a time. After a failure for a while the inner loop takes nothing
// more, but the outer one keeps collecting until the running jobs have ended. `watch` is held by
// reference, so it must outlive the call; `started` and `ended` come from this thread, `progress`
// from the jobs.
bool UploadQueue::run(Watch& watch, std::stop_token stop) {
    using Done = std::pair<Queued, Outcome>;
    lanes::Lanes<Done> jobs;
    bool stopped = false;
    while (true) {
        while (!stopped && jobs.size() < max_going && !stop.stop_requested()) {
            auto entry = next_waiting();
            if (!entry) break;
            // The mark is set before the next turn of this loop; without it `next_waiting` would
            // give the same entry again.
            Going guard = going(entry->id);
            watch.started(*entry);
            jobs.push([self = shared_from_this(), entry = std::move(*entry),
                       guard = std::move(guard), &watch](std::stop_token job_stop) mutable {
                // The progress callback refers to the entry inside the closure, so the entry may
                // be moved out only after `go` has returned.
                const Queued& e = entry;
                auto result = self->go(
                    e,
                    [&watch, &e](std::uint64_t done, std::uint64_t total) {
                        watch.progress(e, done, total);
                    },
                    job_stop);
                { [[maybe_unused]] Going gone = std::move(guard); }
                return Done{std::move(entry), std::move(result)};
            });
        }
        // Reached with no job left only when nothing more may be taken: the queue has no waiting
        // entry, a failure stopped it, or a stop was requested.
        if (jobs.empty()) {
            // The ends of the entries are on disk before `run` answers.
            (void)on_disk(changes_.load());
            return stopped;
        }
        auto done = jobs.next(stop);
        if (!done) return stopped;  // stopped from outside: the jobs end with `jobs`
        if (!done->second && for_a_while(done->second.error())) stopped = true;
        watch.ended(done->first, done->second);
    }
}

// Only an entry without upload state is read ahead; one with state resumes from it. The entry
// leaves the queue on success and on every lasting failure, such as a missing file, while a 503 or
// a lost connection leaves it for a later run.
Outcome UploadQueue::go(const Queued& entry, const ProgressFn& progress, std::stop_token stop) {
    auto result = [&]() -> Outcome {
        if (!entry.upload)
            if (auto looked = read_ahead(entry, stop); !looked)
                return std::unexpected(std::move(looked.error()));
        return send(entry, progress, stop);
    }();
    // The entry's end goes with the next write; nothing here waits for it.
    if (result || !for_a_while(result.error())) (void)remove(entry.id, false);
    return result;
}

// The caller must keep the returned `Source` as long as it reads the file, since its `packed`
// guard removes the zip of a package.
TransferResult<Source> UploadQueue::source(const Queued& entry) {
    if (!package::kept_as_file(entry.path)) return Source{entry.path, std::nullopt};
    auto packed = package::pack_for_upload(entry.path, packing_);
    if (!packed) return std::unexpected(std::move(packed.error()));
    fs::path path = packed->path();
    return Source{std::move(path), std::move(*packed)};
}

TransferResult<void> UploadQueue::read_ahead(const Queued& entry, std::stop_token stop) {
    // One batch is planned at a time. A job that waited here may find its file already planned by
    // the batch before it, which is why the check comes after the lock.
    std::lock_guard reading(reading_);
    auto already = [&](std::uint64_t id) {
        auto planned = planned_.lock();
        return planned && (*planned)->contains(id);
    };
    if (already(entry.id)) return {};
    std::set<std::uint64_t> going;
    // Both id sets are copied and their locks let go before the journal lock is taken, so the loop
    // below holds just that one.
    if (auto g = going_ids_.lock()) going = **g;
    std::set<std::uint64_t> planned_ids;
    if (auto p = planned_.lock())
        for (const auto& [id, _] : **p) planned_ids.insert(id);

    // The candidates, copied under the journal lock: never more than a batch
    // can hold, rather than the whole queue.
    std::vector<Queued> candidates;
    if (auto journal = journal_.lock()) {
        const auto& entries = (*journal)->entries;
        auto from = std::find_if(entries.begin(), entries.end(),
                                 [&](const Queued& e) { return e.id == entry.id; });
        // When the entry has left the queue meanwhile, the batch starts at the head instead.
        if (from == entries.end()) from = entries.begin();
        for (auto it = from; it != entries.end() && candidates.size() < batch_files; ++it) {
            // Left out are entries that resume, that another job is sending, that already have a
            // plan, or whose journal write has not ended; the last may still be taken out again.
            if (it->upload || (it->id != entry.id && going.contains(it->id)) ||
                planned_ids.contains(it->id) || unwritten_.contains(it->id))
                continue;
            candidates.push_back(*it);
        }
    }
    std::vector<const Queued*> batch;
    std::uint64_t total = 0;
    for (const auto& c : candidates) {
        const std::uint64_t size = size_of(c.path);
        // The sum stops at the largest value instead of wrapping, as a wrapped sum would look
        // small and let the batch grow.
        const std::uint64_t sum = total + size < total ? UINT64_MAX : total + size;
        // The first file is taken whatever its size. With files of 300, 200 and 20 MiB the first
        // two make 500 and stay, and the third would make 520, above the 512 MiB limit, so it ends
        // the batch.
        if (!batch.empty() && (batch.size() >= batch_files || sum > batch_bytes)) break;
        batch.push_back(&c);
        total = sum;
    }

    std::vector<std::string> fingerprints;
    std::vector<std::uint64_t> read;
    for (const Queued* e : batch) {
        if (stop.stop_requested()) return {};
        auto src = source(*e);
        // A file that cannot be packed or read is passed over without an error, so it does not
        // hold up its neighbours; it gets no plan and `send` deals with it at its own turn.
        if (!src) continue;
        auto planned = Planned::read(src->path, stop);
        if (!planned) continue;
        const auto fp = planned->fingerprint(session_->account_key());
        fingerprints.push_back(b64::encode(fp));
        read.push_back(e->id);
        if (auto p = planned_.lock()) (*p)->insert_or_assign(e->id, std::move(*planned));
    }

    auto looked = look_up(std::move(fingerprints), stop);
    if (!looked)
        if (auto p = planned_.lock())
            for (const std::uint64_t id : read) (*p)->erase(id);
    return looked;
}

Outcome UploadQueue::send(const Queued& entry, const ProgressFn& progress, std::stop_token stop) {
    std::optional<Planned> plan;
    // The plan is taken out of the map, so it serves one attempt; a retry has to read the file
    // again.
    if (auto p = planned_.lock()) {
        if (auto it = (*p)->find(entry.id); it != (*p)->end()) {
            plan = std::move(it->second);
            (*p)->erase(it);
        }
    }

    std::error_code ec;
    // Neither a file nor a package is at the path any more. An upload already begun is cancelled
    // on the server, whatever the answer, because the error returned here makes `go` forget the
    // entry and its state.
    if (!fs::is_regular_file(entry.path, ec) && !package::kept_as_file(entry.path)) {
        if (entry.upload && entry.upload->upload)
            (void)session_->api().exchange("DELETE", "/v1/uploads/" + *entry.upload->upload, {},
                                           cancel_bound, stop);
        return std::unexpected(TransferError::text("upload.missing"));
    }

    auto src = source(entry);
    if (!src) return std::unexpected(std::move(src.error()));

    // A plan is used only for a new upload of a file that still matches it. A resumed one takes
    // its content hash from the stored plan instead.
    if (plan && (entry.upload || !plan->still(src->path))) plan.reset();
    std::optional<Digest> hash;
    if (plan) {
        hash = plan->sha256;
    } else if (entry.upload) {
        if (auto p =
                core::upload::UploadPlan::from_bytes(entry.upload->content_key, entry.upload->plan))
            hash = p->content_hash();
    }
    // Held until `send` returns, so files of equal content go one after the other. Without a hash
    // there is no claim. A wait that is broken off is reported as a network failure, which keeps
    // the entry queued.
    std::optional<lanes::Claim> claim;
    if (hash) {
        claim = claims_.claim(*hash, stop);
        if (!claim) return std::unexpected(TransferError(api::ApiError::network()));
    }

    if (plan) {
        // Asked after the claim, when another job with the same content has already ended. The
        // name before numbering is compared: a file renamed only because its name was in use would
        // otherwise not be recognised as the same file.
        auto found = twin(entry.folder, entry.wanted.value_or(entry.name), *hash);
        if (!found) return std::unexpected(std::move(found.error()));
        if (*found) return Sent{true, **found};
    }

    std::string name = entry.name;
    // A name can have been taken since the file was queued, so a new upload claims it now. An
    // entry with upload state keeps the name it has.
    if (!entry.upload) {
        auto claimed = claim_name(entry);
        if (!claimed) return std::unexpected(std::move(claimed.error()));
        name = std::move(*claimed);
    }

    // `options` holds a plain pointer to this journal, so it must live until the upload calls
    // below have returned.
    EntryJournal journal(shared_from_this(), entry.id);
    upload::Options options;
    options.name = name;
    options.journal = &journal;
    options.planned = std::move(plan);

    if (entry.upload) {
        journal.hold();
        auto resumed =
            upload::resume_upload(session_, src->path, *entry.upload, options, progress, stop);
        journal.release();
        if (!resumed) return std::unexpected(std::move(resumed.error()));
        // An empty result is no failure: the old upload cannot be continued, and control falls
        // through to a new upload of the whole file.
        if (*resumed) {
            if (const auto* up = std::get_if<upload::Uploaded>(&**resumed))
                return Sent{false, up->node};
            return std::unexpected(TransferError(api::ApiError::unexpected()));
        }
    }
    auto node = upload::upload_new(session_, src->path, entry.folder, progress, options, stop);
    if (!node) return std::unexpected(std::move(node.error()));
    return Sent{false, *node};
}

}  // namespace ridez_desktop::queue
