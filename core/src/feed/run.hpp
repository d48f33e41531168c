// The feed applier: turns a batch of feed entries into what the caller's index
// must change (nodes to place, opened; nodes to remove; entries that cannot be
// placed yet; the new cursor), checking the tree rules on the way. It keeps no
// tree of its own: it asks the caller for the stored nodes it needs.
//
// A caller keeps one applier for the life of its tree and serialises every
// call on it; nothing here locks or starts a thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "bytes.hpp"
#include "error.hpp"
#include "feed/key.hpp"
#include "feed/nodes.hpp"
#include "secret.hpp"
#include "wrap.hpp"

namespace kovra_ridez_core::feed {

// At most this many entries per run.
inline constexpr std::size_t max_run_entries = 1000;
// Ancestor walks give up after this many ancestors.
inline constexpr std::size_t max_walk = 256;

// A node that has left a shared folder with its whole subtree.
struct Left {
    Id id{};
    std::uint64_t change = 0;

    bool operator==(const Left&) const = default;
};

// The applier's own form of a feed entry.
using Entry = std::variant<RemoteNode, Gone, Left>;

// What the applier knows about an existing node.
struct View {
    wrap::Wrapped wrapped_key{};
    std::uint64_t change = 0;
    std::optional<Id> parent;
    bool folder = false;

    bool operator==(const View&) const = default;
};

// A node the entry waits on, with the change number seen for it (0 when gone).
struct Wait {
    Id id{};
    std::uint64_t change = 0;

    bool operator==(const Wait&) const = default;
};

// An entry that cannot be placed yet.
struct Deferred {
    RemoteNode node;
    std::vector<Wait> waits;
    // Set aside because it would make a folder its own ancestor, or its
    // ancestors did not end within the walk's bound.
    bool looped = false;

    bool operator==(const Deferred&) const = default;
};

// What the caller applies to its index in one step, in this order: remove
// `removed` (with their deferred entries), put `placed`, drop the deferred
// entries of `settled`, store `deferred` by node, then take `cursor`.
struct Batch {
    std::optional<std::uint64_t> cursor;  // only for a run started by `page`
    std::vector<LocalNode> placed;
    std::vector<Id> removed;
    std::vector<Deferred> deferred;  // in the order of their entries
    std::vector<Id> settled;

    bool operator==(const Batch&) const = default;
};

// A shared folder's batch: after the rest, the caller removes each of
// `subtrees` with its descendants and lists the contents of `entered`.
struct ShareBatch : Batch {
    std::vector<Id> entered;
    std::vector<Id> subtrees;

    bool operator==(const ShareBatch&) const = default;
};

struct Run;

// The applier of one tree. Each start (`page`, `apply`) drops a run in
// progress and returns the first request list; the caller answers each
// non-empty list with `supply` (the stored form of every requested node and
// of its ancestors, each once, in any order, leaving out what it does not
// hold) and ends the run with `batch` once a list comes back empty. Any error
// ends the run; the key cache survives it.
class Applier {
  public:
    // The account's own tree; its roots are wrapped under the account key.
    Applier(const Id& account, const Key& account_key);
    ~Applier();
    Applier(Applier&&) noexcept;
    Applier& operator=(Applier&&) noexcept;

    // A page of the account's feed read after the cursor `after`, ending at
    // `end`. Request lists are sorted ascending and hold no repeats.
    Result<std::vector<Id>> page(std::vector<FeedEntry> entries, std::uint64_t after,
                                 std::uint64_t end);
    // Entries from outside the paged feed (a node a change returned, deferred
    // entries given back); the batch has no cursor.
    Result<std::vector<Id>> apply(std::vector<FeedEntry> entries);
    Result<std::vector<Id>> supply(std::span<const StoredNode> stored);
    Result<Batch> batch();

  private:
    friend class ShareApplier;
    struct Runner;

    Applier(const Id& owner, const Key& share_key, const Id& root);
    Result<std::vector<Id>> start(std::optional<std::uint64_t> page, std::vector<Entry> entries,
                                  std::vector<Id> entered);
    Result<std::vector<Id>> advance();
    Result<ShareBatch> finish();
    void drop();
    bool share_mode() const { return root_.has_value(); }

    std::unique_ptr<Run> run_;
    KeyCache keys_;
    Id owner_;
    Key key_;  // above the tree's top: the account key or the share key
    std::optional<Id> root_;
};

}  // namespace kovra_ridez_core::feed
