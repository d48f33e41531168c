/*
 * Keeps the backup's entries by key, along with indexes of what is waiting, ready and failed, and
 * turns them into CBOR records and back. Scans come in through `Merge`, and the item steps take
 * work with `next` and report through `settle`, `failed` or `later`. A change to an indexed field
 * goes between `unindex` and `index`, which also keep the cached counts right and mark the key as
 * changed. Writing has two stages: the `take_` functions gather shared entry bytes from the
 * ledger, then the `write_` functions build the record from these alone. A whole record is read by
 * `read`; later changes are read by `read_changes` and put on top with `apply`.
 */
#include "backup/ledger.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <unordered_set>

#include "backup/library.hpp"
#include "cbor.hpp"
#include "changes/text.hpp"

namespace ridez_desktop::backup::ledger {

namespace {

using kovra_ridez_core::ByteView;
using kovra_ridez_core::SecretBytes;
using kovra_ridez_core::cbor::Value;
using Failure = std::unexpected<std::string>;

bool begins(std::string_view key, std::string_view prefix) { return key.starts_with(prefix); }

bool in_any(std::string_view key, const std::vector<std::string>& prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](const std::string& p) { return begins(key, p); });
}

// The states whose entries a merge or `keep_sources` may drop. Done and Duplicate entries stay
// even when their source is gone.
bool waiting_or_failed(State s) { return s == State::Queued || s == State::Failed; }

// Failed at once, as a permanent failure leaves an item.
void refuse(Entry& e, const std::string& why) {
    // Touches no index: an entry already in the ledger must be taken out with `unindex` before
    // this and put back with `index` after it.
    e.state = State::Failed;
    e.attempts = std::max<std::uint32_t>(e.attempts, 1);
    e.error = why;
}

}  // namespace

// `retry` leaves such keys failed, whether they were named or came with all the others.
bool refused_key(std::string_view key) {
    return key.ends_with('/');
}

// These words go into the record, and `state_of` reads a state by comparing with them. With a word
// changed, records that hold the old one no longer read.
std::string_view state_name(State state) {
    switch (state) {
        case State::Queued: return "Queued";
        case State::Done: return "Done";
        case State::Duplicate: return "Duplicate";
        case State::Failed: return "Failed";
    }
    return "Queued";
}

// Meant for keys taken from an index, which must have an entry; a missing one throws rather than
// giving an empty entry.
const Entry& Entries::at(std::string_view key) const {
    const auto it = find(key);
    if (it == map_.end()) throw std::out_of_range("no ledger entry under this key");
    return it->second;
}

// The key must be new: `emplace` leaves an entry already there as it is and drops the one given.
// `place` looks first for this reason.
Entries::Map::iterator Entries::insert(std::string key, Entry entry) {
    const auto it = map_.emplace(std::move(key), Slot{std::move(entry), {}}).first;
    by_key_.emplace(it->first, it);
    return it;
}

Entries::Map::iterator Entries::erase(Map::iterator it) {
    // The lookup goes first, because `it->first` can no longer be read once the map has erased the
    // entry.
    by_key_.erase(it->first);
    return map_.erase(it);
}

// The lookup holds iterators into `map_`, so it is rebuilt from that map and from nothing it held
// before.
void Entries::reindex() {
    by_key_.clear();
    by_key_.reserve(map_.size());
    for (auto it = map_.begin(); it != map_.end(); ++it) by_key_.emplace(it->first, it);
}

namespace {

// The counters are unsigned, so a step down must match an earlier step up for the same state;
// otherwise one of them wraps around. A duplicate counts as done.
void ledger_bump(Counts& c, State state, bool add) {
    const auto step = [add](std::uint64_t& n) { add ? ++n : --n; };
    step(c.total);
    switch (state) {
        case State::Done:
        case State::Duplicate: step(c.done); break;
        case State::Failed: step(c.failed); break;
        case State::Queued: step(c.waiting); break;
    }
}

}  // namespace

// Must run while the entry still has its old state, `retry_at` and `taken_ms`: the index items are
// found by these values. Changed first, a `retry_at` going from 0 to 5000 would leave the item {0,
// key} behind.
void Ledger::unindex(const std::string& key, const Entries::Slot& e) {
    e.encoded.reset();
    if (counted_ && in_any(key, counted_->prefixes)) ledger_bump(counted_->counts, e.state, false);
    if (e.state == State::Queued) {
        by_retry_.erase({e.retry_at, key});
        ready_.erase({e.taken_ms, key});
    } else if (e.state == State::Failed) {
        failed_.erase({e.taken_ms, key});
    }
}

// The counterpart of `unindex`, called once the entry has its new values. It also drops the kept
// record bytes and marks the key, so the next record of changes takes the entry along.
void Ledger::index(const std::string& key, const Entries::Slot& e) {
    e.encoded.reset();
    mark(key);
    if (counted_ && in_any(key, counted_->prefixes)) ledger_bump(counted_->counts, e.state, true);
    if (e.state == State::Queued) {
        by_retry_.emplace(e.retry_at, key);
        // Entries whose time was already passed by `promote` are ready at once, the others wait
        // for it. With `promoted_` at 1000, a `retry_at` of 900 goes in here and one of 1500 does
        // not.
        if (e.retry_at <= promoted_) ready_.emplace(e.taken_ms, key);
    } else if (e.state == State::Failed) {
        failed_.emplace(e.taken_ms, key);
    }
}

