// Packages in a pass: a drive folder that stands for a package here is either
// followed (the local package takes the folder's new path) or replaced by one
// packed file, but only when it holds nothing the local package lacks.
#include <memory>
#include <utility>

#include "changes/names.hpp"
#include "i18n/i18n.hpp"
#include "index/index.hpp"
#include "package/package.hpp"
#include "session/session.hpp"
#include "syncfolder/apply.hpp"
#include "syncfolder/names.hpp"
#include "upload/engine.hpp"
#include "upload/records.hpp"

namespace ridez_desktop::syncfolder::apply {

namespace {

namespace drive_names = kovra_ridez_core::changes::names;
namespace fs = std::filesystem;

// The snapshot's drive folder of a migration; none when the snapshot does not
// list it as a package.
const remote::RemoteItem* migrated_folder(const remote::Remote& snapshot, std::string_view path) {
    for (const remote::RemoteItem& item : snapshot.packages)
        if (item.path == path) return &item;
    return nullptr;
}

// One file of a drive folder as the index holds it.
struct FolderFile {
    std::string rel;  // inside the folder
    Id node{};
    std::optional<Id> version;
    std::optional<Digest> sha256;
};

}  // namespace

Again Pass::migrate(std::stop_token stop) {
    const std::vector<Migration> list = std::exchange(migrations, {});
    bool again = false;
    for (const Migration& m : list) {
        const auto found = scan.items.find(m.local);
        if (found == scan.items.end() || touched(m.local)) continue;
        const scan::LocalItem item = found->second;

        std::expected<bool, SyncError> changed = false;
        if (m.ridez != m.local) {
            changed = follow(m, item);
        } else {
            if (migrated_folder(remote, m.ridez) == nullptr || !stable(item)) continue;
            auto holds = holds_all(m, item);
            if (!holds) return std::unexpected(std::move(holds.error()));
            if (!*holds) {
                issues[m.local] = i18n::t("sync.package_changed");
                continue;
            }
            changed = replace(m, item, stop);
        }
        if (!changed) return std::unexpected(std::move(changed.error()));
        again = again || *changed;
    }
    return again;
}

std::expected<bool, SyncError> Pass::follow(const Migration& migration,
                                            const scan::LocalItem& item) {
    const std::string& to = migration.ridez;
    const auto into = dir(names::parent(to));
    if (!into) return false;
    // On a volume that ignores case the package itself may stand at the
    // folded target: only a change of case, not a taken name.
    if (const auto there = occupant(to); there && there->rel != item.rel) {
        issues[migration.local] = i18n::t("sync.target_taken");
        return false;
    }
    auto moved = rename(item.path, *into / std::string(names::leaf(to)), case_insensitive);
    if (!moved) {
        issues[migration.local] = i18n::tf("sync.rename_failed", {{"error", moved.error()}});
        return false;
    }
    auto stored = folder->with_store([&](SyncStore& s) { s.move_under(migration.local, to); });
    if (!stored) return std::unexpected(std::move(stored.error()));
    touch(migration.local);
    touch(to);
    return true;
}

std::expected<bool, SyncError> Pass::holds_all(const Migration& migration,
                                               const scan::LocalItem& item) {
    const remote::RemoteItem* drive = migrated_folder(remote, migration.ridez);
    if (drive == nullptr) return false;
    auto listed = folder->session().with_index([&](index::Index& index) {
        std::vector<FolderFile> files;
        for (auto& [rel, node] : remote::subtree(index, drive->node)) {
            const auto local = index.local(node);
            if (!local || local->folder) continue;
            files.push_back({std::move(rel), node, local->current_version, local->metadata.hash});
        }
        return files;
    });
    if (!listed) return std::unexpected(SyncFolder::poisoned());

    for (const FolderFile& file : *listed) {
        const std::string key = names::join(migration.local, file.rel);
        const auto recorded = record(file.node);
        if (recorded && recorded->version == file.version && recorded->key == key) continue;
        if (!file.sha256) return false;
        const auto here = upload::sha256_of(std::filesystem::path(item.path) / file.rel);
        if (!here || *here != *file.sha256) return false;
    }
    return true;
}

std::expected<bool, SyncError> Pass::replace(const Migration& migration,
                                             const scan::LocalItem& item, std::stop_token stop) {
    const remote::RemoteItem* drive = migrated_folder(remote, migration.ridez);
    if (drive == nullptr) return false;
    session::RidezSession& session = folder->session();

    auto source = contents::packed_source(*folder, item);
    if (!source) {
        if (auto applied = apply_sent(source.error().sent(item)); !applied)
            return std::unexpected(std::move(applied.error()));
        return false;
    }
    const fs::path& packed = source->path;  // the zip goes when `source` does
    const auto digest = upload::sha256_of(packed);
    const std::string leaf(names::leaf(migration.local));

    // The packed file may already be in the drive: from another computer, or
    // from an attempt whose trash request failed.
    std::optional<Id> node;
    if (digest) {
        auto looked = session.with_index([&](index::Index& index) -> std::optional<Id> {
            for (const auto& child : index.children(drive->parent))
                if (!child.folder && !child.trashed &&
                    drive_names::same_name(child.metadata.name, leaf) &&
                    child.metadata.hash == *digest)
                    return child.id;
            return std::nullopt;
        });
        if (!looked) return std::unexpected(SyncFolder::poisoned());
        node = *looked;
    }
    if (!node) {
        upload::Options options;
        options.name = leaf;
        // The session lives as long as the pair's engine that owns it.
        const std::shared_ptr<session::RidezSession> owner(folder, &session);
        auto sent = upload::upload_new(
            owner, packed, drive->parent, [](std::uint64_t, std::uint64_t) {}, options, stop);
        if (!sent) {
            auto applied = apply_sent(contents::Sent::not_sent(item, std::move(sent.error())));
            if (!applied) return std::unexpected(std::move(applied.error()));
            return false;
        }
        tell(*sent, drive->parent, migration.local, false);
        node = *sent;
    }

    // A folder already gone from the drive counts as trashed.
    if (auto trashed = session.move_to_trash(drive->node, stop); !trashed) {
        const auto* http = trashed.error().as<api::ApiError::Http>();
        if (http == nullptr || http->status != 404) {
            auto failed = fail(migration.local, upload::TransferError(trashed.error()));
            if (!failed) return std::unexpected(std::move(failed.error()));
            return false;
        }
    }

    auto now = session.with_index([&](index::Index& index) { return index.local(*node); });
    if (!now) return std::unexpected(SyncFolder::poisoned());
    if (!*now) return false;

    auto removed = folder->with_store([&](SyncStore& s) {
        s.remove_under(migration.local);
        s.remove(drive->node);
    });
    if (!removed) return std::unexpected(std::move(removed.error()));
    Record r;
    r.node = *node;
    r.key = migration.local;
    r.folder = false;
    r.inode = item.inode;
    r.born = item.born;
    // The packed stamp, which is the scanned one.
    r.size = item.size;
    r.mtime_ms = item.mtime_ms;
    r.version = (*now)->current_version;
    r.sha256 = (*now)->metadata.hash;
    if (auto stored = put(std::move(r)); !stored) return std::unexpected(std::move(stored.error()));

    issues.erase(migration.local);
    touch(migration.local);
    return true;
}

}  // namespace ridez_desktop::syncfolder::apply
