/*
 * Builds, seals, sends and reads the cards by which the members of a share know each other, and
 * puts the account's identity card in the directory. Reading drops each card that fails a check
 * and records the revisions of those that open, so a later read can refuse older ones. Writing
 * counts up from the revision kept in `Shares` and follows the server's number when another write
 * got in first. What the server accepted is recorded only after its answer.
 */
#include "share/cards.hpp"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "b64/b64.hpp"
#include "changes/text.hpp"
#include "device/device.hpp"
#include "share/shares.hpp"
#include "share/wire.hpp"

namespace ridez_desktop::share {

namespace core = kovra_ridez_core;
using api::ApiError;
using api::ApiResult;
using core::Id;
using core::member_card::CardDevice;
using core::member_card::MemberCard;
using core::origin::AccountCard;

namespace {

// Counted in decoded characters, not bytes; `card_kind` applies the byte limit separately.
constexpr std::size_t card_kind_chars = 16;
// Counts all requests of one `write_card` call, the first included.
constexpr std::uint32_t card_write_requests = 4;

std::string member_cards_path(const Id& share) {
    return "/v1/shares/" + b64::encode(share) + "/cards";
}
std::string my_card_path(const Id& share) {
    return "/v1/shares/" + b64::encode(share) + "/card";
}

// Whether the account may have a card read: the owner or a current member.
bool card_reader_may(const core::share_chain::ShareState& state, const Id& account) {
    // The owner is held apart from `members`, so a search of the list alone is not relied on to
    // find it.
    if (account == state.owner) return true;
    return std::any_of(
        state.members.begin(), state.members.end(),
        [&](const core::share_chain::ShareMember& m) { return m.account == account; });
}

// Gives nothing for any card that fails a step, rather than an error, so one bad card does not
// cost the reader the others.
std::optional<AccountCard> open_member_card(const wire::CardJson& json, const KeptShare& kept,
                                            const Id& share,
                                            const core::share_chain::ShareState& state,
                                            const core::Key& root_key) {
    auto account = wire::account(json.account);
    if (!account || !card_reader_may(state, *account)) return std::nullopt;
    // The key comes from the share's state and not from the answer, so a card cannot bring its own
    // key to be checked against.
    auto identity_key = state.identity_key(*account);
    if (!identity_key) return std::nullopt;
    auto sealed = b64::decode(json.sealed);
    auto signature = b64::decode(json.signature);
    if (!sealed || !signature) return std::nullopt;
    // The account, the state's key version and the claimed revision all go into the opening,
    // together with the last revision seen from this account, below which a card is refused.
    auto card =
        core::member_card::open(root_key, share, *account, state.key_version, json.revision,
                                *sealed, *signature, *identity_key, kept.card_seen(*account));
    if (!card) return std::nullopt;
    return AccountCard{*account, std::move(*card)};
}

}  // namespace

std::string card_kind(std::string_view kind) {
    namespace text = core::changes::text;
    // Checked for the whole text first, so the loop below can take each decoded length as a
    // complete sequence.
    if (!text::valid_utf8(kind)) return {};
    std::string out;
    std::size_t chars = 0;
    for (std::size_t at = 0; at < kind.size() && chars < card_kind_chars;) {
        const auto one = text::decode(kind, at);
        const std::string_view sequence = kind.substr(at, one.len);
        at += one.len;
        // `at` has already moved on, so skipping cannot stall the loop, and a skipped character
        // does not count: a tab between "a" and "b" gives "ab" with `chars` at 2.
        if (text::is_control(one.cp)) continue;
        // A card's device text has a byte limit; a character that would
        // cross it ends the kind rather than being split.
        if (out.size() + sequence.size() > core::member_card::max_device_name) break;
        out.append(sequence);
        ++chars;
    }
    return out;
}

MemberCard card_of(const core::devices::DeviceList& list, const core::Key& account_key,
                   const Id& account, std::string_view user_name) {
    MemberCard card;
    card.name = std::string(user_name);
    const auto& current = list.current();
    // Devices past the limit are left off the card in list order; the list itself may be longer.
    const std::size_t count = std::min(current.size(), core::member_card::max_devices);
    card.devices.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto& entry = current[i];
        std::string kind;
        // If the label does not open or decode, `kind` stays empty and the device is still listed
        // with its id and key.
        if (auto label = core::devices::open_label(account_key, account, entry.id, entry.label)) {
            if (auto name = device::DeviceName::decode(*label)) kind = card_kind(name->k);
        }
        card.devices.push_back(CardDevice{entry.id, entry.key, std::move(kind)});
    }
    return card;
}

// Not cut to the card's limit as in `card_of`: a list of 25 devices gives 25 ids.
std::vector<Id> device_ids(const core::devices::DeviceList& list) {
    std::vector<Id> ids;
    ids.reserve(list.current().size());
    for (const auto& entry : list.current()) ids.push_back(entry.id);
    return ids;
}

