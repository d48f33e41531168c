/*
 * Applies a batch of node entries without holding the whole tree: it opens keys and metadata and
 * asks the caller for the stored nodes it lacks. page and apply start a Run; advance drains its
 * queue and returns the ids still needed, and supply answers them and advances again. Once a
 * request comes back empty, finish or batch hands over the results. An entry whose ancestors are
 * gone or form a loop is deferred and retried when a node it waits on is placed. A failing entry
 * drops the whole run, but the key cache outlives it.
 */
#include "feed/run.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "meta.hpp"

namespace kovra_ridez_core::feed {

namespace {

constexpr std::string_view folder_type = "inode/directory";

using IdSet = std::unordered_set<Id, IdHash>;

// The outcomes of one entry in a pass, besides an error.
struct Done {};
// The entry cannot go on until the stored state of these ids is known; it is then retried from its
// beginning.
struct Need {
    std::vector<Id> ids;
};
using Outcome = std::variant<Done, Need, Deferred>;

Entry entry_of(FeedEntry e) {
    if (auto* node = std::get_if<RemoteNode>(&e)) return std::move(*node);
    return std::get<Gone>(e);
}

}  // namespace

// State of one batch. An unfinished entry's index sits in queue, parked or held. known is what the
// caller stored before the batch, while seen and gone are what the batch has made of it so far.
struct Run {
    std::optional<std::uint64_t> page;
    std::vector<Entry> entries;
    std::deque<std::size_t> queue;
    std::vector<std::size_t> parked;
    // Absent: the caller was asked and does not hold the node.
    std::unordered_map<Id, std::optional<View>, IdHash> known;
    // Ids of the last request; those that the answer leaves out become absent in known.
    IdSet asked;
    std::unordered_map<Id, View, IdHash> seen;
    IdSet gone;
    std::unordered_map<Id, std::vector<std::size_t>, IdHash> waiters;
    // Ordered by entry index, the order of the batch.
    std::map<std::size_t, Deferred> held;
    std::vector<LocalNode> placed;
    std::vector<Id> removed;
    // Entries that are dealt with, whether applied or stale. Deferred ones are not among them.
    std::vector<Id> settled;
    std::vector<Id> entered;
    std::vector<Id> subtrees;
};

// One pass over the queue of a run, with the applier's keys at hand.
struct Applier::Runner {
    Applier& a;
    Run& r;

    enum class Seen { Unknown, Gone, Present };
    struct Look {
        Seen what = Seen::Unknown;
        const View* view = nullptr;
    };

    // The batch's own results win over the stored state, so gone and seen are consulted before
    // known. Unknown means that the caller was never asked, whereas an id that the caller does not
    // hold counts as Gone.
    Look look(const Id& id) const {
        if (r.gone.contains(id)) return {Seen::Gone};
        if (auto it = r.seen.find(id); it != r.seen.end()) return {Seen::Present, &it->second};
        if (auto it = r.known.find(id); it != r.known.end())
            return it->second ? Look{Seen::Present, &*it->second} : Look{Seen::Gone};
        return {};
    }

    Result<Outcome> step(std::size_t index) {
        const Entry& e = r.entries[index];
        if (const auto* node = std::get_if<RemoteNode>(&e)) return place(*node);
        if (const auto* gone = std::get_if<Gone>(&e)) return remove(gone->id, gone->change, false);
        const auto& left = std::get<Left>(e);
        return remove(left.id, left.change, true);
    }

    Result<Outcome> remove(const Id& id, std::uint64_t change, bool left) {
        auto it = r.known.find(id);
        // The stored change number decides whether the removal is stale, so it has to be known
        // first. With a stored change of 7, a removal at 7 only settles, while one at 8 also marks
        // the node gone.
        if (it == r.known.end()) return Need{{id}};
        // A removal no newer than the stored node is stale: it only settles it.
        if (!it->second || it->second->change < change) {
            r.gone.insert(id);
            (left ? r.subtrees : r.removed).push_back(id);
        }
        r.settled.push_back(id);
        return Done{};
    }

