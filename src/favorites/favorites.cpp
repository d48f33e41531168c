/*
 * Holds an account's favorite ids as two records, the server's and a local one, and treats any
 * difference between them as work still to be sent. Opening restores both from the index. An edit
 * changes the local record under the inner mutex, saves the state into the index and sets a due
 * time that wakes the sending task. The listener gets a fresh view once that mutex is free. Beside
 * this, a trash watch remembers which favorites lie in the trash and drops those the index no
 * longer knows.
 */
#include "favorites/favorites.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "api/ridez_api.hpp"
#include "b64/b64.hpp"
#include "favorites/record.hpp"
#include "index/index.hpp"

namespace ridez_desktop::favorites {

namespace {

using nlohmann::ordered_json;

const char* notice_kind(Notice::Kind k) {
    switch (k) {
        case Notice::Kind::Limit:
            return "limit";
        case Notice::Kind::Integrity:
            return "integrity";
        case Notice::Kind::Added:
            return "added";
        case Notice::Kind::Removed:
            return "removed";
    }
    return "limit";
}

bool counted(Notice::Kind k) {
    return k == Notice::Kind::Added || k == Notice::Kind::Removed;
}

// The stored state, or the empty one when the record is missing, unusable
// or a copy in it does not open.
Inner stored_state(const index::Index& index, const Key& account_key, const Id& account) {
    Inner inner;
    const auto& meta = index.meta();
    auto it = std::find_if(meta.begin(), meta.end(),
                           [](const auto& m) { return m.first == record::meta_name; });
    if (it == meta.end()) return inner;
    auto stored = record::Stored::read(it->second);
    if (!stored) return inner;
    Record server;
    if (stored->server) {
        // The last argument is 0 because nothing is held yet; `adopt_locked` passes the revision
        // it holds there.
        auto opened = Record::open(account_key, account, stored->revision, *stored->server, 0);
        if (!opened) return inner;
        server = std::move(*opened);
    }
    // Starting from the server's record means that a missing local copy reads as "nothing
    // pending".
    Record local = server;
    if (stored->local) {
        // The local copy is sealed for the next revision: with the server at 7 it opens as 8. At
        // the largest value the sum would wrap to 0.
        if (stored->revision == UINT64_MAX) return inner;
        auto opened = Record::open(account_key, account, stored->revision + 1, *stored->local, 0);
        if (!opened) return inner;
        local = std::move(*opened);
    }
    // `inner` is filled only after both copies have opened, so each early return above gives the
    // whole empty state and never half of one.
    inner.server = std::move(server);
    inner.local = std::move(local);
    inner.server_sealed = std::move(stored->server);
    inner.revision = stored->revision;
    inner.trashed = std::move(stored->trashed);
    return inner;
}

}  // namespace

ordered_json Notice::to_json() const {
    ordered_json out{{"k", notice_kind(kind)}};
    // A limit gives {"k":"limit"}; three added items give {"k":"added","n":3}.
    if (counted(kind)) out["n"] = n;
    return out;
}

const char* change_text(Change c) {
    switch (c) {
        case Change::Changed:
            return "changed";
        case Change::Same:
            return "same";
        case Change::Limit:
            return "limit";
    }
    return "same";
}

ordered_json View::to_json() const {
    ordered_json list = ordered_json::array();
    for (const auto& id : ids) list.push_back(b64::encode(id));
    ordered_json out;
    out["ids"] = std::move(list);
    out["pending"] = pending;
    if (waiting)
        out["waiting"] = *waiting == Waiting::Offline ? "offline" : "rate";
    else
        out["waiting"] = nullptr;
    out["notice"] = notice ? notice->to_json() : ordered_json(nullptr);
    out["max"] = max_favorites;
    return out;
}

Favorites Favorites::open(const index::Index& index, const Key& account_key, const Id& account) {
    return Favorites(account_key, account, stored_state(index, account_key, account));
}

Inner Favorites::state() {
    auto held = lock();
    return inner_;
}

std::optional<std::uint64_t> Favorites::due() {
    auto held = lock();
    return inner_.due;
}

View Favorites::view_locked() const {
    View v;
    v.ids.assign(inner_.local.ids.begin(), inner_.local.ids.end());
    v.pending = inner_.pending();
    // `inner_.waiting` can outlive its cause: after an add made offline is undone, nothing is
    // pending but the value stays until the next flush.
    if (v.pending) v.waiting = inner_.waiting;
    v.notice = inner_.notice;
    return v;
}

View Favorites::view() {
    auto held = lock();
    return view_locked();
}

// Must be called without the inner mutex, which `view` takes and which is not recursive. The
// listener runs under `listener_mutex_`, so views arrive one at a time and in order, but a
// listener that calls `on_change`, or anything that emits, would deadlock.
void Favorites::emit() {
    std::lock_guard listening(listener_mutex_);
    if (!listener_) return;
    listener_(view());
}

// Waits for a running listener call to end, so the old listener is not called again after this
// returns. An empty function turns notifications off.
void Favorites::on_change(Listener listener) {
    std::lock_guard listening(listener_mutex_);
    listener_ = std::move(listener);
}

void Favorites::dismiss() {
    bool had = false;
    {
        auto held = lock();
        had = inner_.notice.has_value();
        inner_.notice.reset();
    }
    if (had) emit();
}

void Favorites::save(const Access& a) {
    record::Stored stored;
    stored.revision = inner_.revision;
    stored.server = inner_.server_sealed;
    stored.trashed = inner_.trashed;
    if (inner_.pending()) {
        // With no next revision, or when sealing fails below, nothing is written and the index
        // keeps the record it had.
        if (inner_.revision == UINT64_MAX) return;
        auto sealed = inner_.local.seal(account_key_, account_, inner_.revision + 1);
        if (!sealed) return;
        stored.local = std::move(*sealed);
    }
    auto value = stored.to_value();
    // A failed write is left to the next write of the index.
    (void)a.with_index([&value](index::Index& index) {
        // Moves out of `value`, so `with_index` must run this at most once.
        index.set_meta(record::meta_name, std::move(value));
        (void)index.persist();
    });
}

void Favorites::later(std::uint64_t now_ms, std::uint64_t delay_ms) {
    const auto at = std::max(lanes::saturating_add(now_ms, delay_ms), inner_.rate_until);
    // An earlier time stands, so steady edits can't put off the send: edits at 5000 and 5500 with
    // a delay of 1000 both leave it due at 6000.
    if (inner_.due && *inner_.due <= at) return;
    inner_.due = at;
    wake_.notify_all();
}

Change Favorites::set(const Access& a, std::span<const Id> ids, bool on,
                      std::optional<std::uint64_t> told) {
    const auto now = a.api.clock().now_ms();
    Change answer = Change::Same;
    {
        auto held = lock();
        std::vector<Id> wanted;
        // Keeps only ids whose state would really change. Turning on {A, A, B} while B is already
        // a favorite leaves {A} after the sort, which `unique` needs to bring duplicates together.
        for (const auto& id : ids)
            if (!kovra_ridez_core::is_zero(id) && inner_.local.contains(id) != on)
                wanted.push_back(id);
        std::sort(wanted.begin(), wanted.end());
        wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
        if (wanted.empty()) return Change::Same;
        auto changed = on ? inner_.local.change(wanted, {}) : inner_.local.change({}, wanted);
        if (!changed) {
            // `Refused` is taken as the full list. That path sets the notice and emits, but saves
            // and schedules nothing, since the local record is unchanged.
            if (changed.error() != kovra_ridez_core::Error::Refused) return Change::Same;
            inner_.notice = Notice{Notice::Kind::Limit, 0};
            answer = Change::Limit;
        } else {
            if (on) {
                if (told) inner_.notice = Notice{Notice::Kind::Added, *told};
            } else {
                // Only favorites are watched in the trash, so a removed id leaves that set too.
                for (const auto& id : wanted) inner_.trashed.erase(id);
                if (told)
                    inner_.notice = Notice{Notice::Kind::Removed, *told};
                else if (inner_.notice && inner_.notice->kind == Notice::Kind::Limit)
                    inner_.notice.reset();
            }
            save(a);
            later(now, change_delay_ms);
            answer = Change::Changed;
        }
    }
    emit();
    return answer;
}

// Takes each group whole or not at all and goes on after one that doesn't fit, so a later, smaller
// group may still get in.
std::vector<std::size_t> Favorites::add_from_gallery(const Access& a,
                                                     std::span<const std::vector<Id>> groups) {
    const auto now = a.api.clock().now_ms();
    std::vector<std::size_t> taken_groups;
    bool tell = false;
    {
        auto held = lock();
        IdSet taken;
        bool limit = false;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            IdSet candidates;
            for (const auto& id : groups[g])
                if (!kovra_ridez_core::is_zero(id) && !inner_.local.contains(id) &&
                    !taken.contains(id))
                    candidates.insert(id);
            // The three sets share no id, so the sum is exact. If the maximum were 100 with 98
            // held, groups of 3, 1 and 1 new ids would give positions 1 and 2.
            if (taken.size() + inner_.local.ids.size() + candidates.size() > max_favorites) {
                limit = true;
                continue;
            }
            taken.insert(candidates.begin(), candidates.end());
            // A group with no new ids is reported as taken as well, if the loop gets past the
            // limit test.
            taken_groups.push_back(g);
        }
        // Told once in the life of this object; `save` doesn't store the flag.
        if (limit && !inner_.gallery_limit_told) {
            inner_.gallery_limit_told = true;
            inner_.notice = Notice{Notice::Kind::Limit, 0};
            tell = true;
        }
        if (!taken.empty()) {
            const std::vector<Id> adding(taken.begin(), taken.end());
            if (inner_.local.change(adding, {})) {
                save(a);
                later(now, change_delay_ms);
                tell = true;
            } else {
                taken_groups.clear();
            }
        }
    }
    if (tell) emit();
    return taken_groups;
}

