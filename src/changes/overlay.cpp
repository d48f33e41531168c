/*
 * Builds one folder's view in three passes over a single list. It starts from the index's children
 * that are not trashed, then lets the pending rows add, remove or mark items in queue order, and
 * lastly applies the collected renames. Later rows see what earlier ones did, so the order of the
 * rows decides the result.
 */
#include "changes/overlay.hpp"

#include <algorithm>
#include <unordered_map>

namespace ridez_desktop::changes {

std::vector<Shown> overlay(const index::Index& index, const Id& folder) {
    std::vector<Shown> shown;
    for (auto& node : index.children(folder)) {
        if (node.trashed) continue;
        Shown item{std::nullopt, node.metadata.name, node.id, 0, false};
        item.node = std::move(node);
        shown.push_back(std::move(item));
    }

    const auto find = [&](const Id& id) {
        return std::find_if(shown.begin(), shown.end(), [&](const Shown& s) { return s.id == id; });
    };
    const auto append_node = [&](kovra_ridez_core::feed::LocalNode node) {
        Shown item{std::nullopt, node.metadata.name, node.id, 0, true};
        item.node = std::move(node);
        shown.push_back(std::move(item));
    };
    std::unordered_map<Id, std::string, kovra_ridez_core::IdHash> names;

    for (const auto& row : index.pending) {
        // Looked up anew for each row, since an insert or erase by an earlier row invalidates
        // iterators into the list.
        const auto found = find(row.node);
        switch (row.kind) {
            case ChangeKind::CreateFolder:
                if (row.parent == folder)
                    shown.push_back(
                        {std::nullopt, row.name.value_or(""), row.node, row.created_ms, true});
                break;
            case ChangeKind::Rename:
                // Kept until all rows are through, because a later move may still bring the item
                // here: renamed to "b" and then moved in, it is appended under its index name and
                // becomes "b" at the end. The last of several renames wins.
                if (row.name) names[row.node] = *row.name;
                break;
            case ChangeKind::Move:
                if (row.target == folder) {
                    if (found != shown.end())
                        found->pending = true;
                    else if (auto node = index.local(row.node))
                        append_node(std::move(*node));
                    break;
                }
                // Moved elsewhere: gone from here, as if trashed.
                [[fallthrough]];
            case ChangeKind::Trash:
                if (found != shown.end()) shown.erase(found);
                break;
            case ChangeKind::Restore:
                // Trashed children were left out at the start, so a restored one is fetched from
                // the index again; the parent check keeps out items of other folders.
                if (found == shown.end())
                    if (auto node = index.local(row.node); node && node->parent == folder)
                        append_node(std::move(*node));
                break;
            // These kinds neither change the list nor mark an item as pending.
            case ChangeKind::Albums:
            case ChangeKind::Cover:
            case ChangeKind::Mirror:
                break;
        }
    }

    for (auto& item : shown) {
        const auto it = names.find(item.id);
        if (it == names.end()) continue;
        item.name = it->second;
        item.pending = true;
    }
    return shown;
}

}  // namespace ridez_desktop::changes
