// The hub of one signed-in account: its index with the held changes, the
// feed applier, the verified device list, the account's identity once
// fetched, and the per-account stores of other areas. Shared by reference
// counting; every mutable part sits behind its own guard.
//
// Lock order: the change lock, then the feed lock, then the index lock; among
// the blocking locks, the index, then the device names, then the device list.
// The blocking locks are never held across a request or a wait on another
// lock; the feed lock is held for a whole pull of the change feed.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/reply.hpp"
#include "changes/album_tally.hpp"
#include "changes/dropped.hpp"
#include "changes/error.hpp"
#include "changes/overlay.hpp"
#include "changes/pending.hpp"
#include "device/device.hpp"
#include "devices.hpp"
#include "feed/key.hpp"
#include "index/index.hpp"
#include "lanes/guarded.hpp"
#include "lanes/lanes.hpp"
#include "lanes/ticket_lock.hpp"
#include "manifest.hpp"
#include "roots.hpp"
#include "setup/connection.hpp"
#include "share.hpp"
#include "view/view.hpp"
#include "wire/nodes.hpp"
#include "wire/quota.hpp"

// The stores of other areas are named here only; their headers come with the
// code that uses them, so a change in one rebuilds that area and its users.
namespace ridez_desktop::favorites {
class Favorites;
}
namespace ridez_desktop::thumbs {
class ThumbCache;
}
namespace ridez_desktop::share {
class Shares;
}
namespace ridez_desktop::family {
class Families;
}
namespace ridez_desktop::notify {
class Notifications;
}
namespace ridez_desktop::sync {
struct FeedSync;
}

namespace ridez_desktop::session {

using api::ApiResult;
using kovra_ridez_core::Id;
using kovra_ridez_core::Key;
using kovra_ridez_core::changes::Pending;
using kovra_ridez_core::feed::LocalNode;
using kovra_ridez_core::feed::NodeKey;

inline constexpr std::uint64_t feed_page_size = 500;
// Index writes during a long pull: after every this many pages.
inline constexpr std::uint64_t pages_per_persist = 20;
// Sends of one change in one call, rewrites included.
inline constexpr std::uint32_t max_sends = 4;

// The account's identity, opened: it signs as the account and opens what is
// sealed to it. Never changed once made; secrets are wiped with it.
struct Identity {
    kovra_ridez_core::manifest::SigningIdentity signing;
    std::array<std::uint8_t, 32> signing_public{};
    kovra_ridez_core::share::ReceivingKey receiving;
    kovra_ridez_core::Bytes receiving_public;  // 1216 bytes

    struct Public {
        std::array<std::uint8_t, 32> signing_key{};
        std::array<std::uint8_t, 32> receiving_key_sha256{};
        Id account{};
        friend bool operator==(const Public&, const Public&) = default;
    };
    Public public_identity(const Id& account) const;
};

// A change the server refused and that could not be reconciled: the server's
// code as it was sent and the status of that answer.
struct Refusal {
    std::string code;
    std::uint16_t status = 0;
    friend bool operator==(const Refusal&, const Refusal&) = default;
};

using DeviceNames = std::map<kovra_ridez_core::chain::PublicKey,
                             std::optional<std::pair<device::DeviceName, bool>>>;

class RidezSession {
  public:
    // Never fails: a store that cannot be opened starts empty, and without the
    // keychain's index key the stores run unsealed.
    static std::shared_ptr<RidezSession> create(std::shared_ptr<setup::Connection> connection,
                                                setup::Context context, Key account_key,
                                                index::Index index,
                                                kovra_ridez_core::devices::DeviceList devices);

    const setup::Context& context() const { return context_; }
    setup::Connection& connection() const { return *connection_; }
    const std::shared_ptr<setup::Connection>& connection_ptr() const { return connection_; }
    api::RidezApi& api() const { return connection_->api(); }
    // Seals and opens device labels; travels to a new device in an approval.
    const Key& account_key() const { return account_key_; }

