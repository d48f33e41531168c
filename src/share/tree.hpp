// A member's live copy of one shared folder. `SharedTree` is what the upload
// engine sees of it: lookups and keys of the folder's nodes, and admitting the
// nodes an upload makes. `MemberTree` is the copy itself: the decrypted nodes
// below the share's root in an index of their own, with the share's verified
// membership and member cards.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/reply.hpp"
#include "api/ridez_api.hpp"
#include "bytes.hpp"
#include "feed/key.hpp"
#include "feed/nodes.hpp"
#include "feed/run.hpp"
#include "feed/share.hpp"
#include "index/index.hpp"
#include "lanes/guarded.hpp"
#include "origin.hpp"
#include "secret.hpp"
#include "share/error.hpp"
#include "share_chain.hpp"
#include "wire/nodes.hpp"

namespace ridez_desktop::share {

class SharedTree {
  public:
    virtual ~SharedTree() = default;

    // The share's id, for the path prefix "/v1/shares/{}".
    virtual const kovra_ridez_core::Id& share_id() const = 0;
    // The node in the shared folder, or none; a broken lock gives
    // "common.lock".
    virtual api::ApiResult<std::optional<kovra_ridez_core::feed::LocalNode>> local(
        const kovra_ridez_core::Id& node) = 0;
    // The zero id gives the share root's key; a node not in the tree gives
    // 404 "not_found", a key that does not unwrap the core-error kind.
    virtual api::ApiResult<kovra_ridez_core::feed::NodeKey> node_key(
        const kovra_ridez_core::Id& node) = 0;
    // Records or forgets a node's author; never fails.
    virtual void note_authors(const std::optional<wire::AuthorPair>& note) = 0;
    // Admits the node and gives it back, or none when it was not placed.
    virtual api::ApiResult<std::optional<kovra_ridez_core::feed::LocalNode>> open(
        const kovra_ridez_core::feed::RemoteNode& node) = 0;
    // Admits the node and persists the tree's index.
    virtual api::ApiResult<void> place(const kovra_ridez_core::feed::RemoteNode& node) = 0;
};

// The two server steps of loading a share's membership: its verified chain
// state, then the member cards opened under that state and the root key.
struct MembershipSteps {
    std::function<ShareResult<kovra_ridez_core::share_chain::ShareState>()> chain;
    std::function<ShareResult<std::vector<kovra_ridez_core::origin::AccountCard>>(
        const kovra_ridez_core::share_chain::ShareState& state, const kovra_ridez_core::Key& root_key)>
        cards;
};

// The error of every tree operation that meets a lock an earlier holder left
// broken: the ready text of "common.lock".
api::ApiError poisoned();

// Deferred nodes tried again in one pass go to the applier in runs of at most
// its limit; a pass places what each run can.
inline constexpr std::size_t deferred_run_size = kovra_ridez_core::feed::max_run_entries;
// Deferred passes that placed nodes, at most, per admission.
inline constexpr std::size_t max_deferred_passes = 64;

class MemberTree final : public SharedTree {
  public:
    using Id = kovra_ridez_core::Id;
    using Key = kovra_ridez_core::Key;
    using LocalNode = kovra_ridez_core::feed::LocalNode;
    using NodeKey = kovra_ridez_core::feed::NodeKey;
    using RemoteNode = kovra_ridez_core::feed::RemoteNode;
    using ShareApplier = kovra_ridez_core::feed::ShareApplier;
    using ShareBatch = kovra_ridez_core::feed::ShareBatch;
    using ShareState = kovra_ridez_core::share_chain::ShareState;
    using AccountCard = kovra_ridez_core::origin::AccountCard;

    // From the kept share: its id, owner, root and root key, and the index
    // opened for it (in memory when the account has no index key). Membership
    // and cards start empty.
    MemberTree(const Id& share_id, const Id& owner, const Id& root, Key root_key,
               index::Index index);
    MemberTree(const MemberTree&) = delete;
    MemberTree& operator=(const MemberTree&) = delete;