    Result<Outcome> place(const RemoteNode& n) {
        auto it = r.known.find(n.id);
        if (it == r.known.end()) {
            Need need{{n.id}};
            // Asking for an unknown parent in the same request saves a round trip.
            if (n.parent && look(*n.parent).what == Seen::Unknown) need.ids.push_back(*n.parent);
            return need;
        }
        // A new node with a parent counts as moved, so that walk checks its whole ancestry for
        // loops.
        bool moved = n.parent.has_value();
        if (it->second) {
            const View& stored = *it->second;
            // An entry no newer than the stored node is settled without being opened, so repeating
            // one that is already stored changes nothing.
            if (n.change <= stored.change) {
                r.settled.push_back(n.id);
                return Done{};
            }
            // A newer entry may move or change a node, but not turn a file into a folder or a root
            // into a child, nor the reverse.
            if (stored.folder != n.folder || stored.parent.has_value() != n.parent.has_value())
                return fail(Error::Refused);
            moved = stored.parent != n.parent;
        }
        if (n.parent) return walk(n, moved);
        if (!a.share_mode()) {
            auto key = wrap::unwrap(a.key_, n.wrapped_key, wrap::node_aad(a.owner_, n.id, zero_id));
            if (!key) return fail(key.error());
            return accept(n, *key);
        }
        // In share mode the only node without a parent is the shared root, and its key is the
        // share key.
        if (n.id != *a.root_) return fail(Error::Refused);
        return accept(n, a.key_);
    }

    struct Met {
        Id id;
        View view;
    };

    // Each ancestor is paired with the change number at which it was met, so a wait also names the
    // state that was seen.
    static std::vector<Wait> waits_of(const std::vector<Met>& met) {
        std::vector<Wait> waits;
        waits.reserve(met.size());
        for (const auto& m : met) waits.push_back({m.id, m.view.change});
        return waits;
    }

    // Finds the parent's key by walking up from it: a node that has not moved
    // stops at the nearest cached key; a moved or new one goes on to a root, a
    // gone ancestor or an unknown one, so that a move under itself is caught.
    Result<Outcome> walk(const RemoteNode& n, bool moved) {
        std::vector<Met> met;
        Id current = *n.parent;
        std::optional<Key> found;
        // Index in met of the ancestor whose key was found; met[0] is the parent of n and higher
        // indexes lie further up.
        std::size_t found_at = 0;
        for (;;) {
            // Bounds the climb, so that a loop among stored nodes ends here too. The last field of
            // Deferred is true for a loop or an overlong walk and false for a gone ancestor.
            if (met.size() >= max_walk) return Deferred{n, waits_of(met), true};
            const Look l = look(current);
            if (l.what == Seen::Unknown) return Need{{current}};
            // With a key already in hand, a gone ancestor merely ends the search for loops.
            // Without one the entry waits for that ancestor, with change 0 because there is no
            // view of it.
            if (l.what == Seen::Gone) {
                if (found) break;
                return Deferred{n, {{current, 0}}, false};
            }
            const View& v = *l.view;
            if (!v.folder) return fail(Error::Refused);
            // The nearest cached key is kept even when a moved node climbs further.
            if (!found) {
                found = a.keys_.get(current);
                found_at = met.size();
            }
            met.push_back({current, v});
            if (!v.parent) {
                if (!found) {
                    auto key = root_key(current, v);
                    if (!key) return fail(key.error());
                    a.keys_.insert(current, *key);
                    found = std::move(*key);
                    // The node has already been pushed here, hence the minus one; the cache lookup
                    // above records its index before the push.
                    found_at = met.size() - 1;
                }
                break;
            }
            if (found && !moved) break;
            current = *v.parent;
            // The node would end up under itself. Say A holds B, and the batch moves A under B and
            // then B elsewhere: the first entry is deferred waiting on B, placing B wakes it, and
            // the second climb no longer meets A.
            if (moved && current == n.id) return Deferred{n, waits_of(met), true};
        }
        // Descend from just below the ancestor whose key is in hand.
        Key in_hand = *found;
        // With found_at 2 this opens met[1] under met[2] and then met[0] under met[1]. When the
        // parent's own key was cached, found_at is 0 and the loop is skipped.
        for (std::size_t j = found_at; j-- > 0;) {
            auto key = wrap::unwrap(in_hand, met[j].view.wrapped_key,
                                    wrap::node_aad(a.owner_, met[j].id, met[j + 1].id));
            if (!key) return fail(key.error());
            a.keys_.insert(met[j].id, *key);
            in_hand = *key;
        }
        auto key = wrap::unwrap(in_hand, n.wrapped_key, wrap::node_aad(a.owner_, n.id, *n.parent));
        if (!key) return fail(key.error());
        return accept(n, *key);
    }

    Result<Key> root_key(const Id& id, const View& v) const {
        if (a.share_mode()) {
            // A climb in share mode must end at the shared root. Its stored wrapped key is all
            // zero, so the share key is returned instead of unwrapping.
            if (id != *a.root_) return fail(Error::Refused);
            return a.key_;
        }
        return wrap::unwrap(a.key_, v.wrapped_key, wrap::node_aad(a.owner_, id, zero_id));
    }

