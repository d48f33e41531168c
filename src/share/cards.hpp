// Member cards: the sealed, signed record each member keeps in a share to say
// who it is and which devices write for it, and the account's identity card
// in the directory. The steps that need the signed-in session are templates
// over it, since the session sits above the sharing area.
#pragma once

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string_view>
#include <utility>
#include <vector>

#include "api/reply.hpp"
#include "api/ridez_api.hpp"
#include "bytes.hpp"
#include "card.hpp"
#include "devices.hpp"
#include "manifest.hpp"
#include "member_card.hpp"
#include "origin.hpp"
#include "secret.hpp"
#include "share/error.hpp"
#include "share_chain.hpp"

namespace ridez_desktop::share {

class Shares;

// A device's kind as a card carries it: no control characters, at most 16
// characters, cut a whole character at a time to fit a card's device text.
// Text that is not UTF-8 gives the empty text.
std::string card_kind(std::string_view kind);

// My card from the verified device list: the first 20 devices with their
// kinds (a label that does not open or read gives the empty kind).
kovra_ridez_core::member_card::MemberCard card_of(const kovra_ridez_core::devices::DeviceList& list,
                                                  const kovra_ridez_core::Key& account_key,
                                                  const kovra_ridez_core::Id& account,
                                                  std::string_view user_name);

// The ids of every current device, in list order.
std::vector<kovra_ridez_core::Id> device_ids(const kovra_ridez_core::devices::DeviceList& list);

// The cards of the owner and the current members that open under the share's
// state and are not older than a card read before; what opened is recorded
// as seen. A share that is not kept is `Unknown`.
ShareResult<std::vector<kovra_ridez_core::origin::AccountCard>> read_cards(
    Shares& shares, api::RidezApi& api, const kovra_ridez_core::Id& share,
    const kovra_ridez_core::share_chain::ShareState& state, const kovra_ridez_core::Key& root_key,
    std::stop_token stop = {});

// Writes `card` into the share from the kept revision plus 1; a "changed"
// answer starts again after the server's revision, 4 requests at most.
api::ApiResult<void> write_card(Shares& shares, api::RidezApi& api,
                                const kovra_ridez_core::Id& account,
                                const kovra_ridez_core::manifest::SigningIdentity& identity,
                                const kovra_ridez_core::member_card::MemberCard& card,
                                const kovra_ridez_core::Id& share,
                                const kovra_ridez_core::Key& root_key, std::uint32_t key_version);

// Sends the identity card unless it went out in this session already; a
// server that holds one counts as done.
api::ApiResult<void> publish_card(Shares& shares, api::RidezApi& api,
                                  const kovra_ridez_core::Id& account,
                                  const kovra_ridez_core::manifest::SigningIdentity& identity,
                                  kovra_ridez_core::ByteView receiving_key);

// ---- through the signed-in session -------------------------------------------------

// My card, under the session's device-list lock.
template <class Session>
api::ApiResult<kovra_ridez_core::member_card::MemberCard> my_card(Session& session) {
    const auto& context = session.context();
    return session.with_list([&](const kovra_ridez_core::devices::DeviceList& list) {
        return card_of(list, session.account_key(), context.id, context.username);
    });
}

// My current device ids, under the session's device-list lock.
template <class Session>
api::ApiResult<std::vector<kovra_ridez_core::Id>> my_device_ids(Session& session) {
    return session.with_list(
        [](const kovra_ridez_core::devices::DeviceList& list) { return device_ids(list); });
}

template <class Session>
api::ApiResult<void> write_card(Session& session, const kovra_ridez_core::Id& share,
                                const kovra_ridez_core::Key& root_key, std::uint32_t key_version) {
    auto identity = session.identity();
    if (!identity) return std::unexpected(std::move(identity.error()));
    auto card = my_card(session);
    if (!card) return std::unexpected(std::move(card.error()));
    return write_card(session.shares(), session.api(), session.context().id, (*identity)->signing,
                      *card, share, root_key, key_version);
}

template <class Session>
api::ApiResult<void> publish_card(Session& session) {
    // Checked before the identity is fetched, so a published card costs nothing.
    if (session.shares().card_published().load()) return {};
    auto identity = session.identity();
    if (!identity) return std::unexpected(std::move(identity.error()));
    return publish_card(session.shares(), session.api(), session.context().id, (*identity)->signing,
                        (*identity)->receiving_public);
}

template <class Session>
ShareResult<std::vector<kovra_ridez_core::origin::AccountCard>> read_cards(
    Session& session, const kovra_ridez_core::Id& share,
    const kovra_ridez_core::share_chain::ShareState& state, const kovra_ridez_core::Key& root_key) {
    return read_cards(session.shares(), session.api(), share, state, root_key);
}

}  // namespace ridez_desktop::share