    // One closure on the locked index; a broken lock gives "common.lock" and
    // the closure does not run.
    template <class F>
    auto with_index(F&& f) {
        return locked_call(index_, std::forward<F>(f));
    }
    template <class F>
    auto with_list(F&& f) {
        return locked_call(devices_, std::forward<F>(f));
    }
    // Returns once the index writes left to the background have ended.
    void index_settled() { index_behind_->settle(); }

    // ---- lookups: short, under the index lock ---------------------------------
    // 404 "not_found" for an id without a row or a row that does not convert.
    ApiResult<LocalNode> local(const Id& id);
    // The zero id gives the account's own key without the index; an id with
    // no path to a root gives 404 "not_found".
    ApiResult<NodeKey> node_key(const Id& id);
    ApiResult<kovra_ridez_core::roots::Choice> roots();
    // The unexpected kind when the account has no drive root.
    ApiResult<Id> ridez_root();
    // Files under the drive root outside the trash; 0 on any failure.
    std::uint64_t file_count();
    // Records or forgets a node's author; not written to disk here.
    void note_authors(const std::optional<wire::AuthorPair>& note);
    bool recovery_stored();

    // ---- listings for the page ---------------------------------------------------
    // The row of one node with who made its last change; the caller holds the
    // index lock. A broken device-name or device-list lock only leaves the
    // device facts out.
    view::Entry entry(const LocalNode& node, const index::Index& index);
    // A folder as the index holds it (none: the drive root), sorted. 404
    // "not_found" for a folder outside the drive tree, in the trash, or not a
    // folder; the unexpected kind without a drive root.
    ApiResult<view::FolderView> folder(const std::optional<Id>& folder);
    // The topmost trashed items of the drive and the trashed photos, newest first.
    ApiResult<std::vector<view::Entry>> trash();
    // The items of one folder as they will be once the held changes are
    // through; runs under the index lock.
    using Overlay =
        std::function<std::vector<changes::Shown>(const index::Index& index, const Id& folder)>;
    // `folder` with the held changes laid over it by `overlay`; "id" and
    // "path" always come from the plain listing.
    ApiResult<view::FolderView> folder_view(const std::optional<Id>& folder,
                                            const Overlay& overlay);
    // The same with the session's own held changes.
    ApiResult<view::FolderView> folder_view(const std::optional<Id>& folder) {
        return folder_view(folder, changes::overlay);
    }
    // `trash` with the held trash changes first (latest first) and the items
    // of held restores left out.
    ApiResult<std::vector<view::Entry>> trash_view();

    // ---- targets of a change: read the index only -------------------------------------
    // Any item of the drive tree, trashed ones too; the drive root itself is
    // refused as Root, anything else outside the tree as NotFound.
    changes::ChangeResult<LocalNode> ridez_item(const Id& id);
    // A drive item, or a file directly in the photo library.
    changes::ChangeResult<LocalNode> trashable_item(const Id& id);
    // A folder of the drive tree, the root included, that is not in the trash.
    changes::ChangeResult<LocalNode> ridez_folder(const Id& id);
    // Names of the folders under every Albums root that are not trashed,
    // those of the chosen root first.
    ApiResult<std::vector<std::string>> album_names();
    // A folder directly under an Albums root, trashed or not; else NotFound.
    changes::ChangeResult<LocalNode> album_folder(const Id& id);

