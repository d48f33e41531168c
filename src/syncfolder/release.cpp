/*
 * Uploads the files of a releasing pair and gives up a local copy once the drive's version of it
 * is confirmed. A pass walks the scan in path order, mapping each folder to its drive node before
 * the items inside it; a file the drive lacks is uploaded, one it has goes through
 * release_confirmed. Files are released through a staging folder named after the pair, and the
 * recovery functions use that same name to put back what was left there. Trouble with a single
 * item becomes an issue and the walk goes on, while a returned error ends the pass.
 */
#include "syncfolder/release.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "download/original.hpp"
#include "fsguard/release.hpp"
#include "i18n/i18n.hpp"
#include "index/index.hpp"
#include "package/package.hpp"
#include "session/session.hpp"
#include "syncfolder/apply.hpp"
#include "syncfolder/names.hpp"
#include "upload/engine.hpp"
#include "upload/records.hpp"

namespace ridez_desktop::syncfolder {

namespace fs = std::filesystem;

namespace release {

namespace {

std::string fsguard_text(const fsguard::Error& error) {
    if (!error.text.empty()) return error.text;
    return std::error_code(error.code, std::system_category()).message();
}

}  // namespace

// Release and recovery must both build the name here: recover_staged compares whole names, so a
// folder staged under another form would be passed over.
std::string staging_name(std::string_view pair_id) {
    return std::string(fsguard::release::staging_prefix) + std::string(pair_id);
}

fsguard::Result<bool> release_file(const fs::path& root, const fs::path& relative,
                                   std::string_view staging, const Digest& expected) {
    // Hashes through the descriptor of the file it is handed, not by opening the path again. A
    // read failure is an error; false means only that the bytes differ from `expected`.
    const fsguard::release::Test same = [&](const fsguard::File& file) -> fsguard::Result<bool> {
        auto digest = upload::sha256_reader(file.fd());
        if (!digest)
            return std::unexpected(fsguard::Error{
                fsguard::Error::Kind::Other, digest.error().value(), digest.error().message()});
        return *digest == expected;
    };
    return fsguard::release::verified(root, relative, staging, same);
}

// True when at least one staging folder was recovered. The first failure ends the loop, and
// folders recovered before it stay recovered.
std::expected<bool, SyncError> recover_staged(SyncFolder& folder, const Pair& pair,
                                              const scan::Scan& scan) {
    if (!pair.release_local || !safe_root(pair.local, pair.cloud)) return false;
    const std::string name = staging_name(folder.id());
    bool any = false;
    for (const fs::path& staged : scan.releases) {
        // Staging folders of other pairs are theirs.
        if (staged.filename() != name) continue;
        // For "docs/<name>" under the pair's folder, recover gets "docs" as the place and the name
        // apart. A path that is not below the folder, or is the folder itself, ends the call
        // before recover is reached.
        const fs::path inside = staged.lexically_relative(pair.local);
        if (inside.empty() || *inside.begin() == ".." || inside.filename() != name)
            return std::unexpected(SyncError::local_missing());
        auto back = fsguard::release::recover(pair.local, inside.parent_path(), name);
        if (!back) return std::unexpected(SyncError::message(fsguard_text(back.error())));
        any = true;
    }
    return any;
}

// Makes a scan of its own and hands it to recover_staged. That returns false without looking when
// release_local is off, so `pair` must still have it set here.
std::expected<bool, SyncError> recover_before_detach(SyncFolder& folder, const Pair& pair,
                                                     std::stop_token) {
    if (!safe_root(pair.local, pair.cloud)) return false;
    scan::Scan found;
    try {
        const scan::CloudOf cloud(folder.options().cloud);
        auto scanned = scan::scan_with(pair.local, folder.options().packages, cloud);
        if (!scanned) return std::unexpected(SyncError::message(scanned.error().text));
        found = std::move(*scanned);
    } catch (const std::exception& e) {
        return std::unexpected(SyncError::message(e.what()));
    }
    return recover_staged(folder, pair, found);
}

}  // namespace release

namespace apply {

namespace {

std::string said(std::string_view key) {
    return std::string(i18n::t(key));
}

}  // namespace

// Items are taken in path order, so "a" comes before "a/b" and a folder's drive id is known when
// its contents are reached. Returns with `again` set after a full batch, after an upload, or when
// it went on from a resume point.
syncfolder::Outcome<World> Pass::upload_and_release(std::stop_token stop) {
    run_state.waiting = 0;
    std::map<std::string, Id> folder_ids{{"", pair.ridez}};
    // Taking the value also clears it, so the pair counts as unsettled afterwards only if this
    // call fills a batch and sets it again.
    const std::optional<std::string> resume_after = std::exchange(run_state.resume, std::nullopt);
    std::uint64_t counted = 0;
    std::string last_counted;
    bool uploaded = false;

    // Drive paths and scanned paths go through the same fold before they are compared, so both
    // sets must be looked up with `folded`, not `rel`.
    std::set<std::string> skipped;
    for (const std::string& path : remote.skipped)
        skipped.insert(names::fold(path, case_insensitive));
    std::set<std::string> packages;
    for (const remote::RemoteItem& item : remote.packages)
        packages.insert(names::fold(item.path, case_insensitive));

    // Two results are nested: the outer one fails when the store could not be reached, the inner
    // one when the save itself failed.
    const auto save = [&]() -> std::expected<void, SyncError> {
        auto saved = folder->with_store([](SyncStore& s) { return s.save(); });
        if (!saved) return std::unexpected(std::move(saved.error()));
        if (!*saved) return std::unexpected(SyncError::message(std::move(saved->error())));
        return {};
    };

    std::vector<std::string> paths;
    paths.reserve(scan.items.size());
    for (const auto& [rel, item] : scan.items) paths.push_back(rel);

    for (const std::string& rel : paths) {
        const scan::LocalItem item = scan.items.at(rel);
        const std::string parent_path(names::parent(rel));
        // A folder that was skipped, collided or could not be made has no entry, so everything
        // below it is passed over as well.
        const auto parent = folder_ids.find(parent_path);
        // Its folder is not in the drive.
        if (parent == folder_ids.end()) continue;
        const std::string folded = names::fold(rel, case_insensitive);
        if (skipped.contains(folded)) continue;

        // Folders are neither counted nor skipped on a resume, because folder_ids starts anew in
        // each call and needs them. With 30 files, the 25th finds the count at 24, notes the 24th
        // as the resume point and returns; the next call skips up to and including that path and
        // goes on with the 25th. A file counts before the checks below, so one that is then kept
        // back uses up a place too.
        if (!item.folder) {
            if (resume_after && rel <= *resume_after) continue;
            if (counted == 24) {
                run_state.resume = last_counted;
                if (auto saved = save(); !saved) return std::unexpected(std::move(saved.error()));
                return Done{true};
            }
            ++counted;
            last_counted = rel;
        }

        const auto ridez = remote_at(rel);
        // Holds for folders too: such a folder gets no id, and its contents are left alone.
        if (item.cloud_only || packages.contains(folded)) {
            issues[rel] = said("sync.release_kept");
            continue;
        }

        if (item.folder) {
            if (ridez) {
                // A drive folder is used only if it hangs under the node already mapped for the
                // parent; anything else at that path is a collision.
                if (ridez->folder && ridez->parent == parent->second)
                    folder_ids[rel] = ridez->node;
                else
                    issues[rel] = said("sync.release_collision");
                continue;
            }
            auto made = folder->session().create_folder(parent->second, names::leaf(rel), stop);
            if (!made) {
                // fail() decides whether the error concerns this item alone, and then the walk
                // goes on, or ends the pass.
                if (auto failed = fail(rel, upload::TransferError(std::move(made.error())));
                    !failed)
                    return std::unexpected(std::move(failed.error()));
                continue;
            }
            folder_ids[rel] = *made;
            continue;
        }

        if (!stable(item)) continue;
        if (!ridez) {
            // A releasing pair keeps no record of the file: the release deals with it.
            contents::Job job{
                contents::Job::New{item, parent->second, std::string(names::leaf(rel))}};
            auto sent = contents::upload_one(item, std::move(job), *folder, fetched, stop);
            if (!sent) return std::unexpected(std::move(sent.error()));
            const bool up = std::holds_alternative<contents::Sent::Uploaded>(sent->kind);
            if (auto applied = apply_sent(std::move(*sent)); !applied)
                return std::unexpected(std::move(applied.error()));
            // A file uploaded now is not released in the same call; the flag asks for another
            // pass, which finds it in the drive and can confirm it.
            uploaded = uploaded || up;
            continue;
        }
        if (ridez->folder || ridez->parent != parent->second) {
            issues[rel] = said("sync.release_collision");
            continue;
        }
        if (auto released = release_confirmed(item, *ridez, stop); !released)
            return std::unexpected(std::move(released.error()));
    }

    // Unfinished uploads of files that are gone are given up.
    auto open = folder->with_store([](SyncStore& s) { return s.uploads(); });
    if (!open) return std::unexpected(std::move(open.error()));
    // Reached only when the walk came to its end; a call that stops at a full batch leaves open
    // uploads as they are.
    for (const OpenUpload& entry : *open) {
        if (scan.items.contains(entry.key)) continue;
        if (auto cancelled = folder->cancel_upload(entry, stop); !cancelled)
            return std::unexpected(std::move(cancelled.error()));
    }

    if (auto saved = save(); !saved) return std::unexpected(std::move(saved.error()));
    // A call that went on from a resume point has not looked at the paths
    // before it since their upload: one more pass does.
    return Done{uploaded || resume_after.has_value()};
}

// The checks run from cheap to costly, and the local file is touched last. An empty result does
// not mean the file was released: a file kept back is noted in `issues`, and an error is returned
// only when the pass must end.
std::expected<void, SyncError> Pass::release_confirmed(const scan::LocalItem& local,
                                                       const remote::RemoteItem& ridez,
                                                       std::stop_token stop) {
    if (local.package) {
        issues[local.rel] = said("sync.release_kept");
        return {};
    }
    if (!ridez.version || !ridez.sha256) {
        issues[local.rel] = said("sync.release_unverified");
        return {};
    }
    if (local.size != ridez.size) {
        issues[local.rel] = said("sync.release_collision");
        return {};
    }
    auto confirmed = download::confirm_original(folder->session(), ridez.node, *ridez.version,
                                                local.size, *ridez.sha256, stop);
    if (!confirmed) return fail(local.rel, confirmed.error());

    // Looked up after the confirmation, since the index may have changed meanwhile: a node now in
    // the trash, with another current version or under another parent keeps its local copy.
    auto known = folder->session().with_index([&](const index::Index& index) {
        if (index.in_trash(ridez.node)) return false;
        const auto node = index.local(ridez.node);
        return node && node->current_version == ridez.version && node->parent &&
               *node->parent == ridez.parent;
    });
    if (!known) return std::unexpected(poisoned());
    if (!*known) {
        issues[local.rel] = said("sync.release_unverified");
        return {};
    }

    // Release works on a path relative to the pair's folder. A file beside that folder would give
    // "../x.txt", whose first component is "..", and is refused.
    const fs::path inside = fs::path(local.path).lexically_relative(pair.local);
    if (inside.empty() || *inside.begin() == ".." || inside.is_absolute())
        return std::unexpected(SyncError::local_missing());

    fsguard::Result<bool> released = false;
    try {
        released = release::release_file(pair.local, inside, release::staging_name(folder->id()),
                                         *ridez.sha256);
    } catch (const std::exception& e) {
        return std::unexpected(SyncError::message(e.what()));
    }
    // True clears an older issue of this path, while false is shown as a collision.
    if (released) {
        if (*released)
            issues.erase(local.rel);
        else
            issues[local.rel] = said("sync.release_collision");
        return {};
    }
    // A file that would block is handed to unsettled() without an issue; any other failure keeps
    // the copy and says so. Neither ends the pass.
    if (released.error().kind == fsguard::Error::Kind::WouldBlock)
        unsettled(local);
    else
        issues[local.rel] = said("sync.release_kept");
    return {};
}

}  // namespace apply

}  // namespace ridez_desktop::syncfolder
