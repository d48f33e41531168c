/*
 * Runs Applier and ShareApplier against an in-memory index and compares each resulting batch as a
 * whole, so an unexpected extra field fails a case as surely as a missing one. World builds sealed
 * nodes as a server would send them and also derives the local form expected back. Index answers
 * the ids an applier asks for, round after round, then applies the batch so that the next call
 * starts from the updated state. The scenario table holds start calls with their expected results,
 * and the separate tests cover page cursors, calls out of order, shares and the key cache.
 */
#include <gtest/gtest.h>

// Expected batches name only the fields a case fills.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "feed/run.hpp"
#include "feed/share.hpp"
#include "meta.hpp"
#include "tree.hpp"

namespace feed_run_test_unit {

using namespace kovra_ridez_core;
using namespace kovra_ridez_core::feed;

namespace {

// Stores n big-endian in the last four bytes, so byte-wise order follows n and expected requests
// can be written in number order. The fixed first byte keeps even nid(0) different from an
// all-zero id.
Id nid(std::uint32_t n) {
    Id id{};
    id[0] = 0x4E;
    id[12] = static_cast<std::uint8_t>(n >> 24);
    id[13] = static_cast<std::uint8_t>(n >> 16);
    id[14] = static_cast<std::uint8_t>(n >> 8);
    id[15] = static_cast<std::uint8_t>(n);
    return id;
}

// The key is a pure function of id and salt, so tests can recompute it anywhere instead of storing
// it. Mixing in i makes the second pass over the 16 id bytes differ from the first. Another salt
// gives a different key for the same node.
Key node_key(const Id& id, std::uint8_t salt = 0) {
    Key k;
    for (std::size_t i = 0; i < k.size(); ++i)
        k[i] = static_cast<std::uint8_t>(id[i % 16] ^ (0x5A + i) ^ salt);
    return k;
}

// Derived from the id and kind alone, so node() can seal it and local() can rebuild the same value
// for comparison. nid(3) gets the name "n00000003".
meta::Metadata meta_of(const Id& id, bool folder) {
    meta::Metadata m;
    m.name = "n" + to_hex(ByteView(id).last(4));
    m.media_type = folder ? "inode/directory" : "text/plain";
    m.modified_ms = 1'700'000'000'000;
    return m;
}

// The server's side: builds sealed nodes whose keys hang where they should.
struct World {
    Id owner = nid(0xF0000001);
    Key account_key = node_key(nid(0xF0000002));
    std::optional<Id> share_root;  // share mode: the root's key is this key
    Key share_key = node_key(nid(0xF0000003));

    // Chooses the key a node is wrapped under: the account key at the top, the share key below the
    // share root, otherwise the parent's own key. The parent's key is the unsalted one, so a node
    // built with a salt does not change what its children are wrapped under.
    Key parent_key(const std::optional<Id>& parent) const {
        if (!parent) return account_key;
        if (share_root && *parent == *share_root) return share_key;
        return node_key(*parent);
    }

    // Version ids are offsets of n: file 3 gets nid(0x10000003) as metadata version and
    // nid(0x20000003) as current version. Only files get a current version.
    RemoteNode node(std::uint32_t n, std::optional<std::uint32_t> parent, bool folder,
                    std::uint64_t change, std::uint8_t salt = 0) const {
        RemoteNode r;
        r.id = nid(n);
        if (parent) r.parent = nid(*parent);
        r.folder = folder;
        r.meta_version = nid(n + 0x10000000);
        r.change = change;
        r.changed_by.fill(0xCB);
        r.created_ms = 1'600'000'000'000;
        if (!folder) r.current_version = nid(n + 0x20000000);
        const Key key = share_root && r.id == *share_root ? share_key : node_key(r.id, salt);
        // The share root gets no wrapped key, because ShareApplier is handed the share key
        // directly. share_root must therefore be set before any node is built.
        if (!(share_root && r.id == *share_root)) {
            // The wrap is bound to owner, node and parent, with zero_id standing for no parent. A
            // test that changes the parent afterwards leaves a wrap that no longer matches.
            auto w = tree::wrap_node_key(parent_key(r.parent), key, owner, r.id,
                                         r.parent.value_or(zero_id));
            r.wrapped_key.assign(w->begin(), w->end());
        }
        r.metadata = *meta::seal(key, r.id, r.meta_version, meta_of(r.id, folder));
        return r;
    }
    RemoteNode folder(std::uint32_t n, std::optional<std::uint32_t> parent,
                      std::uint64_t change = 1) const {
        return node(n, parent, true, change);
    }
    RemoteNode file(std::uint32_t n, std::optional<std::uint32_t> parent,
                    std::uint64_t change = 1) const {
        return node(n, parent, false, change);
    }

