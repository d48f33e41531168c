// One upload of the contents phase: what is sent (the file, or its packed
// package), on which base and from which saved state, and what the outcome
// means for the pair.
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "index/index.hpp"
#include "media/media_type.hpp"
#include "notify/targets.hpp"
#include "package/package.hpp"
#include "session/session.hpp"
#include "syncfolder/apply.hpp"
#include "syncfolder/contents.hpp"
#include "syncfolder/engine.hpp"
#include "syncfolder/names.hpp"
#include "upload/engine.hpp"

namespace ridez_desktop::syncfolder::contents {

namespace fs = std::filesystem;

namespace {

using kovra_ridez_core::feed::LocalNode;

void no_progress(std::uint64_t, std::uint64_t) {}

// The node as the account's index holds it; none when the index does not
// know it, the lock error when the index cannot be reached.
std::expected<std::optional<LocalNode>, SyncError> indexed(SyncFolder& folder, const Id& node) {
    auto found = folder.session().with_index([&](index::Index& i) { return i.local(node); });
    if (!found) return std::unexpected(SyncFolder::poisoned());
    return std::move(*found);
}

// The pair's unfinished uploads of this file: the first that `fits` is kept
// to be resumed; every other one of the same path is cancelled. `adopted`:
// one of those had completed, and its node or version is now recorded.
std::expected<std::optional<upload::Resumable>, SyncError> left_open(
    SyncFolder& folder, const scan::LocalItem& item,
    const std::function<bool(const upload::Resumable&)>& fits, bool& adopted,
    std::stop_token stop) {
    auto open = folder.with_store([](SyncStore& s) { return s.uploads(); });
    if (!open) return std::unexpected(std::move(open.error()));
    std::optional<upload::Resumable> chosen;
    for (const OpenUpload& entry : *open) {
        if (entry.key != item.rel) continue;
        if (!chosen && fits(entry.upload)) {
            chosen = entry.upload;
            continue;
        }
        auto cancelled = folder.cancel_upload(entry, stop);
        if (!cancelled) return std::unexpected(std::move(cancelled.error()));
        adopted = adopted || *cancelled;
    }
    return chosen;
}

bool same_file(const upload::Resumable& state, const scan::LocalItem& item) {
    return state.size == item.size && state.modified_ms == item.mtime_ms;
}

// Puts `record` and writes the snapshot at once: a node taken as the pair's
// is on disk before the upload entry that stood for it may go.
std::expected<void, SyncError> put_saved(SyncFolder& folder, Record record) {
    auto saved = folder.with_store([&](SyncStore& s) {
        s.put(std::move(record));
        return s.save();
    });
    if (!saved) return std::unexpected(std::move(saved.error()));
    if (!*saved) return std::unexpected(SyncError::message(std::move(saved->error())));
    return {};
}

upload::Session session_of(SyncFolder& folder) {
    // Keeps the engine, and with it the session, alive for the upload.
    return upload::Session(folder.shared_from_this(), &folder.session());
}

std::expected<Sent, SyncError> send_version(SyncFolder& folder, const scan::LocalItem& item,
                                            const Record& record, const UpSource& source,
                                            std::stop_token stop) {
    // A touched file with the same bytes costs a hash, never a transfer.
    if (record.sha256 && (item.package || item.size == record.size)) {
        const auto sha = apply::sha256(source.path);
        if (sha && *sha == *record.sha256) {
            Record same = record;
            same.inode = item.inode;
            same.born = item.born;
            same.size = item.size;
            same.mtime_ms = item.mtime_ms;
            auto put = folder.with_store([&](SyncStore& s) { s.put(std::move(same)); });
            if (!put) return std::unexpected(std::move(put.error()));
            return Sent{Sent::Nothing{}};
        }
    }

    auto node = indexed(folder, record.node);
    if (!node) return std::unexpected(std::move(node.error()));
    if (!*node) return Sent{Sent::Nothing{}};
    const LocalNode& current = **node;

    bool adopted = false;
    auto resumable = left_open(
        folder, item,
        [&](const upload::Resumable& state) {
            return !state.parent && state.node == record.node &&
                   state.base == current.current_version && same_file(state, item);
        },
        adopted, stop);
    if (!resumable) return std::unexpected(std::move(resumable.error()));
    // The pass's record is older than the one just taken.
    if (adopted) return Sent{Sent::Adopted{}};

    Journal journal(folder, item.rel);
    // A close waits until the record that replaces the entry is put.
    journal.hold();
    upload::Options options;
    options.journal = &journal;
    const upload::Session session = session_of(folder);

    upload::TransferResult<std::optional<upload::Finished>> finished = std::nullopt;
    if (*resumable) {
        finished =
            upload::resume_upload(session, source.path, **resumable, options, no_progress, stop);
    }
    if (finished && !*finished) {
        auto fresh =
            upload::upload_version(session, source.path, current, no_progress, options, stop);
        if (fresh)
            finished = std::optional<upload::Finished>(std::move(*fresh));
        else
            finished = std::unexpected(std::move(fresh.error()));
    }

    if (!finished) return Sent::not_sent(item, std::move(finished.error()));
    if (std::holds_alternative<upload::Conflict>(**finished))
        return Sent{Sent::Conflict{record, item}};
    if (auto wrote = uploaded(folder, record.node, item); !wrote) {
        journal.keep();
        return std::unexpected(std::move(wrote.error()));
    }
    if (current.parent) tell(folder, record.node, *current.parent, item, true);
    return Sent{Sent::Uploaded{item.rel}};
}

std::expected<Sent, SyncError> send_new(SyncFolder& folder, const scan::LocalItem& item,
                                        const Job::New& job, const UpSource& source,
                                        std::stop_token stop) {
    bool adopted = false;
    auto resumable = left_open(
        folder, item,
        [&](const upload::Resumable& state) {
            return state.parent == job.folder && state.name == job.name && same_file(state, item);
        },
        adopted, stop);
    if (!resumable) return std::unexpected(std::move(resumable.error()));
    // The file has its node already: never a second one.
    if (adopted) return Sent{Sent::Adopted{}};

    Journal journal(folder, item.rel);
    // A close waits until the record that replaces the entry is put.
    journal.hold();
    upload::Options options;
    options.journal = &journal;
    options.name = job.name;
    const upload::Session session = session_of(folder);

    std::optional<upload::TransferResult<Id>> node;
    if (*resumable) {
        auto resumed =
            upload::resume_upload(session, source.path, **resumable, options, no_progress, stop);
        if (!resumed) {
            node = std::unexpected(std::move(resumed.error()));
        } else if (*resumed) {
            if (const auto* up = std::get_if<upload::Uploaded>(&**resumed))
                node = up->node;
            else
                node = std::unexpected(upload::TransferError(api::ApiError::unexpected()));
        }
    }
    if (!node)
        node = upload::upload_new(session, source.path, job.folder, no_progress, options, stop);

    if (!*node) return Sent::not_sent(item, std::move(node->error()));
    if (auto wrote = uploaded(folder, **node, item); !wrote) {
        journal.keep();
        return std::unexpected(std::move(wrote.error()));
    }
    tell(folder, **node, job.folder, item, false);
    return Sent{Sent::Uploaded{item.rel}};
}

}  // namespace

// ---- uploads that made their node unheard ---------------------------------------------

std::expected<bool, SyncError> adopt_made(SyncFolder& folder, const scan::Scan& scan,
                                          const Records& records, std::stop_token stop) {
    auto open = folder.with_store([](SyncStore& s) { return s.uploads(); });
    if (!open) return std::unexpected(std::move(open.error()));
    bool taken = false;
    for (const OpenUpload& entry : *open) {
        const upload::Resumable& state = entry.upload;
        // Only a new file's upload the server opened can have made a node.
        if (!state.parent || !state.upload || records.contains(state.node)) continue;
        const auto here = scan.items.find(entry.key);
        const bool unchanged =
            here != scan.items.end() && !here->second.folder && same_file(state, here->second);
        auto made = indexed(folder, state.node);
        if (!made) return std::unexpected(std::move(made.error()));
        if (!*made) {
            // The file as it went up resumes its own upload, which finds the
            // node itself; a file renamed, moved or edited since is asked for.
            if (unchanged) continue;
            auto asked = upload::made_unheard(session_of(folder), state, upload::Options{}, stop);
            if (!asked) {
                if (const api::ApiError* e = asked.error().api())
                    return std::unexpected(SyncError::api(*e));
                return std::unexpected(SyncError::message(upload::explain(asked.error())));
            }
            if (!*asked) continue;
            made = indexed(folder, state.node);
            if (!made) return std::unexpected(std::move(made.error()));
            if (!*made) continue;
        }
        const LocalNode& node = **made;
        auto plan = kovra_ridez_core::upload::UploadPlan::from_bytes(state.content_key, state.plan);
        if (node.trashed || !plan || node.metadata.hash != plan->content_hash()) continue;

        // Recorded as it went up, at the name it went up from: the scan
        // against this record finds the rename, the move or the edit.
        Record record;
        record.node = state.node;
        record.key = entry.key;
        if (unchanged && here->second.inode != 0) record.inode = here->second.inode;
        record.size = state.size;
        record.mtime_ms = state.modified_ms;
        record.folder = false;
        record.version = node.current_version;
        record.sha256 = node.metadata.hash;
        if (auto saved = put_saved(folder, std::move(record)); !saved)
            return std::unexpected(std::move(saved.error()));
        auto closed =
            folder.with_store([&](SyncStore& s) { return s.upload_closed(state.version); });
        if (!closed) return std::unexpected(std::move(closed.error()));
        if (!*closed) return std::unexpected(SyncError::message(std::move(closed->error())));
        taken = true;
    }
    return taken;
}

std::expected<bool, SyncError> adopt_completed(SyncFolder& folder, const OpenUpload& entry,
                                               std::stop_token stop) {
    const upload::Resumable& state = entry.upload;
    const auto pair = folder.pair();
    if (!pair || pair->release_local) return false;
    auto plan = kovra_ridez_core::upload::UploadPlan::from_bytes(state.content_key, state.plan);
    if (!plan) return false;
    const Digest hash = plan->content_hash();
    const auto made_it = [&](const std::optional<LocalNode>& node) {
        return node && !node->trashed && node->current_version == state.version &&
               node->metadata.hash == hash;
    };
    auto made = indexed(folder, state.node);
    if (!made) return std::unexpected(std::move(made.error()));
    if (!made_it(*made)) {
        // Asked by the upload's own node: another file with the same bytes
        // may be the content's latest node.
        auto asked = upload::made_unheard(session_of(folder), state, upload::Options{}, stop);
        if (!asked) {
            if (const api::ApiError* e = asked.error().api())
                return std::unexpected(SyncError::api(*e));
            return std::unexpected(SyncError::message(upload::explain(asked.error())));
        }
        if (!*asked) return false;
        made = indexed(folder, state.node);
        if (!made) return std::unexpected(std::move(made.error()));
        if (!made_it(*made)) return false;
    }
    const LocalNode& node = **made;

    auto kept = folder.with_store([&](SyncStore& s) { return s.get(state.node); });
    if (!kept) return std::unexpected(std::move(kept.error()));
    Record record;
    if (state.parent) {
        // A node already recorded was taken before.
        if (*kept) return false;
        record.node = state.node;
        record.key = entry.key;
        record.folder = false;
    } else {
        // A version of a node the pair no longer syncs, or one recorded already.
        if (!*kept || (*kept)->version == state.version) return false;
        record = std::move(**kept);
    }
    // As it went up: the scan against this record finds what changed since.
    record.size = state.size;
    record.mtime_ms = state.modified_ms;
    record.version = node.current_version;
    record.sha256 = node.metadata.hash;
    if (auto saved = put_saved(folder, std::move(record)); !saved)
        return std::unexpected(std::move(saved.error()));
    return true;
}

// ---- the source of one upload ---------------------------------------------------------

Sent NotPacked::sent(const scan::LocalItem& item) const {
    if (!text) return Sent{Sent::Unsettled{item}};
    return Sent{Sent::Issue{item.rel, *text}};
}

std::expected<UpSource, NotPacked> packed_source(const SyncFolder& folder,
                                                 const scan::LocalItem& item) {
    if (!item.package) return UpSource{item.path, std::nullopt};
    auto packed = package::pack_for_upload(item.path, folder.packing_dir());
    if (!packed) {
        if (packed.error().is<upload::TransferError::Changed>())
            return std::unexpected(NotPacked{});
        return std::unexpected(NotPacked{upload::explain(packed.error())});
    }
    const package::Stamp stamp = packed->stamp();
    // Changed between the scan and the packing: wait for it to settle.
    if (stamp.size != item.size || stamp.modified_ms != item.mtime_ms)
        return std::unexpected(NotPacked{});
    fs::path path = packed->path();
    return UpSource{std::move(path), std::move(*packed)};
}

// ---- the journal of one job ----------------------------------------------------------

void Journal::save(const upload::Resumable& state) {
    (void)folder_.with_store([&](SyncStore& s) { return s.upload_saved(key_, state); });
}

void Journal::progress(const Id& version, ByteView progress) {
    (void)folder_.with_store([&](SyncStore& s) { return s.upload_progress(version, progress); });
}

void Journal::closed(const Id& version) {
    if (holding_) {
        held_.push_back(version);
        return;
    }
    (void)folder_.with_store([&](SyncStore& s) { return s.upload_closed(version); });
}

void Journal::release() {
    holding_ = false;
    for (const Id& version : std::exchange(held_, {})) closed(version);
}

// ---- one upload ------------------------------------------------------------------------

Sent Sent::not_here(std::string path, const fetch::Bring& why) {
    if (const auto* issue = std::get_if<fetch::Issue>(&why))
        return Sent{Sent::Issue{std::move(path), issue->text}};
    return Sent{Sent::Nothing{}};
}

Sent Sent::not_sent(const scan::LocalItem& item, upload::TransferError error) {
    if (error.is<upload::TransferError::Changed>()) return Sent{Sent::Unsettled{item}};
    return Sent{Sent::Failed{item.rel, std::move(error)}};
}

std::expected<Sent, SyncError> upload_one(scan::LocalItem item, Job job, SyncFolder& folder,
                                          fetch::Fetched& fetched, std::stop_token stop) {
    // A placeholder comes down for the upload and goes back afterwards,
    // whatever the upload gave.
    std::optional<cloud::Brought> brought;
    if (item.cloud_only) {
        auto got = fetch::bring_here(folder, fetched, item, stop);
        auto* here = std::get_if<fetch::Here>(&got);
        if (here == nullptr) return Sent::not_here(item.rel, got);
        brought.emplace(std::move(here->brought));
        item = std::move(here->item);
    }

    const auto send = [&]() -> std::expected<Sent, SyncError> {
        auto source = packed_source(folder, item);
        if (!source) return source.error().sent(item);
        if (const auto* version = std::get_if<Job::Version>(&job.kind))
            return send_version(folder, item, version->record, *source, stop);
        return send_new(folder, item, std::get<Job::New>(job.kind), *source, stop);
    };
    auto sent = send();
    if (brought) (void)fetch::give_back(folder, std::move(*brought), item);
    return sent;
}

std::expected<void, SyncError> uploaded(SyncFolder& folder, const Id& node,
                                        const scan::LocalItem& item) {
    folder.changed_drive();
    const auto pair = folder.pair();
    if (pair && pair->release_local) return {};
    auto found = indexed(folder, node);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return {};
    Record record;
    record.node = node;
    record.key = item.rel;
    record.inode = item.inode;
    record.born = item.born;
    record.size = item.size;
    record.mtime_ms = item.mtime_ms;
    record.folder = false;
    record.version = (*found)->current_version;
    record.sha256 = (*found)->metadata.hash;
    return folder.with_store([&](SyncStore& s) { s.put(std::move(record)); });
}

int media_class(std::string_view name) {
    const std::string_view type = media::media_type(name);
    if (type.starts_with("image/")) return 0;
    if (type.starts_with("video/")) return 1;
    return 2;
}

void tell(SyncFolder& folder, const Id& node, const Id& parent, const scan::LocalItem& item,
          bool update) {
    const std::string_view name = names::leaf(item.rel);
    notify::own_added(folder.session(), node, parent, name, notify::targets::file_kind(name),
                      update ? notify::sender::Change::Updated : notify::sender::Change::Added);
}

}  // namespace ridez_desktop::syncfolder::contents
