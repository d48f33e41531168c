// The local copy of one drive tree (the account's, or a shared folder's) with
// what must survive beside it: entries set aside until what they need arrives,
// the held changes, authorship, named records of other areas and a few flags.
// Kept whole in memory, written whole to one sealed file. It has no lock of
// its own: its owner keeps it behind one mutex and calls everything under it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bytes.hpp"
#include "cbor.hpp"
#include "feed/nodes.hpp"
#include "feed/run.hpp"
#include "index/pending_row.hpp"
#include "index/rows.hpp"
#include "lanes/guarded.hpp"
#include "secret.hpp"

namespace ridez_desktop::index {

using kovra_ridez_core::Bytes;
using kovra_ridez_core::Id;
using kovra_ridez_core::IdHash;
using kovra_ridez_core::Key;
using kovra_ridez_core::feed::LocalNode;
using kovra_ridez_core::feed::StoredNode;
using rows::Checkpoint;
using rows::DeferredRow;
using rows::NodeRow;

// Every walk along parent links visits at most this many rows: the starting
// row and 300 ancestors.
inline constexpr std::size_t max_walk_rows = 301;
// The largest index file read.
inline constexpr std::uint64_t max_file_size = std::uint64_t{1} << 31;

using IdSet = std::unordered_set<Id, IdHash>;

// The writes of one index file; shared by the index and the tickets it gives.
class Writes;

// A state of the index that must reach its file, taken under the owner's lock
// and waited for with `write_grouped` once the lock is released. An index
// without a file gives an empty ticket.
struct Ticket {
    std::shared_ptr<Writes> writes;
    std::uint64_t number = 0;
};

class Index {
  public:
    // "<app data>/accounts/<account>/index.qel"; touches nothing.
    static std::filesystem::path path_for(const std::filesystem::path& app_data,
                                          std::string_view account);
    // Makes the file's folder, then reads the file. Fails only when the folder
    // cannot be made ("index.dir") or the file is there but its metadata
    // cannot be read ("index.read"); a missing file gives an empty index, and
    // a file that does not read is moved aside (".qel.unreadable", never over
    // an earlier one) and gives an empty index that will be written there.
    static std::expected<Index, std::string> open(const std::filesystem::path& path,
                                                  const Id& owner, Key key);
    // An empty index without a file; `persist` writes nothing for it.
    static Index memory(const Id& owner, Key key);

    // Writes the whole index through a synced temporary file renamed over the
    // old one. On failure the old file is untouched and the translated text
    // says why ("index.write", "index.seal", "index.write_error").
    // Writes are one at a time, and one never puts an older state over a
    // newer one already in the file.
    std::expected<void, std::string> persist() const;
    // The state as it stands, to be written by `write_grouped`.
    Ticket ticket() const;

    // ---- lookups ---------------------------------------------------------------
    std::optional<LocalNode> local(const Id& id) const;
    // The convertible rows of the id's child set, in no promised order.
    std::vector<LocalNode> children(const Id& id) const;
    // Children with a row that is not trashed.
    std::uint64_t count_children(const Id& id) const;
    // Changes whenever a node row or a child set changes; never the same for
    // two different states of any index of this process, so a reader may keep
    // what it derived from the rows while this stays.
    std::uint64_t revision() const { return revision_; }
    // Nodes without a parent.
    std::vector<LocalNode> roots() const;
    // The node and its ancestors, root first; none when a link is missing, a
    // wrapped key is not 72 bytes or the walk passes 301 rows.
    std::optional<std::vector<StoredNode>> path(const Id& id) const;
    // The nodes and their ancestors, each once, for the feed applier.
    std::vector<StoredNode> stored(std::span<const Id> ids) const;
    // None when the id has no row; else whether it or an ancestor is trashed.
    std::optional<bool> trash_state(const Id& id) const;
    bool in_trash(const Id& id) const;
    // The topmost trashed nodes of the tree under `root`.
    std::vector<LocalNode> trash_under(const Id& root) const;
    // Files of the tree under `root` that are not in the trash. Read from
    // counts kept as rows change; a tree that a walk of 301 rows does not
    // climb (a loop of parent links, a chain that deep) is walked file by
    // file instead.
    std::uint64_t file_count(const Id& root) const;
    std::optional<Id> author(const Id& id) const;
    std::optional<Id> signed_author(const Id& id) const;
    // Rows of which some awaited node now has a higher change number.
    std::vector<DeferredRow> eligible_deferred() const;

    // ---- changes ---------------------------------------------------------------
    void put(NodeRow row);
    // Leaves the node's own child set, its deferred row and its children.
    void remove(const Id& id);
    void remove_subtree(const Id& id);
    // One finished batch of the feed applier; `seen` joins the resync set.
    void commit(kovra_ridez_core::feed::Batch batch, std::span<const Id> seen);
    // Empties the tree; held changes, authorship, meta, checkpoint and flags stay.
    void clear();
    void begin_resync();
    // Removes every node the server did not send again since `begin_resync`.
    void finish_resync();
    void note_author(const Id& id, std::optional<Id> account);
    void set_signed_author(const Id& id, const Id& account);
    // Replaces the first entry of that name in place, or appends one.
    void set_meta(std::string_view name, kovra_ridez_core::cbor::Value value);
    void remove_pending(std::uint64_t seq);
    // Nothing when no held change has that seq.
    void replace_pending(std::uint64_t seq, Bytes change);