Entries::Map::iterator Ledger::erase(Entries::Map::iterator it) {
    unindex(it->first, it->second);
    // The mark outlives the entry: `take_changes` finds a changed key without an entry and records
    // it as removed. Without it the entry would come back when the changes are read.
    mark(it->first);
    return entries.erase(it);
}

void Ledger::place(std::string key, Entry entry) {
    auto it = entries.find_mut(key);
    if (it == entries.map_.end()) {
        it = entries.insert(std::move(key), std::move(entry));
    } else {
        unindex(it->first, it->second);
        // Only the `Entry` part of the slot is replaced. The kept bytes belong to the old value
        // and were dropped by `unindex`.
        static_cast<Entry&>(it->second) = std::move(entry);
    }
    index(it->first, it->second);
}

void Ledger::put(Entry entry) {
    // Copied out before the entry is moved, since both are handed over in one call.
    std::string key = entry.key;
    place(std::move(key), std::move(entry));
}

// Moves entries whose retry time has come into `ready_`, each step taking only the times after the
// last one. Time does not run backwards here: an earlier `now` changes nothing, and `next` passes
// over what is not yet due for it.
void Ledger::promote(std::uint64_t now) const {
    if (now <= promoted_) return;
    // The empty key sorts before all others, so the walk starts at the first entry of the next
    // millisecond. From 1000 to 1500 it covers the retry times 1001 to 1500. The sum cannot
    // overflow, as `promoted_` is below `now`.
    for (auto it = by_retry_.lower_bound({promoted_ + 1, std::string()});
         it != by_retry_.end() && it->first <= now; ++it)
        ready_.emplace(entries.at(it->second).taken_ms, it->second);
    promoted_ = now;
}

// Takes one found item in and tells whether a queue or count changed. `near` is a place in the map
// to start the search from, passed on from one item to the next.
bool Ledger::merge_one(const Seen& s, Entries::Map::iterator& near) {
    auto it = entries.find_mut(s.key, near);
    if (it == entries.map_.end()) {
        Entry e;
        e.key = s.key;
        e.name = s.name;
        e.size = s.size;
        e.stamp = s.stamp;
        e.video = s.video;
        e.taken_ms = s.taken_ms;
        e.facts = s.facts;
        e.albums = s.albums;
        e.content_id = s.content_id;
        if (s.refused) refuse(e, *s.refused);
        place(s.key, std::move(e));
        near = it;
        return true;
    }
    near = it;
    auto& e = it->second;
    // The same size and stamp mean the same content, so an item already backed up is not queued
    // again.
    if (e.size == s.size && e.stamp == s.stamp) {
        // A refused item put back by a retry, or one whose text changed
        // with the language, is failed again; one already in the drive stays.
        if (s.refused && (e.state == State::Queued || (e.state == State::Failed && e.error != s.refused))) {
            unindex(it->first, e);
            refuse(e, *s.refused);
            index(it->first, e);
            return true;
        }
        // Nothing the queues or counts look at changes here; only the
        // record's bytes may.
        bool differs = false;
        if (e.albums != s.albums) e.albums = s.albums, differs = true;
        // A scan that gives no content id does not clear the one known.
        if (s.content_id && e.content_id != s.content_id) e.content_id = s.content_id, differs = true;
        // A waiting entry follows the scan's facts. One past waiting keeps the facts it has and
        // takes new ones only if it had none.
        if ((e.state == State::Queued || !e.facts) && e.facts != s.facts)
            e.facts = s.facts, differs = true;
        // The entry is written again with the next changes, yet the result stays false, since
        // `changed` counts only what moved a queue or a count.
        if (differs) {
            e.encoded.reset();
            mark(it->first);
        }
        return false;
    }
    // The content changed, so the item starts over as waiting with no attempts. The node is kept,
    // and with it the link to what the drive already has.
    unindex(it->first, e);
    e.size = s.size;
    e.stamp = s.stamp;
    e.taken_ms = s.taken_ms;
    e.facts = s.facts;
    e.albums = s.albums;
    e.content_id = s.content_id;
    e.state = State::Queued;
    e.attempts = 0;
    e.retry_at = 0;
    e.error.reset();
    // A name already in the drive stays, so a new version lands on it.
    if (!e.node) e.name = s.name;
    // Comes after the reset above, so a refused new version ends as failed with one attempt
    // instead of waiting.
    if (s.refused) refuse(e, *s.refused);
    index(it->first, e);
    return true;
}

// The whole merge in one go. With found items, the first step takes them all in and gives true,
// and the second drops what is gone and gives false; with none, the first step already drops.
std::size_t Ledger::sync(std::string_view prefix, const std::vector<Seen>& seen) {
    Merge merge{std::string(prefix), seen};
    while (merge.next(*this, std::numeric_limits<std::size_t>::max())) {
    }
    return merge.changed();
}

