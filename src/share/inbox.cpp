/*
 * Carries out a member's actions on shares that came from other accounts, each as a server call
 * whose failure is wrapped as a ShareError. Opening a root decrypts the fetched node in memory and
 * hands it back, while setting a view or blocking a sender also brings the kept share list up to
 * date. A report is checked here first and then sent a single time.
 */
#include "share/inbox.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "b64/b64.hpp"
#include "changes/text.hpp"
#include "feed/share.hpp"
#include "i18n/i18n.hpp"
#include "share/refresh.hpp"
#include "share/wire.hpp"

namespace ridez_desktop::share {

namespace core = kovra_ridez_core;
namespace text = kovra_ridez_core::changes::text;
using api::ApiError;
using core::feed::LocalNode;

namespace {

// Shares are addressed by the base64 form of their id; accounts, as in block, by the UUID form.
std::string share_path(const core::Id& id) {
    return "/v1/shares/" + b64::encode(id);
}

std::unexpected<ShareError> failed(ApiError error) {
    return std::unexpected(ShareError(std::move(error)));
}

}  // namespace

ShareResult<LocalNode> open_root(api::RidezApi& api, const core::Id& id,
                                 const core::share_chain::ShareState& state, const core::Key& key) {
    auto reply = api.send("GET", share_path(id) + "/root", {}, api::RidezApi::kOrdinary);
    if (!reply) return failed(std::move(reply.error()));
    auto answer = reply->json<wire::SharedNodeAnswer>();
    if (!answer) return failed(std::move(answer.error()));
    if (!answer->node) return std::unexpected(ShareError::Broken{});
    auto remote = wire::shared_remote(*answer->node);
    // The node must be the root named by the chain. This is checked before the key is used on it,
    // so another node in the answer ends as Broken.
    if (!remote || remote->id != state.root) return std::unexpected(ShareError::Broken{});

    // Nothing of the share is stored here yet: every question is answered empty.
    core::feed::ShareApplier applier(state.owner, state.root, key);
    // The applier may ask for nodes it lacks. It is given nothing until it has no more questions
    // or fails, and the failure is picked up after the loop.
    auto asked = applier.apply({std::move(*remote)});
    while (asked && !asked->empty()) asked = applier.supply({});
    if (!asked) return failed(ApiError::core(asked.error()));
    auto batch = applier.batch();
    if (!batch) return failed(ApiError::core(batch.error()));
    // The batch is local to this call, so the root can be moved out of it. A batch that did not
    // place the root is Broken.
    for (auto& node : batch->placed)
        if (node.id == state.root) return std::move(node);
    return std::unexpected(ShareError::Broken{});
}

ShareResult<void> set_view(api::RidezApi& api, Shares& shares, const core::Id& id,
                           std::string_view view) {
    json::Value body = json::Value::object();
    body["view"] = std::string(view);
    auto reply = api.send_json("PATCH", share_path(id) + "/view", body, api::RidezApi::kOrdinary);
    if (!reply) return failed(std::move(reply.error()));
    auto answer = reply->json<wire::ShareAnswer>();
    if (!answer) return failed(std::move(answer.error()));
    // A share whose ids do not read is not kept; the view is set all the same.
    (void)shares.record(answer->share);
    return {};
}

ShareResult<void> block(api::RidezApi& api, Shares& shares, const core::Id& account, bool on) {
    auto reply = api.send(on ? "PUT" : "DELETE", "/v1/shares/blocks/" + b64::uuid(account), {},
                          api::RidezApi::kOrdinary);
    if (!reply) return failed(std::move(reply.error()));
    // A failed refresh is returned as the error even though the server has already answered the
    // block or unblock itself.
    auto refreshed = refresh(api, shares);
    if (!refreshed) return std::unexpected(std::move(refreshed.error()));
    return {};
}

std::optional<std::string> report_note(std::optional<std::string_view> note) {
    if (!note) return std::nullopt;
    const std::string_view trimmed = text::trim(*note);
    if (trimmed.empty()) return std::nullopt;
    std::size_t at = 0;
    // Counts decoded characters, not bytes, so the cut never falls inside one: 1200 two-byte
    // characters are cut at byte 2000, after the first 1000.
    for (std::size_t chars = 0; at < trimmed.size() && chars < report_note_chars; ++chars)
        at += text::decode(trimmed, at).len;
    return std::string(trimmed.substr(0, at));
}

ShareResult<void> report(api::RidezApi& api, const core::Id& id, std::string_view reason,
                         std::optional<std::string_view> note) {
    if (std::ranges::find(report_reasons, reason) == report_reasons.end())
        return std::unexpected(ShareError::Unknown{});
    json::Value body = json::Value::object();
    body["reason"] = std::string(reason);
    // The note field is present in each report, as null when there is no text left to send.
    if (auto sent = report_note(note))
        body["note"] = std::move(*sent);
    else
        body["note"] = nullptr;
    // Nothing tells a filed report from its resend: an unanswered one is not sent again.
    auto reply =
        api.send_json_once("POST", share_path(id) + "/report", body, api::RidezApi::kOrdinary);
    // Only a network failure leaves it open whether the report arrived, so it gets its own text;
    // other failures pass through unchanged.
    if (!reply && reply.error().is<ApiError::Network>())
        return failed(ApiError::message(std::string(i18n::t("share.report_unanswered"))));
    if (!reply) return failed(std::move(reply.error()));
    return {};
}

}  // namespace ridez_desktop::share
