// The records of the local index file: the placed node, the node set aside
// until what it needs arrives, and the snapshot that holds them with the rest
// of the index. Written as CBOR maps in one fixed form; read tolerantly (any
// key order, tags skipped, byte strings for byte arrays), but a field given
// twice or a required field missing makes the whole snapshot unreadable.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bytes.hpp"
#include "cbor.hpp"
#include "error.hpp"
#include "feed/nodes.hpp"
#include "feed/run.hpp"
#include "index/pending_row.hpp"
#include "meta.hpp"
#include "secret.hpp"

namespace ridez_desktop::index::rows {

using kovra_ridez_core::Bytes;
using kovra_ridez_core::ByteView;
using kovra_ridez_core::Id;
using kovra_ridez_core::SecretBytes;
using kovra_ridez_core::feed::ChangedBy;
using kovra_ridez_core::feed::LocalNode;
using kovra_ridez_core::feed::RemoteNode;
using kovra_ridez_core::feed::Wait;

// The format written; the file header's version byte says the same.
inline constexpr std::uint8_t snapshot_format = 3;
// Reader limits.
inline constexpr std::size_t max_key_bytes = 4096;
inline constexpr std::size_t max_nesting = 256;

struct NodeRow {
    Id id{};
    std::optional<Id> parent;
    bool folder = false;
    Bytes wrapped_key;  // 72 bytes when the row gives a node
    Id meta_version{};
    kovra_ridez_core::meta::Metadata metadata;
    std::optional<Id> current_version;
    bool trashed = false;
    std::uint64_t change = 0;
    ChangedBy changed_by{};
    std::optional<std::uint64_t> created_ms;

    // None unless `wrapped_key` holds exactly 72 bytes.
    std::optional<LocalNode> local() const;
    static NodeRow from_local(const LocalNode& node);
    static NodeRow from_local(LocalNode&& node);

    friend bool operator==(const NodeRow&, const NodeRow&) = default;
};

struct DeferredRow {
    Id id{};
    std::optional<Id> parent;
    bool folder = false;
    Bytes wrapped_key;  // whatever length the server sent
    Id meta_version{};
    Bytes metadata;  // still sealed
    std::optional<Id> current_version;
    bool trashed = false;
    std::uint64_t change = 0;
    ChangedBy changed_by{};
    bool looped = false;      // the applier's mark, kept for it
    std::vector<Wait> waits;  // placeable once one of these nodes has a higher change
    std::optional<std::uint64_t> created_ms;

    RemoteNode remote() const;
    static DeferredRow from_core(kovra_ridez_core::feed::Deferred&& deferred);

    friend bool operator==(const DeferredRow&, const DeferredRow&) = default;
};

// The last verified head of the device chain: its sequence number and hash.
using Checkpoint = std::pair<std::uint64_t, std::array<std::uint8_t, 32>>;
// A node and the account that made it.
using AuthorEntry = std::pair<Id, Id>;
// A named record of another area, kept with the index.
using MetaEntry = std::pair<std::string, kovra_ridez_core::cbor::Value>;

// The plaintext of the index file.
struct Snapshot {
    std::uint8_t format = snapshot_format;
    std::uint64_t cursor = 0;
    std::optional<Checkpoint> checkpoint;
    std::vector<NodeRow> nodes;
    std::vector<DeferredRow> deferred;
    std::optional<std::vector<Id>> resync;
    bool recovery_stored = false;
    std::vector<changes::PendingRow> pending;  // queue order
    std::vector<AuthorEntry> authors;
    bool authors_seen = false;
    std::vector<AuthorEntry> signed_authors;
    std::vector<MetaEntry> meta;  // insertion order

    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// The snapshot's CBOR form, lists in the order given, into a buffer that is
// wiped when freed. `Format` only for a meta value that cannot be written.
kovra_ridez_core::Result<SecretBytes> encode(const Snapshot& snapshot);
// One held change alone, as it sits in the snapshot's `pending` list.
Bytes encode(const changes::PendingRow& row);

// Exactly one snapshot item; `Format` for anything unreadable, with no
// partial result.
kovra_ridez_core::Result<Snapshot> decode(ByteView bytes);

}  // namespace ridez_desktop::index::rows
