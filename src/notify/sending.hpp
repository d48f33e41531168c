// Notices on their way to other accounts: items counted into batches, due
// batches sent to the people of their share, and single notices sent at
// once. Every copy is sealed to its recipient's notify card, fetched and
// checked against the key the caller vouches for; all copies of one notice
// travel in one post, and copies the server calls stale (sealed to a card
// that was replaced) are sealed once more to the newer card.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/reply.hpp"
#include "bytes.hpp"
#include "chain.hpp"
#include "family/checked.hpp"
#include "family/families.hpp"
#include "manifest.hpp"
#include "notify/batching.hpp"
#include "notify/body.hpp"
#include "notify/notifications.hpp"
#include "notify/rebuild.hpp"
#include "notify/sender.hpp"
#include "share/kept.hpp"
#include "share/refresh.hpp"
#include "share/shares.hpp"
#include "share_chain.hpp"

namespace ridez_desktop::notify {

inline constexpr std::size_t max_recipients = 100;
inline constexpr int send_passes = 2;

// An account and the identity key that must sign its notify card.
struct Recipient {
    kovra_ridez_core::Id account{};
    kovra_ridez_core::chain::PublicKey key{};
    friend bool operator==(const Recipient&, const Recipient&) = default;
};

// What a notice is about: its kind on the wire and the one id sent with it.
struct Topic {
    enum class About : std::uint8_t {
        Content = 0,       // "content", the share whose content changed
        ShareInvite = 1,   // "invite", the share offered
        FamilyInvite = 2,  // "invite", the family that invites
        Family = 3,        // "family", the family
        FamilySpace = 4,   // "family", a family space's share
    };
    About about = About::Content;
    kovra_ridez_core::Id id{};

    std::string_view kind() const;
    // "share" or "family": the key the id goes under.
    std::string_view id_key() const;
};

// What sending takes of the signed-in account.
struct SendAccess {
    Notifications* notices = nullptr;
    api::RidezApi* api = nullptr;
    kovra_ridez_core::Id me{};
    // The account's signing identity, kept alive by the pointer.
    std::function<api::ApiResult<std::shared_ptr<const kovra_ridez_core::manifest::SigningIdentity>>()>
        signer;
    std::function<std::uint64_t()> now_ms;
    std::stop_token stop;
};

// Seals `body` once per recipient (less me, the first 100) and posts the
// copies; copies the server calls stale go once more to newer cards. Ok when
// nobody is left or no card checks; the cards learned are kept whatever
// the outcome.
api::ApiResult<void> send(const SendAccess& access, std::span<const Recipient> recipients,
                          const Topic& topic, const kovra_ridez_core::Id& batch,
                          const kovra_ridez_core::notify::NoticeBody& body, std::uint32_t seq);

// `send` of a notice of its own: a new batch id, sequence number 1.
api::ApiResult<void> send_once(const SendAccess& access, std::span<const Recipient> recipients,
                               const Topic& topic, const kovra_ridez_core::notify::NoticeBody& body);

// What finding a share's recipients takes of the account.
struct RecipientsAccess {
    kovra_ridez_core::Id me{};
    std::function<std::optional<share::KeptShare>(const kovra_ridez_core::Id& share)> kept;
    // The share's chain, fetched and verified; none on any failure.
    std::function<std::optional<kovra_ridez_core::share_chain::ShareState>(
        const kovra_ridez_core::Id& share)>
        chain;
    std::function<family::Checked()> family;
};

// The people of the share's verified chain, owner first, less me; for a
// family space also less those the family check calls former members. None
// when the share is unknown, its chain does not verify, or a family space
// has no family check or fails it.
std::optional<std::vector<Recipient>> share_recipients(const RecipientsAccess& access,
                                                       const kovra_ridez_core::Id& share);

// Sends every batch that is due, one sending pass at a time. Failures are
// dropped: a batch taken is not taken again until new items open it.
void send_due(const SendAccess& access, const RecipientsAccess& recipients, std::string_view user);

// Counts one item into its batch and wakes the sender.
void added(Notifications& notices, std::uint64_t now_ms, const sender::Target& target,
           sender::ItemClass item, std::string_view name, sender::Change change);
// The earliest due time over the open batches.
std::optional<std::uint64_t> next_due(const Notifications& notices);

// ---- through the signed-in session ---------------------------------------------------

template <class Session>
SendAccess send_access(Session& session, std::stop_token stop = {}) {
    SendAccess access;
    access.notices = &session.notifications();
    access.api = &session.api();
    access.me = session.context().id;
    access.signer = [&session, stop]()
        -> api::ApiResult<std::shared_ptr<const kovra_ridez_core::manifest::SigningIdentity>> {
        auto identity = session.identity(stop);
        if (!identity) return std::unexpected(std::move(identity.error()));
        const auto& held = *identity;
        return std::shared_ptr<const kovra_ridez_core::manifest::SigningIdentity>(held,
                                                                                  &held->signing);
    };
    access.now_ms = [&session] { return session.api().clock().now_ms(); };
    access.stop = stop;
    return access;
}

template <class Session>
RecipientsAccess recipients_access(Session& session, std::stop_token stop = {}) {
    RecipientsAccess access;
    access.me = session.context().id;
    access.kept = [&session](const kovra_ridez_core::Id& id) { return session.shares().share(id); };
    access.chain = [&session, stop](const kovra_ridez_core::Id& id)
        -> std::optional<kovra_ridez_core::share_chain::ShareState> {
        auto state = share::chain(session.api(), session.shares(), id, stop);
        if (!state) return std::nullopt;
        return std::move(*state);
    };
    access.family = [&session] { return session.families().checked(); };
    return access;
}

template <class Session>
void added(Session& session, const sender::Target& target, sender::ItemClass item,
           std::string_view name, sender::Change change) {
    added(session.notifications(), session.api().clock().now_ms(), target, item, name, change);
}

template <class Session>
api::ApiResult<void> send(Session& session, std::span<const Recipient> recipients,
                          const Topic& topic, const kovra_ridez_core::Id& batch,
                          const kovra_ridez_core::notify::NoticeBody& body, std::uint32_t seq,
                          std::stop_token stop = {}) {
    return send(send_access(session, stop), recipients, topic, batch, body, seq);
}

template <class Session>
api::ApiResult<void> send_once(Session& session, std::span<const Recipient> recipients,
                               const Topic& topic, const kovra_ridez_core::notify::NoticeBody& body,
                               std::stop_token stop = {}) {
    return send_once(send_access(session, stop), recipients, topic, body);
}

template <class Session>
void send_due(Session& session, std::stop_token stop = {}) {
    send_due(send_access(session, stop), recipients_access(session, stop),
             session.context().username);
}

}  // namespace ridez_desktop::notify