ShareResult<std::vector<AccountCard>> read_cards(Shares& shares, api::RidezApi& api,
                                                 const Id& share,
                                                 const core::share_chain::ShareState& state,
                                                 const core::Key& root_key, std::stop_token stop) {
    auto reply = api.send("GET", member_cards_path(share), {}, api::RidezApi::kOrdinary, stop);
    if (!reply) return std::unexpected(ShareError(std::move(reply.error())));
    auto answer = reply->json<wire::Cards>();
    if (!answer) return std::unexpected(ShareError(std::move(answer.error())));
    // Looked up after the request, so a share dropped while the answer was under way ends as
    // `Unknown`.
    auto kept = shares.share(share);
    if (!kept) return std::unexpected(ShareError(ShareError::Unknown{}));

    std::vector<AccountCard> opened;
    std::vector<std::pair<Id, std::uint32_t>> seen;
    for (const auto& json : answer->cards) {
        if (auto card = open_member_card(json, *kept, share, state, root_key)) {
            // The account is noted before the card is moved out on the next line.
            seen.emplace_back(card->account, json.revision);
            opened.push_back(std::move(*card));
        }
    }
    // One update after the loop records all opened cards; a card that did not open leaves no trace
    // in the kept revisions.
    shares.update_share(share, [&](KeptShare& s) {
        for (const auto& [account, revision] : seen) s.see_card(account, revision);
    });
    return opened;
}

ApiResult<void> write_card(Shares& shares, api::RidezApi& api, const Id& account,
                           const core::manifest::SigningIdentity& identity, const MemberCard& card,
                           const Id& share, const core::Key& root_key, std::uint32_t key_version) {
    std::uint32_t revision = 1;
    // With 6 kept as the last written revision, the first attempt uses 7; a share that is not kept
    // starts at 1.
    if (auto kept = shares.share(share)) revision = kept->my_card + 1;

    for (std::uint32_t request = 0; request < card_write_requests; ++request) {
        // Sealed again on each round, because the revision is part of what is sealed and must
        // match the one in the body.
        auto sealed = core::member_card::seal(root_key, share, account, key_version, revision, card,
                                              identity);
        if (!sealed) return std::unexpected(ApiError::core(sealed.error()));
        json::Value body = json::Value::object();
        body["revision"] = revision;
        body["sealed"] = b64::encode(sealed->sealed);
        body["signature"] = b64::encode(sealed->signature);
        auto reply = api.exchange_json("PUT", my_card_path(share), body, api::RidezApi::kOrdinary);
        if (!reply) return std::unexpected(std::move(reply.error()));
        if (reply->ok()) {
            std::vector<Id> ids;
            ids.reserve(card.devices.size());
            for (const auto& device : card.devices) ids.push_back(device.id);
            // Revision and device ids are stored together, and the ids are those of the card just
            // sent, not of the device list as it may stand by now.
            shares.update_share(share, [&](KeptShare& s) {
                s.my_card = revision;
                s.my_card_devices = ids;
            });
            return {};
        }
        // Only a 409 with "changed" is a lost race worth another round; any other refusal goes
        // back to the caller as it is.
        if (reply->status != 409 || reply->api_error() != "changed") {
            return std::unexpected(std::move(*reply).into_error());
        }
        auto changed = reply->json<wire::CardChanged>();
        if (!changed) return std::unexpected(std::move(changed.error()));
        // The server holds no card, so counting begins anew, even if the kept revision was higher.
        if (!changed->card) {
            revision = 1;
        } else if (changed->card->revision == std::numeric_limits<std::uint32_t>::max()) {
            // No revision lies beyond the server's; the race cannot be won.
            break;
        } else {
            // A server at revision 9 makes the next attempt 10, whatever number was tried before.
            revision = changed->card->revision + 1;
        }
    }
    // Reached when every allowed request lost the race or the revisions ran out; the caller sees
    // the same conflict the server reported.
    return std::unexpected(ApiError::http(409, "changed"));
}

ApiResult<void> publish_card(Shares& shares, api::RidezApi& api, const Id& account,
                             const core::manifest::SigningIdentity& identity,
                             core::ByteView receiving_key) {
    // The flag is a shortcut, not a lock: two callers may both get past it and send, and the one
    // told "exists" still succeeds.
    if (shares.card_published().load()) return {};
    auto card = core::card::make_card(account, identity, receiving_key);
    if (!card) return std::unexpected(ApiError::core(card.error()));
    json::Value body = json::Value::object();
    body["card"] = b64::encode(*card);
    auto reply = api.exchange_json("PUT", "/v1/identity/card", body, api::RidezApi::kOrdinary);
    if (!reply) return std::unexpected(std::move(reply.error()));
    if (reply->ok() || (reply->status == 409 && reply->api_error() == "exists")) {
        shares.card_published().store(true);
        return {};
    }
    // The flag stays unset after a failure, so the next call sends the card again.
    return std::unexpected(std::move(*reply).into_error());
}

}  // namespace ridez_desktop::share
