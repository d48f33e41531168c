#include "family/leave.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "b64/b64.hpp"
#include "family/families.hpp"
#include "family/records.hpp"
#include "json/strict.hpp"
#include "share_chain.hpp"

namespace ridez_desktop::family {

namespace core = kovra_ridez_core;
using api::ApiError;

namespace {

constexpr int max_attempts = 2;

using wire::link_object;

// One signed link of a share chain, added to `list`.
FamilyResult<void> sign_share(MemberAccess& access, const core::Id& share,
                              const core::share_chain::ShareEvent& event,
                              const share::AccountKeys& keys, json::Value& list) {
    auto state = access.share_chain(share);
    if (!state) return std::unexpected(FamilyError(std::move(state.error())));
    auto link = core::share_chain::append(*state, event, *keys.signing);
    if (!link) return std::unexpected(FamilyError(ApiError::core(link.error())));
    list.push_back(link_object(share, *link));
    return {};
}

// The leave request's body for the verified family; none while the chain no
// longer lists this account (there is nothing to leave).
FamilyResult<std::optional<json::Value>> leave_body(MemberAccess& access,
                                                    const core::family::Family& family,
                                                    const share::AccountKeys& keys) {
    const core::Id& me = access.book.account;
    if (!family.member(me)) return std::optional<json::Value>();

    auto link = core::family::append(family, core::family::RemoveMember{me}, *keys.signing);
    if (!link) return std::unexpected(FamilyError(ApiError::core(link.error())));

    json::Value spaces = json::Value::array();
    for (const auto& space : family.spaces) {
        if (auto signed_ =
                sign_share(access, space.share, core::share_chain::Remove{me}, keys, spaces);
            !signed_) {
            return std::unexpected(std::move(signed_.error()));
        }
    }

    json::Value hosted = json::Value::array();
    json::Value chosen = json::Value::array();
    for (const auto& kept : access.shares.all()) {
        if (!kept.chosen || !kept.family || kept.family->id != family.id || kept.ended()) continue;
        if (kept.role == "owner") {
            if (auto signed_ =
                    sign_share(access, kept.id, core::share_chain::Close{}, keys, hosted);
                !signed_) {
                return std::unexpected(std::move(signed_.error()));
            }
            continue;
        }
        auto state = access.share_chain(kept.id);
        if (!state) return std::unexpected(FamilyError(std::move(state.error())));
        if (!state->member(me)) continue;
        auto removal =
            core::share_chain::append(*state, core::share_chain::Remove{me}, *keys.signing);
        if (!removal) return std::unexpected(FamilyError(ApiError::core(removal.error())));
        chosen.push_back(link_object(kept.id, *removal));
    }

    // A JSON object keeps its keys in byte order, nested objects too.
    json::Value body = json::Value::object();
    body["chosen"] = std::move(chosen);
    body["hosted"] = std::move(hosted);
    body["link"] = b64::encode(*link);
    body["spaces"] = std::move(spaces);
    return std::optional<json::Value>(std::move(body));
}

// Whether this leave took effect, asked when a 404 or 403 may be the answer
// to its own resend (a 409 "refused" reads the chain again below anyway):
// the family's chain, read as every leave reads it, no
// longer lists this account, or no longer shows itself to it (404, 403:
// only a member reads it).
api::ApiResult<std::optional<api::Reply>> left(MemberAccess& access, const core::Id& family_id) {
    const api::Reply done{200, std::nullopt, {}};
    auto family = access.chain(family_id);
    if (!family) {
        const ApiError* e = family.error().api();
        const auto* http = e ? e->as<ApiError::Http>() : nullptr;
        if (http && (http->status == 404 || http->status == 403))
            return std::optional<api::Reply>(done);
        if (e) return std::unexpected(*e);
        return std::nullopt;
    }
    if (family->member(access.book.account)) return std::nullopt;
    return std::optional<api::Reply>(done);
}

}  // namespace

FamilyResult<void> remove_self(MemberAccess& access, const core::Id& family_id) {
    auto keys = access.identity();
    if (!keys) return std::unexpected(FamilyError(std::move(keys.error())));
    if (auto listed = access.refresh_shares(); !listed) {
        return std::unexpected(FamilyError(std::move(listed.error())));
    }

    const std::string path = "/v1/family/" + b64::encode(family_id) + "/leave";
    for (int attempt = 1;; ++attempt) {
        auto family = access.chain(family_id);
        if (!family) return std::unexpected(std::move(family.error()));
        auto body = leave_body(access, *family, *keys);
        if (!body) return std::unexpected(std::move(body.error()));
        if (!*body) break;  // the chain no longer lists me

        auto reply = access.api.leave_json(
            "POST", path, **body, api::RidezApi::kOrdinary, {},
            [&](const api::Reply&) { return left(access, family_id); });
        if (!reply) return std::unexpected(FamilyError(std::move(reply.error())));
        if (reply->ok()) break;
        // The chain moved on between the read and the request: sign anew once.
        if (reply->status == 409 && reply->api_error() == "refused" && attempt < max_attempts) {
            continue;
        }
        return std::unexpected(refusal(*reply));
    }
    access.families.forget_spaces(access.shares, family_id);
    return {};
}

}  // namespace ridez_desktop::family
