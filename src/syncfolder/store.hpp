// The state of one sync pair between passes: its settings, a record of every
// item that was in sync after the last pass, and its unfinished uploads. The
// pair's engine keeps one store behind a mutex; `FileStore` keeps it in two
// sealed files of the account's folder, the snapshot "<base>.qel" (settings
// and records, written by `save`) and the journal "<base>-journal.qel"
// (uploads, written by every change of them).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bytes.hpp"
#include "cloud/provider.hpp"
#include "secret.hpp"
#include "syncfolder/flat_map.hpp"
#include "syncfolder/identity.hpp"
#include "upload/resumable.hpp"

namespace ridez_desktop::syncfolder {

using kovra_ridez_core::ByteView;
using kovra_ridez_core::Id;
using kovra_ridez_core::Key;
using Digest = std::array<std::uint8_t, 32>;

using cloud::Provider;

// The settings of a pair.
struct Pair {
    std::filesystem::path local;  // the local folder
    Id ridez{};                   // the drive folder
    bool paused = false;
    bool ask = false;  // conflicts are put to the user as questions
    std::optional<Provider> cloud;
    bool release_local = false;  // local copies go once their upload is verified

    friend bool operator==(const Pair&, const Pair&) = default;
};

// One item that was in sync after the last pass.
struct Record {
    Id node{};
    std::string key;  // path below the local folder, names joined by "/"
    bool folder = false;
    std::optional<Id> version;
    std::uint64_t size = 0;
    std::int64_t mtime_ms = 0;
    std::optional<std::uint64_t> inode;
    std::optional<Digest> sha256;
    Born born = std::nullopt;  // of the item at `inode`; absent in records kept before it was

    friend bool operator==(const Record&, const Record&) = default;
};

// Node ids compared as two words: `std::equal_to` on the array calls
// memcmp, and the pass looks nodes up in its maps many times per item.
struct IdEqual {
    bool operator()(const Id& a, const Id& b) const noexcept {
        std::uint64_t a0, a1, b0, b1;
        std::memcpy(&a0, a.data(), 8);
        std::memcpy(&a1, a.data() + 8, 8);
        std::memcpy(&b0, b.data(), 8);
        std::memcpy(&b1, b.data() + 8, 8);
        return ((a0 ^ b0) | (a1 ^ b1)) == 0;
    }
};
static_assert(sizeof(Id) == 16);

// A pair's records by node id. Copies share one map until one of them is
// changed: each pass takes the store's records at its start, and most
// passes change none.
class Records {
  public:
    using Map = FlatMap<Id, Record, kovra_ridez_core::IdHash, IdEqual>;
    using key_type = Id;
    using mapped_type = Record;
    using value_type = Map::value_type;
    using size_type = Map::size_type;
    using const_iterator = Map::const_iterator;
    using iterator = const_iterator;

    Records() = default;
    Records(std::initializer_list<value_type> items) : map_(std::make_shared<Map>(items)) {}

    const_iterator begin() const { return map().begin(); }
    const_iterator end() const { return map().end(); }
    size_type size() const { return map_ ? map_->size() : 0; }
    bool empty() const { return size() == 0; }
    const_iterator find(const Id& node) const { return map().find(node); }
    bool contains(const Id& node) const { return map_ && map_->contains(node); }
    size_type count(const Id& node) const { return contains(node) ? 1 : 0; }
    const Record& at(const Id& node) const { return map().at(node); }
    // The records as one map, for reading.
    const Map& map() const {
        static const Map none;
        return map_ ? *map_ : none;
    }

    // Changes invalidate every iterator taken before them.
    template <class... Args>
    std::pair<const_iterator, bool> emplace(Args&&... args) {
        return own().emplace(std::forward<Args>(args)...);
    }
    std::pair<const_iterator, bool> insert_or_assign(const Id& node, Record record) {
        return own().insert_or_assign(node, std::move(record));
    }
    Record& operator[](const Id& node) { return own()[node]; }
    size_type erase(const Id& node) { return contains(node) ? own().erase(node) : 0; }
    void clear() { map_.reset(); }
    void reserve(size_type count) { own().reserve(count); }

