#include "syncfolder/remote.hpp"

#include <algorithm>
#include <tuple>
#include <unordered_set>

#include "changes/names.hpp"
#include "index/index.hpp"
#include "package/package.hpp"
#include "syncfolder/names.hpp"
#include "wrap.hpp"

namespace ridez_desktop::syncfolder::remote {

namespace core = kovra_ridez_core;
namespace drive_names = kovra_ridez_core::changes::names;
using index::NodeRow;

namespace {

// The rows that `Index::children` gives, read in place: a snapshot of a large
// folder copies only what its items keep.
template <class Fn>
void each_child(const index::Index& index, const Id& folder, Fn&& fn) {
    const auto set = index.child_ids().find(folder);
    if (set == index.child_ids().end()) return;
    const auto& rows = index.nodes();
    for (const Id& id : set->second) {
        const auto it = rows.find(id);
        if (it != rows.end() && it->second.wrapped_key.size() == core::wrap::wrapped_size)
            fn(it->second);
    }
}

RemoteItem item_of(const NodeRow& row, std::string path, const Id& root) {
    RemoteItem item;
    item.path = std::move(path);
    item.name = row.metadata.name;
    item.node = row.id;
    item.parent = row.parent.value_or(root);
    item.folder = row.folder;
    item.size = row.metadata.size;
    item.mtime_ms = row.metadata.modified_ms;
    item.sha256 = row.metadata.hash;
    item.version = row.current_version;
    return item;
}

// `key` is `folder` joined with `name`, without building that path.
bool joined(std::string_view key, std::string_view folder, std::string_view name) {
    if (folder.empty()) return key == name;
    return key.size() == folder.size() + 1 + name.size() && key.starts_with(folder) &&
           key[folder.size()] == '/' && key.ends_with(name);
}

// One child of a listed folder on its way to a path.
struct Listed {
    const NodeRow* row = nullptr;
    std::string name;     // NFC
    std::string folded;   // `names::fold` of `name`; empty when that is `name` itself
    bool differs = true;  // it does not stand at its recorded path

    std::string_view key() const { return folded.empty() ? std::string_view(name) : folded; }
};

// `names::fold` of an NFC name, or nothing when the fold leaves it as it is
// (always so without case folding), which spares most names a copy.
std::string fold_if_changed(const std::string& name, bool case_insensitive) {
    if (!case_insensitive) return {};
    bool plain = true;
    for (const char c : name)
        if (static_cast<unsigned char>(c) >= 0x80 || (c >= 'A' && c <= 'Z')) plain = false;
    if (plain) return {};
    std::string folded = names::fold(name, true);
    if (folded == name) return {};
    return folded;
}

// Whether two of the children fold alike; `keys` is scratch space.
bool any_clash(const std::vector<Listed>& children, std::vector<std::string_view>& keys) {
    if (children.size() < 2) return false;
    keys.clear();
    for (const Listed& child : children) keys.push_back(child.key());
    std::sort(keys.begin(), keys.end());
    return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
}

// The names given in one folder so far, and what numbering checks them against.
class Naming {
  public:
    Naming(const std::vector<Listed>& children, bool case_insensitive)
        : children_(children), case_insensitive_(case_insensitive) {
        siblings_.reserve(children.size());
        used_.reserve(children.size());
        for (const Listed& child : children) siblings_.emplace(child.key());
    }

    // The child's name, numbered when a name given before it folds the same;
    // none when no free variant is left.
    std::optional<std::string> give(const Listed& child) {
        std::string key(child.key());
        if (!used_.contains(key)) {
            note(child.name, std::move(key));
            return child.name;
        }
        std::optional<std::string> name;
        if (auto numbered = drive_names::free(child.name, child.row->folder, drive_taken()))
            name = std::move(*numbered);
        // The drive's folding is not the volume's; a variant must still be
        // free in the folding that paths are matched by.
        if (name && used_.contains(names::fold(*name, case_insensitive_))) name.reset();
        if (!name) {
            name = names::free_name(child.name, [&](const std::string& candidate) {
                const std::string key = names::fold(candidate, case_insensitive_);
                return used_.contains(key) || siblings_.contains(key);
            });
        }
        if (name) note(*name, names::fold(*name, case_insensitive_));
        return name;
    }

  private:
    // The drive-folded names given so far and those of every sibling, made at
    // the folder's first clash so that a folder without one folds nothing twice.
    const drive_names::TakenSet& drive_taken() {
        if (!drive_taken_) {
            drive_taken_.emplace();
            drive_taken_->reserve(children_.size() + given_.size());
            for (const std::string& name : given_) drive_taken_->insert(drive_names::fold(name));
            for (const Listed& child : children_)
                drive_taken_->insert(drive_names::fold(child.name));
        }
        return *drive_taken_;
    }

    void note(const std::string& name, std::string folded) {
        used_.insert(std::move(folded));
        if (drive_taken_)
            drive_taken_->insert(drive_names::fold(name));
        else
            given_.push_back(name);
    }