    // ---- album changes ------------------------------------------------------------
    // The chosen Albums root, made at once (never held) when the account has
    // none; another computer making it meanwhile counts as made.
    ApiResult<Id> albums_root();
    // Takes the permit and sends one change at once; a refusal given up is the
    // status kind with its code.
    ApiResult<void> send_one(Pending change);
    struct NewAlbum {
        Id id{};
        bool same_name = false;  // an album of the same folded name was there
    };
    // Sent at once: a new album is never held.
    changes::ChangeResult<NewAlbum> create_album(std::string_view name);
    changes::ChangeResult<changes::Submitted> rename_album(const Id& album,
                                                           std::string_view name);
    // The album folder goes to the trash; its photos keep its id.
    changes::ChangeResult<changes::Submitted> delete_album(const Id& album);
    // None clears the chosen cover; the photo is not looked up.
    changes::ChangeResult<changes::Submitted> album_cover(const Id& album,
                                                          std::optional<Id> photo);
    // One change per photo, in the given order; a photo that is not directly
    // in the Photos root, or that the album cannot take, counts as refused.
    changes::ChangeResult<changes::albums::AlbumChange> album_members(const Id& album,
                                                                      std::span<const Id> photos,
                                                                      bool add);
    // The backup's mirror albums. A new one is sent at once, never held, and
    // gives its id; the Albums root is made first when the account has none.
    changes::ChangeResult<Id> create_mirror_album(std::string_view name, std::string_view source,
                                                  bool hidden);
    // Adds the source to a found mirror album and takes the source's new name
    // while the album still has the name it last took from it. Nothing is
    // sent when nothing changes or the album is gone; held behind held
    // changes, else sent at once.
    changes::ChangeResult<void> update_mirror(const Id& album, std::string_view source,
                                              std::string_view name);

    // ---- changes ----------------------------------------------------------------
    // Sends one change and brings the answer into the index; a refusal that
    // cannot be reconciled comes back as a value. `rewritten` sees every
    // rewrite before it is sent. No lock is held across a request. A stop
    // request ends every request of the call with the network kind. With
    // `gone`, it learns whether the change counted as done because the
    // server no longer had the node.
    using Rewritten = std::function<void(const Pending&)>;
    ApiResult<std::optional<Refusal>> send_tracked(Pending change, const Rewritten& rewritten,
                                                   std::stop_token stop = {},
                                                   bool* gone = nullptr);
    // The same, a refusal becoming the status kind with its code.
    ApiResult<void> send_change(Pending change, std::stop_token stop = {});
    // Restores a node from the trash with one change.
    ApiResult<void> restore(const Id& id, std::stop_token stop = {});

    // ---- the direct tree operations: sent at once, never held ---------------------
    // Each answers 404 "not_found" for an unknown node or folder and the core
    // kind for a change the core refuses to build; nothing changes locally
    // unless the server took the change.
    // The name is used as given. Answers the new folder's id.
    ApiResult<Id> create_folder(const Id& parent, std::string_view name,
                                std::stop_token stop = {});
    ApiResult<void> rename(const Id& id, std::string_view name);
    ApiResult<void> move_to(const Id& id, const Id& parent);
    ApiResult<void> move_to_trash(const Id& id, std::stop_token stop = {});
    // Only for a node that is itself trashed; needs a step-up token (403
    // "step_up_required" without one, nothing sent). False when the server
    // had no such node any more: gone already, deleted by nobody here.
    ApiResult<bool> delete_forever(const Id& id);
    // Deletes for good the listed nodes that are trashed, once no change
    // waits (the network kind while one does, nothing deleted). Stops at a
    // step-up demand, a network failure or a lost session; a node gone or no
    // longer trashed meanwhile is no failure. Answers how many were deleted.
    ApiResult<std::uint64_t> empty_trash(std::span<const Id> ids);
    // The server now holds the recovery copy: noted in the index and written.
    // A failure is ignored; the copy is sent again at the next start.
    void note_recovery_stored();