// The mutex is released before `set`, which locks it again. Passing no count means that no "added"
// notice appears.
void Favorites::copied(const Access& a, const Id& item, const Id& copy) {
    {
        auto held = lock();
        if (!inner_.local.contains(item)) return;
    }
    const Id one[] = {copy};
    (void)set(a, one, true, std::nullopt);
}

// ---- trash watch ---------------------------------------------------------------------

void Favorites::look(const Access& a) {
    std::vector<Id> ids;
    {
        auto held = lock();
        if (inner_.local.ids.empty() && inner_.trashed.empty()) return;
        ids.assign(inner_.local.ids.begin(), inner_.local.ids.end());
        ids.insert(ids.end(), inner_.trashed.begin(), inner_.trashed.end());
    }
    std::vector<std::optional<bool>> states;
    states.reserve(ids.size());
    const bool read = a.with_index([&](index::Index& index) {
        for (const auto& id : ids) states.push_back(index.trash_state(id));
    });
    // A failed read leaves `states` shorter than `ids`, so the loop below must not run.
    if (!read) return;
    auto held = lock();
    bool changed = false;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // No state means the index doesn't know the id; its mark is kept for `drop_deleted` to
        // judge.
        if (!states[i]) continue;
        // Asked again because the favorites may have changed while the mutex was free.
        if (*states[i] && inner_.local.contains(ids[i]))
            changed |= inner_.trashed.insert(ids[i]).second;
        else
            changed |= inner_.trashed.erase(ids[i]) != 0;
    }
    if (changed) save(a);
}