    // The map to change in place; a shared one is copied first.
    Map& own() {
        if (!map_) {
            map_ = std::make_shared<Map>();
        } else if (map_.use_count() > 1) {
            map_ = std::make_shared<Map>(*map_);
        } else {
            // The last other copy is gone: its reads happened before this.
            std::atomic_thread_fence(std::memory_order_acquire);
        }
        return *map_;
    }

    template <class Pred>
    friend size_type erase_if(Records& records, Pred pred) {
        const auto doomed = std::find_if(records.begin(), records.end(), pred);
        if (doomed == records.end()) return 0;
        return erase_if(records.own(), std::move(pred));
    }

    friend bool operator==(const Records& a, const Records& b) { return a.map() == b.map(); }

  private:
    std::shared_ptr<Map> map_;
};

// One unfinished upload: the key of the local item and the upload's state.
// Entries are told apart by the state's `version`.
struct OpenUpload {
    std::string key;
    upload::Resumable upload;

    friend bool operator==(const OpenUpload&, const OpenUpload&) = default;
};

// What the engine, the pass and the folder commands do with a pair's state.
// Lookups give copies. The error texts are ready for the user.
class SyncStore {
  public:
    virtual ~SyncStore() = default;

    virtual std::optional<Pair> pair() const = 0;
    // Keeps the records and the root only when the local folder, the drive
    // folder and `release_local` stay the same (both settings present); else
    // drops them.
    virtual void set_pair(std::optional<Pair> pair) = 0;
    // The local folder the records were synced with; none until a pass
    // notes it.
    virtual std::optional<RootId> root() const = 0;
    virtual void set_root(RootId root) = 0;
    // In no particular order.
    virtual std::vector<Record> records() const = 0;
    // The same records by node, as the pass looks them up.
    virtual Records record_map() const {
        Records out;
        auto listed = records();
        out.reserve(listed.size());
        for (auto& r : listed) {
            const Id node = r.node;
            out.emplace(node, std::move(r));
        }
        return out;
    }
    virtual std::size_t record_count() const { return records().size(); }
    virtual std::optional<Record> get(const Id& node) const = 0;
    // The record that holds `key`: the first one stored under it of those
    // still there.
    virtual std::optional<Record> at(std::string_view key) const = 0;
    // Replaces the node's record. A key another record holds stays that
    // record's: this one waits behind it and holds the key once it goes.
    virtual void put(Record record) = 0;
    virtual std::optional<Record> remove(const Id& node) = 0;
    // Removes the records at `key` and below it ("a/b" and "a/b/c", never
    // "a/bc"), in key order.
    virtual std::vector<Record> remove_under(std::string_view key) = 0;
    // Moves the records at `from` and below it to `to`, keeping the rest of
    // each key.
    virtual void move_under(std::string_view from, std::string_view to) = 0;
    // Moves the node's record to `to`; when it holds its key, the records
    // below that key come along, keeping the rest of each key. Records that
    // only share its key stay where they are.
    virtual void move_node(const Id& node, std::string_view to) = 0;

    // In the order they were first saved.
    virtual std::vector<OpenUpload> uploads() const = 0;
    // These write the journal at once when they change it, but for a close
    // while records wait to be saved: the closed entry stays in the file
    // until the snapshot that replaces it is written. On failure the change
    // stays in memory for the next journal write.
    virtual std::expected<void, std::string> upload_saved(std::string_view key,
                                                          const upload::Resumable& state) = 0;
    virtual std::expected<void, std::string> upload_progress(const Id& version,
                                                             ByteView progress) = 0;
    virtual std::expected<void, std::string> upload_closed(const Id& version) = 0;

    // Writes the snapshot when settings or records changed since the last
    // write, then the journal without the entries closed meanwhile; after a
    // failure the next `save` tries again.
    virtual std::expected<void, std::string> save() = 0;
    // Forgets everything and deletes the pair's files.
    virtual void wipe() = 0;
};

class FileStore final : public SyncStore {
  public:
    using RecordMap = Records::Map;

    // "sync" for the pair "main", else "sync-" and the pair id.
    static std::string base_name(std::string_view pair_id);