    // The form a placed node must have in a batch. The metadata is rebuilt in the clear rather
    // than opened from the sealed bytes, so equality also proves that the applier decrypted it
    // correctly.
    static LocalNode local(const RemoteNode& r) {
        LocalNode l;
        l.id = r.id;
        l.parent = r.parent;
        l.folder = r.folder;
        // A share root arrives without a wrapped key and keeps the default value here, which
        // ShareRoots checks for in the index.
        if (r.wrapped_key.size() == wrap::wrapped_size)
            l.wrapped_key = take<wrap::wrapped_size>(r.wrapped_key);
        l.meta_version = r.meta_version;
        l.metadata = meta_of(r.id, r.folder);
        l.current_version = r.current_version;
        l.trashed = r.trashed;
        l.change = r.change;
        l.changed_by = r.changed_by;
        l.created_ms = local_created_ms(r.created_ms);
        return l;
    }
    static StoredNode stored(const RemoteNode& r) {
        const LocalNode l = local(r);
        return {l.id, l.wrapped_key, l.change, l.parent, l.folder};
    }
};

// The caller's index, kept in memory, driving the request-and-supply cycle.
struct Index {
    std::map<Id, StoredNode> nodes;
    std::map<Id, Deferred> deferred;
    std::optional<std::uint64_t> cursor;
    // The requests of the latest drive only, kept so that run_scenario can check their order.
    std::vector<std::vector<Id>> requests;

    void put(const RemoteNode& r) { nodes[r.id] = World::stored(r); }

    // The batch type is deduced from the applier, so one loop serves both Applier and
    // ShareApplier. take() reads only the Batch part, so entered and subtrees of a share batch
    // have no effect on this index.
    template <class A, class B = decltype(std::declval<A&>().batch())>
    B drive(A& applier, Result<std::vector<Id>> request) {
        requests.clear();
        // An error or an empty request ends the loop. An empty first request goes straight to
        // batch(), as an empty page does.
        for (int round = 0; request && !request->empty(); ++round) {
            // Turns an applier that never stops asking into an error instead of a hanging test.
            if (round > 600) return fail(Error::Format);
            requests.push_back(*request);
            std::vector<StoredNode> answer;
            // Limits the answer to one copy of each node per round, though several wanted ids may
            // share ancestors. Looking up a new id creates it as false.
            std::map<Id, bool> given;
            for (const Id& wanted : *request) {
                std::optional<Id> at = wanted;
                // Answers with the wanted node and its known ancestors, nearest first. An id
                // missing from the index is left out, which is how the applier learns of its
                // absence. The step bound also ends a walk over a very deep chain.
                for (int steps = 0; at && steps < 300; ++steps) {
                    auto it = nodes.find(*at);
                    if (it == nodes.end() || given[*at]) break;
                    given[*at] = true;
                    answer.push_back(it->second);
                    at = it->second.parent;
                }
            }
            request = applier.supply(answer);
        }
        if (!request) return fail(request.error());
        auto batch = applier.batch();
        // Only a successful batch changes the index, so the steps after a failing one start from
        // the same stored nodes.
        if (batch) take(*batch);
        return batch;
    }