Merge::Merge(std::string prefix, const std::vector<Seen>& seen) : prefix_(std::move(prefix)), seen_(seen) {}

// One part of the merge, true while more is left, so it is called until it gives false. First the
// found items go in, then waiting and failed entries under the prefix that were not found are
// dropped. `count` must be above 0, or no part gets anywhere.
bool Merge::next(Ledger& ledger, std::size_t count) {
    auto& map = ledger.entries.map_;
    if (merged_ < seen_.size()) {
        // The hint is taken afresh at each part: the entry it named may be
        // gone since.
        auto near = map.end();
        // Compared with what is left rather than added first, so the largest `count` cannot
        // overflow. With 1300 items and a count of 512 the parts end at 512, 1024 and 1300.
        const std::size_t upto = merged_ + std::min(count, seen_.size() - merged_);
        for (; merged_ < upto; ++merged_)
            if (ledger.merge_one(seen_[merged_], near)) ++changed_;
        return true;
    }
    // Only waiting and failed entries can go, and the queues hold exactly
    // those: a settled ledger has none to look at. The set of found keys is
    // completed only once one could go.
    if (ledger.by_retry_.empty() && ledger.failed_.empty()) return false;
    // The place is kept as a key, not as an iterator, because the ledger may change between parts.
    // If that entry is gone, the walk goes on at the next key.
    auto it = resume_ ? map.lower_bound(*resume_) : map.lower_bound(prefix_);
    for (std::size_t looked = 0; it != map.end() && begins(it->first, prefix_); ++looked) {
        if (looked == count) {
            resume_ = it->first;
            return true;
        }
        // Rests on a complete scan: a waiting item that the scan missed is dropped here.
        if (waiting_or_failed(it->second.state) && !found().contains(it->first))
            it = ledger.erase(it);
        else
            ++it;
    }
    return false;
}

// Collects the keys of the items merged so far without touching the ledger. Called between parts,
// it spreads the work that `found` would otherwise do at once. The set holds views into the keys
// of `seen_`, which must stay in place until the merge ends.
void Merge::prepare() {
    found_.reserve(seen_.size());
    for (; found_upto_ < merged_; ++found_upto_) found_.insert(seen_[found_upto_].key);
}

const std::unordered_set<std::string_view>& Merge::found() {
    // Adds the keys `prepare` has not reached; later calls find the set complete and return it as
    // it is.
    if (found_upto_ < seen_.size()) {
        found_.reserve(seen_.size());
        for (; found_upto_ < seen_.size(); ++found_upto_) found_.insert(seen_[found_upto_].key);
    }
    return found_;
}

// Gives a copy, so the caller may work on it while the ledger changes. The entry stays waiting and
// would be given again, so the caller names the items it already has in `skip`.
std::optional<Entry> Ledger::next(std::uint64_t now, const std::vector<std::string>& skip,
                                  const std::optional<std::vector<std::string>>& sources) const {
    promote(now);
    for (const auto& [taken, key] : ready_) {
        const Entry& e = entries.at(key);
        // Taken in at a later time than this one asks about.
        if (e.retry_at > now) continue;
        if (std::find(skip.begin(), skip.end(), key) != skip.end()) continue;
        // No `sources` means no limit, while an empty list matches nothing and gives no entry.
        if (sources && !in_any(key, *sources)) continue;
        return e;
    }
    return std::nullopt;
}

// Looks at all waiting entries, without regard to sources or items in progress. An entry that was
// not put off has the time 0, so the result can lie in the past.
std::optional<std::uint64_t> Ledger::next_retry() const {
    if (by_retry_.empty()) return std::nullopt;
    return by_retry_.begin()->first;
}

// Puts an item off without counting an attempt. With a time past `promoted_` it leaves `ready_`
// and comes back through `promote`.
void Ledger::later(const std::string& key, std::uint64_t at) {
    auto it = entries.find_mut(key);
    if (it == entries.map_.end()) return;
    unindex(it->first, it->second);
    it->second.retry_at = at;
    index(it->first, it->second);
}

void Ledger::failed(const std::string& key, std::string error, std::uint64_t now, bool permanent) {
    auto it = entries.find_mut(key);
    if (it == entries.map_.end()) return;
    auto& e = it->second;
    unindex(it->first, e);
    // Stops at the top instead of wrapping to 0, which would also break the index into the delays
    // below.
    if (e.attempts < UINT32_MAX) ++e.attempts;
    e.error = std::move(error);
    // The first failure makes `attempts` 1 and waits for `retry_delays_ms[0]`, the second waits
    // for the next delay. On reaching `max_attempts` the item is failed for good, so the table
    // needs one delay fewer than that.
    if (!permanent && e.attempts < max_attempts)
        e.retry_at = now + retry_delays_ms[e.attempts - 1];
    else
        e.state = State::Failed;
    index(it->first, e);
}

