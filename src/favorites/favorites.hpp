// The account's favorites. The session opens them at start and owns them;
// they hold the server's copy of the sealed record and the local copy with
// the user's changes, keep both in the index so that changes survive a
// restart, and follow the items that went into the trash so that an item
// deleted for good leaves the favorites too.
//
// Lock order: `listener_`, then `inner_`, then the index lock. Nothing emits
// while holding `inner_`; `inner_` is never held across a request or a wait.
// The operations that need the session are templates at the end, since the
// session sits above this area.
#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "albums/favorites.hpp"
#include "bytes.hpp"
#include "lanes/notifier.hpp"
#include "secret.hpp"

namespace ridez_desktop::index {
class Index;
}
namespace ridez_desktop::api {
class RidezApi;
}

namespace ridez_desktop::favorites {

using kovra_ridez_core::Bytes;
using kovra_ridez_core::Id;
using kovra_ridez_core::Key;
using Record = kovra_ridez_core::favorites::Favorites;

inline constexpr std::size_t max_favorites = kovra_ridez_core::favorites::max_ids;
// Delays of the favorites task, in milliseconds.
inline constexpr std::uint64_t change_delay_ms = 1'000;
inline constexpr std::uint64_t retry_delay_ms = 30'000;

enum class Waiting : std::uint8_t { Offline, Rate };

struct Notice {
    enum class Kind : std::uint8_t { Limit, Integrity, Added, Removed };
    Kind kind = Kind::Limit;
    std::uint64_t n = 0;  // for added and removed

    // {"k"} or {"k", "n"}.
    nlohmann::ordered_json to_json() const;
    friend bool operator==(const Notice&, const Notice&) = default;
};

// What `set` did: "changed", "same" or "limit".
enum class Change : std::uint8_t { Changed, Same, Limit };
const char* change_text(Change c);

// The record the page gets with each change.
struct View {
    std::vector<Id> ids;  // ascending by bytes
    bool pending = false;
    std::optional<Waiting> waiting;  // none while nothing is pending
    std::optional<Notice> notice;

    // "ids", "pending", "waiting", "notice", "max".
    nlohmann::ordered_json to_json() const;
    friend bool operator==(const View&, const View&) = default;
};

using IdSet = std::set<Id, std::less<Id>, kovra_ridez_core::WipingAllocator<Id>>;

struct Inner {
    std::optional<std::uint64_t> due;
    std::optional<Notice> notice;
    Record server;
    Record local;
    std::optional<Bytes> server_sealed;
    std::uint64_t revision = 0;
    IdSet trashed;
    std::uint64_t rate_until = 0;
    bool gallery_limit_told = false;
    std::optional<Waiting> waiting;

    bool pending() const { return local != server; }
};

// What the favorites need of the session.
struct Access {
    api::RidezApi& api;
    // Runs `f` on the locked index; false when the lock is broken.
    std::function<bool(const std::function<void(index::Index&)>&)> with_index;
};

template <class Session>
Access access(Session& session) {
    return Access{
        session.api(), [&session](const std::function<void(index::Index&)>& f) {
            return session.with_index([&f](index::Index& index) { f(index); }).has_value();
        }};
}

template <class S>
concept SessionLike = !std::same_as<std::remove_cvref_t<S>, Access> && requires(S & s) {
    s.api();
    s.account_key();
};

class Favorites {
  public:
    using Listener = std::function<void(const View&)>;

    // Built from the record the index keeps; an absent or unusable record,
    // or a copy in it that does not open, gives the empty state.
    static Favorites open(const index::Index& index, const Key& account_key, const Id& account);

    Favorites(Favorites&&) = delete;
    Favorites(const Favorites&) = delete;

    View view();
    void emit();
    void on_change(Listener listener);
    void dismiss();

    Change set(const Access& a, std::span<const Id> ids, bool on,
               std::optional<std::uint64_t> told);
    // The positions of the groups taken, ascending.
    std::vector<std::size_t> add_from_gallery(const Access& a,
                                              std::span<const std::vector<Id>> groups);
    // A copy of a favorite is a favorite too.
    void copied(const Access& a, const Id& item, const Id& copy);

    // The trash watch.
    void look(const Access& a);
    void tree_read(const Access& a);
    void drop_deleted(const Access& a);
    bool was_tree_read() const { return tree_seen_.load(); }

    // ---- synchronisation with the server (send.cpp) --------------------------------
    // The favorites task: sends local changes when they are due; returns
    // once stopped.
    void run(const Access& a, std::stop_token stop);
    // One send of the local changes, up to four attempts when they meet
    // newer copies on the server.
    void flush(const Access& a, std::stop_token stop = {});
    // Fetches the server's copy when `hint` is above the revision held.
    void refresh(const Access& a, std::uint64_t hint, std::stop_token stop = {});
    // Takes over a server copy and saves it; false, with the integrity
    // notice, when it does not open. Runs inside a flush or a refresh.
    bool adopt(const Access& a, std::uint64_t revision, const std::optional<Bytes>& sealed);
    // The event stream is back.
    void resume(const Access& a);

    std::optional<std::uint64_t> due();
    lanes::Notifier& wake() { return wake_; }
    // A copy of the state, for tests and checks.
    Inner state();

    // ---- through the signed-in session ---------------------------------------
    template <SessionLike S>
    Change set(S& s, std::span<const Id> ids, bool on, std::optional<std::uint64_t> told) {
        return set(access(s), ids, on, told);
    }
    template <SessionLike S>
    std::vector<std::size_t> add_from_gallery(S& s, std::span<const std::vector<Id>> groups) {
        return add_from_gallery(access(s), groups);
    }
    template <SessionLike S>
    void copied(S& s, const Id& item, const Id& copy) {
        copied(access(s), item, copy);
    }
    template <SessionLike S>
    void look(S& s) {
        look(access(s));
    }
    template <SessionLike S>
    void tree_read(S& s) {
        tree_read(access(s));
    }
    template <SessionLike S>
    void drop_deleted(S& s) {
        drop_deleted(access(s));
    }
    template <SessionLike S>
    void run(S& s, std::stop_token stop) {
        run(access(s), stop);
    }
    template <SessionLike S>
    void flush(S& s, std::stop_token stop = {}) {
        flush(access(s), stop);
    }
    template <SessionLike S>
    void refresh(S& s, std::uint64_t hint, std::stop_token stop = {}) {
        refresh(access(s), hint, stop);
    }
    template <SessionLike S>
    void resume(S& s) {
        resume(access(s));
    }

  private:
    Favorites(const Key& account_key, const Id& account, Inner inner)
        : account_key_(account_key), account_(account), inner_(std::move(inner)) {}

    std::unique_lock<std::mutex> lock() { return std::unique_lock(inner_mutex_); }
    // With `inner_` held: writes the record into the index.
    void save(const Access& a);
    // With `inner_` held: schedules a send `delay_ms` from `now_ms`, never
    // before `rate_until`, never later than one already scheduled.
    void later(std::uint64_t now_ms, std::uint64_t delay_ms);
    View view_locked() const;
    // Rebuilds the copies from a sealed server record; with `inner_` held.
    bool adopt_locked(std::uint64_t revision, const std::optional<Bytes>& sealed);

    Key account_key_;
    Id account_{};

    std::mutex listener_mutex_;
    Listener listener_;
    std::mutex send_lock_;  // one flush or refresh at a time
    std::mutex inner_mutex_;
    Inner inner_;
    lanes::Notifier wake_;
    std::atomic<bool> tree_seen_{false};
};

}  // namespace ridez_desktop::favorites