    // ---- held changes ------------------------------------------------------------
    // The change permit: tree changes of the account run one at a time, in
    // the order they asked. The held changes go out first, in queue order;
    // only a lost session is an error, and then the permit is not held.
    ApiResult<lanes::TicketLock::Guard> begin();
    // With the permit held: sends the change, or holds it when changes
    // already wait or the server cannot be reached. A refusal the server
    // insists on comes back as Dropped; any other failure holds nothing.
    changes::ChangeResult<changes::Submitted> submit_held(std::optional<std::string> name,
                                                          Pending change);
    // With the permit held: sends the held changes in queue order. A change
    // refused for good leaves the queue and is noted as dropped; a transient
    // failure stops the replay with that row and all later ones still held;
    // a lost session is the error. A stop request ends the replay like a
    // network failure.
    ApiResult<changes::Replay> replay_held(std::stop_token stop = {});
    // Waits for the permit and its replay; the network kind when changes
    // still wait afterwards. For changes that must never be held.
    ApiResult<void> after_queue();
    // Holds one change at the end of the queue, after dropping the waiting
    // renames or moves of the same node that it makes useless. Deletes and
    // moves into or out of a share are never held (not found). A failed write
    // holds nothing and says why.
    changes::ChangeResult<void> enqueue(Pending change, std::optional<std::string> name);
    // Removes the node's held changes of that kind; true when there were any.
    // A failed write puts them back and says why.
    ApiResult<bool> drop_waiting(const Id& node, changes::ChangeKind kind);
    // 0 when the lock is broken.
    std::uint64_t pending_count();
    // The changes given up since the last call; empties the list.
    std::vector<changes::DroppedChange> take_dropped();
    // The node's folder and name once its held renames and moves are through.
    ApiResult<std::pair<std::optional<Id>, std::string>> will_be(const LocalNode& node);
    // The names the folder will hold, leaving out the given items.
    ApiResult<std::vector<std::string>> names_in(const Id& folder, std::span<const Id> leave_out);

    // ---- held-capable tree operations ------------------------------------------------
    // With the permit held. Going back to the current name only drops a held
    // rename, if there is one.
    changes::ChangeResult<changes::Submitted> rename_to(const LocalNode& node,
                                                        std::string_view name);
    // A move of several items that ended with an error. Once the batch began
    // changing the drive, the earlier items stay moved: `moved` holds their
    // records and `left` the failing item (with the name it already took, if
    // any) and the untried ones after it; both stay empty when a check ended it.
    struct MoveStopped {
        changes::ChangeError error;
        bool began = false;
        std::vector<changes::Moved> moved;
        std::vector<changes::Moved> left;
    };
    // Takes the permit. Moves the items into `target` in the given order,
    // renaming first those whose names would clash there or in the folders
    // they leave. A folder moved into its own tree ends the call before
    // anything is submitted (cycle); a failing item ends it after the
    // earlier ones were submitted.
    std::expected<std::vector<changes::Moved>, MoveStopped> move_items(std::span<const Id> ids,
                                                                       const Id& target);
    // One item into the trash or out of it, under the permit; an item already
    // where it is asked to go is done without a change.
    changes::ChangeResult<changes::Submitted> trash_item(const Id& id, bool to_trash);
    // Deletes a trashed item for good once no change waits (the network kind
    // while one does); never held.
    changes::ChangeResult<void> delete_item(const Id& id);
    // Renames an item to `name` without white space around it; never numbers
    // the name, so a sibling's name is a refusal (name taken).
    changes::ChangeResult<changes::Submitted> rename_item(const Id& id, std::string_view name);
    struct NewFolder {
        changes::Submitted outcome;
        std::string name;  // numbered when the wanted one was taken
        Id id{};
    };
    // A new folder in `parent`, under the permit; sent or held.
    changes::ChangeResult<NewFolder> new_folder(const Id& parent, std::string_view name);

    // ---- feed ---------------------------------------------------------------------
    // Catches the index up with the change feed; true when the tree changed.
    // A stop request ends it with the network kind, its requests and its wait
    // for the feed lock included; once stopped it commits and writes nothing.
    // With `Write::Behind` the index file is written behind the pull, paced
    // with the writes behind placed nodes, for a caller that pulls after
    // every event of the account: what a pull brings is the server's, and a
    // start after a crash pulls it again.
    enum class Write : std::uint8_t { Now, Behind };
    ApiResult<bool> sync(std::stop_token stop = {}, Write write = Write::Now);
    // Returns once the index as it stands is in its file, and every write
    // begun before it ended. Its state is taken under the index lock, so a
    // pull stopped before then writes nothing after it. The write's error.
    ApiResult<void> write_index();
    // A node the server answered with, brought into the index under the feed
    // lock; the index file is written behind it, without waiting (a failed
    // write is left to the next one). The applier's refusal is the core kind.
    ApiResult<void> place(kovra_ridez_core::feed::RemoteNode node);
    // The same node opened as the index would place it; none when it cannot
    // be placed now.
    ApiResult<std::optional<LocalNode>> open(const kovra_ridez_core::feed::RemoteNode& node);

