// The fingerprint look-up shared by every uploader.
#include "upload/lookup.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>

#include "b64/b64.hpp"
#include "fingerprint.hpp"
#include "session/session.hpp"
#include "wire/fingerprints.hpp"

namespace ridez_desktop::upload {

namespace {

constexpr std::uint32_t lookup_bound = 2;

// A look-up that failed for a while (no answer, one cut short, a 5xx, a
// wait asked for after its own tries): whether a copy is there is unknown,
// and the uploader waits. A 408 or 429 goes as a network failure, which
// every uploader waits for; a 5xx as itself. None: the server refused the
// look-up or answered what is no look-up answer, which will not change by
// waiting, and the group goes up unlooked.
std::optional<api::ApiError> lookup_waits(api::ApiError error) {
    if (error.is<api::ApiError::Unexpected>()) return std::nullopt;
    if (const auto* http = error.as<api::ApiError::Http>()) {
        if (http->status == 408 || http->status == 429) return api::ApiError::network();
        if (http->status < 500 || http->status > 599) return std::nullopt;
    }
    return error;
}

}  // namespace

std::string fingerprint_text(session::RidezSession& session,
                             const kovra_ridez_core::prim::Digest& hash) {
    namespace fp = kovra_ridez_core::fingerprint;
    return b64::encode(fp::fingerprint(fp::fingerprint_key(session.account_key()), hash));
}

TransferResult<void> look_up(session::RidezSession& session, std::vector<std::string> fingerprints,
                             std::stop_token stop, Trashed trashed) {
    std::sort(fingerprints.begin(), fingerprints.end());
    fingerprints.erase(std::unique(fingerprints.begin(), fingerprints.end()), fingerprints.end());
    std::optional<api::ApiError> failed;
    for (std::size_t at = 0; at < fingerprints.size(); at += lookup_group) {
        const std::span<const std::string> group(fingerprints.data() + at,
                                                 std::min(lookup_group, fingerprints.size() - at));
        json::Value texts = json::Value::array();
        for (const auto& t : group) texts.push_back(t);
        const json::Value body = {{"fingerprints", std::move(texts)}};
        auto reply =
            session.api().send_json("POST", "/v1/fingerprints/lookup", body, lookup_bound, stop);
        if (!reply) {
            if (!failed) failed = lookup_waits(std::move(reply.error()));
            continue;
        }
        // An answer cut short did not come whole: the request failed. A whole
        // one that is no look-up answer passes its group over.
        auto answer = reply->json<wire::FingerprintAnswer>();
        if (!answer) {
            if (!failed) failed = lookup_waits(std::move(answer.error()));
            continue;
        }
        for (const auto& f : answer->found) {
            if (trashed == Trashed::skipped && (f.in_trash || f.node.trashed.value_or(false)))
                continue;
            if (f.node.current_version != f.version) continue;
            if (std::find(group.begin(), group.end(), f.fingerprint) == group.end()) continue;
            auto remote = f.node.remote();
            if (!remote) continue;
            (void)session.place(std::move(*remote));
        }
    }
    if (failed) return std::unexpected(TransferError(std::move(*failed)));
    return {};
}

}  // namespace ridez_desktop::upload
