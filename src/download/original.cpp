#include "download/original.hpp"

#include "b64/b64.hpp"
#include "download/check.hpp"
#include "download/fetch.hpp"
#include "session/session.hpp"
#include "tree.hpp"
#include "wire/versions_target.hpp"

namespace ridez_desktop::download {

namespace core = kovra_ridez_core;
using api::ApiError;

upload::TransferResult<Original> original_version(session::RidezSession& session, const Id& node,
                                                  const Id& version, std::stop_token stop) {
    const std::string path = versions::record(node, version);
    auto reply = session.api().send("GET", path, {}, api::RidezApi::kOrdinary, stop);
    if (!reply) return std::unexpected(std::move(reply.error()));
    auto answer = read_answer(reply->body);
    if (!answer) return std::unexpected(std::move(answer.error()));

    auto manifest = verified_manifest(
        session, node, version, answer->manifest,
        answer->share ? std::optional<std::string_view>(*answer->share) : std::nullopt);
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    const auto content = manifest->content_version();
    if (!content) return std::unexpected(ApiError::core(content.error()));
    auto node_key = session.node_key(node);
    if (!node_key) return std::unexpected(std::move(node_key.error()));
    const auto wrapped = b64::decode(answer->content_key);
    if (!wrapped) return std::unexpected(ApiError::unexpected());
    // The content id binds the key, so a restored version opens with the key
    // of the content it reuses.
    auto key = core::tree::unwrap_version_key(node_key->key, *wrapped, node, *content,
                                              core::tree::Rep::Original);
    if (!key) return std::unexpected(ApiError::core(key.error()));
    if (!answer->original) return std::unexpected(ApiError::unexpected());
    return Original{std::move(*manifest), std::move(*key), std::move(*answer->original)};
}

}  // namespace ridez_desktop::download
