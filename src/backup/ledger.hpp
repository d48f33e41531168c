// The backup's memory of every source item it has seen: which items wait to
// go up, which are in the drive already, which failed and when a failed one
// is tried again. A plain value; the engine's ledger lock guards it.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "bytes.hpp"
#include "secret.hpp"
#include "upload/photo.hpp"

namespace kovra_ridez_core::cbor {
class Value;
}

namespace ridez_desktop::backup::ledger {

using kovra_ridez_core::Id;

// One source item as a scan finds it: what `Ledger::sync` merges.
struct Seen {
    std::string key;
    std::string name;
    std::uint64_t size = 0;
    std::int64_t stamp = 0;
    std::int64_t taken_ms = 0;
    bool video = false;
    std::optional<upload::photo::PhotoFacts> facts;
    std::vector<std::string> albums;
    std::optional<std::string> content_id;
    // Why the item cannot go up at all (its name is not UTF-8): it is kept
    // failed with this text rather than queued.
    std::optional<std::string> refused;
    friend bool operator==(const Seen&, const Seen&) = default;
};

// The key of an item refused for its name (a path that is not UTF-8) ends in
// "/", which no file's key does: it names no file to send.
bool refused_key(std::string_view key);

enum class State : std::uint8_t { Queued, Done, Duplicate, Failed };
std::string_view state_name(State state);

struct Entry {
    std::string key;
    std::string name;
    std::uint64_t size = 0;
    std::int64_t stamp = 0;
    bool video = false;
    State state = State::Queued;
    std::optional<Id> node;
    std::uint32_t attempts = 0;
    std::uint64_t retry_at = 0;  // ms since the epoch; 0 at once
    std::optional<std::string> error;
    std::int64_t taken_ms = 0;
    std::optional<upload::photo::PhotoFacts> facts;
    std::vector<std::string> albums;
    std::optional<std::string> content_id;
    friend bool operator==(const Entry&, const Entry&) = default;
};

struct Counts {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::uint64_t failed = 0;
    std::uint64_t waiting = 0;
    friend bool operator==(const Counts&, const Counts&) = default;
};

// Waits after the first to the fourth failed attempt; the fifth gives up.
inline constexpr std::uint64_t retry_delays_ms[] = {30'000, 120'000, 600'000, 1'800'000};
inline constexpr std::uint32_t max_attempts = 5;

class Ledger;
struct TakenChanges;

// A scan's merge as `Ledger::sync` makes it, a part at a time, so that the
// ledger's lock can be let go between parts and nobody waits for a whole
// folder: the found items first, in their order, then the source's entries
// the scan no longer found. The ledger may change between parts; each part
// takes the entries as they stand then.
class Merge {
  public:
    // `seen` is a complete scan of the source under `prefix`; it outlives
    // the merge and stays as it is.
    Merge(std::string prefix, const std::vector<Seen>& seen);
    // Merges up to `count` found items, or looks at up to `count` of the
    // source's entries once all are in; false once the merge is whole.
    bool next(Ledger& ledger, std::size_t count);
    // Work that needs no lock, done between parts: the keys merged so far
    // go into the set the last parts look entries up in.
    void prepare();
    // The entries added or changed so far.
    std::size_t changed() const { return changed_; }

  private:
    const std::unordered_set<std::string_view>& found();

    std::string prefix_;
    const std::vector<Seen>& seen_;
    std::size_t merged_ = 0;
    std::size_t changed_ = 0;
    std::unordered_set<std::string_view> found_;
    std::size_t found_upto_ = 0;
    // The key the look for vanished entries goes on from.
    std::optional<std::string> resume_;
};

// What changed in a ledger since a whole record of it was written, as the
// journal's file keeps it, read back.
struct Changes {
    // The number of the last whole record begun before these changes were
    // taken: they belong after a record of this number or lower.
    std::uint64_t upto = 0;
    // In key order; none for an entry taken out.
    std::vector<std::pair<std::string, std::optional<Entry>>> entries;
    std::optional<std::map<std::string, std::string>> album_names;
    std::optional<std::set<std::string>> favorites_taken;
    friend bool operator==(const Changes&, const Changes&) = default;
};

// The entries in key order. Read freely; changed only through the ledger's
// operations, so the counts, queues and encodings kept beside them stay true.
// A key is found through a hash of the keys: a scan looks up every file by
// its long key, which a walk down the ordered map compares again and again.
class Entries {
  public:
    // An entry and its record bytes as last written, which a write uses
    // again until the entry changes. Shared with the writes that took them,
    // which put them into a record after the ledger's lock is let go.
    struct Slot : Entry {
        mutable std::shared_ptr<const kovra_ridez_core::SecretBytes> encoded;  // none: encoded anew
    };
    using Map = std::map<std::string, Slot, std::less<>>;
    using const_iterator = Map::const_iterator;
    using value_type = Map::value_type;

    Entries() = default;
    Entries(const Entries& other) : map_(other.map_) { reindex(); }
    Entries& operator=(const Entries& other) {
        if (this != &other) {
            map_ = other.map_;
            reindex();
        }
        return *this;
    }
    // The map's nodes move along, so the hash's keys and iterators stay good.
    Entries(Entries&&) noexcept = default;
    Entries& operator=(Entries&&) noexcept = default;

    const_iterator begin() const { return map_.begin(); }
    const_iterator end() const { return map_.end(); }
    const_iterator find(std::string_view key) const {
        const auto it = by_key_.find(key);
        return it == by_key_.end() ? map_.end() : Map::const_iterator(it->second);
    }
    // `find`, trying the entry after `near` first: a scan meets keys mostly in
    // the map's own order, and comparing one neighbour costs less than hashing.
    const_iterator find(std::string_view key, const_iterator near) const {
        if (near != map_.end() && ++near != map_.end() && near->first == key) return near;
        return find(key);
    }
    const_iterator lower_bound(std::string_view key) const { return map_.lower_bound(key); }
    // Throws std::out_of_range for a key that is not there.
    const Entry& at(std::string_view key) const;
    bool contains(std::string_view key) const { return by_key_.contains(key); }
    std::size_t count(std::string_view key) const { return by_key_.count(key); }
    std::size_t size() const { return map_.size(); }
    bool empty() const { return map_.empty(); }
    friend bool operator==(const Entries& a, const Entries& b) { return a.map_ == b.map_; }

  private:
    friend class Ledger;
    friend class Merge;
    Map::iterator find_mut(std::string_view key) {
        const auto it = by_key_.find(key);
        return it == by_key_.end() ? map_.end() : it->second;
    }
    Map::iterator find_mut(std::string_view key, Map::iterator near) {
        if (near != map_.end() && ++near != map_.end() && near->first == key) return near;
        return find_mut(key);
    }
    Map::iterator insert(std::string key, Entry entry);
    Map::iterator erase(Map::iterator it);
    void reindex();

    Map map_;
    // Views of the map's own keys.
    std::unordered_map<std::string_view, Map::iterator> by_key_;
};

class Ledger {
  public:
    Entries entries;
    std::map<std::string, std::string> album_names;
    std::set<std::string> favorites_taken;
    // The number of the whole record this ledger was read from; 0 for none
    // or one written before records were numbered.
    std::uint64_t generation = 0;

    // Places a whole entry under its key, in place of one there.
    void put(Entry entry);
    // Merges a complete scan of the source under `prefix`; gives the number
    // of entries added or changed. Items that vanished go unless they are in
    // the drive already. `Merge` does the same in parts.
    std::size_t sync(std::string_view prefix, const std::vector<Seen>& seen);
    // The newest taken due item not in `skip`, equal times by smallest key;
    // with `sources`, only of those.
    std::optional<Entry> next(
        std::uint64_t now, const std::vector<std::string>& skip,
        const std::optional<std::vector<std::string>>& sources = std::nullopt) const;
    // The earliest `retry_at` of the queued entries.
    std::optional<std::uint64_t> next_retry() const;
    void later(const std::string& key, std::uint64_t at);
    void failed(const std::string& key, std::string error, std::uint64_t now, bool permanent);
    // Keeps the entry's node when none is given.
    void settle(const std::string& key, State state, const std::optional<Id>& node);
    // Puts failed entries back: all of them, or those whose keys are listed.
    // An item refused for its name stays failed: no try can send it.
    std::size_t retry(const std::optional<std::vector<std::string>>& keys);
    // Drops waiting and failed entries of sources no longer chosen, looking
    // at up to `count` entries from the key `from` on; gives the key to go on
    // from, none once through, so that the lock can be let go between parts.
    std::optional<std::string> keep_sources(const std::vector<std::string>& prefixes,
                                            std::string_view from = {},
                                            std::size_t count = SIZE_MAX);
    Counts counts(const std::vector<std::string>& prefixes) const;
    // Newest taken first, equal times in key order.
    std::vector<const Entry*> failures() const;
    // The entries of one library asset, one per slot, in key order.
    std::vector<const Entry*> library_item(std::string_view local_id) const;
    std::optional<std::string> album_name(std::string_view key) const;

    // What changed since the whole record last written. A whole record
    // `number` is begun under the same lock as its encoding; once it is in
    // the file, `written` forgets what it holds, and a record that failed
    // leaves its changes to the next.
    struct Writing {
        std::unordered_set<std::string> keys;
        std::map<std::string, std::string> album_names;
        std::set<std::string> favorites_taken;
    };
    using Forgotten = std::map<std::uint64_t, Writing>;
    void writing(std::uint64_t number);
    // Hands what it forgets back: the keys of a whole folder's changes take
    // a while to free, which the caller does after letting the lock go.
    Forgotten written(std::uint64_t number);
    // The entries changed since the record last written; one changed while
    // records were written may count more than once.
    std::size_t changed_count() const;
    // Changes read back, over what the record held.
    void apply(Changes changes);

    // The same entries, album names and favorites; what is kept beside them
    // follows from those.
    friend bool operator==(const Ledger& a, const Ledger& b) {
        return a.entries == b.entries && a.album_names == b.album_names &&
               a.favorites_taken == b.favorites_taken;
    }

  private:
    friend class Merge;

    // Newest taken first, equal times by smallest key: the order of `next`
    // and of `failures`.
    struct NewestFirst {
        bool operator()(const std::pair<std::int64_t, std::string>& a,
                        const std::pair<std::int64_t, std::string>& b) const {
            return a.first != b.first ? a.first > b.first : a.second < b.second;
        }
    };
    using ByTaken = std::set<std::pair<std::int64_t, std::string>, NewestFirst>;

    // Every change of an entry goes between these two, which keep the
    // structures below in step with it.
    void unindex(const std::string& key, const Entries::Slot& e);
    void index(const std::string& key, const Entries::Slot& e);
    Entries::Map::iterator erase(Entries::Map::iterator it);
    // A record's entry under its map key, which lookups use.
    void place(std::string key, Entry entry);
    // Takes the queued entries due by `now` into `ready_`.
    void promote(std::uint64_t now) const;
    // Merges one found item, starting the look-up after `near`, which it
    // leaves at the item's entry; true when it added or changed one.
    bool merge_one(const Seen& s, Entries::Map::iterator& near);

    // Every queued entry by (retry_at, key).
    std::set<std::pair<std::uint64_t, std::string>> by_retry_;
    // The queued entries whose `retry_at` is at most `promoted_`, in the
    // order `next` chooses; one due later is taken in once the clock reaches it.
    mutable ByTaken ready_;
    mutable std::uint64_t promoted_ = 0;
    // The failed entries, newest taken first.
    ByTaken failed_;
    // The counts of the prefixes last asked for, kept up to date with every
    // change, so the status sent for each item does not count all entries.
    struct Counted {
        std::vector<std::string> prefixes;
        Counts counts;
    };
    mutable std::optional<Counted> counted_;

    // Keys whose entry changed or went since the last whole record begun,
    // and those of each record begun and not yet known written.
    void mark(const std::string& key) { changed_.insert(key); }
    std::unordered_set<std::string> changed_;
    Forgotten writing_;
    // The album names and favorites of the last record written.
    std::map<std::string, std::string> written_album_names_;
    std::set<std::string> written_favorites_;

    friend std::expected<TakenChanges, std::string> take_changes(const Ledger& ledger, std::uint64_t upto);
    friend std::expected<Ledger, std::string> read(kovra_ridez_core::ByteView bytes);
};

// The record of "ledger.qel". Writing fails only for facts that cannot be
// written (a render path that is not UTF-8). Keeps each entry's encoding in
// the ledger for the next write, so it is called under the ledger's lock.
std::expected<kovra_ridez_core::SecretBytes, std::string> write(const Ledger& ledger);
// The same record put after what `out` holds, so a buffer can be used again
// for each write; on failure `out` is as it was (what was added wiped). A
// `number` other than 0 goes into the record as its generation.
std::expected<void, std::string> write_to(const Ledger& ledger, kovra_ridez_core::SecretBytes& out,
                                          std::uint64_t number = 0);
// Any fault fails the whole record; the text names the field
// ("missing field `entries`", "duplicate field `key`").
std::expected<Ledger, std::string> read(kovra_ridez_core::ByteView bytes);

// A whole record taken under the ledger's lock and put together after it is
// let go, as the changes are: the entries' record bytes are shared with the
// ledger, not copied.
struct TakenLedger {
    // In key order.
    std::vector<std::shared_ptr<const kovra_ridez_core::SecretBytes>> entries;
    std::size_t entries_size = 0;  // their bytes
    std::map<std::string, std::string> album_names;
    std::set<std::string> favorites_taken;
};
// Gives record bytes to up to `count` entries from the key `from` on that
// have none, so a whole record taken next finds most of them made: a part at
// a time under the lock, rather than all at once. The key to go on from;
// none at the end. An entry that cannot be written is left to the record,
// which fails.
std::optional<std::string> encode_some(const Ledger& ledger, std::string_view from,
                                       std::size_t count);
// Fails as `write` does.
std::expected<TakenLedger, std::string> take_whole(const Ledger& ledger);
// The record `write_to` writes, of what was taken.
std::expected<void, std::string> write_to(const TakenLedger& taken,
                                          kovra_ridez_core::SecretBytes& out,
                                          std::uint64_t number = 0);

// The changes since the whole record last written, as a CBOR map after what
// `out` holds, `upto` the number of the last record begun; false, with
// nothing added, when nothing changed. Fails as `write` does.
std::expected<bool, std::string> write_changes_to(const Ledger& ledger, std::uint64_t upto,
                                                  kovra_ridez_core::SecretBytes& out);

// The same changes taken under the ledger's lock and written after it is
// let go: the changed entries' record bytes are shared with the ledger, not
// copied, so other work waits for no record being put together.
struct TakenChanges {
    std::uint64_t upto = 0;
    // Each changed key with its entry's record bytes, none for an entry
    // taken out; in no order, a key perhaps more than once.
    std::vector<std::pair<std::string, std::shared_ptr<const kovra_ridez_core::SecretBytes>>> entries;
    std::optional<std::map<std::string, std::string>> album_names;
    std::optional<std::set<std::string>> favorites_taken;
};
// Fails as `write` does.
std::expected<TakenChanges, std::string> take_changes(const Ledger& ledger, std::uint64_t upto);
// As `write_changes_to` above, of the changes as they were taken; sorts them.
std::expected<bool, std::string> write_changes_to(TakenChanges& taken, kovra_ridez_core::SecretBytes& out);
std::expected<Changes, std::string> read_changes(const kovra_ridez_core::cbor::Value& value);

}  // namespace ridez_desktop::backup::ledger
