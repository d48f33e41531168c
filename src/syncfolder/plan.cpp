#include "syncfolder/plan.hpp"

#include <unordered_set>
#include <vector>

#include "syncfolder/names.hpp"

namespace ridez_desktop::syncfolder::plan {

namespace {

// The unity build puts several sources in one unit: these names are the
// plan's own.

struct PlanInodeKey {
    std::uint64_t inode;
    bool folder;
    friend bool operator==(const PlanInodeKey&, const PlanInodeKey&) = default;
};

struct PlanInodeHash {
    std::size_t operator()(const PlanInodeKey& k) const noexcept {
        return std::hash<std::uint64_t>{}(k.inode * 2 + (k.folder ? 1 : 0));
    }
};

struct PlanStamp {
    std::uint64_t size;
    std::int64_t mtime_ms;
    friend bool operator==(const PlanStamp&, const PlanStamp&) = default;
};

struct PlanStampHash {
    std::size_t operator()(const PlanStamp& s) const noexcept {
        const std::uint64_t mixed =
            s.size * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(s.mtime_ms);
        return std::hash<std::uint64_t>{}(mixed);
    }
};

// One scanned item, by its place in path order.
struct PlanSlot {
    const std::string* path;
    const scan::LocalItem* item;
    bool found = false;     // a record is at its place
    bool taken = false;     // a node moved here or was changed in place here
    bool moved_to = false;  // taken by a move found through the inode
};

// The slots by path: open addressing over one array, since a pair may hold
// a hundred thousand items and a node per entry costs more than the lookups.
class PlanPathIndex {
  public:
    explicit PlanPathIndex(const std::vector<PlanSlot>& slots) : slots_(slots) {
        std::size_t size = 16;
        while (size < slots.size() * 2) size *= 2;
        table_.assign(size, Entry{});
        for (std::size_t s = 0; s < slots.size(); ++s) {
            const std::size_t h = std::hash<std::string_view>{}(*slots[s].path);
            std::size_t at = h & (size - 1);
            while (table_[at].slot != 0) at = (at + 1) & (size - 1);
            table_[at] = Entry{h, s + 1};
        }
    }

    // The slot at `path`, or none.
    std::optional<std::size_t> find(std::string_view path) const {
        const std::size_t h = std::hash<std::string_view>{}(path);
        const std::size_t mask = table_.size() - 1;
        for (std::size_t at = h & mask; table_[at].slot != 0; at = (at + 1) & mask)
            if (table_[at].hash == h && *slots_[table_[at].slot - 1].path == path)
                return table_[at].slot - 1;
        return std::nullopt;
    }

  private:
    struct Entry {
        std::size_t hash = 0;
        std::size_t slot = 0;  // slot + 1; 0 is free
    };
    const std::vector<PlanSlot>& slots_;
    std::vector<Entry> table_;
};

// The scan gives 0 for no inode; no file system hands out inode 0.
std::optional<std::uint64_t> inode_of(const scan::LocalItem& item) {
    if (item.inode == 0) return std::nullopt;
    return item.inode;
}

// The path is one of the twins or lies inside one: the scan did not look
// there, so nothing is known of it.
bool among_twins(std::string_view path, const std::unordered_set<std::string_view>& twins) {
    if (twins.empty()) return false;
    for (std::string_view at = path; !at.empty(); at = names::parent(at))
        if (twins.contains(at)) return true;
    return false;
}

}  // namespace

bool same_item(const Record& record, const scan::LocalItem& item) {
    if (!record.inode || *record.inode != item.inode || record.folder != item.folder) return false;
    if (record.born && item.born) return *record.born == *item.born;
    return item.folder || (record.size == item.size && record.mtime_ms == item.mtime_ms);
}

Changes local_changes(const Records& records, const scan::Scan& scan,
                      const ContentHash& content_hash) {
    // The scan's items in one list with a hash index by path, and the
    // records in one list, so that each step below is a walk with lookups.
    std::vector<PlanSlot> slots;
    slots.reserve(scan.items.size());
    for (const auto& [path, item] : scan.items) slots.push_back(PlanSlot{&path, &item});
    const PlanPathIndex slot_at(slots);
    std::vector<const Record*> list;
    list.reserve(records.size());
    for (const auto& entry : records) list.push_back(&entry.second);
    std::vector<Local> verdict(list.size());

    const std::unordered_set<std::string_view> twins(scan.two_forms.begin(), scan.two_forms.end());

    // 1: each record at its own place.
    std::vector<std::pair<std::size_t, std::size_t>> replaced;  // record, slot
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Record& r = *list[i];
        if (among_twins(r.key, twins)) {
            verdict[i] = Unchanged{};
            continue;
        }
        const auto at = slot_at.find(r.key);
        if (!at || slots[*at].item->folder != r.folder) {
            verdict[i] = Gone{};
            continue;
        }
        PlanSlot& slot = slots[*at];
        const scan::LocalItem& item = *slot.item;
        const auto inode = inode_of(item);
        // Another item in its place, even one that got its freed inode.
        if (r.inode && inode && (*r.inode != *inode || born_apart(r.born, item.born))) {
            replaced.emplace_back(i, *at);
            verdict[i] = Gone{};
            continue;
        }
        slot.found = true;
        const bool same = item.folder || (item.package && item.cloud_only && item.size == 0) ||
                          (item.size == r.size && item.mtime_ms == r.mtime_ms);
        if (same)
            verdict[i] = Unchanged{};
        else
            verdict[i] = Changed{};
    }