    // Settled ids leave the deferred map before the new deferrals go in, so an entry deferred by
    // this batch is kept. A batch without a cursor leaves the stored one as it was.
    void take(const Batch& b) {
        for (const Id& id : b.removed) nodes.erase(id), deferred.erase(id);
        for (const LocalNode& l : b.placed)
            nodes[l.id] = {l.id, l.wrapped_key, l.change, l.parent, l.folder};
        for (const Id& id : b.settled) deferred.erase(id);
        for (const Deferred& d : b.deferred) deferred.insert_or_assign(d.node.id, d);
        if (b.cursor) cursor = b.cursor;
    }
};

std::vector<LocalNode> locals(const std::vector<RemoteNode>& nodes) {
    std::vector<LocalNode> out;
    for (const auto& n : nodes) out.push_back(World::local(n));
    return out;
}

std::vector<FeedEntry> feed(const std::vector<RemoteNode>& nodes) {
    return {nodes.begin(), nodes.end()};
}

// One call of a scenario: a start and what its whole batch must be.
struct Step {
    // Takes the applier when the step runs, because build() fills the steps before the applier
    // exists.
    std::function<Result<std::vector<Id>>(Applier&)> start;
    std::optional<Batch> want;  // none: the run fails with `error`
    Error error = Error::Format;
};

struct Scenario {
    const char* name;
    std::function<void(World&, Index&, std::vector<Step>&)> build;
};

// Entries are captured by value: the step runs after build() has returned and its local nodes are
// gone.
Step apply_step(std::vector<FeedEntry> entries, Batch want) {
    return {[entries](Applier& a) { return a.apply(entries); }, std::move(want)};
}
Step failing_step(std::vector<FeedEntry> entries, Error error) {
    return {[entries](Applier& a) { return a.apply(entries); }, std::nullopt, error};
}

// One applier and one index serve all steps of a scenario, so cached keys and placed nodes carry
// over from step to step.
void run_scenario(const Scenario& s) {
    World w;
    Index index;
    std::vector<Step> steps;
    s.build(w, index, steps);
    Applier applier(w.owner, w.account_key);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        auto batch = index.drive(applier, steps[i].start(applier));
        // Every request must be strictly ascending, that is sorted and without repeats, even in a
        // run that ends in an error.
        for (const auto& r : index.requests) {
            EXPECT_TRUE(std::is_sorted(r.begin(), r.end()) &&
                        std::adjacent_find(r.begin(), r.end()) == r.end())
                << s.name << " step " << i;
        }
        if (!steps[i].want) {
            ASSERT_FALSE(batch) << s.name << " step " << i;
            EXPECT_EQ(batch.error(), steps[i].error) << s.name << " step " << i;
            EXPECT_EQ(applier.batch().error(), Error::Format) << "no run after an error";
            continue;
        }
        ASSERT_TRUE(batch) << s.name << " step " << i << ": " << error::name(batch.error());
        EXPECT_TRUE(*batch == *steps[i].want) << s.name << " step " << i;
    }
}

// Batch fields a case does not name stay empty, so the comparison also asserts that nothing else
// was removed, deferred or settled. Nodes put into the index have change 1 unless given another.
const std::vector<Scenario> scenarios = {
    {"child before parent",
     [](World& w, Index& index, std::vector<Step>& steps) {
         index.put(w.folder(1, std::nullopt));
         // The child comes first in the feed, yet its key opens only with the parent's, so the
         // parent must be placed first.
         auto child = w.file(3, 2), parent = w.folder(2, 1);
         steps.push_back(apply_step({child, parent}, {.placed = locals({parent, child}),
                                                      .settled = {parent.id, child.id}}));
     }},
    {"a new root and a tree below it in one run",
     [](World& w, Index&, std::vector<Step>& steps) {
         // Entries arrive deepest first and the index is empty, so the whole key chain has to come
         // from the run itself: account key, then 1, 2 and 3.
         auto r = w.folder(1, std::nullopt), a = w.folder(2, 1), b = w.file(3, 2);
         steps.push_back(
             apply_step({b, a, r}, {.placed = locals({r, a, b}), .settled = {r.id, a.id, b.id}}));
     }},
    {"a move into its own subtree",
     [](World& w, Index& index, std::vector<Step>& steps) {
         index.put(w.folder(1, std::nullopt));
         index.put(w.folder(2, 1));
         index.put(w.folder(3, 2, 4));
         index.put(w.folder(4, 3, 5));
         // The index holds the chain 1, 2, 3, 4, and the entry hangs 2 below 4. The walk up from 4
         // passes 3 and comes back to 2, so the move is deferred with waits on 4 at change 5 and 3
         // at change 4.
         auto moved = w.folder(2, 4, 9);
         steps.push_back(
             apply_step({moved}, {.deferred = {{moved, {{nid(4), 5}, {nid(3), 4}}, true}}}));
     }},
    {"gone ancestors",
     [](World& w, Index& index, std::vector<Step>& steps) {
         index.put(w.folder(1, std::nullopt));
         index.put(w.folder(2, 1));
         // The parent of 3 is removed in this same run, and the parent of 4 was never known. Both
         // waits carry change 0 for the absent node, and the flag is false, unlike in the loop
         // above.
         auto orphan = w.file(3, 2, 6), lost = w.file(4, 9, 7);
         steps.push_back(
             apply_step({Gone{nid(2), 5}, orphan, lost},
                        {.removed = {nid(2)},
                         .deferred = {{orphan, {{nid(2), 0}}, false}, {lost, {{nid(9), 0}}, false}},
                         .settled = {nid(2)}}));
     }},
    {"gone ancestor above a cached key",
     [](World& w, Index& index, std::vector<Step>& steps) {
         index.put(w.folder(1, std::nullopt));
         auto a = w.folder(2, 1), b = w.folder(3, 2);
         // This step puts the keys of 2 and 3 into the applier's cache, which the next step
         // depends on.
         steps.push_back(apply_step({a, b}, {.placed = locals({a, b}), .settled = {a.id, b.id}}));
         // The walk of a new child meets the removed root above B, whose key is cached.
         auto x = w.file(4, 3, 8);
         steps.push_back(
             apply_step({Gone{nid(1), 7}, x},
                        {.placed = locals({x}), .removed = {nid(1)}, .settled = {nid(1), x.id}}));
     }},
    {"stale entries",
     [](World& w, Index& index, std::vector<Step>& steps) {
         index.put(w.folder(1, std::nullopt));
         index.put(w.folder(2, 1, 5));
         index.put(w.file(3, 2, 5));
         // An entry counts only if its change is above the stored one. Folder 2 at 5 against 5 and
         // the removal of 1 at 1 against 1 are settled without effect, while file 3 at 6 against 5
         // is placed.
         auto same = w.folder(2, 1, 5), newer = w.file(3, 2, 6);
         steps.push_back(
             apply_step({same, Gone{nid(1), 1}, newer},
                        {.placed = locals({newer}), .settled = {same.id, nid(1), newer.id}}));
     }},
    {"deferred in entry order",
     [](World& w, Index& index, std::vector<Step>& steps) {
         index.put(w.folder(1, std::nullopt));
         index.put(w.folder(2, 1));
         index.put(w.folder(3, 2));
         // The first entry waits for the second, is woken by it, and is deferred
         // again after the third.
         auto moved = w.folder(2, 6, 5), arrives = w.folder(6, 3, 6), lost = w.file(8, 9, 7);
         // 6 can be placed while the index still has 2 below 1. Moving 2 below 6 would then close
         // the loop 2, 6, 3, 2, so it waits on 6 at its new change 6 and on 3 at change 1.
         steps.push_back(apply_step(
             {moved, arrives, lost},
             {.placed = locals({arrives}),
              .deferred = {{moved, {{nid(6), 6}, {nid(3), 1}}, true}, {lost, {{nid(9), 0}}, false}},
              .settled = {arrives.id}}));
     }},
    {"kind and root changes are refused",
     [](World& w, Index& index, std::vector<Step>& steps) {
         index.put(w.folder(1, std::nullopt));
         index.put(w.folder(2, 1));
         // The stored node 2 is a folder and the entry calls it a file.
         steps.push_back(failing_step({w.file(2, 1, 3)}, Error::Refused));
         // A node that has a parent may not become a top-level one.
         steps.push_back(failing_step({w.folder(2, std::nullopt, 3)}, Error::Refused));
         // Each entry is well formed alone, but 4 hangs below 3, which is a file.
         steps.push_back(failing_step({w.file(3, 1, 2), w.file(4, 3, 3)}, Error::Refused));
     }},
    {"metadata must agree with the kind",
     [](World& w, Index& index, std::vector<Step>& steps) {
         index.put(w.folder(1, std::nullopt));
         auto lying = w.file(2, 1, 2);
         lying.folder = true;
         // A folder carries no current version, so the entry has a valid shape and only the sealed
         // media type, still "text/plain", contradicts it.
         lying.current_version.reset();
         steps.push_back(failing_step({lying}, Error::Refused));
         auto other = w.folder(3, 1, 2);
         other.folder = false;
         // The reverse case needs some version id, since a file without one fails earlier with
         // Format.
         other.current_version = nid(77);
         steps.push_back(failing_step({other}, Error::Refused));
     }},
    {"keys that do not open",
     [](World& w, Index& index, std::vector<Step>& steps) {
         index.put(w.folder(1, std::nullopt));
         auto bad = w.file(2, 1, 2);
         // One flipped bit in the wrapped key, and below one in the sealed metadata, must each
         // fail authentication.
         bad.wrapped_key[40] ^= 1;
         steps.push_back(failing_step({bad}, Error::Verify));
         auto sealed = w.file(3, 1, 2);
         sealed.metadata[30] ^= 1;
         steps.push_back(failing_step({sealed}, Error::Verify));
         auto folder = w.folder(4, 1, 2);
         steps.push_back(
             apply_step({folder}, {.placed = locals({folder}), .settled = {folder.id}}));
         // Same node, validly wrapped, but under another key than the cached one.
         steps.push_back(failing_step({w.node(4, 1, true, 3, 0x33)}, Error::Verify));
     }},
    {"malformed entries fail the start",
     [](World& w, Index& index, std::vector<Step>& steps) {
         index.put(w.folder(1, std::nullopt));
         auto no_version = w.file(2, 1, 2);
         no_version.current_version.reset();
         // The first entry is valid, but one malformed entry fails the whole call.
         steps.push_back(failing_step({w.file(3, 1, 2), no_version}, Error::Format));
         auto short_key = w.file(2, 1, 2);
         short_key.wrapped_key.pop_back();
         steps.push_back(failing_step({short_key}, Error::Format));
         // One id may appear only once in a run, even as a node and a removal.
         steps.push_back(failing_step({w.file(2, 1, 2), Gone{nid(2), 3}}, Error::Format));
         steps.push_back(failing_step({Gone{zero_id, 3}}, Error::Format));
         steps.push_back(failing_step({Gone{nid(2), 0}}, Error::Format));
     }},
    {"1,000 entries are a run, 1,001 are not",
     [](World& w, Index& index, std::vector<Step>& steps) {
         index.put(w.folder(1, std::nullopt));
         std::vector<RemoteNode> files;
         for (std::uint32_t i = 0; i < 1001; ++i) files.push_back(w.file(100 + i, 1, 2 + i));
         // With 1,001 files the call is refused as a whole. Dropping the last one leaves exactly
         // 1,000, which are all placed in entry order.
         steps.push_back(failing_step(feed(files), Error::Refused));
         files.pop_back();
         Batch want{.placed = locals(files)};
         for (const auto& f : files) want.settled.push_back(f.id);
         steps.push_back(apply_step(feed(files), std::move(want)));
     }},
    {"ancestors beyond the walk's bound",
     [](World& w, Index& index, std::vector<Step>& steps) {
         index.put(w.folder(1, std::nullopt));
         for (std::uint32_t i = 2; i <= 258; ++i) index.put(w.folder(i, i - 1));
         auto deep = w.file(1000, 258, 2);
         std::vector<Wait> waits;
         // The walk from 258 stops after 256 ancestors, 258 down to 3, without reaching 2 or the
         // root. The entry is deferred with a wait on each node walked, though no ancestor is
         // missing.
         for (std::uint32_t i = 258; i > 2; --i) waits.push_back({nid(i), 1});
         steps.push_back(apply_step({deep}, {.deferred = {{deep, waits, true}}}));
     }},
};

}  // namespace