void Ledger::settle(const std::string& key, State state, const std::optional<Id>& node) {
    auto it = entries.find_mut(key);
    if (it == entries.map_.end()) return;
    auto& e = it->second;
    unindex(it->first, e);
    e.state = state;
    // Without a node the earlier one stays, so settling does not lose what the entry already
    // points to.
    if (node) e.node = node;
    e.error.reset();
    e.attempts = 0;
    e.retry_at = 0;
    index(it->first, e);
}

std::size_t Ledger::retry(const std::optional<std::vector<std::string>>& keys) {
    // Clears the attempts too, so the item gets the full row of delays again. Gives false for a
    // key it leaves failed.
    auto put_back = [this](const std::string& key, Entries::Slot& e) {
        if (refused_key(key)) return false;
        unindex(key, e);
        e.state = State::Queued;
        e.attempts = 0;
        e.retry_at = 0;
        e.error.reset();
        index(key, e);
        return true;
    };
    auto& map = entries.map_;
    std::size_t n = 0;
    if (!keys) {
        // The failed index changes under the walk: its keys are taken first.
        std::vector<std::string> failed;
        failed.reserve(failed_.size());
        for (const auto& [taken, key] : failed_) failed.push_back(key);
        for (const auto& key : failed) n += put_back(key, entries.find_mut(key)->second) ? 1 : 0;
        return n;
    }
    for (const auto& key : *keys) {
        auto it = entries.find_mut(key);
        // Keys that are unknown or not failed are passed over. A key named twice counts once,
        // since it is waiting by the second look.
        if (it != map.end() && it->second.state == State::Failed)
            n += put_back(it->first, it->second) ? 1 : 0;
    }
    return n;
}

// Looks at up to `count` entries from `from` on and gives the key to go on with, or none at the
// end. With no prefixes at all, every waiting or failed entry it looks at is dropped.
std::optional<std::string> Ledger::keep_sources(const std::vector<std::string>& prefixes,
                                                std::string_view from, std::size_t count) {
    auto& map = entries.map_;
    auto it = map.lower_bound(from);
    for (std::size_t looked = 0; it != map.end(); ++looked) {
        if (looked == count) return it->first;
        if (waiting_or_failed(it->second.state) && !in_any(it->first, prefixes))
            it = erase(it);
        else
            ++it;
    }
    return std::nullopt;
}

Counts Ledger::counts(const std::vector<std::string>& prefixes) const {
    if (prefixes.empty()) return {};
    // After the first count for these prefixes, `index` and `unindex` keep the numbers up to date,
    // so asking again needs no walk. Only one list is remembered, and the same prefixes in another
    // order are counted anew.
    if (counted_ && counted_->prefixes == prefixes) return counted_->counts;
    Counts c;
    // An entry under two overlapping prefixes is counted once, here and in the later steps.
    for (const auto& [key, e] : entries)
        if (in_any(key, prefixes)) ledger_bump(c, e.state, true);
    counted_ = Counted{prefixes, c};
    return c;
}

// The pointers lead into the ledger, so they are good only while its lock is held and no entry is
// erased.
std::vector<const Entry*> Ledger::failures() const {
    std::vector<const Entry*> out;
    out.reserve(failed_.size());
    for (const auto& [taken, key] : failed_) out.push_back(&entries.at(key));
    return out;
}

std::vector<const Entry*> Ledger::library_item(std::string_view local_id) const {
    std::string start = "apple:";
    start.append(local_id);
    start.push_back(':');
    std::vector<const Entry*> out;
    for (auto it = entries.lower_bound(start); it != entries.end() && begins(it->first, start); ++it) {
        // Another asset whose id begins with this one and a ":" has a slot
        // word with a ":" still in it.
        if (library::from_word(std::string_view(it->first).substr(start.size())))
            out.push_back(&it->second);
    }
    return out;
}

std::optional<std::string> Ledger::album_name(std::string_view key) const {
    auto it = album_names.find(std::string(key));
    if (it == album_names.end()) return std::nullopt;
    return it->second;
}

// Called when a write begins: sets aside the keys it covers, so changes made during the write
// gather separately. The names and favorites are copied as they are now, since `written` must
// compare later changes with what was written.
void Ledger::writing(std::uint64_t number) {
    auto& w = writing_[number];
    w.keys = std::move(changed_);
    // A moved-from container may still hold something, so it is emptied explicitly.
    changed_.clear();
    w.album_names = album_names;
    w.favorites_taken = favorites_taken;
}

// Called when a write is done: it and the ones before it are over, later ones stay. With 3, 4 and
// 5 begun, the end of 4 drops 3 and 4. A write that failed is simply not reported, and its keys
// stay among the changes. An unknown number does nothing.
Ledger::Forgotten Ledger::written(std::uint64_t number) {
    Forgotten gone;
    const auto it = writing_.find(number);
    if (it == writing_.end()) return gone;
    // Swapped, not assigned: the old values leave with the result, and the caller chooses when all
    // that memory is freed.
    std::swap(written_album_names_, it->second.album_names);
    std::swap(written_favorites_, it->second.favorites_taken);
    const auto end = std::next(it);
    while (writing_.begin() != end) gone.insert(writing_.extract(writing_.begin()));
    return gone;
}