    // ---- account-wide facts ----------------------------------------------------------
    // Fetched and opened once per session; concurrent first callers share one
    // fetch. A stop request ends the wait for it, or the fetch, with the
    // network kind.
    ApiResult<std::shared_ptr<const Identity>> identity(std::stop_token stop = {});
    // Verifies the device chain and installs it as the session's list; true
    // when this computer is on it. Stopped, it ends with the network kind and
    // writes nothing.
    setup::SetupResult<bool> refresh_devices(std::stop_token stop = {});
    ApiResult<wire::Quota> quota();

    // ---- stores of other areas --------------------------------------------------------
    favorites::Favorites& favorites() { return *favorites_; }
    thumbs::ThumbCache& thumbs() { return *thumbs_; }
    share::Shares& shares() { return *shares_; }
    family::Families& families() { return *families_; }
    notify::Notifications& notifications() { return *notifications_; }
    lanes::Room& room() { return room_; }
    lanes::TicketLock& change_lock() { return change_lock_; }
    lanes::Guarded<DeviceNames>& device_names() { return device_names_; }
    lanes::Guarded<std::vector<changes::DroppedChange>>& dropped_changes() {
        return dropped_changes_;
    }

    ~RidezSession();
    RidezSession(const RidezSession&) = delete;
    RidezSession& operator=(const RidezSession&) = delete;

  private:
    struct Stores;
    RidezSession(std::shared_ptr<setup::Connection> connection, setup::Context context,
                 Key account_key, index::Index index, kovra_ridez_core::devices::DeviceList devices,
                 Stores stores);

    static api::ApiError lock_broken();
    template <class T, class F>
    static auto locked_call(lanes::Guarded<T>& guarded, F&& f)
        -> ApiResult<std::invoke_result_t<F, T&>> {
        using R = std::invoke_result_t<F, T&>;
        auto held = guarded.lock();
        if (!held) return std::unexpected(lock_broken());
        if constexpr (std::is_void_v<R>) {
            f(**held);
            return {};
        } else {
            return f(**held);
        }
    }
    // The conflict path of a refused change: what to do next, or how to end.
    struct Next;
    ApiResult<Next> reconcile(const Pending& change, std::string_view code,
                              const std::optional<kovra_ridez_core::feed::RemoteNode>& server_node,
                              std::stop_token stop);
    // The feed lock, or the network kind when a stop request comes first.
    ApiResult<lanes::TicketLock::Guard> feed_turn(std::stop_token stop);
    // The pull of `sync` under the feed lock, all but its last write of the
    // index, which it leaves to the caller.
    struct Pulled {
        bool changed = false;
        index::Ticket unwritten;  // empty when the file holds it all already
    };
    ApiResult<Pulled> pull(std::stop_token stop);

    setup::Context context_;
    std::shared_ptr<setup::Connection> connection_;
    Key account_key_;
    // Read from the index before the index moves behind its lock.
    std::unique_ptr<favorites::Favorites> favorites_;
    lanes::Guarded<index::Index> index_;
    // Held across requests: one pull or placement at a time. A waiter gives
    // up on a stop request.
    lanes::TicketLock feed_lock_;
    std::unique_ptr<sync::FeedSync> feed_;
    // Writes placed nodes; ends before the index does.
    std::unique_ptr<index::Behind> index_behind_;
    lanes::Guarded<kovra_ridez_core::devices::DeviceList> devices_;
    lanes::TicketLock identity_lock_;  // held across the one fetch
    std::shared_ptr<const Identity> identity_;
    lanes::Guarded<DeviceNames> device_names_;
    lanes::TicketLock change_lock_;
    lanes::Guarded<std::vector<changes::DroppedChange>> dropped_changes_;
    lanes::Room room_;
    std::unique_ptr<thumbs::ThumbCache> thumbs_;
    std::unique_ptr<share::Shares> shares_;
    std::unique_ptr<family::Families> families_;
    std::unique_ptr<notify::Notifications> notifications_;
};

}  // namespace ridez_desktop::session