TEST(FeedApplier, Scenarios) {
    for (const auto& s : scenarios) run_scenario(s);
}

TEST(FeedApplier, PageCursor) {
    World w;
    Index index;
    index.put(w.folder(1, std::nullopt));
    Applier a(w.owner, w.account_key);
    auto f2 = w.file(2, 1, 11), f3 = w.file(3, 1, 12);
    EXPECT_EQ(a.page({f2, f3}, 11, 12).error(), Error::Format);  // not after the cursor
    EXPECT_EQ(a.page({f3, f2}, 10, 12).error(), Error::Format);  // not rising
    EXPECT_EQ(a.page({f2, f3}, 10, 13).error(), Error::Format);  // not ending at the end
    // An empty page may not move the cursor from 10 to 11. The one below stays at 12 and succeeds.
    EXPECT_EQ(a.page({}, 10, 11).error(), Error::Format);
    auto empty = index.drive(a, a.page({}, 12, 12));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(*empty == Batch{.cursor = 12});
    auto b = index.drive(a, a.page({f2, f3}, 10, 12));
    ASSERT_TRUE(b);
    EXPECT_TRUE(*b == (Batch{.cursor = 12, .placed = locals({f2, f3}), .settled = {f2.id, f3.id}}));
    EXPECT_EQ(index.cursor, 12u);
}