    const Id& share_id() const override { return share_id_; }
    const Id& owner() const { return owner_; }
    const Id& root() const { return root_; }
    // "/v1/shares/{share id}".
    std::string base() const;
    // The time stamp of changes built now: the connection's clock in
    // milliseconds, held at the largest signed value.
    static std::int64_t now(api::RidezApi& api);

    // 404 "not_found" for a node without a usable row.
    api::ApiResult<LocalNode> node(const Id& id);
    // `node` with a missing node as none, as the upload engine wants it.
    api::ApiResult<std::optional<LocalNode>> local(const Id& id) override;
    // The zero id: the key above the share's root, without the index.
    api::ApiResult<NodeKey> node_key(const Id& id) override;
    ShareApplier applier() const;
    // What the node would become; the index is not changed.
    api::ApiResult<std::optional<LocalNode>> open(const RemoteNode& node) override;
    // Admits the nodes into the index in memory (then the deferred nodes they
    // free); gives the folders that entered the share.
    api::ApiResult<std::vector<Id>> apply(std::vector<RemoteNode> nodes);
    // `apply` of one node, then the index is written.
    api::ApiResult<void> place(const RemoteNode& node) override;
    void note_authors(const std::optional<wire::AuthorPair>& note) override;
    // Never fails; a broken lock records nothing.
    void note_authors(const std::vector<wire::AuthorPair>& notes);

    // One step on the locked index; a broken lock gives `poisoned` and the
    // step does not run.
    template <class F>
    auto with_index(F&& f) -> api::ApiResult<std::invoke_result_t<F, index::Index&>> {
        using R = std::invoke_result_t<F, index::Index&>;
        auto held = index_.lock();
        if (!held) return std::unexpected(poisoned());
        if constexpr (std::is_void_v<R>) {
            f(**held);
            return {};
        } else {
            return f(**held);
        }
    }

    // Steps of the admissions and of the sync, with the index lock held.
    // Answers the applier's requests from the index until it can finish.
    static api::ApiResult<ShareBatch> run(ShareApplier& applier,
                                          kovra_ridez_core::Result<std::vector<Id>> request,
                                          index::Index& index);
    static void commit(index::Index& index, ShareBatch batch);
    // Tries the deferred nodes again while a pass places some, up to
    // `max_deferred_passes`; a refusal leaves earlier runs committed.
    static api::ApiResult<void> place_deferred(ShareApplier& applier, index::Index& index);

    // ---- membership: held in memory for the tree's life, never written ----
    // The held state; an empty membership is loaded first (not serialised:
    // callers that find it empty each load, and the last one stays).
    ShareResult<ShareState> state(const MembershipSteps& steps);
    // Loads the chain state and the cards; a failure of either leaves what was
    // held. The cards are stored first, and the two locks never together.
    ShareResult<ShareState> reload(const MembershipSteps& steps);
    // A copy of the held cards; empty before a load or when the lock is broken.
    std::vector<AccountCard> cards();
    // The member and device whose card lists the device key that made a
    // change; none before a load or when no single device matches.
    std::optional<kovra_ridez_core::origin::SharedOrigin> change_origin(
        kovra_ridez_core::ByteView device_key);
    // The name the account's first named card claims.
    std::optional<std::string> claimed_name(const Id& account);

    // Held for the whole of one sync.
    std::mutex& sync_gate() { return sync_gate_; }
    lanes::Guarded<std::optional<ShareState>>& membership() { return membership_; }
    lanes::Guarded<std::vector<AccountCard>>& member_cards() { return member_cards_; }

  private:
    const Id share_id_;
    const Id owner_;
    const Id root_;
    const Key root_key_;  // wiped with the tree
    lanes::Guarded<index::Index> index_;
    std::mutex sync_gate_;
    lanes::Guarded<std::optional<ShareState>> membership_;
    lanes::Guarded<std::vector<AccountCard>> member_cards_;
};

}  // namespace ridez_desktop::share
