// Names for queued files and folder trees: each entry gets, when it is
// queued, a name that clashes with nothing in its drive folder or the queue.
#include <algorithm>
#include <system_error>

#include "changes/text.hpp"
#include "queue/queue.hpp"
#include "session/session.hpp"

namespace ridez_desktop::queue {

namespace core = kovra_ridez_core;
namespace fs = std::filesystem;
namespace names = core::changes::names;

namespace {

// A path that is not UTF-8 anywhere along it would make the journal
// unwritable, so it never enters.
bool utf8_path(const fs::path& path) {
    return core::changes::text::valid_utf8(path.native());
}

}  // namespace

TransferResult<std::string> UploadQueue::free_name(const std::string& name,
                                                   std::span<const std::string> taken) {
    auto free = names::numbered_name(name, taken, false);
    if (!free) return std::unexpected(TransferError::bad_name());
    return std::move(*free);
}

// Takes the last part of the path and fits it to the drive's naming rules. "/" has no last part
// even after the step to its parent, so it is refused, as are "." and "..".
TransferResult<std::string> UploadQueue::picked_name(const fs::path& path, bool folder) {
    auto last = path.filename();
    if (last.empty()) last = path.parent_path().filename();  // "dir/" names "dir"
    const std::string& text = last.native();
    if (text.empty() || text == "." || text == ".." || !core::changes::text::valid_utf8(text))
        return std::unexpected(TransferError::bad_name());
    auto fitted = names::fit_name(text, folder);
    if (!fitted) return std::unexpected(TransferError::bad_name());
    return std::move(*fitted);
}

TransferResult<std::vector<std::string>> UploadQueue::batch_names(
    std::span<const std::string> taken, std::span<const names::WantedName> wanted) {
    auto free = names::numbered_names(taken, wanted);
    if (!free) return std::unexpected(TransferError::bad_name());
    return std::move(*free);
}

TransferResult<Queued> UploadQueue::add(const fs::path& path, const Id& folder) {
    auto name = picked_name(path, false);
    if (!name) return std::unexpected(std::move(name.error()));
    // Copied before the name is moved on: numbering may change the entry's name, while `wanted`
    // keeps the one first asked for.
    std::string wanted = *name;
    return add_named(path, folder, std::move(*name), std::move(wanted), true);
}

// Queues one file and returns once it is on disk. The journal stays locked from collecting the
// taken names to adding the entry, so two adds at the same time cannot settle on the same free
// name.
TransferResult<Queued> UploadQueue::add_named(const fs::path& path, const Id& folder,
                                              std::string name, std::optional<std::string> wanted,
                                              bool numbering) {
    if (!utf8_path(path)) return std::unexpected(TransferError::bad_name());
    auto journal = journal_.lock();
    if (!journal) return std::unexpected(TransferError::text("common.lock"));
    Journal& j = **journal;
    if (numbering) {
        auto taken = taken_in(j.entries, folder, std::nullopt);
        if (!taken) return std::unexpected(std::move(taken.error()));
        auto free = free_name(name, *taken);
        if (!free) return std::unexpected(std::move(free.error()));
        name = std::move(*free);
    }
    // With `next` at 7 the entry gets id 7 and `next` becomes 8. Both are saved in the same write,
    // so a restart does not hand out 7 again.
    Queued entry{j.next, path, folder, std::move(name), std::nullopt, std::move(wanted)};
    ++j.next;
    j.entries.push_back(entry);
    // Hides the entry from `next_waiting` until `settle_added` knows whether the write worked.
    unwritten_.insert(entry.id);
    const auto number = changed(Urgency::wait);
    journal.reset();
    const std::uint64_t ids[] = {entry.id};
    if (auto written = settle_added(ids, number); !written)
        return std::unexpected(std::move(written.error()));
    return entry;
}

// Waits for the write and then either opens the new entries for sending or takes them out again.
TransferResult<void> UploadQueue::settle_added(std::span<const std::uint64_t> ids,
                                               std::uint64_t number) {
    // Waits before locking, because the writer needs the journal for its snapshot.
    auto written = on_disk(number);
    auto journal = journal_.lock();
    if (!journal) return std::unexpected(TransferError::text("common.lock"));
    // Lifting the marks and removing refused entries happen under one lock, so `next_waiting`
    // never sees a refused entry without its mark.
    for (const auto id : ids) unwritten_.erase(id);
    if (written) return {};
    // An add the journal did not take was refused: sending it anyway would
    // upload a file the user was told failed.
    const std::set<std::uint64_t> failed(ids.begin(), ids.end());
    std::erase_if((*journal)->entries, [&](const Queued& e) { return failed.contains(e.id); });
    for (const auto id : ids) encoded_.erase(id);
    (void)changed(Urgency::soon);
    return std::unexpected(std::move(written.error()));
}

// Queues a run of files with one write. It stops at the first path that is not UTF-8: files before
// it stay queued and in `out`, and the error is returned once they are on disk. `files` is left
// empty for the caller's next run.
TransferResult<void> UploadQueue::add_files(const Id& folder, std::vector<Queued>& files,
                                            std::vector<Queued>& out) {
    if (files.empty()) return {};
    std::optional<TransferError> refused;
    std::uint64_t number = 0;
    std::vector<std::uint64_t> ids;
    {
        auto journal = journal_.lock();
        if (!journal) return std::unexpected(TransferError::text("common.lock"));
        Journal& j = **journal;
        for (auto& f : files) {
            if (!utf8_path(f.path)) {
                refused = TransferError::bad_name();
                break;
            }
            f.id = j.next;
            f.folder = folder;
            ++j.next;
            // Copied into the journal before the move into `out` below empties `f`.
            j.entries.push_back(f);
            unwritten_.insert(f.id);
            ids.push_back(f.id);
            out.push_back(std::move(f));
        }
        number = changed(Urgency::wait);
    }
    files.clear();
    if (auto written = settle_added(ids, number); !written) {
        // Takes back just this call's entries: with 5 in `out` before and 3 added, 5 remain.
        out.erase(out.end() - static_cast<std::ptrdiff_t>(ids.size()), out.end());
        return std::unexpected(std::move(written.error()));
    }
    if (refused) return std::unexpected(std::move(*refused));
    return {};
}

// Checks an entry's name again and renames it if it has since been taken. The entry itself is left
// out of the taken names, or it would clash with its own.
TransferResult<std::string> UploadQueue::claim_name(const Queued& entry) {
    auto journal = journal_.lock();
    if (!journal) return std::unexpected(TransferError::text("common.lock"));
    Journal& j = **journal;
    auto taken = taken_in(j.entries, entry.folder, entry.id);
    if (!taken) return std::unexpected(std::move(taken.error()));
    auto it = std::find_if(j.entries.begin(), j.entries.end(),
                           [&](const Queued& e) { return e.id == entry.id; });
    // The journal's name wins over the caller's copy, which may date from before a rename.
    const std::string base = it != j.entries.end() ? it->name : entry.name;
    auto free = free_name(base, *taken);
    if (!free) return std::unexpected(std::move(free.error()));
    // A name that is still free costs no write. A new one is on disk before it is returned, so the
    // caller never uses a name the journal lacks.
    if (*free != base && it != j.entries.end()) {
        it->name = *free;
        encoded_.erase(entry.id);
        const auto number = changed(Urgency::wait);
        journal.reset();
        if (auto written = on_disk(number); !written)
            return std::unexpected(std::move(written.error()));
    }
    return std::move(*free);
}

// Creates the drive folder, then queues the local folder's content, calling itself for subfolders.
// An error ends the walk, and folders created and files queued up to then stay.
TransferResult<std::vector<Queued>> UploadQueue::add_tree(const fs::path& local, const Id& parent,
                                                          const std::string& name) {
    auto created = session_->create_folder(parent, name);
    if (!created) return std::unexpected(TransferError(std::move(created.error())));
    const Id folder = *created;

    struct Local {
        fs::path path;
        bool folder = false;
    };
    std::vector<Local> found;
    std::error_code ec;
    fs::directory_iterator it(local, ec);
    if (ec) return std::unexpected(TransferError::read(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code own;
        // Does not follow links, so a symlink is neither file nor directory here and is skipped;
        // one pointing at a parent cannot make the walk endless.
        const auto status = it->symlink_status(own);
        if (own) continue;
        if (fs::is_regular_file(status)) {
            found.push_back({it->path(), false});
        } else if (fs::is_directory(status)) {
            // A directory that `kept_as_file` accepts is queued as a single file and not walked
            // into.
            found.push_back({it->path(), !package::kept_as_file(it->path())});
        }
    }
    // Directory order is unspecified; sorting fixes the queue order and the order in which
    // clashing names are numbered.
    std::sort(found.begin(), found.end(),
              [](const Local& a, const Local& b) { return a.path.native() < b.path.native(); });

    std::vector<std::string> fitted;
    std::vector<names::WantedName> wanted;
    fitted.reserve(found.size());
    wanted.reserve(found.size());
    for (const auto& l : found) {
        auto n = picked_name(l.path, l.folder);
        if (!n) return std::unexpected(std::move(n.error()));
        wanted.push_back({*n, l.folder});
        fitted.push_back(std::move(*n));
    }
    // No taken names are passed, as the folder was made just above; only names within this batch
    // are set against each other. Result `i` belongs to `found[i]`.
    auto free = batch_names({}, wanted);
    if (!free) return std::unexpected(std::move(free.error()));

    // The files between two subfolders go in together, with one write.
    std::vector<Queued> out;
    std::vector<Queued> files;
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (found[i].folder) {
            // Files gathered so far go in before the subfolder. For files a and b, folder c and
            // file d, a and b share one write, then comes c's content, then d.
            if (auto added = add_files(folder, files, out); !added)
                return std::unexpected(std::move(added.error()));
            auto inner = add_tree(found[i].path, folder, (*free)[i]);
            if (!inner) return std::unexpected(std::move(inner.error()));
            std::move(inner->begin(), inner->end(), std::back_inserter(out));
        } else {
            // The 0 is filled in by `add_files`, which gives out the real id.
            files.push_back({0, found[i].path, folder, (*free)[i], std::nullopt, fitted[i]});
        }
    }
    // Queues the files after the last subfolder; with none left it returns at once.
    if (auto added = add_files(folder, files, out); !added)
        return std::unexpected(std::move(added.error()));
    return out;
}

}  // namespace ridez_desktop::queue
