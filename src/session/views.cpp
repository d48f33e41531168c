// The folder and trash listings of the page, as the index holds the tree and
// as it will be once the held changes are through.
#include <algorithm>

#include <sodium.h>

#include "b64/b64.hpp"
#include "origin.hpp"
#include "roots.hpp"
#include "session/session.hpp"

namespace ridez_desktop::session {

namespace core = kovra_ridez_core;
using api::ApiError;

namespace {

// Given by hand to folders that exist solely as held changes, which have no node to take a type
// from.
constexpr std::string_view folder_type = "inode/directory";

// A value computed under a lock that can itself fail.
template <class T>
ApiResult<T> flatten(ApiResult<ApiResult<T>> nested) {
    if (!nested) return std::unexpected(std::move(nested.error()));
    return std::move(*nested);
}

// Who a device key belongs to: its name and kind with the current flag, or
// nothing for a key of no device or a label that does not open.
std::optional<std::pair<device::DeviceName, bool>> device_of(const core::devices::DeviceList& list,
                                                             const Key& account_key,
                                                             const Id& account,
                                                             const core::feed::ChangedBy& key) {
    auto origin = core::origin::change_origin(list, account_key, account, key);
    if (!origin || !*origin) return std::nullopt;
    // A key that is no longer current yields an empty name with false, and its label is not
    // decoded. The caller can thus tell a removed device from an unknown key, which yields
    // nothing.
    if (!(*origin)->current) return std::pair{device::DeviceName{}, false};
    auto& label = (*origin)->label;
    device::DeviceName name;
    if (label) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(label->data());
        // A label that does not decode leaves the name empty but the device still current. The
        // opened label's bytes are wiped once the name has been taken from them.
        name = device::DeviceName::decode({data, label->size()}).value_or(device::DeviceName{});
        sodium_memzero(label->data(), label->size());
    }
    return std::pair{std::move(name), true};
}

}  // namespace

// Builds a row that is complete except for its device details, then adds those if it can. A lock
// that fails returns the row as it stands, so a listing never fails over a device name. Callers
// run this inside with_index and pass that index in.
view::Entry RidezSession::entry(const LocalNode& node, const index::Index& index) {
    view::Entry row = view::Entry::of(node);
    if (node.folder) row.items = index.count_children(node.id);
    row.this_device = node.changed_by == connection_->device().signing.public_key();

    std::optional<std::pair<device::DeviceName, bool>> who;
    {
        // On a miss the names lock stays held while the devices lock is taken, and the callers are
        // already inside with_index. Code that needs more than one of these should keep that
        // order, index, names, devices, or it may deadlock.
        auto names = device_names_.lock();
        if (!names) return row;
        auto hit = (*names)->find(node.changed_by);
        if (hit != (*names)->end()) {
            who = hit->second;
        } else {
            auto list = devices_.lock();
            if (!list) return row;
            // The answer is cached even when it is empty, so an unknown key is not resolved again
            // for each row. A hit never consults the device list, so a changed list shows up for a
            // known key just when its cached answer is dropped.
            who = device_of(**list, account_key_, context_.id, node.changed_by);
            (*names)->emplace(node.changed_by, who);
        }
    }
    if (!who) return row;
    // A current device with an empty name sets neither removed_device nor the name, so the row
    // looks the same as one from an unknown key.
    row.removed_device = !who->second;
    if (who->second && !who->first.n.empty()) {
        row.device = who->first.n;
        row.device_kind = who->first.k;
    }
    return row;
}

ApiResult<view::FolderView> RidezSession::folder(const std::optional<Id>& folder) {
    auto root = ridez_root();
    if (!root) return std::unexpected(std::move(root.error()));
    // No folder given means the drive root. The resolved id goes back in out.id, which folder_view
    // relies on.
    const Id listed = folder.value_or(*root);
    return flatten(with_index([&](index::Index& index) -> ApiResult<view::FolderView> {
        auto path = index.path(listed);
        // An unknown id, a file, a folder under another root and a trashed folder all give the
        // same 404, so the page cannot tell them apart.
        if (!path || path->empty() || path->front().id != *root || !path->back().folder ||
            index.in_trash(listed))
            return std::unexpected(ApiError::http(404, "not_found"));
        view::FolderView out;
        out.id = b64::encode(listed);
        for (const auto& step : *path) {
            view::Crumb crumb{b64::encode(step.id), std::nullopt};
            // The root's crumb carries no name. Listing B inside A gives three crumbs: the root
            // with no name, then A, then B. A step the index cannot read stays nameless too.
            if (step.id != *root) {
                if (auto node = index.local(step.id)) crumb.name = std::move(node->metadata.name);
            }
            out.path.push_back(std::move(crumb));
        }
        for (const auto& child : index.children(listed))
            if (!child.trashed) out.entries.push_back(entry(child, index));
        view::sort(out.entries);
        return out;
    }));
}