    const std::vector<Listed>& children_;
    bool case_insensitive_;
    std::unordered_set<std::string> siblings_;
    std::unordered_set<std::string> used_;
    std::vector<std::string> given_;  // until `drive_taken_` is made
    std::optional<drive_names::TakenSet> drive_taken_;
};

}  // namespace

const RemoteItem* Remote::at(std::string_view path) const {
    const auto found = paths.find(path);
    if (found == paths.end()) return nullptr;
    const auto item = items.find(found->second);
    return item == items.end() ? nullptr : &item->second;
}

std::optional<Remote> snapshot_for_folders(const index::Index& index, const Id& root,
                                           const Records& records, bool case_insensitive,
                                           const Present* present, std::span<const Id> skip,
                                           const std::set<std::string>* only) {
    const auto found = index.nodes().find(root);
    if (found == index.nodes().end() || !found->second.folder) return std::nullopt;
    // The root and at most 300 ancestors.
    if (index.trash_state(root).value_or(true)) return std::nullopt;

    const std::unordered_set<Id, core::IdHash> skipping(skip.begin(), skip.end());
    const bool packages = present != nullptr && static_cast<bool>(*present);
    Remote out;
    // An unchanged pair lists about as many nodes as it has records: no
    // rehashing on the way.
    out.items.reserve(records.size());
    out.paths.reserve(records.size());
    std::vector<std::pair<Id, std::string>> stack{{root, std::string()}};
    std::vector<Listed> children;
    std::vector<std::string_view> keys;
    while (!stack.empty()) {
        auto [folder, path] = std::move(stack.back());
        stack.pop_back();
        if (only != nullptr && !only->contains(names::fold(path, case_insensitive))) continue;

        children.clear();
        each_child(index, folder, [&](const NodeRow& row) {
            // A parent link back to the root would walk for ever.
            if (row.trashed || row.id == root || names::ignored(row.metadata.name)) return;
            std::string name = names::nfc(row.metadata.name);
            if (skipping.contains(row.id)) {
                out.skipped.push_back(names::join(path, name));
                return;
            }
            const auto record = records.find(row.id);
            if (packages && row.folder && is_package(index, row.id)) {
                std::string at = names::join(path, name);
                const bool walk =
                    !(*present)(at) && record != records.end() && !(*present)(record->second.key);
                if (!walk) {
                    out.packages.push_back(item_of(row, std::move(at), root));
                    return;
                }
            }
            const bool differs = record == records.end() || !joined(record->second.key, path, name);
            std::string folded = fold_if_changed(name, case_insensitive);
            children.push_back({&row, std::move(name), std::move(folded), differs});
        });

        // Children that stand at their recorded path first, then older changes.
        std::sort(children.begin(), children.end(), [](const Listed& a, const Listed& b) {
            if (a.differs != b.differs) return !a.differs;
            if (a.row->change != b.row->change) return a.row->change < b.row->change;
            return a.row->id < b.row->id;
        });

        // Without two names that fold alike every child keeps its name.
        if (!any_clash(children, keys)) {
            for (const Listed& child : children) {
                std::string at = names::join(path, child.name);
                if (child.row->folder) stack.emplace_back(child.row->id, at);
                out.paths.emplace(at, child.row->id);
                out.items.emplace(child.row->id, item_of(*child.row, std::move(at), root));
            }
            continue;
        }
        Naming naming(children, case_insensitive);
        for (const Listed& child : children) {
            auto name = naming.give(child);
            if (!name) continue;  // every variant taken: a second item would share a path
            std::string at = names::join(path, *name);
            if (child.row->folder) stack.emplace_back(child.row->id, at);
            out.paths.emplace(at, child.row->id);
            out.items.emplace(child.row->id, item_of(*child.row, std::move(at), root));
        }
    }
    return out;
}

std::vector<std::pair<std::string, Id>> subtree(const index::Index& index, const Id& folder) {
    std::vector<std::pair<std::string, Id>> out;
    // Each entry is listed when popped, before what it holds.
    std::vector<std::tuple<Id, std::string, bool>> stack;
    const auto push_children = [&](const Id& parent, const std::string& path) {
        const std::size_t first = stack.size();
        each_child(index, parent, [&](const NodeRow& row) {
            if (row.trashed || row.id == folder) return;
            stack.emplace_back(row.id, names::join(path, names::nfc(row.metadata.name)),
                               row.folder);
        });
        std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(first), stack.end());
    };
    push_children(folder, std::string());
    while (!stack.empty()) {
        auto [id, path, is_folder] = std::move(stack.back());
        stack.pop_back();
        if (is_folder) push_children(id, path);
        out.emplace_back(std::move(path), id);
    }
    return out;
}

bool is_package(const index::Index& index, const Id& folder) {
    const auto found = index.nodes().find(folder);
    if (found == index.nodes().end()) return false;
    if (package::by_name(found->second.metadata.name) != package::Kind::NotPackage) return true;
    bool bundle = false;
    each_child(index, folder, [&](const NodeRow& contents) {
        if (bundle || !contents.folder || contents.trashed || contents.metadata.name != "Contents")
            return;
        each_child(index, contents.id, [&](const NodeRow& file) {
            if (!file.folder && !file.trashed && file.metadata.name == "Info.plist") bundle = true;
        });
    });
    return bundle;
}

}  // namespace ridez_desktop::syncfolder::remote
