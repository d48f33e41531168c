// The local structure phase: folders made, items moved or renamed and items
// deleted in the local folder are repeated on the drive, one awaited change
// at a time, before any content moves.
#include <algorithm>
#include <set>
#include <span>
#include <utility>

#include "changes/names.hpp"
#include "crash.hpp"
#include "download/fetch.hpp"
#include "i18n/i18n.hpp"
#include "index/index.hpp"
#include "notify/targets.hpp"
#include "session/session.hpp"
#include "syncfolder/apply.hpp"
#include "syncfolder/names.hpp"

namespace ridez_desktop::syncfolder::apply {

namespace {

namespace change_names = kovra_ridez_core::changes::names;

std::size_t slashes_in(std::string_view path) {
    return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
}

// Fewest "/" first, so that a folder comes before what it holds; the key
// breaks ties so that a pass over the same state always runs the same way.
void sort_shallow_first(std::vector<const Record*>& list) {
    std::sort(list.begin(), list.end(), [](const Record* a, const Record* b) {
        const std::size_t da = slashes_in(a->key);
        const std::size_t db = slashes_in(b->key);
        if (da != db) return da < db;
        return a->key < b->key;
    });
}

bool trash_counts_done(const api::ApiError& error) {
    const auto* http = error.as<api::ApiError::Http>();
    return http != nullptr && (http->status == 404 || http->status == 409);
}

// The items of the scan at `path` and below it, in path order; all of them
// for the root.
template <class F>
void each_scanned_under(const scan::Scan& scan, std::string_view path, F&& f) {
    if (path.empty()) {
        for (const auto& [rel, item] : scan.items) f(rel);
        return;
    }
    if (scan.items.contains(std::string(path))) f(std::string(path));
    const std::string prefix = std::string(path) + "/";
    for (auto it = scan.items.lower_bound(prefix);
         it != scan.items.end() && it->first.starts_with(prefix); ++it)
        f(it->first);
}

}  // namespace

// A name in two Unicode forms in one folder: neither twin is an item of the
// scan, so what stands there is unknown until the user renames one of them.
// Nothing is sent for such a path or anything inside it.
bool Pass::among_twins(std::string_view path) const {
    if (scan.two_forms.empty()) return false;
    const std::string folded = names::fold(path, case_insensitive);
    for (const std::string& twin : scan.two_forms)
        if (names::under(folded, names::fold(twin, case_insensitive))) return true;
    return false;
}

Step Pass::send_rename(const Id& node, std::string_view name, std::stop_token stop) {
    auto& session = folder->session();
    auto local = session.local(node);
    if (!local) return std::unexpected(SyncError::api(std::move(local.error())));
    auto parent = session.node_key(local->parent.value_or(kovra_ridez_core::zero_id));
    if (!parent) return std::unexpected(SyncError::api(std::move(parent.error())));
    auto change = session::Pending::rename(*parent, *local, name);
    if (!change) return std::unexpected(SyncError::api(api::ApiError::core(change.error())));
    auto sent = session.send_change(std::move(*change), stop);
    if (!sent) return std::unexpected(SyncError::api(std::move(sent.error())));
    folder->changed_drive();
    return {};
}

Step Pass::send_move(const Id& node, const Id& parent, std::stop_token stop) {
    auto& session = folder->session();
    auto local = session.local(node);
    if (!local) return std::unexpected(SyncError::api(std::move(local.error())));
    auto source = session.node_key(local->parent.value_or(kovra_ridez_core::zero_id));
    if (!source) return std::unexpected(SyncError::api(std::move(source.error())));
    auto target = session.node_key(parent);
    if (!target) return std::unexpected(SyncError::api(std::move(target.error())));
    auto change = session::Pending::move_to(*source, *local, *target);
    if (!change) return std::unexpected(SyncError::api(api::ApiError::core(change.error())));
    auto sent = session.send_change(std::move(*change), stop);
    if (!sent) return std::unexpected(SyncError::api(std::move(sent.error())));
    folder->changed_drive();
    return {};
}

Again Pass::local_structure(std::stop_token stop) {
    auto& session = folder->session();
    bool again = false;

    // The triage of `fail` for a change that came back as a sync error.
    const auto failed = [&](std::string_view path, SyncError error) -> Step {
        if (auto* e = std::get_if<api::ApiError>(&error.kind)) return fail(path, std::move(*e));
        return std::unexpected(std::move(error));
    };

    // ---- new folders: byte order puts a folder before the folders in it ----
    std::vector<std::string> new_folders;
    for (const std::string& rel : changes.added) {
        const auto item = scan.items.find(rel);
        if (item != scan.items.end() && item->second.folder) new_folders.push_back(rel);
    }
    for (const std::string& rel : new_folders) {
        if (among_twins(rel) || remote_at(rel) || touched(rel)) continue;
        // A folder whose parent is not synced yet waits for a later pass.
        const auto parent = folder_node(names::parent(rel));
        if (!parent) continue;
        const scan::LocalItem& item = scan.items.at(rel);
        auto free = number_here(*parent, {}, item);
        if (!free) return std::unexpected(std::move(free.error()));
        if (*free == Outcome::Numbered) {
            again = true;
            continue;
        }
        if (*free == Outcome::Skipped) continue;

        auto made = session.create_folder(*parent, names::leaf(rel), stop);
        if (!made) {
            if (auto f = fail(rel, std::move(made.error())); !f) return std::unexpected(f.error());
            continue;
        }
        folder->changed_drive();
        notify::own_added(session, *made, *parent, names::leaf(rel), notify::sender::ItemClass::Folder,
                          notify::sender::Change::Added);
        Record r;
        r.node = *made;
        r.key = rel;
        r.folder = true;
        if (item.inode != 0) r.inode = item.inode;
        r.born = item.born;
        if (auto put_ok = put(std::move(r)); !put_ok) return std::unexpected(put_ok.error());
        again = true;
    }

    // ---- moves and renames of synced items --------------------------------
    std::vector<const Record*> moved;
    for (const auto& [node, r] : records) {
        if (!std::holds_alternative<plan::Moved>(state(node))) continue;
        const auto item = remote.items.find(node);
        // Moved on the drive as well: the remote phase had its say.
        if (item == remote.items.end() || item->second.path != r.key) continue;
        moved.push_back(&r);
    }
    sort_shallow_first(moved);
    // A name handed on here (b to c, then a to b): while the drive item that
    // bears it is still to leave it, by its own move in this list or its
    // deletion here, the drive would hold the name twice and the next pass
    // would number one of them. Such a move waits for a later pass.
    // Following the names along ends at a free one, or back at the record
    // itself: a cycle has no item to wait for, so its first move goes as
    // before.
    const auto handed_on = [&](const Record& r, std::string to) {
        for (std::size_t hops = 0; hops <= records.size(); ++hops) {
            const auto there = remote_at(to);
            if (!there || there->node == r.node) return false;
            const auto holder = records.find(there->node);
            if (holder == records.end()) return false;
            const plan::Local st = state(there->node);
            if (std::holds_alternative<plan::Gone>(st)) return true;
            const auto* next = std::get_if<plan::Moved>(&st);
            if (next == nullptr || holder->second.key != there->path) return false;
            to = next->path;
        }
        return false;
    };
    for (const Record* r : moved) {
        const std::string to = std::get<plan::Moved>(state(r->node)).path;
        if (among_twins(r->key) || among_twins(to)) continue;
        if (touched(r->key) || touched(to)) continue;
        if (handed_on(*r, to)) continue;
        const auto item = remote.items.find(r->node);
        if (item == remote.items.end()) continue;
        const auto parent = folder_node(names::parent(to));
        if (!parent) continue;

        const std::string_view leaf = names::leaf(to);
        if (names::nfc(download::disk_name(item->second.name)) != leaf) {
            if (auto sent = send_rename(r->node, leaf, stop); !sent) {
                if (auto f = failed(to, std::move(sent.error())); !f)
                    return std::unexpected(f.error());
                continue;
            }
        }
        if (*parent != item->second.parent) {
            if (auto sent = send_move(r->node, *parent, stop); !sent) {
                if (auto f = failed(to, std::move(sent.error())); !f)
                    return std::unexpected(f.error());
                continue;
            }
        }

        Step kept;
        if (r->folder) {
            kept = folder->with_store([&](SyncStore& s) { s.move_node(r->node, to); });
        } else {
            Record now = *r;
            now.key = to;
            kept = put(std::move(now));
        }
        if (!kept) return std::unexpected(kept.error());
        touch(r->key);
        touch(to);
        again = true;
    }

    // ---- deletions: a folder first, then what is left below it ------------
    std::vector<const Record*> deleted;
    for (const auto& [node, r] : records)
        if (std::holds_alternative<plan::Gone>(state(node)) && remote.items.contains(node))
            deleted.push_back(&r);
    sort_shallow_first(deleted);
    // Drive folders that hold what this pair has not seen as it is: an item
    // without a record, another version than the one synced, an item still
    // here, or one the snapshot leaves out. Such a folder is not trashed
    // whole: only what the records know goes, and the rest comes down into
    // the folder made again here.
    std::set<std::string, std::less<>> unseen;
    bool unseen_made = false;
    const auto make_unseen = [&] {
        unseen_made = true;
        const auto mark_above = [&](std::string_view path) {
            for (std::string_view up = names::parent(path); !up.empty(); up = names::parent(up))
                if (!unseen.emplace(up).second) break;
        };
        for (const auto& [node, item] : remote.items) {
            const auto r = records.find(node);
            const bool known = r != records.end() &&
                               std::holds_alternative<plan::Gone>(state(node)) &&
                               (item.folder || item.version == r->second.version);
            if (!known) mark_above(item.path);
        }
        for (const remote::RemoteItem& item : remote.packages) mark_above(item.path);
        for (const std::string& path : remote.skipped) mark_above(path);
    };
    for (const Record* r : deleted) {
        // Gone with a folder deleted earlier in this list.
        if (!record(r->node)) continue;
        if (among_twins(r->key)) continue;
        if (touched(r->key) || held(guard::Side::ridez, r->node)) continue;

        if (r->folder) {
            if (!unseen_made) make_unseen();
            if (unseen.contains(remote.items.at(r->node).path)) {
                // Only the folder's own record goes; what it holds is
                // handled by its own entries of this list.
                auto forgot = folder->with_store([&](SyncStore& s) { (void)s.remove(r->node); });
                if (!forgot) return std::unexpected(forgot.error());
                again = true;
                continue;
            }
        }

        // A drive copy changed since the last sync is not trashed: the
        // record goes and a later pass brings that copy down as new.
        if (remote.items.at(r->node).version == r->version) {
            auto trashed = session.move_to_trash(r->node, stop);
            if (!trashed && !trash_counts_done(trashed.error())) {
                if (auto f = fail(r->key, std::move(trashed.error())); !f)
                    return std::unexpected(f.error());
                continue;
            }
            if (trashed) folder->changed_drive();
        }
        auto removed = folder->with_store([&](SyncStore& s) { (void)s.remove_under(r->key); });
        if (!removed) return std::unexpected(removed.error());
        touch(r->key);
        again = true;
    }
    return again;
}

std::expected<Outcome, SyncError> Pass::number_here(const Id& drive_folder,
                                                    const std::vector<std::string>& taken,
                                                    const scan::LocalItem& item) {
    const std::string wanted(names::leaf(item.rel));
    // The nodes this file's own new-file uploads make: one the index holds
    // already is the file's, gone up before its completion was heard, and
    // never a name to give way to.
    auto open = folder->with_store([](SyncStore& s) { return s.uploads(); });
    if (!open) return std::unexpected(std::move(open.error()));
    std::vector<Id> own;
    for (const OpenUpload& entry : *open)
        if (entry.key == item.rel && entry.upload.parent == drive_folder)
            own.push_back(entry.upload.node);
    auto listed = folder->session().with_index([&](index::Index& index) {
        std::vector<std::string> out;
        for (auto& child : index.children(drive_folder))
            if (!child.trashed && std::find(own.begin(), own.end(), child.id) == own.end())
                out.push_back(std::move(child.metadata.name));
        return out;
    });
    if (!listed) return std::unexpected(SyncError::api(std::move(listed.error())));
    std::vector<std::string> names_taken = std::move(*listed);
    names_taken.insert(names_taken.end(), taken.begin(), taken.end());

    const bool clash = std::any_of(names_taken.begin(), names_taken.end(), [&](const auto& name) {
        return change_names::same_name(name, wanted);
    });
    if (!clash) return Outcome::Free;

    // The new name must be free here as well: the scanned siblings, and the
    // twins beside the item, which are on disk though the scan left them out.
    const std::string_view parent = names::parent(item.rel);
    const std::string prefix = parent.empty() ? std::string() : std::string(parent) + "/";
    for (auto it = scan.items.lower_bound(prefix);
         it != scan.items.end() && it->first.starts_with(prefix); ++it)
        if (it->first != item.rel && names::parent(it->first) == parent)
            names_taken.emplace_back(names::leaf(it->first));
    for (const std::string& twin : scan.two_forms)
        if (names::parent(twin) == parent) names_taken.emplace_back(names::leaf(twin));

    auto numbered =
        change_names::numbered_name(wanted, std::span<const std::string>(names_taken), item.folder);
    if (!numbered) return Outcome::Skipped;

    kovra_ridez_core::crash::point("number here rename");
    auto renamed = rename(item.path, std::filesystem::path(item.path).parent_path() / *numbered,
                          case_insensitive);
    if (!renamed) {
        issues[item.rel] = i18n::tf("sync.rename_failed", {{"error", renamed.error()}});
        return Outcome::Skipped;
    }
    return Outcome::Numbered;
}

bool Pass::clean_subtree(std::string_view path) {
    // Folders the scan did not look into may hold anything.
    for (const std::string& cloud : scan.cloud_folders)
        if (names::under(cloud, path)) return false;
    for (const std::string& deep : scan.too_deep)
        if (names::under(deep, path)) return false;
    for (const std::string& unread : scan.unreadable)
        if (names::under(unread, path)) return false;
    for (const std::string& twin : scan.two_forms)
        if (names::under(twin, path)) return false;

    bool clean = true;
    each_scanned_under(scan, path, [&](const std::string& rel) {
        if (!clean) return;
        if (changes.added.contains(rel)) {
            clean = false;
            return;
        }
        auto found = folder->with_store([&](SyncStore& s) { return s.at(rel); });
        if (!found || !*found) {
            clean = false;
            return;
        }
        const Record& r = **found;
        if (!std::holds_alternative<plan::Unchanged>(state(r.node)) ||
            remote.items.contains(r.node))
            clean = false;
    });
    return clean;
}

}  // namespace ridez_desktop::syncfolder::apply