    Result<Outcome> accept(const RemoteNode& n, const Key& key) {
        // A node's key never changes.
        if (auto cached = a.keys_.get(n.id); cached && !(*cached == key))
            return fail(Error::Verify);
        // Nothing is added to the run's results until the metadata has opened and its media type
        // agrees with the folder flag.
        auto metadata = meta::open(key, n.id, n.meta_version, n.metadata);
        if (!metadata) return fail(metadata.error());
        if ((metadata->media_type == folder_type) != n.folder) return fail(Error::Refused);
        // Only folder keys are cached, since files have no children whose keys they would open.
        if (n.folder) a.keys_.insert(n.id, key);

        const bool shared_root = a.share_mode() && !n.parent;
        // The shared root is stored with a zero wrapped key, even if the server sent a full-size
        // one.
        const wrap::Wrapped wrapped =
            shared_root ? wrap::Wrapped{} : take<wrap::wrapped_size>(n.wrapped_key);
        // Later and woken entries of this batch climb through this view instead of the stored one.
        r.seen.insert_or_assign(n.id, View{wrapped, n.change, n.parent, n.folder});
        r.settled.push_back(n.id);
        r.placed.push_back(LocalNode{
            .id = n.id,
            .parent = n.parent,
            .folder = n.folder,
            .wrapped_key = wrapped,
            .meta_version = n.meta_version,
            .metadata = std::move(*metadata),
            .current_version = n.current_version,
            .trashed = n.trashed,
            .change = n.change,
            .changed_by = n.changed_by,
            .created_ms = local_created_ms(n.created_ms),
        });
        wake(n.id);
        return Done{};
    }