// An upper bound: a key changed again during a write is counted in both places.
std::size_t Ledger::changed_count() const {
    std::size_t n = changed_.size();
    for (const auto& [number, w] : writing_) n += w.keys.size();
    return n;
}

// Goes through `place` and `erase`, so the indexes follow and the keys are marked again. What came
// from the changes record is thus still counted as changed since the whole one.
void Ledger::apply(Changes changes) {
    for (auto& [key, entry] : changes.entries) {
        if (entry) {
            place(std::move(key), std::move(*entry));
        } else if (auto it = entries.find_mut(key); it != entries.map_.end()) {
            erase(it);
        }
    }
    // Names and favorites come as whole lists that replace the present ones; none means they did
    // not change.
    if (changes.album_names) album_names = std::move(*changes.album_names);
    if (changes.favorites_taken) favorites_taken = std::move(*changes.favorites_taken);
}

// ---- record ---------------------------------------------------------------------------

namespace {

// One entry of the "entries" map: its key, then the entry's 14 fields.
std::expected<void, std::string> ledger_entry_cbor(kovra_ridez_core::cbor::SecretWriter& w,
                                                   const std::string& key, const Entry& e) {
    // The 14 must match the pairs written below, or the map's head no longer fits its content. The
    // key goes in twice, as the map's key and as a field of the entry.
    w.text(key).map(14);
    w.text("key").text(e.key);
    w.text("name").text(e.name);
    w.text("size").uint(e.size);
    w.text("stamp").integer(e.stamp);
    w.text("video").boolean(e.video);
    w.text("state").text(state_name(e.state));
    w.text("node");
    if (e.node)
        w.byte_array(*e.node);
    else
        w.null();
    w.text("attempts").uint(e.attempts);
    w.text("retry_at").uint(e.retry_at);
    w.text("error");
    if (e.error)
        w.text(*e.error);
    else
        w.null();
    w.text("taken_ms").integer(e.taken_ms);
    w.text("facts");
    if (auto facts = upload::photo::write_cbor(w, e.facts); !facts) return std::unexpected(facts.error());
    w.text("albums").array(e.albums.size());
    for (const auto& a : e.albums) w.text(a);
    w.text("content_id");
    if (e.content_id)
        w.text(*e.content_id);
    else
        w.null();
    return {};
}

// The entry's record bytes, encoded once and kept until it changes; none
// with the error when its facts cannot be written.
std::expected<std::shared_ptr<const SecretBytes>, std::string> ledger_encoded(const std::string& key,
                                                                              const Entries::Slot& e) {
    // Fills the slot even through a const reference, so callers need the ledger's lock although
    // they only read. The bytes are shared: a later change drops the slot's pointer, while a
    // record being built keeps its own.
    if (!e.encoded) {
        SecretBytes bytes;
        bytes.reserve(512);
        kovra_ridez_core::cbor::SecretWriter ew(bytes);
        auto written = ledger_entry_cbor(ew, key, e);
        if (!written || !ew.ok()) return std::unexpected(written ? std::string("invalid value") : written.error());
        e.encoded = std::make_shared<const SecretBytes>(std::move(bytes));
    }
    return e.encoded;
}

ByteView ledger_view(const SecretBytes& bytes) { return ByteView(bytes.data(), bytes.size()); }

}  // namespace

// With `number` 0 the record has no "generation".
std::expected<void, std::string> write_to(const Ledger& ledger, SecretBytes& out, std::uint64_t number) {
    auto taken = take_whole(ledger);
    if (!taken) return std::unexpected(taken.error());
    return write_to(*taken, out, number);
}

// Encodes entries ahead, a part at a time, so that `take_whole` finds most of the work done. Gives
// the key to go on with, or none at the end.
std::optional<std::string> encode_some(const Ledger& ledger, std::string_view from,
                                       std::size_t count) {
    auto it = ledger.entries.lower_bound(from);
    for (std::size_t looked = 0; it != ledger.entries.end(); ++it, ++looked) {
        if (looked == count) return it->first;
        // The error is dropped here; nothing is kept for such an entry, so `take_whole` meets it
        // again and reports it.
        if (!it->second.encoded) (void)ledger_encoded(it->first, it->second);
    }
    return std::nullopt;
}

// Copies pointers to the entries' bytes, not the bytes. One entry that cannot be encoded fails the
// whole take, so no record lacks an entry without notice.
std::expected<TakenLedger, std::string> take_whole(const Ledger& ledger) {
    TakenLedger taken;
    taken.entries.reserve(ledger.entries.size());
    for (const auto& [key, e] : ledger.entries) {
        auto bytes = ledger_encoded(key, e);
        if (!bytes) return std::unexpected(bytes.error());
        taken.entries_size += (*bytes)->size();
        taken.entries.push_back(std::move(*bytes));
    }
    taken.album_names = ledger.album_names;
    taken.favorites_taken = ledger.favorites_taken;
    return taken;
}

