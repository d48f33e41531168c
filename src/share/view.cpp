/*
 * Builds the rows shown for a shared folder, a single shared file or the share's trash, and writes
 * the folder answer as JSON. Each view first copies the membership and cards, then takes the
 * tree's index lock and builds its rows from the index and those copies. Who made a change is
 * looked up per row, and a row stays usable when that lookup finds nobody.
 */
#include "share/view.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "b64/b64.hpp"
#include "json/strict.hpp"
#include "share/people.hpp"

namespace ridez_desktop::share {

namespace core = kovra_ridez_core;
using api::ApiError;
using core::Id;
using core::feed::LocalNode;
using core::share_chain::ShareState;

namespace {

ApiError folder_not_found() {
    return ApiError::http(404, "not_found");
}

// The membership and the cards as they stand, copied so that no other lock
// is held while the rows are built. A broken card lock gives no cards.
struct Members {
    std::optional<ShareState> state;
    std::vector<core::origin::AccountCard> cards;
};

// The inner block ends the membership lock before the cards are asked for, so the two steps do not
// nest their locks. An unloaded membership is no error here: the state is simply copied out empty.
api::ApiResult<Members> members_of(MemberTree& tree) {
    Members out;
    {
        auto held = tree.membership().lock();
        if (!held) return std::unexpected(poisoned());
        out.state = **held;
    }
    out.cards = tree.cards();
    return out;
}

// Walks up from the folder: the folder and at most 300 ancestors. A trashed
// row on the way means the folder is in the trash; a missing row or a row
// without a parent ends the walk.
bool trashed_on_the_way(const index::Index& index, const Id& folder) {
    const auto& rows = index.nodes();
    std::optional<Id> at = folder;
    // The bound also ends the walk if the parents ever form a loop.
    for (std::size_t n = 0; at && n < index::max_walk_rows; ++n) {
        auto row = rows.find(*at);
        if (row == rows.end()) return false;
        // The folder's own flag is not enough. With C inside B and only B trashed, C's row is
        // unmarked, the walk moves on to B and returns true there.
        if (row->second.trashed) return true;
        at = row->second.parent;
    }
    return false;
}

}  // namespace

view::Entry entry(Viewer& viewer, const LocalNode& node, const index::Index& index,
                  const std::optional<ShareState>& state,
                  std::span<const core::origin::AccountCard> cards) {
    view::Entry row = view::Entry::of(node);
    if (node.folder) row.items = index.count_children(node.id);
    // Compares keys only, so it is set even when the membership is not loaded and the row gets no
    // person.
    row.this_device = node.changed_by == viewer.device_key;
    if (!state) return row;
    auto origin = core::origin::shared_change_origin(*state, cards, node.changed_by);
    // An unknown signer leaves the row without a person rather than failing the whole listing.
    if (!origin) return row;
    auto shown = person(viewer.book, viewer.own_name, *origin);
    row.person = std::move(shown.name);
    row.person_checked = shown.confirmed;
    row.device_kind = std::move(shown.device);
    return row;
}

api::ApiResult<view::FolderView> folder(MemberTree& tree, Viewer& viewer,
                                        const std::optional<Id>& id) {
    const Id listed = id.value_or(tree.root());
    // Taken before the index lock, because the rows are built inside the callback below and need
    // both copies there.
    auto known = members_of(tree);
    if (!known) return std::unexpected(std::move(known.error()));
    auto listing = tree.with_index([&](index::Index& index) -> api::ApiResult<view::FolderView> {
        auto path = index.path(listed);
        // A path that does not start at this share's root belongs elsewhere, so it gets the same
        // answer as an id with no path.
        if (!path || path->empty() || path->front().id != tree.root())
            return std::unexpected(folder_not_found());
        if (trashed_on_the_way(index, listed)) return std::unexpected(folder_not_found());

        view::FolderView out;
        out.id = b64::encode(listed);
        for (const auto& step : *path) {
            view::Crumb crumb{b64::encode(step.id), std::nullopt};
            // A step without a local node keeps its crumb with no name, so the path stays
            // complete.
            if (auto node = index.local(step.id)) crumb.name = std::move(node->metadata.name);
            out.path.push_back(std::move(crumb));
        }
        // The last step of the path is the listed item itself. For a file the view holds that one
        // row, or no row when the index has no local node for it.
        if (!path->back().folder) {
            if (auto node = index.local(listed))
                out.entries.push_back(entry(viewer, *node, index, known->state, known->cards));
        } else {
            for (const auto& child : index.children(listed))
                if (!child.trashed)
                    out.entries.push_back(entry(viewer, child, index, known->state, known->cards));
        }
        view::sort(out.entries);
        return out;
    });
    if (!listing) return std::unexpected(std::move(listing.error()));
    return std::move(*listing);
}

api::ApiResult<std::vector<view::Entry>> trash_view(MemberTree& tree, Viewer& viewer) {
    auto known = members_of(tree);
    if (!known) return std::unexpected(std::move(known.error()));
    return tree.with_index([&](index::Index& index) {
        std::vector<view::Entry> rows;
        for (const auto& node : index.trash_under(tree.root()))
            rows.push_back(entry(viewer, node, index, known->state, known->cards));
        // Newest first; the stable sort keeps items with equal times in the order the index gave
        // them. Times 5, 9, 5 become 9, then the two 5s in their earlier order.
        std::stable_sort(rows.begin(), rows.end(), [](const view::Entry& a, const view::Entry& b) {
            return a.modified_ms > b.modified_ms;
        });
        return rows;
    });
}

api::ApiResult<std::vector<std::string>> names_in(MemberTree& tree, const Id& id) {
    return tree.with_index([&](index::Index& index) {
        std::vector<std::string> names;
        for (auto& child : index.children(id))
            if (!child.trashed) names.push_back(std::move(child.metadata.name));
        return names;
    });
}

nlohmann::ordered_json SharedFolder::to_json() const {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["share"] = share;
    o["role"] = role;
    // A missing owner name is written as null, so the key is present either way.
    o["ownerName"] = owner_name ? nlohmann::ordered_json(*owner_name) : nullptr;
    o["available"] = available;
    // The view adds its keys to this same object rather than under a key of its own, and the
    // ordered object keeps them after the four above.
    view.put_into(o);
    return o;
}

std::optional<core::Bytes> SharedFolder::body() const {
    auto text = json::write(to_json());
    if (!text) return std::nullopt;
    return core::Bytes(text->begin(), text->end());
}

}  // namespace ridez_desktop::share
