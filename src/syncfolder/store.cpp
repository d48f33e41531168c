// The operations of a pair's store in memory; the files are store_file.cpp.
#include <algorithm>

#include "syncfolder/store.hpp"

namespace ridez_desktop::syncfolder {

namespace fs = std::filesystem;

namespace {

// Paths compared component by component: "a//b/" and "a/./b" are "a/b".
bool same_folder(const fs::path& a, const fs::path& b) {
    auto parts = [](const fs::path& p) {
        std::vector<fs::path> out;
        for (const auto& part : p)
            if (!part.empty() && part != ".") out.push_back(part);
        return out;
    };
    return parts(a) == parts(b);
}

}  // namespace

std::string FileStore::base_name(std::string_view pair_id) {
    if (pair_id == "main") return "sync";
    return "sync-" + std::string(pair_id);
}

FileStore FileStore::memory(const Id& account, const Key& key) {
    return FileStore(account, key);
}

void FileStore::set_pair(std::optional<Pair> pair) {
    const bool keep = pair_ && pair && same_folder(pair_->local, pair->local) &&
                      pair_->ridez == pair->ridez && pair_->release_local == pair->release_local;
    if (!keep) {
        records_.clear();
        by_path_.clear();
        root_.reset();
    }
    pair_ = std::move(pair);
    dirty_ = true;
}

void FileStore::set_root(RootId root) {
    if (root_ == root) return;
    root_ = root;
    dirty_ = true;
}

std::vector<Record> FileStore::records() const {
    std::vector<Record> out;
    out.reserve(records_.size());
    for (const auto& [node, record] : records_) out.push_back(record);
    return out;
}

std::optional<Record> FileStore::get(const Id& node) const {
    auto it = records_.find(node);
    if (it == records_.end()) return std::nullopt;
    return it->second;
}

std::optional<Id> FileStore::holder(std::string_view key) const {
    // The first of equal keys (`find` may give any of them).
    const auto path = by_path_.lower_bound(key);
    if (path == by_path_.end() || path->first != key) return std::nullopt;
    return path->second;
}

std::optional<Record> FileStore::at(std::string_view key) const {
    const auto node = holder(key);
    if (!node) return std::nullopt;
    return get(*node);
}

FileStore::PathIndex::iterator FileStore::entry(std::string_view key, const Id& node) {
    auto [it, end] = by_path_.equal_range(key);
    while (it != end && it->second != node) ++it;
    return it == end ? by_path_.end() : it;
}

void FileStore::store(Record record) {
    const auto old = records_.find(record.node);
    if (old == records_.end()) {
        by_path_.emplace(record.key, record.node);
    } else if (old->second.key != record.key) {
        if (auto path = entry(old->second.key, record.node); path != by_path_.end())
            by_path_.erase(path);
        // Behind any record already there: a key is never taken from another.
        by_path_.emplace(record.key, record.node);
    }
    const Id node = record.node;
    records_.insert_or_assign(node, std::move(record));
}

void FileStore::put(Record record) {
    store(std::move(record));
    dirty_ = true;
}

std::optional<Record> FileStore::remove(const Id& node) {
    if (!records_.contains(node)) return std::nullopt;
    auto& map = records_.own();
    auto it = map.find(node);
    Record out = std::move(it->second);
    map.erase(it);
    if (auto path = entry(out.key, node); path != by_path_.end()) by_path_.erase(path);
    dirty_ = true;
    return out;
}

std::vector<Id> FileStore::subtree(std::string_view key, bool top) const {
    std::vector<Id> out;
    for (auto it = by_path_.lower_bound(key); it != by_path_.end(); ++it) {
        const std::string& k = it->first;
        if (!k.starts_with(key)) break;
        // "a/bc" and "a/b c" sort among "a/b/..." but are not below "a/b".
        if ((top && k.size() == key.size()) || (k.size() > key.size() && k[key.size()] == '/'))
            out.push_back(it->second);
    }
    return out;
}

std::vector<Record> FileStore::remove_under(std::string_view key) {
    std::vector<Record> out;
    for (const Id& node : subtree(key))
        if (auto record = remove(node)) out.push_back(std::move(*record));
    return out;
}

void FileStore::rekey(std::vector<Record> moving, std::string_view from, std::string_view to) {
    // Every entry goes before any comes back, so that a record moving onto
    // the old key of another one in the same move does not wait behind it.
    for (const Record& r : moving)
        if (auto path = entry(r.key, r.node); path != by_path_.end()) by_path_.erase(path);
    for (Record& r : moving) {
        r.key = std::string(to) + r.key.substr(from.size());
        by_path_.emplace(r.key, r.node);
        const Id node = r.node;
        records_.insert_or_assign(node, std::move(r));
    }
    dirty_ = true;
}

void FileStore::move_under(std::string_view from, std::string_view to) {
    std::vector<Record> moving;
    for (const Id& node : subtree(from))
        if (auto it = records_.find(node); it != records_.end()) moving.push_back(it->second);
    rekey(std::move(moving), from, to);
}

void FileStore::move_node(const Id& node, std::string_view to) {
    const auto it = records_.find(node);
    if (it == records_.end()) return;
    const std::string from = it->second.key;
    if (from == to) {
        dirty_ = true;
        return;
    }
    std::vector<Record> moving{it->second};
    // What lies below a key the record only waits for belongs to the one
    // that holds it.
    if (holder(from) == node)
        for (const Id& below : subtree(from, false))
            if (auto r = records_.find(below); r != records_.end()) moving.push_back(r->second);
    rekey(std::move(moving), from, to);
}

std::expected<void, std::string> FileStore::upload_saved(std::string_view key,
                                                         const upload::Resumable& state) {
    auto same = std::find_if(uploads_.begin(), uploads_.end(), [&](const OpenUpload& u) {
        return u.upload.version == state.version;
    });
    if (same != uploads_.end()) {
        same->key = std::string(key);
        same->upload = state;
    } else {
        uploads_.push_back({std::string(key), state});
    }
    return save_journal();
}

std::expected<void, std::string> FileStore::upload_progress(const Id& version, ByteView progress) {
    auto entry = std::find_if(uploads_.begin(), uploads_.end(),
                              [&](const OpenUpload& u) { return u.upload.version == version; });
    if (entry == uploads_.end()) return {};
    entry->upload.progress = kovra_ridez_core::Bytes(progress.begin(), progress.end());
    return save_journal();
}

std::expected<void, std::string> FileStore::upload_closed(const Id& version) {
    const auto entry = std::find_if(uploads_.begin(), uploads_.end(), [&](const OpenUpload& u) {
        return u.upload.version == version;
    });
    if (entry == uploads_.end()) return {};
    if (!dirty_ || !folder_) {
        uploads_.erase(entry);
        return save_journal();
    }
    // The record that replaces the entry is in memory only: the entry stays
    // on disk until the snapshot holds it.
    closing_bytes_ += entry->key.size() + entry->upload.to_bytes().size();
    closing_.push_back(std::move(*entry));
    uploads_.erase(entry);
    // Every journal write carries the waiting entries and every save writes
    // all records: saving once the carried bytes reach the snapshot's keeps
    // the two even, whatever the sizes of entries and records.
    if (closing_.size() >= min_closing && carried_ >= snapshot_bytes_) return save();
    return {};
}

}  // namespace ridez_desktop::syncfolder