// Works on what was taken alone, so the ledger may change meanwhile.
std::expected<void, std::string> write_to(const TakenLedger& taken, SecretBytes& out,
                                          std::uint64_t number) {
    const std::size_t start = out.size();
    // Room for the whole record at once: growing a wiped buffer step by step
    // copies and wipes it again each time.
    std::size_t size = 64 + taken.entries_size;
    // A CBOR text head takes at most 9 bytes, so a pair needs up to 18 more than its texts: a key
    // of 10 and a title of 20 bytes count as 48.
    for (const auto& [key, title] : taken.album_names) size += key.size() + title.size() + 18;
    for (const auto& id : taken.favorites_taken) size += id.size() + 9;
    out.reserve(start + size);
    kovra_ridez_core::cbor::SecretWriter w(out);
    w.map(number ? 4 : 3).text("entries").map(taken.entries.size());
    // The kept bytes hold the key and the value together, so each makes one full pair of the map.
    for (const auto& bytes : taken.entries) w.encoded(ledger_view(*bytes));
    w.text("album_names").map(taken.album_names.size());
    for (const auto& [key, title] : taken.album_names) w.text(key).text(title);
    w.text("favorites_taken").array(taken.favorites_taken.size());
    for (const auto& id : taken.favorites_taken) w.text(id);
    if (number) w.text("generation").uint(number);
    if (!w.ok()) {
        // Whatever was written is wiped, and the buffer is cut back to what the caller had in it.
        kovra_ridez_core::wipe(out.data() + start, out.size() - start);
        out.resize(start);
        return std::unexpected(std::string("invalid value"));
    }
    return {};
}

// Takes the keys of unfinished writes as well as the new ones, since those writes may still fail.
// Each is taken as the entry stands now, so a key met twice gives the same result both times.
std::expected<TakenChanges, std::string> take_changes(const Ledger& ledger, std::uint64_t upto) {
    TakenChanges taken;
    taken.upto = upto;
    std::size_t count = ledger.changed_.size();
    for (const auto& [number, w] : ledger.writing_) count += w.keys.size();
    taken.entries.reserve(count);
    const auto take = [&](const std::string& key) -> std::optional<std::string> {
        const auto it = ledger.entries.find(key);
        if (it == ledger.entries.end()) {
            // A null pointer stands for an entry that is gone and becomes a null in the record.
            taken.entries.emplace_back(key, nullptr);
            return std::nullopt;
        }
        auto bytes = ledger_encoded(it->first, it->second);
        if (!bytes) return bytes.error();
        taken.entries.emplace_back(key, std::move(*bytes));
        return std::nullopt;
    };
    for (const auto& key : ledger.changed_)
        if (auto fault = take(key)) return std::unexpected(std::move(*fault));
    for (const auto& [number, w] : ledger.writing_)
        for (const auto& key : w.keys)
            if (auto fault = take(key)) return std::unexpected(std::move(*fault));
    if (ledger.album_names != ledger.written_album_names_) taken.album_names = ledger.album_names;
    if (ledger.favorites_taken != ledger.written_favorites_) taken.favorites_taken = ledger.favorites_taken;
    return taken;
}

// Gives false and leaves `out` alone when there is nothing to write. It sorts what was taken in
// place, which brings repeated keys together for `unique`.
std::expected<bool, std::string> write_changes_to(TakenChanges& taken, SecretBytes& out) {
    auto& entries = taken.entries;
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    entries.erase(std::unique(entries.begin(), entries.end(),
                              [](const auto& a, const auto& b) { return a.first == b.first; }),
                  entries.end());
    if (entries.empty() && !taken.album_names && !taken.favorites_taken) return false;

    const std::size_t start = out.size();
    std::size_t size = 64;
    for (const auto& [key, bytes] : entries) size += bytes ? bytes->size() : key.size() + 8;
    out.reserve(start + size);
    kovra_ridez_core::cbor::SecretWriter w(out);
    // The size must match the optional parts below: 2 with neither, 4 with both. A part left out
    // tells the reader to keep what it has.
    w.map(2 + (taken.album_names ? 1 : 0) + (taken.favorites_taken ? 1 : 0)).text("upto").uint(taken.upto);
    w.text("entries").map(entries.size());
    for (const auto& [key, bytes] : entries) {
        // Kept bytes bring their key along; for a removal the key is written here.
        if (bytes)
            w.encoded(ledger_view(*bytes));
        else
            w.text(key).null();
    }
    if (taken.album_names) {
        w.text("album_names").map(taken.album_names->size());
        for (const auto& [key, title] : *taken.album_names) w.text(key).text(title);
    }
    if (taken.favorites_taken) {
        w.text("favorites_taken").array(taken.favorites_taken->size());
        for (const auto& id : *taken.favorites_taken) w.text(id);
    }
    if (!w.ok()) {
        kovra_ridez_core::wipe(out.data() + start, out.size() - start);
        out.resize(start);
        return std::unexpected(std::string("invalid value"));
    }
    return true;
}

std::expected<bool, std::string> write_changes_to(const Ledger& ledger, std::uint64_t upto, SecretBytes& out) {
    auto taken = take_changes(ledger, upto);
    if (!taken) return std::unexpected(taken.error());
    return write_changes_to(*taken, out);
}

std::expected<SecretBytes, std::string> write(const Ledger& ledger) {
    SecretBytes out;
    if (auto written = write_to(ledger, out); !written) return std::unexpected(written.error());
    return out;
}