void Favorites::tree_read(const Access& a) {
    tree_seen_.store(true);
    look(a);
}

void Favorites::drop_deleted(const Access& a) {
    // Before a tree has been read, an id missing from the index doesn't show that the item was
    // deleted.
    if (!tree_seen_.load()) return;
    std::vector<Id> trashed;
    {
        auto held = lock();
        trashed.assign(inner_.trashed.begin(), inner_.trashed.end());
    }
    if (trashed.empty()) return;
    std::vector<Id> gone;
    const bool read = a.with_index([&](index::Index& index) {
        // Only ids once seen in the trash get here, so a favorite the index has never known is not
        // dropped.
        for (const auto& id : trashed)
            if (!index.trash_state(id)) gone.push_back(id);
    });
    if (!read || gone.empty()) return;
    bool dropped = false;
    {
        auto held = lock();
        std::vector<Id> drop;
        for (const auto& id : gone) {
            if (inner_.local.contains(id)) drop.push_back(id);
            inner_.trashed.erase(id);
        }
        if (!drop.empty()) {
            auto changed = inner_.local.change({}, drop);
            dropped = changed.has_value();
        }
        // No send is scheduled here. `flush` calls this before it looks for pending changes, so
        // the removal goes out with that send.
        save(a);
    }
    if (dropped) emit();
}

}  // namespace ridez_desktop::favorites
