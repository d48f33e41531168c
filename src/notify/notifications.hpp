// The account's notice service. The session opens it at start and owns it
// for its whole life: the kept notice state, the notify key pairs derived
// from the account key (the current generation, and the previous one for
// 7 days after a newer one is adopted), the notify card on the server, the
// opening of received notices and the notify directory they are opened
// against. It shows nothing itself. The steps that need the signed-in
// session are templates at the end, since the session sits above this area.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/reply.hpp"
#include "bytes.hpp"
#include "error.hpp"
#include "lanes/notifier.hpp"
#include "manifest.hpp"
#include "notify/directory.hpp"
#include "notify/kept.hpp"
#include "notify/open.hpp"
#include "notify/route.hpp"
#include "secret.hpp"


namespace ridez_desktop::api {
class RidezApi;
}

namespace ridez_desktop::notify {

// Labels the sealed directory's key; "state.qel" is sealed under
// `sealed::label::notify`.
inline constexpr std::string_view directory_key_label = "kovra-ridez notify directory v1";
// How long the generation replaced by an adoption still opens notices.
inline constexpr std::uint64_t previous_kept_ms = 604'800'000;
inline constexpr int publish_passes = 2;

class Notifications {
  public:
    // Never fails. Without a key the state and directory live in memory only
    // and nothing is written; a file that does not open or decode is left in
    // place for the next write to replace.
    static Notifications open(const std::filesystem::path& data_dir, std::string_view account,
                              std::optional<kovra_ridez_core::Key> key,
                              const kovra_ridez_core::Id& account_id);
    static std::filesystem::path dir_for(const std::filesystem::path& data_dir,
                                         std::string_view account);
    // Removes the folder "notify" of the account; failures are ignored.
    static void remove_files(const std::filesystem::path& data_dir, std::string_view account);

    Notifications(Notifications&&) noexcept;
    Notifications& operator=(Notifications&&) noexcept;
    ~Notifications();

    const std::filesystem::path& dir() const;
    const kovra_ridez_core::Id& account() const;

    // ---- the kept state ------------------------------------------------------------

    Kept kept() const;
    // Runs `change` on the kept record under its lock, then writes it; gives
    // what `change` gives.
    template <class F>
    auto update(F&& change) {
        using R = std::invoke_result_t<F&, Kept&>;
        if constexpr (std::is_void_v<R>) {
            edit([&](Kept& k) { change(k); });
        } else {
            std::optional<R> out;
            edit([&](Kept& k) { out.emplace(change(k)); });
            return std::move(*out);
        }
    }
    settings::Prefs prefs() const;
    // The user's answer to whether desktop notifications are wanted.
    void answer(bool on);
    std::optional<settings::Settings> settings() const;
    void keep_settings(settings::Settings settings);

    // ---- notify keys and the card ----------------------------------------------------

    // Derives the pairs the kept generations call for, unless cached.
    kovra_ridez_core::Result<void> ensure_keys(const kovra_ridez_core::Key& account_key,
                                               std::uint64_t now_ms);
    // Follows a higher generation, keeping the current one as the previous
    // for 7 days; drops and derives the cached pairs again either way.
    kovra_ridez_core::Result<void> adopt(const kovra_ridez_core::Key& account_key,
                                         std::uint32_t generation, std::uint64_t now_ms);
    // The generations of the cached pairs, the current one first.
    std::vector<std::uint32_t> cached_generations() const;
    // PUTs the card of the current generation unless it went out during this
    // session. A 409 "exists" naming a higher generation adopts it and tries
    // again, two passes in all.
    api::ApiResult<void> publish_card(api::RidezApi& api, const kovra_ridez_core::Key& account_key,
                                      const kovra_ridez_core::manifest::SigningIdentity& identity);
    std::atomic<bool>& card_published();

    // ---- received notices ------------------------------------------------------------

    // Opens a sealed notice with the cached pairs (derived first when the kept
    // generations call for it) against the directory; none when it does not
    // open, when the keys cannot be derived or when there is no directory.
    std::optional<kovra_ridez_core::notify::Notice> open_notice(
        const kovra_ridez_core::Key& account_key, kovra_ridez_core::ByteView sealed,
        std::uint64_t now_ms);

    // ---- the directory ----------------------------------------------------------

    // Runs `read` on the directory under its lock; none without one.
    template <class F>
    auto with_directory(F&& read) const
        -> std::optional<std::invoke_result_t<F&, const kovra_ridez_core::notify::directory::NotifyDirectory&>> {
        std::optional<std::invoke_result_t<F&, const kovra_ridez_core::notify::directory::NotifyDirectory&>>
            out;
        look([&](const kovra_ridez_core::notify::directory::NotifyDirectory& d) { out.emplace(read(d)); });
        return out;
    }
    // Writes the directory (when there is a key) and puts it in memory in
    // place of the old one. A failed write is dropped: the new directory is
    // in memory all the same.
    void keep_directory(kovra_ridez_core::notify::directory::NotifyDirectory directory);
    // A known space's display name and kind text ("album", "folder", "file").
    std::optional<std::pair<std::string, std::string>> space_name(
        const kovra_ridez_core::Id& space) const;

    // ---- shown notifications ---------------------------------------------------------

    // Runs `change` on the record of shown notifications under its lock;
    // gives what `change` gives.
    template <class F>
    auto with_shown(F&& change) {
        using R = std::invoke_result_t<F&, route::Shown&>;
        if constexpr (std::is_void_v<R>) {
            touch_shown([&](route::Shown& s) { change(s); });
        } else {
            std::optional<R> out;
            touch_shown([&](route::Shown& s) { out.emplace(change(s)); });
            return std::move(*out);
        }
    }

    // ---- for the sending side --------------------------------------------------------

    // Woken after a notice joined a batch; the sender waits on it.
    lanes::Notifier& wake();
    // Held while due batches are sent, so one sending pass runs at a time.
    std::mutex& send_gate();

  private:
    struct State;
    explicit Notifications(std::unique_ptr<State> state);
    void edit(const std::function<void(Kept&)>& change);
    void touch_shown(const std::function<void(route::Shown&)>& change);
    void look(const std::function<void(const kovra_ridez_core::notify::directory::NotifyDirectory&)>&
                  read) const;
    std::unique_ptr<State> state_;
};

// ---- through the signed-in session ---------------------------------------------------

template <class Session>
api::ApiResult<void> publish_card(Session& session) {
    auto& notices = session.notifications();
    // Checked before the identity is fetched, so a published card costs nothing.
    if (notices.card_published().load()) return {};
    auto identity = session.identity();
    if (!identity) return std::unexpected(std::move(identity.error()));
    return notices.publish_card(session.api(), session.account_key(), (*identity)->signing);
}

template <class Session>
std::optional<kovra_ridez_core::notify::Notice> open_notice(Session& session,
                                                           kovra_ridez_core::ByteView sealed,
                                                           std::uint64_t now_ms) {
    return session.notifications().open_notice(session.account_key(), sealed, now_ms);
}

template <class Session>
kovra_ridez_core::Result<void> adopt(Session& session, std::uint32_t generation) {
    return session.notifications().adopt(session.account_key(), generation,
                                         session.api().clock().now_ms());
}

}  // namespace ridez_desktop::notify