    // Loads the pair's files from `folder`, creating the folder. A missing
    // file is an empty part of the store; a snapshot whose bytes do not open
    // is set aside ("<base>.qel.unreadable") and the store starts without
    // settings or records; a journal whose bytes do not open is left where it
    // is and the store starts without uploads. A folder that cannot be made,
    // or a file that cannot be looked up or read, fails with the text of
    // "sync.state_open", with nothing moved.
    static std::expected<FileStore, std::string> open_named(const std::filesystem::path& folder,
                                                            std::string_view base,
                                                            const Id& account, const Key& key);
    // An empty store named "sync" that never touches a disk.
    static FileStore memory(const Id& account, const Key& key);

    // True when the snapshot of the pair "main" can be looked up in `folder`.
    static bool first_exists(const std::filesystem::path& folder);
    // Deletes every sync file of the account's folder: names longer than 4
    // bytes that begin "sync." or "sync-" and hold ".qel" (the pair list
    // included). Failures are ignored.
    static void remove_files(const std::filesystem::path& account_dir);

    std::optional<Pair> pair() const override { return pair_; }
    void set_pair(std::optional<Pair> pair) override;
    std::optional<RootId> root() const override { return root_; }
    void set_root(RootId root) override;
    std::vector<Record> records() const override;
    Records record_map() const override { return records_; }
    std::size_t record_count() const override { return records_.size(); }
    std::optional<Record> get(const Id& node) const override;
    std::optional<Record> at(std::string_view key) const override;
    void put(Record record) override;
    std::optional<Record> remove(const Id& node) override;
    std::vector<Record> remove_under(std::string_view key) override;
    void move_under(std::string_view from, std::string_view to) override;
    void move_node(const Id& node, std::string_view to) override;

    std::vector<OpenUpload> uploads() const override { return uploads_; }
    std::expected<void, std::string> upload_saved(std::string_view key,
                                                  const upload::Resumable& state) override;
    std::expected<void, std::string> upload_progress(const Id& version, ByteView progress) override;
    std::expected<void, std::string> upload_closed(const Id& version) override;

    std::expected<void, std::string> save() override;
    void wipe() override;

    const std::string& name() const { return name_; }
    const std::optional<std::filesystem::path>& folder() const { return folder_; }
    bool dirty() const { return dirty_; }

  private:
    FileStore(const Id& account, const Key& key) : key_(key), account_(account) {}

    using PathIndex = std::multimap<std::string, Id, std::less<>>;

    // The node ids at `key` and below it, in key order; only those below it
    // when `top` is false.
    std::vector<Id> subtree(std::string_view key, bool top = true) const;
    // The node of the record that holds `key`.
    std::optional<Id> holder(std::string_view key) const;
    // The path entry of one record.
    PathIndex::iterator entry(std::string_view key, const Id& node);
    // `put` without marking the store changed.
    void store(Record record);
    // Gives the records new keys, `to` in place of `from` at their start.
    void rekey(std::vector<Record> moving, std::string_view from, std::string_view to);
    std::filesystem::path file(std::string_view suffix) const;
    // Writes one sealed file: the snapshot or the journal.
    std::expected<void, std::string> write_sealed(std::string_view suffix, std::string_view label,
                                                  const kovra_ridez_core::SecretBytes& plain) const;
    std::expected<void, std::string> save_journal();

    std::string name_ = "sync";
    std::vector<OpenUpload> uploads_;
    // Entries closed while records were not yet saved: still written with
    // the journal, so that a kill before the save finds the upload (and the
    // node it made) again; gone once the snapshot is written.
    std::vector<OpenUpload> closing_;
    // Their encoded size; the bytes of them that journal writes carried
    // since the last snapshot; that snapshot's size (the one read at open
    // until one is written). A save waits for at least `min_closing`.
    std::size_t closing_bytes_ = 0;
    std::size_t carried_ = 0;
    std::size_t snapshot_bytes_ = 0;
    static constexpr std::size_t min_closing = 16;
    std::optional<std::filesystem::path> folder_;
    std::optional<Pair> pair_;
    std::optional<RootId> root_;
    Records records_;
    Key key_;
    Id account_{};
    // One entry per record, in the byte order of the keys. Records that
    // share a key for a while (one moved onto a path another still has) keep
    // the order they came in: the first holds the key.
    PathIndex by_path_;
    bool dirty_ = false;
};

}  // namespace ridez_desktop::syncfolder