    void wake(const Id& id) {
        auto it = r.waiters.find(id);
        if (it == r.waiters.end()) return;
        // Taken out before the erase, which would destroy the list.
        const std::vector<std::size_t> waiting = std::move(it->second);
        r.waiters.erase(it);
        // An index can be registered under several ids. The first wake takes it out of held and
        // queues it, and further wakes find nothing to erase while it is queued, so it is not
        // queued twice.
        for (std::size_t index : waiting) {
            // Entries woken before and deferred on something else since stay held.
            if (r.held.erase(index) != 0) r.queue.push_back(index);
        }
    }
};

Applier::Applier(const Id& account, const Key& account_key) : owner_(account), key_(account_key) {}

Applier::Applier(const Id& owner, const Key& share_key, const Id& root)
    : owner_(owner), key_(share_key), root_(root) {}

// Defaulted below the definition of Run, because the owning pointer can only delete a complete
// type.
Applier::~Applier() = default;
Applier::Applier(Applier&&) noexcept = default;
Applier& Applier::operator=(Applier&&) noexcept = default;

void Applier::drop() {
    run_.reset();
}

Result<std::vector<Id>> Applier::page(std::vector<FeedEntry> entries, std::uint64_t after,
                                      std::uint64_t end) {
    run_.reset();
    std::uint64_t previous = after;
    for (const auto& e : entries) {
        const std::uint64_t change = change_of(e);
        // Changes must rise strictly from after and finish exactly at end. After 10 with end 14,
        // changes 11, 12, 14 pass, while 11, 11 or a last change of 13 fail. An empty page passes
        // only when after equals end.
        if (change <= previous) return fail(Error::Format);
        previous = change;
    }
    if (previous != end) return fail(Error::Format);
    std::vector<Entry> own;
    own.reserve(entries.size());
    for (auto& e : entries) own.push_back(entry_of(std::move(e)));
    return start(end, std::move(own), {});
}

Result<std::vector<Id>> Applier::apply(std::vector<FeedEntry> entries) {
    run_.reset();
    std::vector<Entry> own;
    own.reserve(entries.size());
    for (auto& e : entries) own.push_back(entry_of(std::move(e)));
    // Without a page number the batch has no cursor, and the entries need not be in order of
    // change.
    return start(std::nullopt, std::move(own), {});
}

Result<std::vector<Id>> Applier::start(std::optional<std::uint64_t> page,
                                       std::vector<Entry> entries, std::vector<Id> entered) {
    run_.reset();
    if (entries.size() > max_run_entries) return fail(Error::Refused);
    // Every entry is checked before any work, so a bad one anywhere fails the start.
    IdSet ids;
    for (const Entry& e : entries) {
        const Id* id = nullptr;
        if (const auto* n = std::get_if<RemoteNode>(&e)) {
            const bool shared_root = share_mode() && n->id == *root_;
            // In share mode the root must have no parent and every other node must have one; equal
            // flags mean that one of these is broken.
            if (share_mode() && shared_root == n->parent.has_value()) return fail(Error::Refused);
            if (!remote_node_ok(*n, shared_root)) return fail(Error::Format);
            id = &n->id;
        } else if (const auto* g = std::get_if<Gone>(&e)) {
            if (is_zero(g->id) || g->change < 1) return fail(Error::Format);
            id = &g->id;
        } else {
            const auto& l = std::get<Left>(e);
            // The shared root cannot leave its own shared folder.
            if (share_mode() && l.id == *root_) return fail(Error::Refused);
            if (is_zero(l.id) || l.change < 1) return fail(Error::Format);
            id = &l.id;
        }
        // Each id may appear once, whatever the kind of entry, so a batch cannot both place and
        // remove the same node.
        if (!ids.insert(*id).second) return fail(Error::Format);
    }
    auto run = std::make_unique<Run>();
    run->page = page;
    run->entries = std::move(entries);
    run->entered = std::move(entered);
    for (std::size_t i = 0; i < run->entries.size(); ++i) run->queue.push_back(i);
    // Must be set before advance, which works on run_.
    run_ = std::move(run);
    return advance();
}

Result<std::vector<Id>> Applier::advance() {
    Run& r = *run_;
    Runner runner{*this, r};
    IdSet wanted;
    // Placing a node can wake held entries and append them to the queue, so the loop runs until it
    // is really empty. An empty request afterwards means that the run can be finished.
    while (!r.queue.empty()) {
        const std::size_t index = r.queue.front();
        r.queue.pop_front();
        auto outcome = runner.step(index);
        if (!outcome) {
            // r dangles after this reset; the error is still readable because outcome is a local
            // value.
            run_.reset();
            return fail(outcome.error());
        }
        if (auto* need = std::get_if<Need>(&*outcome)) {
            wanted.insert(need->ids.begin(), need->ids.end());
            r.parked.push_back(index);
        } else if (auto* deferred = std::get_if<Deferred>(&*outcome)) {
            // The waits are read before the Deferred is moved into held.
            for (const Wait& w : deferred->waits) r.waiters[w.id].push_back(index);
            r.held.insert_or_assign(index, std::move(*deferred));
        }
    }
    std::vector<Id> request(wanted.begin(), wanted.end());
    // Sorting makes the request independent of the hash order.
    std::sort(request.begin(), request.end());
    r.asked = std::move(wanted);
    return request;
}

Result<std::vector<Id>> Applier::supply(std::span<const StoredNode> stored) {
    if (!run_) return fail(Error::Format);
    if (share_mode()) {
        for (const auto& s : stored) {
            // The same rule as for entries: the shared root without a parent, every other stored
            // node with one.
            if ((s.id == *root_) == s.parent.has_value()) {
                run_.reset();
                return fail(Error::Refused);
            }
        }
    }
    for (const auto& s : stored) {
        if (!stored_node_ok(s)) {
            run_.reset();
            return fail(Error::Format);
        }
    }
    Run& r = *run_;
    for (const auto& s : stored)
        r.known.insert_or_assign(s.id, View{s.wrapped_key, s.change, s.parent, s.folder});
    // Asked ids missing from the answer are recorded as absent, and answered ones are left alone.
    // Without this step the same ids would be requested again without end.
    for (const Id& id : r.asked) r.known.try_emplace(id, std::nullopt);
    r.asked.clear();
    // Parked entries go through step again from the start, in the order in which they were parked.
    r.queue.insert(r.queue.end(), r.parked.begin(), r.parked.end());
    r.parked.clear();
    return advance();
}

Result<ShareBatch> Applier::finish() {
    if (!run_) return fail(Error::Format);
    // The last request is still unanswered: the run stays for `supply`.
    if (!run_->queue.empty() || !run_->parked.empty()) return fail(Error::Format);
    Run& r = *run_;
    ShareBatch b;
    b.cursor = r.page;
    b.placed = std::move(r.placed);
    b.removed = std::move(r.removed);
    b.deferred.reserve(r.held.size());
    // held is ordered by entry index, so deferred entries come out in batch order.
    for (auto& [index, deferred] : r.held) b.deferred.push_back(std::move(deferred));
    b.settled = std::move(r.settled);
    b.entered = std::move(r.entered);
    b.subtrees = std::move(r.subtrees);
    run_.reset();
    return b;
}

Result<Batch> Applier::batch() {
    auto b = finish();
    if (!b) return fail(b.error());
    // Moves out only the Batch part; whatever else ShareBatch holds is discarded.
    return Batch(std::move(static_cast<Batch&>(*b)));
}

}  // namespace kovra_ridez_core::feed