TEST(FeedApplier, ProtocolMisuse) {
    World w;
    Applier a(w.owner, w.account_key);
    EXPECT_EQ(a.supply({}).error(), Error::Format);
    EXPECT_EQ(a.batch().error(), Error::Format);
    auto request = a.apply({w.file(2, 1, 2)});
    ASSERT_TRUE(request);
    // The node's own id is requested along with its parent's, so that a stored state of it can be
    // compared.
    EXPECT_EQ(*request, (std::vector<Id>{nid(1), nid(2)}));
    EXPECT_EQ(a.batch().error(), Error::Format);  // unanswered: the run stays
    // A stored node that names itself as parent is rejected as malformed.
    StoredNode own_parent{nid(1), {}, 1, nid(1), true};
    EXPECT_EQ(a.supply(std::vector{own_parent}).error(), Error::Format);
    EXPECT_EQ(a.supply({}).error(), Error::Format);  // the error ended the run
}

TEST(FeedApplier, ShareRoots) {
    World w;
    w.share_root = nid(1);
    ShareApplier a(w.owner, nid(1), w.share_key);
    Index index;
    // The feed order is x, root, f, while the chain of keys runs root, f, x, so the placed order
    // must differ from the entry order.
    auto x = w.file(3, 2, 1), root = w.folder(1, std::nullopt, 2), f = w.folder(2, 1, 3);
    auto b = index.drive(
        a, a.page({SharedNode{x, false}, SharedNode{root, false}, SharedNode{f, true}}, 0, 50));
    ASSERT_TRUE(b) << error::name(b.error());
    ShareBatch want;
    want.cursor = 50;
    want.placed = locals({root, f, x});
    want.settled = {root.id, f.id, x.id};
    // Only f was sent with the flag set, and only f is reported as entered.
    want.entered = {f.id};
    EXPECT_TRUE(*b == want);
    EXPECT_TRUE(index.nodes[root.id].wrapped_key == wrap::Wrapped{});

    // In a share, removals are reported as subtrees and removed stays empty. This holds even for
    // 8, which the index never had.
    auto left = index.drive(a, a.page({Gone{nid(2), 51}, Gone{nid(8), 52}}, 50, 52));
    ASSERT_TRUE(left);
    want = {};
    want.cursor = 52;
    want.settled = {nid(2), nid(8)};
    want.subtrees = {nid(2), nid(8)};
    EXPECT_TRUE(*left == want);

    // The share root itself can be neither removed nor, in the next call, given a parent.
    EXPECT_EQ(a.page({Gone{nid(1), 60}}, 52, 60).error(), Error::Refused);
    EXPECT_EQ(a.apply({w.folder(1, 4, 61)}).error(), Error::Refused);
    // Only the share root may come without a parent. The parent is cleared after building, so the
    // rest of the entry is complete.
    auto rootless = w.folder(5, 1, 62);
    rootless.parent.reset();
    EXPECT_EQ(a.apply({rootless}).error(), Error::Refused);
    EXPECT_EQ(a.page({}, 52, share_page_limit).error(), Error::Format);
    // The entry's change 70 lies beyond the page end 69.
    EXPECT_EQ(a.page({SharedNode{w.file(6, 1, 70), false}}, 52, 69).error(), Error::Format);
    // Opens a run that needs the root, so that the stored root claiming a parent below is judged
    // as an answer.
    ASSERT_TRUE(a.apply({w.file(6, 1, 70)}));
    StoredNode bad_root{nid(1), {}, 1, nid(4), true};
    EXPECT_EQ(a.supply(std::vector{bad_root}).error(), Error::Refused);
}