// Gathers trash from two roots. The drive root is required, while a missing photos root just adds
// nothing. From photos, direct children that are trashed files are taken, matching what
// trashable_item accepts there.
ApiResult<std::vector<view::Entry>> RidezSession::trash() {
    auto choice = roots();
    if (!choice) return std::unexpected(std::move(choice.error()));
    const auto& drive = (*choice)[core::roots::Root::Ridez].chosen;
    if (!drive) return std::unexpected(ApiError::unexpected());
    const auto& photos = (*choice)[core::roots::Root::Photos].chosen;
    return with_index([&](index::Index& index) {
        auto nodes = index.trash_under(*drive);
        if (photos) {
            for (auto& child : index.children(*photos))
                if (child.trashed && !child.folder) nodes.push_back(std::move(child));
        }
        std::vector<view::Entry> rows;
        rows.reserve(nodes.size());
        for (const auto& node : nodes) rows.push_back(entry(node, index));
        // Newest first by modification time. The sort is stable, so among equal times the drive's
        // rows stay ahead of those from photos.
        std::stable_sort(rows.begin(), rows.end(), [](const view::Entry& a, const view::Entry& b) {
            return a.modified_ms > b.modified_ms;
        });
        return rows;
    });
}

// The plain listing comes first because it checks the folder and builds the path. With no held
// changes it is returned unchanged; otherwise the overlay replaces the entries and the path stays
// as the index has it.
ApiResult<view::FolderView> RidezSession::folder_view(const std::optional<Id>& folder,
                                                      const Overlay& overlay) {
    auto listed = this->folder(folder);
    if (!listed) return std::unexpected(std::move(listed.error()));
    // Decoded from the listing rather than taken from the argument, which may be empty and stand
    // for the root.
    auto id = b64::id(listed->id);
    if (!id) return std::unexpected(ApiError::unexpected());
    if (pending_count() == 0) return listed;

    auto rows = with_index([&](index::Index& index) {
        std::vector<view::Entry> out;
        for (auto& item : overlay(index, *id)) {
            // An item without a node is a folder whose creation is still held. Its row is filled
            // by hand: no children, this device as the author, and marked both pending and
            // local_only.
            if (!item.node) {
                view::Entry row;
                row.id = b64::encode(item.id);
                row.name = std::move(item.name);
                row.folder = true;
                row.modified_ms = item.created_ms;
                row.media_type = folder_type;
                row.this_device = true;
                row.items = 0;
                row.pending = true;
                row.local_only = true;
                out.push_back(std::move(row));
                continue;
            }
            view::Entry row = entry(*item.node, index);
            // The overlay's name replaces the one from the node, so a held change of name shows at
            // once. That can alter the order, hence the new sort after the loop.
            row.name = std::move(item.name);
            row.pending = item.pending;
            out.push_back(std::move(row));
        }
        view::sort(out);
        return out;
    });
    if (!rows) return std::unexpected(std::move(rows.error()));
    listed->entries = std::move(*rows);
    return listed;
}

ApiResult<std::vector<view::Entry>> RidezSession::trash_view() {
    auto rows = trash();
    if (!rows) return std::unexpected(std::move(rows.error()));
    auto done = with_index([&](index::Index& index) {
        // Held changes are applied in queue order, so the last one for a node wins: trashing X and
        // then restoring it inserts the row and erases it again.
        for (const auto& change : index.pending) {
            const std::string id = b64::encode(change.node);
            auto listed = [&](const view::Entry& e) { return e.id == id; };
            if (change.kind == changes::ChangeKind::Trash) {
                // A node already listed is skipped, as a second row with the same id would
                // otherwise appear.
                if (std::any_of(rows->begin(), rows->end(), listed)) continue;
                auto node = index.local(change.node);
                if (!node) continue;
                view::Entry row = entry(*node, index);
                row.pending = true;
                // Held rows go to the front whatever their modification time. Trashing A and then
                // B gives B, A and then the listed rows.
                rows->insert(rows->begin(), std::move(row));
            } else if (change.kind == changes::ChangeKind::Restore) {
                std::erase_if(*rows, listed);
            }
        }
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return rows;
}

}  // namespace ridez_desktop::session
