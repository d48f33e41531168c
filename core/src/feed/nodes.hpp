// Node records of the drive tree: as the server sends them (still sealed), as
// the local index stores them, and as known locally once opened.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <variant>

#include "bytes.hpp"
#include "meta.hpp"
#include "wrap.hpp"

namespace kovra_ridez_core::feed {

// Key of whoever made a node's latest change, as the server reports it.
using ChangedBy = std::array<std::uint8_t, 32>;

// One node as the server sends it. A node without `parent` is a root.
struct RemoteNode {
    Id id{};
    std::optional<Id> parent;
    bool folder = false;
    // 72 bytes; empty for the root of a shared folder, whose key is the share key.
    Bytes wrapped_key;
    Id meta_version{};
    Bytes metadata;                     // sealed
    std::optional<Id> current_version;  // present exactly for files
    bool trashed = false;
    std::uint64_t change = 0;
    ChangedBy changed_by{};
    std::optional<std::uint64_t> created_ms;

    bool operator==(const RemoteNode&) const = default;
};

// A node that no longer exists (or, in a shared folder's feed, has left it
// with its whole subtree), with the change number of that event.
struct Gone {
    Id id{};
    std::uint64_t change = 0;

    bool operator==(const Gone&) const = default;
};

// A node of a shared folder's feed; `entered` when it has just come into the
// shared folder from outside.
struct SharedNode {
    RemoteNode node;
    bool entered = false;

    bool operator==(const SharedNode&) const = default;
};

// One step of the account's node feed.
using FeedEntry = std::variant<RemoteNode, Gone>;
// One step of a shared folder's node feed.
using ShareEntry = std::variant<SharedNode, Gone>;

std::uint64_t change_of(const FeedEntry& entry);
std::uint64_t change_of(const ShareEntry& entry);

// What the local index keeps about a node to reach keys and compare entries.
struct StoredNode {
    Id id{};
    wrap::Wrapped wrapped_key{};  // all zero for the root of a shared folder
    std::uint64_t change = 0;
    std::optional<Id> parent;
    bool folder = false;

    bool operator==(const StoredNode&) const = default;
};

// A node as known locally, its metadata opened. It holds no node key: that is
// reached again through `NodeKey` whenever it is needed.
struct LocalNode {
    Id id{};
    std::optional<Id> parent;
    bool folder = false;
    wrap::Wrapped wrapped_key{};  // all zero for the root of a shared folder
    Id meta_version{};
    meta::Metadata metadata;
    std::optional<Id> current_version;
    bool trashed = false;
    std::uint64_t change = 0;
    ChangedBy changed_by{};
    std::optional<std::uint64_t> created_ms;  // within 1 ..= 2^53 - 1

    bool operator==(const LocalNode&) const = default;
};

// Invariants of a node inside a feed entry. `shared_root` allows the empty
// wrapped key of a shared folder's root.
bool remote_node_ok(const RemoteNode& node, bool shared_root);
// Invariants of a stored node handed back by the caller.
bool stored_node_ok(const StoredNode& node);

// Creation times outside 1 ..= 2^53 - 1 are dropped.
inline constexpr std::uint64_t max_created_ms = (std::uint64_t{1} << 53) - 1;
std::optional<std::uint64_t> local_created_ms(std::optional<std::uint64_t> sent);

}  // namespace kovra_ridez_core::feed