namespace {

Failure missing(std::string_view f) { return Failure("missing field `" + std::string(f) + "`"); }
Failure duplicate(std::string_view f) { return Failure("duplicate field `" + std::string(f) + "`"); }

// Text, or a byte string with the same bytes. Bytes that are not UTF-8 are
// the bytes of no text: kept as a key, they would be written back as text
// that does not read again.
std::optional<std::string> key_text(const Value& key) {
    if (const auto* t = key.as_text()) return std::string(t->data(), t->size());
    const auto* b = key.as_bytes();
    if (!b) return std::nullopt;
    std::string bytes(b->begin(), b->end());
    if (!kovra_ridez_core::changes::text::valid_utf8(bytes)) return std::nullopt;
    return bytes;
}

// Stricter than `key_text`: a byte string is not taken for a value.
std::optional<std::string> text_of(const Value& v) {
    const auto* t = v.as_text();
    if (!t) return std::nullopt;
    return std::string(t->data(), t->size());
}

// Walks a map: `set(i, value)` reads the known field i and gives an error
// text or nothing; other keys are skipped.
template <std::size_t N, class Set>
std::expected<std::array<bool, N>, std::string> fields(const Value& v,
                                                        const std::array<std::string_view, N>& names,
                                                        Set&& set) {
    // Tells which of the names were met, and leaves it to the caller to decide which ones are
    // needed.
    const auto* map = v.as_map();
    if (!map) return Failure("invalid type: expected a map");
    std::array<bool, N> seen{};
    for (const auto& [key, value] : *map) {
        auto k = key_text(key);
        // A key that is no text cannot be a known name, so it is skipped like an unknown one.
        if (!k) continue;
        auto at = std::find(names.begin(), names.end(), *k);
        if (at == names.end()) continue;
        const auto i = static_cast<std::size_t>(at - names.begin());
        // A known name given twice is an error, so neither value quietly wins.
        if (seen[i]) return duplicate(names[i]);
        seen[i] = true;
        if (auto fault = set(i, value)) return Failure(std::move(*fault));
    }
    return seen;
}

// The positions are the case numbers in `read_entry` and the numbers in `entry_required`; a name
// moved here must be moved there too.
constexpr std::array<std::string_view, 14> entry_names{
    "key",      "name",     "size",  "stamp",    "video", "state",  "node",
    "attempts", "retry_at", "error", "taken_ms", "facts", "albums", "content_id"};
// Left out are node, error, facts, albums and content_id: an entry without them still reads and
// keeps its defaults.
constexpr std::array<std::size_t, 9> entry_required{0, 1, 2, 3, 4, 5, 7, 8, 10};

std::optional<State> state_of(const Value& v) {
    auto name = key_text(v);
    if (!name) return std::nullopt;
    for (auto s : {State::Queued, State::Done, State::Duplicate, State::Failed})
        if (*name == state_name(s)) return s;
    return std::nullopt;
}

std::expected<Entry, std::string> read_entry(const Value& v) {
    Entry e;
    auto seen = fields(v, entry_names, [&](std::size_t i, const Value& x) -> std::optional<std::string> {
        const auto bad = [&] { return "invalid value `" + std::string(entry_names[i]) + "`"; };
        switch (i) {
            case 0:
            case 1: {
                auto t = text_of(x);
                if (!t) return bad();
                (i == 0 ? e.key : e.name) = std::move(*t);
                return std::nullopt;
            }
            case 2: {
                auto n = x.as_uint();
                if (!n) return bad();
                e.size = *n;
                return std::nullopt;
            }
            // Both are read as signed numbers, so times before the epoch of their clock are
            // accepted.
            case 3:
            case 10: {
                auto n = x.as_int();
                if (!n) return bad();
                (i == 3 ? e.stamp : e.taken_ms) = *n;
                return std::nullopt;
            }
            case 4: {
                auto b = x.as_bool();
                if (!b) return std::string("expected bool");
                e.video = *b;
                return std::nullopt;
            }
            case 5: {
                auto s = state_of(x);
                if (!s) return bad();
                e.state = *s;
                return std::nullopt;
            }
            case 6: {
                if (x.is_absent()) return std::nullopt;
                auto b = kovra_ridez_core::cbor::octets(x);
                // The length is checked before the copy, which would otherwise write past the end
                // of `id` for a longer string.
                if (!b || b->size() != Id{}.size()) return bad();
                Id id{};
                std::copy(b->begin(), b->end(), id.begin());
                e.node = id;
                return std::nullopt;
            }
            case 7: {
                auto n = x.as_uint();
                // Checked before it is narrowed: 4294967296 is refused instead of becoming 0
                // attempts.
                if (!n || *n > UINT32_MAX) return bad();
                e.attempts = static_cast<std::uint32_t>(*n);
                return std::nullopt;
            }
            case 8: {
                auto n = x.as_uint();
                if (!n) return bad();
                e.retry_at = *n;
                return std::nullopt;
            }
            case 9:
            case 13: {
                auto& out = i == 9 ? e.error : e.content_id;
                if (x.is_absent()) return std::nullopt;
                auto t = text_of(x);
                if (!t) return bad();
                out = std::move(*t);
                return std::nullopt;
            }
            case 11: {
                auto f = upload::photo::from_cbor(x);
                if (!f) return f.error();
                e.facts = std::move(*f);
                return std::nullopt;
            }
            case 12: {
                const auto* a = x.as_array();
                if (!a) return bad();
                // One item that is no text refuses the entry, and with it the whole record.
                for (const auto& item : *a) {
                    auto t = text_of(item);
                    if (!t) return bad();
                    e.albums.push_back(std::move(*t));
                }
                return std::nullopt;
            }
        }
        return std::nullopt;
    });
    if (!seen) return Failure(seen.error());
    for (auto i : entry_required)
        if (!(*seen)[i]) return missing(entry_names[i]);
    return e;
}

}  // namespace

