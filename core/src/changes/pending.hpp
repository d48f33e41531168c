// The queued change: one change to a drive tree with everything the server
// needs to apply it, and its stored byte form, so a change that cannot be sent
// at once survives restarts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "bytes.hpp"
#include "error.hpp"
#include "family_space.hpp"
#include "feed/key.hpp"
#include "feed/nodes.hpp"
#include "meta.hpp"
#include "roots.hpp"

namespace kovra_ridez_core::albums {
struct AlbumIndex;
}

namespace kovra_ridez_core::changes {

// The operations, in the order of their kind index.
namespace op {

struct CreateFolder {
    std::optional<Id> parent;  // absent at the top of the account's tree
    Bytes wrapped_key;
    Id meta_version{};
    Bytes metadata;
    friend bool operator==(const CreateFolder&, const CreateFolder&) = default;
};

struct Rename {
    std::string from;
    std::string to;
    Id meta_version{};
    Bytes metadata;
    friend bool operator==(const Rename&, const Rename&) = default;
};

struct Move {
    Id from{};  // old parent
    Id to{};    // new parent
    Bytes wrapped_key;
    friend bool operator==(const Move&, const Move&) = default;
};

struct Trash {
    std::optional<Id> version;  // the node's current version, when it has one
    friend bool operator==(const Trash&, const Trash&) = default;
};

struct Restore {
    friend bool operator==(const Restore&, const Restore&) = default;
};

struct Delete {
    std::optional<Id> version;
    friend bool operator==(const Delete&, const Delete&) = default;
};

struct MoveIntoShare {
    Id family{};
    Id share{};  // receives the node
    Id owner{};  // owns the share's tree
    Id from{};   // the node's parent before the move
    Id to{};     // the folder in the share that receives it
    Bytes wrapped_key;
    friend bool operator==(const MoveIntoShare&, const MoveIntoShare&) = default;
};

struct MoveOutOfShare {
    Id family{};
    Id account{};  // whose tree receives the node
    Id from{};     // the node's parent in the share
    Id to{};
    Bytes wrapped_key;
    friend bool operator==(const MoveOutOfShare&, const MoveOutOfShare&) = default;
};

struct Albums {
    std::vector<Id> add;
    std::vector<Id> remove;
    Id meta_version{};
    Bytes metadata;
    friend bool operator==(const Albums&, const Albums&) = default;
};

struct Cover {
    std::optional<Id> from;
    std::optional<Id> to;  // absent: no cover afterwards
    Id meta_version{};
    Bytes metadata;
    friend bool operator==(const Cover&, const Cover&) = default;
};

struct Mirror {
    std::string key;  // source key of the outside album
    std::string name;
    Id meta_version{};
    Bytes metadata;
    friend bool operator==(const Mirror&, const Mirror&) = default;
};

struct Hide {
    bool hidden = false;
    Id meta_version{};
    Bytes metadata;
    friend bool operator==(const Hide&, const Hide&) = default;
};

}  // namespace op

// The variant index is the kind's index.
using Op = std::variant<op::CreateFolder, op::Rename, op::Move, op::Trash, op::Restore, op::Delete,
                        op::MoveIntoShare, op::MoveOutOfShare, op::Albums, op::Cover, op::Mirror,
                        op::Hide>;

// One change as an HTTPS request to the Ridez server.
struct Request {
    std::string method;  // "POST", "PATCH" or "DELETE"
    std::string path;
    std::string body;  // JSON
    friend bool operator==(const Request&, const Request&) = default;
};

// The kind's name as the byte form writes it.
std::string_view kind_name(const Op& op);

struct Resolution;


// The share of the tree that `key` belongs to; none for the account's own tree.
std::optional<Id> share_of(const feed::NodeKey& key);

struct Pending {
    std::uint8_t f = 1;
    Id account{};  // whose tree holds the node
    Id node{};     // for a new folder, its new id
    Op op;
    std::uint64_t if_change = 0;  // 0 only for a new folder
    std::optional<Id> s;          // the share, for a change inside a shared folder

    Result<Bytes> to_bytes() const;
    // Reads the stored form and checks every rule of a record; any refusal is
    // `Format`.
    static Result<Pending> from_bytes(ByteView bytes);

    // Builders of tree changes. Each makes its fresh ids, keys and sealed
    // metadata, and wipes every node key it made or opened.

