// The album mirror: turns an item's album sources into drive album ids,
// finding, adopting or making each mirror album once per scan, and puts items
// already backed up into the mirror albums they miss.
#include <algorithm>
#include <utility>

#include "albums/index.hpp"
#include "backup/engine.hpp"
#include "changes/names.hpp"
#include "roots.hpp"
#include "session/session.hpp"

namespace ridez_desktop::backup {

namespace core = kovra_ridez_core;

namespace {

using mirror::NoAlbum;

// The album folders under every Albums root, trashed ones too: all that the
// mirror look-up reads.
std::optional<core::albums::AlbumIndex> mirror_index(session::RidezSession& session) {
    auto choice = session.roots();
    if (!choice) return std::nullopt;
    const auto& slot = (*choice)[core::roots::Root::Albums];
    std::vector<Id> tops;
    if (slot.chosen) tops.push_back(*slot.chosen);
    tops.insert(tops.end(), slot.others.begin(), slot.others.end());
    auto read = session.with_index([&](const index::Index& index) {
        std::vector<core::albums::AlbumFolder> folders;
        for (const auto& top : tops)
            for (const auto& child : index.children(top))
                if (child.folder) folders.push_back(core::albums::AlbumFolder::of(child));
        return core::albums::AlbumIndex::build(std::move(folders), {});
    });
    if (!read || !*read) return std::nullopt;
    return std::move(**read);
}

std::expected<Id, NoAlbum> mirror_answer(const std::optional<Id>& album) {
    if (album) return *album;
    return std::unexpected(NoAlbum::Trashed);
}

}  // namespace

std::expected<Id, NoAlbum> Backup::resolve(const std::string& source, const std::string& name,
                                           bool hidden, std::stop_token stop) {
    if (auto cached = resolved.find(source)) return mirror_answer(*cached);
    auto turn = resolved.lock.lock(stop);
    if (!turn) return std::unexpected(NoAlbum::Failed);
    // Another item may have resolved it while this one waited.
    if (auto cached = resolved.find(source)) return mirror_answer(*cached);

    const auto fitted = core::changes::names::fit_name(name, true);
    if (!fitted) return std::unexpected(NoAlbum::Failed);
    const auto albums = mirror_index(*session);
    if (!albums) return std::unexpected(NoAlbum::Failed);
    const auto found = albums->mirror(source, *fitted, hidden);
    if (!found) return std::unexpected(NoAlbum::Failed);
    if (*found && (*found)->trashed) {
        // Not made again: the user threw it away. Asked again after a scan.
        resolved.remember(source, std::nullopt);
        return std::unexpected(NoAlbum::Trashed);
    }
    if (*found) {
        // A failed update leaves the album as it is; it is used all the same.
        (void)session->update_mirror((*found)->id, source, *fitted);
        resolved.remember(source, (*found)->id);
        return (*found)->id;
    }
    auto made = session->create_mirror_album(*fitted, source, hidden);
    if (!made) return std::unexpected(NoAlbum::Failed);
    resolved.remember(source, *made);
    return *made;
}

std::expected<std::vector<Id>, NoAlbum> Backup::mirror_ids(const ledger::Entry& entry,
                                                           const Settings& settings,
                                                           std::stop_token stop) {
    const Id this_device = device();
    std::vector<mirror::Target> targets;
    {
        std::lock_guard hold(ledger_m);
        targets = mirror::wanted(entry, settings, this_device,
                                 [&](std::string_view key) { return ledger.album_name(key); });
    }
    std::vector<Id> ids;
    for (const auto& target : targets) {
        auto album = resolve(target.key, target.name, target.hidden, stop);
        if (album) {
            ids.push_back(*album);
        } else if (target.hidden) {
            // A hidden item never goes up outside its hidden album.
            return std::unexpected(album.error());
        }
    }
    return ids;
}

void Backup::reconcile(const Settings& settings, std::stop_token stop) {
    const auto sources = settings.sources();
    std::vector<ledger::Entry> entries;
    {
        std::lock_guard hold(ledger_m);
        entries = mirror::taking_part(ledger, sources);
    }
    for (const auto& entry : entries) {
        if (stop.stop_requested()) return;
        auto node = session->with_index([&](index::Index& index) { return index.local(*entry.node); });
        if (!node || !*node || (*node)->trashed) continue;
        auto ids = mirror_ids(entry, settings, stop);
        if (!ids) continue;
        const auto& has = (*node)->metadata.albums;
        for (const auto& album : *ids) {
            if (std::find(has.begin(), has.end(), album) != has.end()) continue;
            const Id one[] = {(*node)->id};
            (void)session->album_members(album, one, true);
        }
    }
}

}  // namespace ridez_desktop::backup