    // 2: what no record was found at, in path order.
    std::vector<std::size_t> fresh;
    for (std::size_t s = 0; s < slots.size(); ++s)
        if (!slots[s].found && !among_twins(*slots[s].path, twins)) fresh.push_back(s);

    // 3: moves that kept the inode and the rest of the item's identity; only
    // a file matches a file, a folder a folder, and each vanished node at
    // most once.
    std::unordered_map<PlanInodeKey, std::size_t, PlanInodeHash> by_inode;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i]->inode && std::holds_alternative<Gone>(verdict[i]))
            by_inode.insert_or_assign(PlanInodeKey{*list[i]->inode, list[i]->folder}, i);
    if (!by_inode.empty()) {
        for (const std::size_t s : fresh) {
            PlanSlot& slot = slots[s];
            const auto inode = inode_of(*slot.item);
            if (!inode) continue;
            const auto match = by_inode.find(PlanInodeKey{*inode, slot.item->folder});
            if (match == by_inode.end()) continue;
            const std::size_t i = match->second;
            if (!same_item(*list[i], *slot.item)) continue;
            by_inode.erase(match);
            if (list[i]->key == *slot.path) continue;
            verdict[i] = Moved{*slot.path};
            slot.taken = true;
            slot.moved_to = true;
        }
    }

    // 4: a file written anew over its own name (an editor's safe save) is a
    // change of that node, unless the old inode turned up elsewhere.
    for (const auto& [i, s] : replaced) {
        PlanSlot& slot = slots[s];
        if (!std::holds_alternative<Gone>(verdict[i]) || slot.taken || slot.moved_to) continue;
        verdict[i] = Changed{};
        slot.taken = true;
    }

    // 5: vanished files that a new file of the same size and time may be.
    std::unordered_map<PlanStamp, std::vector<std::size_t>, PlanStampHash> by_stamp;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (!list[i]->folder && list[i]->sha256 && std::holds_alternative<Gone>(verdict[i]))
            by_stamp[PlanStamp{list[i]->size, list[i]->mtime_ms}].push_back(i);

    // 6: moves that changed the inode but kept size, time and bytes. A
    // placeholder is never read: reading it would bring it down.
    if (!by_stamp.empty()) {
        for (const std::size_t s : fresh) {
            PlanSlot& slot = slots[s];
            const scan::LocalItem& item = *slot.item;
            if (slot.taken || item.folder || item.cloud_only) continue;
            const auto candidates = by_stamp.find(PlanStamp{item.size, item.mtime_ms});
            if (candidates == by_stamp.end()) continue;
            const auto digest = content_hash(item);
            if (!digest) continue;
            auto& nodes = candidates->second;
            for (auto it = nodes.begin(); it != nodes.end(); ++it) {
                if (*list[*it]->sha256 != *digest) continue;
                verdict[*it] = Moved{*slot.path};
                slot.taken = true;
                nodes.erase(it);
                break;
            }
            if (nodes.empty()) by_stamp.erase(candidates);
        }
    }

    Changes out;
    out.nodes.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i)
        out.nodes.insert_or_assign(list[i]->node, std::move(verdict[i]));
    for (const std::size_t s : fresh)
        if (!slots[s].taken) out.added.insert(out.added.end(), *slots[s].path);
    return out;
}

}  // namespace ridez_desktop::syncfolder::plan