std::expected<Ledger, std::string> read(ByteView bytes) {
    auto top = kovra_ridez_core::cbor::decode(bytes, kovra_ridez_core::cbor::Mode::Lenient);
    if (!top) return Failure("invalid CBOR");
    Ledger ledger;
    static constexpr std::array<std::string_view, 4> names{"entries", "album_names", "favorites_taken",
                                                           "generation"};
    auto seen = fields(*top, names, [&](std::size_t i, const Value& x) -> std::optional<std::string> {
        if (i == 3) {
            auto n = x.as_uint();
            if (!n) return "invalid value `generation`";
            ledger.generation = *n;
            return std::nullopt;
        }
        if (i == 2) {
            const auto* a = x.as_array();
            if (!a) return "invalid value `favorites_taken`";
            for (const auto& item : *a) {
                auto t = text_of(item);
                if (!t) return "invalid value `favorites_taken`";
                ledger.favorites_taken.insert(std::move(*t));
            }
            return std::nullopt;
        }
        const auto* map = x.as_map();
        if (!map) return "invalid type: expected a map";
        for (const auto& [key, value] : *map) {
            auto k = key_text(key);
            if (!k) return "invalid type: expected a text key";
            if (i == 0) {
                auto e = read_entry(value);
                if (!e) return e.error();
                // Stored under the map's key, not the entry's own "key" field. `place` builds the
                // indexes, so they need no place in the record.
                ledger.place(std::move(*k), std::move(*e));
            } else {
                auto t = text_of(value);
                if (!t) return "invalid value `album_names`";
                ledger.album_names.insert_or_assign(std::move(*k), std::move(*t));
            }
        }
        return std::nullopt;
    });
    if (!seen) return Failure(seen.error());
    // Only the entries are required. A record written with the number 0 has no "generation", and
    // the field then keeps its default.
    if (!(*seen)[0]) return missing("entries");
    // As read, nothing has changed since the record.
    ledger.changed_.clear();
    // The starting point for `take_changes`: without it, names and favorites just read would be
    // taken as changed.
    ledger.written_album_names_ = ledger.album_names;
    ledger.written_favorites_ = ledger.favorites_taken;
    return ledger;
}

std::expected<Changes, std::string> read_changes(const Value& value) {
    Changes c;
    static constexpr std::array<std::string_view, 4> names{"upto", "entries", "album_names",
                                                           "favorites_taken"};
    auto seen = fields(value, names, [&](std::size_t i, const Value& x) -> std::optional<std::string> {
        const auto bad = [&] { return "invalid value `" + std::string(names[i]) + "`"; };
        if (i == 0) {
            auto n = x.as_uint();
            if (!n) return bad();
            c.upto = *n;
            return std::nullopt;
        }
        if (i == 3) {
            const auto* a = x.as_array();
            if (!a) return bad();
            // Set even for an empty list: present but empty clears the favorites in `apply`, while
            // a missing field leaves them as they are.
            auto& out = c.favorites_taken.emplace();
            for (const auto& item : *a) {
                auto t = text_of(item);
                if (!t) return bad();
                out.insert(std::move(*t));
            }
            return std::nullopt;
        }
        const auto* map = x.as_map();
        if (!map) return "invalid type: expected a map";
        // An empty map of names must likewise count as given, so it is made before the walk.
        if (i == 2) c.album_names.emplace();
        for (const auto& [key, v] : *map) {
            auto k = key_text(key);
            if (!k) return "invalid type: expected a text key";
            if (i == 2) {
                auto t = text_of(v);
                if (!t) return bad();
                c.album_names->insert_or_assign(std::move(*k), std::move(*t));
            } else if (v.is_absent()) {
                // The null that `write_changes_to` writes for a key without an entry; `apply` then
                // erases it.
                c.entries.emplace_back(std::move(*k), std::nullopt);
            } else {
                auto e = read_entry(v);
                if (!e) return e.error();
                c.entries.emplace_back(std::move(*k), std::move(*e));
            }
        }
        return std::nullopt;
    });
    if (!seen) return Failure(seen.error());
    if (!(*seen)[0]) return missing("upto");
    if (!(*seen)[1]) return missing("entries");
    return c;
}

}  // namespace ridez_desktop::backup::ledger