    // A new node with `metadata` in the folder of `parent`.
    static Result<Pending> create(const feed::NodeKey& parent, const meta::Metadata& metadata);
    // The name is taken as given: callers fit and number it first.
    static Result<Pending> create_folder(const feed::NodeKey& parent, std::string_view name,
                                         std::int64_t time_ms);
    // A root folder at the top of the account's own tree (`NodeKey::for_account`).
    static Result<Pending> create_root(const feed::NodeKey& top, roots::Root root,
                                       std::int64_t time_ms);
    static Result<Pending> rename(const feed::NodeKey& parent, const feed::LocalNode& node,
                                  std::string_view name);
    // A move within one tree; a folder moved into its own subtree is the
    // server's to refuse.
    static Result<Pending> move_to(const feed::NodeKey& source, const feed::LocalNode& node,
                                   const feed::NodeKey& target);

    // Builders of album changes. Those that may find nothing to change give
    // no record; the caller then sends nothing.

    // A new album in the folder of `parent`, which must be a folder of the
    // account's own tree below its top.
    static Result<Pending> create_album(const feed::NodeKey& parent, std::string_view name,
                                        bool hidden, std::int64_t time_ms);
    // A new album that mirrors the outside album or folder `source_key`.
    static Result<Pending> create_mirror_album(const feed::NodeKey& parent, std::string_view name,
                                               std::string_view source_key, bool hidden,
                                               std::int64_t time_ms);
    // Adds `file` to the albums `add` and takes it out of `remove`. Album ids
    // in the file's metadata that `index` does not know are stale and are
    // removed as well, so `index` must hold every album of the account: an
    // index that misses albums takes the file out of them.
    static Result<std::optional<Pending>> change_albums(const feed::NodeKey& parent,
                                                        const feed::LocalNode& file,
                                                        std::span<const Id> add,
                                                        std::span<const Id> remove,
                                                        const kovra_ridez_core::albums::AlbumIndex& index);
    // Sets the album's cover, or clears it when `cover` is none. The photo
    // need not be in the album.
    static Result<std::optional<Pending>> change_cover(const feed::NodeKey& parent,
                                                       const feed::LocalNode& album,
                                                       std::optional<Id> cover);
    // Brings a mirror album up to date with its source's key and name.
    static Result<std::optional<Pending>> mirror_album(const feed::NodeKey& parent,
                                                       const feed::LocalNode& album,
                                                       std::string_view source_key,
                                                       std::string_view name);

    // Moves of a file between the account's own tree and a family space that
    // another member hosts. Into the space: `source` is the key of the file's
    // folder in the account's tree, `target` a folder key in the space.
    static Result<Pending> move_into_share(const family_space::VerifiedSpace& space,
                                           const feed::NodeKey& source, const feed::LocalNode& node,
                                           const feed::NodeKey& target);
    // Out of the space: `source` is in the space, `target` in the account's tree.
    static Result<Pending> move_out_of_share(const family_space::VerifiedSpace& space,
                                             const feed::NodeKey& source,
                                             const feed::LocalNode& node,
                                             const feed::NodeKey& target);

    Request request() const;

    // What to do after the server refused this change with the error `code`.
    // `current` is the node as the local index holds it now (null when it
    // holds none); `key` is the key of the folder that holds it now.
    Result<Resolution> resolve(std::string_view code, const feed::LocalNode* current,
                               const feed::NodeKey& key) const;

    friend bool operator==(const Pending&, const Pending&) = default;
};

struct Resolution {
    enum class Kind {
        Retry,          // send `retry` instead; it replaces the refused record
        Done,           // already in effect on the server
        Dropped,        // can no longer be made
        ParentTrashed,  // the target folder `folder` is in the trash
    };
    Kind kind = Kind::Dropped;
    std::optional<Pending> retry;
    std::optional<Id> folder;

    static Resolution done() { return {Kind::Done, std::nullopt, std::nullopt}; }
    static Resolution dropped() { return {Kind::Dropped, std::nullopt, std::nullopt}; }
    static Resolution retry_with(Pending p) { return {Kind::Retry, std::move(p), std::nullopt}; }
    static Resolution parent_trashed(const Id& id) {
        return {Kind::ParentTrashed, std::nullopt, id};
    }

    friend bool operator==(const Resolution&, const Resolution&) = default;
};

}  // namespace kovra_ridez_core::changes
