/*
 * Supplies what the owner's commands share before they sign or send. Ownership is tested in the
 * kept family record and then in the verified chain, whose state is handed back to sign on. A root
 * folder is looked up in the index, created on the server if missing, and looked up again once the
 * feed has been read. The remaining functions shape values for the page and for the kept share.
 */
#include "family/owner.hpp"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "b64/b64.hpp"
#include "changes/pending.hpp"
#include "family/families.hpp"
#include "family/records.hpp"
#include "feed/key.hpp"

namespace ridez_desktop::family {

namespace core = kovra_ridez_core;
using api::ApiError;

namespace {

nlohmann::ordered_json or_null(const auto& value) {
    if (!value) return nullptr;
    return *value;
}

}  // namespace

FamilyResult<std::pair<core::Id, core::family::Family>> owned(OwnerAccess& access) {
    const auto current = access.families.current();
    if (!current) return std::unexpected(FamilyError::NoFamily{});
    // The kept record is tested first because it costs no chain read.
    if (current->role != "owner" || current->state == "dissolved") {
        return std::unexpected(FamilyError::NoFamily{});
    }
    const auto id = b64::id(current->id);
    if (!id) return std::unexpected(FamilyError(ApiError::unexpected()));
    auto family = access.chain(*id);
    if (!family) return std::unexpected(std::move(family.error()));
    // The kept role alone is not enough: the chain must name this account as owner too, since the
    // links that follow are signed on this state.
    if (family->owner != access.account || family->dissolved) {
        return std::unexpected(FamilyError::NoFamily{});
    }
    return std::pair{*id, std::move(*family)};
}

FamilyResult<core::Id> family_root(OwnerAccess& access, core::roots::Root kind) {
    auto choice = access.roots();
    if (!choice) return std::unexpected(FamilyError(std::move(choice.error())));
    // An existing folder ends the call here, so repeated calls create nothing.
    if (const auto& chosen = (*choice)[kind].chosen) return *chosen;

    // The key wipes itself however this ends.
    const auto top = core::feed::NodeKey::for_account(access.account, access.account_key);
    // The clock is unsigned; holding it at the signed maximum keeps the cast below from turning
    // negative.
    const auto now = std::min<std::uint64_t>(access.api.clock().now_ms(),
                                             std::numeric_limits<std::int64_t>::max());
    auto change = core::changes::Pending::create_root(top, kind, static_cast<std::int64_t>(now));
    if (!change) return std::unexpected(FamilyError(ApiError::core(change.error())));
    const auto request = change->request();
    auto reply = access.api.exchange(request.method, request.path,
                                     core::Bytes(request.body.begin(), request.body.end()),
                                     api::RidezApi::kOrdinary);
    if (!reply) return std::unexpected(FamilyError(std::move(reply.error())));
    if (!reply->ok() && !(reply->status == 409 && reply->api_error() == "exists")) {
        return std::unexpected(refusal(*reply));
    }
    // The create's reply is not used for the id. The index learns of the folder through the feed,
    // so this must come before the second lookup.
    if (auto synced = access.sync(); !synced) {
        return std::unexpected(FamilyError(std::move(synced.error())));
    }
    auto again = access.roots();
    if (!again) return std::unexpected(FamilyError(std::move(again.error())));
    if (const auto& chosen = (*again)[kind].chosen) return *chosen;
    return std::unexpected(FamilyError(ApiError::unexpected()));
}

std::vector<core::Id> card_devices(const core::member_card::MemberCard& card) {
    std::vector<core::Id> ids;
    ids.reserve(card.devices.size());
    for (const auto& device : card.devices) ids.push_back(device.id);
    return ids;
}

// The 1 is the revision `setup` seals its first cards with. The callback moves `devices` out,
// which is why the list is taken by value.
void note_first_card(share::Shares& shares, const core::Id& share, std::vector<core::Id> devices) {
    shares.update_share(share, [&](share::KeptShare& kept) {
        kept.my_card = 1;
        kept.my_card_devices = std::move(devices);
    });
}

std::string_view trust_word(share::Trust trust) {
    switch (trust) {
        case share::Trust::Pinned:
            return "pinned";
        case share::Trust::Verified:
            return "verified";
        case share::Trust::Changed:
            return "changed";
        case share::Trust::Unknown:
            // Leaves the switch for the shared return below, which also answers a value outside
            // the enum.
            break;
    }
    return "unknown";
}

nlohmann::ordered_json Candidate::to_json() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["account"] = account;
    out["name"] = or_null(name);
    out["trust"] = trust_word(trust);
    return out;
}

nlohmann::ordered_json PlanView::to_json() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["code"] = or_null(code);
    out["name"] = or_null(name);
    out["bytes"] = or_null(bytes);
    out["eligible"] = or_null(eligible);
    out["familyMembers"] = or_null(family_members);
    return out;
}

}  // namespace ridez_desktop::family