TEST(KeyCache, Generations) {
    KeyCache cache;
    // Fills the first generation exactly, without starting a second one.
    for (std::uint32_t i = 0; i < KeyCache::generation_size; ++i)
        cache.insert(nid(i), node_key(nid(i)));
    ASSERT_TRUE(cache.get(nid(5)));
    cache.insert(nid(4096), node_key(nid(4096)));  // the 4,097th starts a new generation
    // Reading a key of the old generation copies it into the new one, which is why 0 outlives the
    // next rotation and 1, never read, does not.
    auto renewed = cache.get(nid(0));
    ASSERT_TRUE(renewed);
    EXPECT_TRUE(*renewed == node_key(nid(0)));
    // Fill the new generation (it holds 4096 and 0) and rotate once more.
    for (std::uint32_t i = 5000; i < 5000 + KeyCache::generation_size - 1; ++i)
        cache.insert(nid(i), node_key(nid(i)));
    EXPECT_TRUE(cache.get(nid(0)));
    EXPECT_FALSE(cache.get(nid(1)));  // the generation before is gone
    EXPECT_TRUE(cache.get(nid(4096)));
}

TEST(FeedApplier, KeyCacheRotationAtThe4097thFolder) {
    World w;
    Index index;
    index.put(w.folder(1, std::nullopt));
    Applier a(w.owner, w.account_key);
    // Places count folders directly below the root, each adding one key to the cache. A failed
    // assertion leaves only this lambda, not the test.
    auto place = [&](std::uint32_t from, std::uint32_t count) {
        std::vector<FeedEntry> entries;
        for (std::uint32_t i = from; i < from + count; ++i) entries.push_back(w.folder(i, 1, 2));
        auto b = index.drive(a, a.apply(entries));
        ASSERT_TRUE(b);
        ASSERT_EQ(b->placed.size(), count);
    };
    // The root and 4,095 folders fill the first generation.
    for (std::uint32_t from = 10; from < 10 + 4095; from += 1000)
        place(from, std::min<std::uint32_t>(1000, 10 + 4095 - from));
    place(20000, 1);  // the 4,097th key: the first generation becomes the old one
    // Still held in the old generation: a changed key for folder 10 is caught, and
    // reading it renews it (the root is renewed by the walk).
    EXPECT_EQ(index.drive(a, a.apply({w.node(10, 1, true, 3, 0x44)})).error(), Error::Verify);
    // 4,093 more keys fill the new generation (it holds 20000, the root and 10);
    // the 4,094th rotates again.
    for (std::uint32_t from = 30000; from < 30000 + 4094; from += 1000)
        place(from, std::min<std::uint32_t>(1000, 30000 + 4094 - from));
    auto changed11 = w.node(11, 1, true, 3, 0x44);
    // Folder 11 has a new key just as folder 10 had, but nothing cached is left to compare it
    // with, so it is placed. Folder 10 was read after the first rotation, so its changed key is
    // still caught below.
    auto b = index.drive(a, a.apply({changed11}));
    ASSERT_TRUE(b) << "the key of folder 11 left with the generation before";
    EXPECT_EQ(index.drive(a, a.apply({w.node(10, 1, true, 4, 0x44)})).error(), Error::Verify);
}

}  // namespace feed_run_test_unit