    // ---- state -------------------------------------------------------------------
    const std::optional<std::filesystem::path>& file() const { return file_; }
    const Id& owner() const { return owner_; }
    const std::unordered_map<Id, NodeRow, IdHash>& nodes() const { return nodes_; }
    const std::unordered_map<Id, IdSet, IdHash>& child_ids() const { return child_ids_; }
    const std::unordered_map<Id, DeferredRow, IdHash>& deferred() const { return deferred_; }
    const std::optional<IdSet>& resync() const { return resync_; }
    const std::unordered_map<Id, Id, IdHash>& authors() const { return authors_; }
    const std::unordered_map<Id, Id, IdHash>& signed_authors() const { return signed_authors_; }
    const std::vector<rows::MetaEntry>& meta() const { return meta_; }

    // Plain state that its users read and set directly, under the owner's mutex.
    std::uint64_t cursor = 0;
    std::optional<Checkpoint> checkpoint;
    bool recovery_stored = false;
    std::vector<changes::PendingRow> pending;  // queue order
    std::uint64_t next_seq = 1;                // for the next held change
    bool authors_seen = false;

    Index(Index&&) noexcept = default;
    Index& operator=(Index&&) noexcept = default;
    Index(const Index&) = delete;
    Index& operator=(const Index&) = delete;

  private:
    friend class Writes;
    friend std::expected<void, std::string> write_grouped(lanes::Guarded<Index>&, const Ticket&,
                                                          std::string_view);
    Index(const Id& owner, Key key);

    // The sealed file bytes of the state as it stands, numbered in the order
    // of sealing; called under the owner's lock.
    struct Sealed {
        std::uint64_t number = 0;
        kovra_ridez_core::SecretBytes file;
    };
    std::expected<Sealed, std::string> seal() const;

    std::optional<std::filesystem::path> file_;
    Key key_;
    Id owner_{};
    std::unordered_map<Id, NodeRow, IdHash> nodes_;
    std::unordered_map<Id, IdSet, IdHash> child_ids_;
    std::unordered_map<Id, DeferredRow, IdHash> deferred_;
    std::optional<IdSet> resync_;
    std::unordered_map<Id, Id, IdHash> authors_;
    std::unordered_map<Id, Id, IdHash> signed_authors_;
    std::vector<rows::MetaEntry> meta_;
    std::uint64_t revision_ = 0;
    void touched();

    // The files counted under each id: neither folders nor trashed, with
    // every row between them and the id present, convertible and outside
    // the trash. Kept on every change of a row, so that counting the drive
    // costs what one change costs and not what the drive holds.
    mutable std::unordered_map<Id, std::int64_t, IdHash> below_;
    // At least the rows of any node's walk up to its top; past 301 the
    // counts are stale.
    mutable std::size_t chain_bound_ = 0;
    // Set when a change could not be carried (a walk too long, rows that
    // waited for a parent now hanging below it): the next count rebuilds.
    mutable bool counts_stale_ = false;
    mutable std::uint64_t rebuilt_at_ = 0;  // the revision of the last rebuild
    std::int64_t counted(const NodeRow& row) const;
    // Adds `delta` to the counts of `parent` and of its ancestors, up to the
    // first one absent, trashed or not convertible.
    void carry(const std::optional<Id>& parent, std::int64_t delta) const;
    std::size_t chain_rows(const Id& id) const;
    // The rows of the longest walk of any node up to its top, 302 past 301.
    std::size_t longest_chain() const;
    void rebuild_counts() const;
    std::uint64_t walked_file_count(const Id& root) const;
    // The size of the last snapshot written, to reserve the next one at once
    // rather than grow (and wipe) the buffer step by step.
    mutable std::size_t last_snapshot_size_ = 0;
    std::shared_ptr<Writes> writes_;
};

// Returns once the ticket's state is in the file. Called without the owner's
// lock: when no write runs it takes the lock for as long as sealing takes and
// writes outside it, carrying every ticket given until then; while a write
// runs, the tickets given meanwhile wait and go together in the next one. A
// ticket of a failed write gets that write's text, and `lock_error` when the
// lock is broken.
std::expected<void, std::string> write_grouped(lanes::Guarded<Index>& index, const Ticket& ticket,
                                               std::string_view lock_error);

// Writes an index behind its changes, on a thread of its own, for changes
// that the server holds too (the feed brings them again after a crash): `soon`
// returns at once, and each write carries every ticket given before it began.
// The last ticket given is written before the destructor returns.
class Behind {
  public:
    Behind(lanes::Guarded<Index>& index, std::string lock_error);
    ~Behind();
    Behind(const Behind&) = delete;
    Behind& operator=(const Behind&) = delete;

    void soon(Ticket ticket);
    // Returns once every ticket given so far is written and no write runs.
    void settle();

  private:
    void loop();

    lanes::Guarded<Index>& index_;
    std::string lock_error_;
    std::mutex mu_;
    std::condition_variable cv_;
    Ticket next_;  // the newest ticket no write has taken yet
    bool writing_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace ridez_desktop::index
