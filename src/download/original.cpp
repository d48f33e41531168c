/*
 * Turns a version's record into a verified manifest, an unwrapped content key and the URL of the
 * sealed bytes, and can check a stored version against a size and hash the caller already holds.
 * In original_version each step feeds the next: the answer carries the manifest text, the verified
 * manifest gives the content id, and that id takes part in unwrapping the key. Own and shared
 * trees differ in request path, manifest check and source of the node key. confirm_original builds
 * on the own-tree form.
 */
#include "download/original.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "b64/b64.hpp"
#include "download/check.hpp"
#include "download/fetch.hpp"
#include "session/session.hpp"
#include "share/versions.hpp"
#include "tree.hpp"
#include "wire/versions_target.hpp"

namespace ridez_desktop::download {

namespace core = kovra_ridez_core;
using api::ApiError;

namespace {

// A shared tree's check: a genuine manifest of another node or version is
// the integrity error, as on the own tree.
upload::TransferResult<Manifest> shared_manifest(session::RidezSession& session,
                                                 share::MemberTree& tree, const Id& node,
                                                 const Id& version, std::string_view text) {
    auto checked = share::checked_version(
        tree, share::membership_steps(session.shares(), session.api(), tree.share_id()), text);
    // The check can fail with something other than an API error; that case has no API error to
    // pass on, so it becomes the unexpected kind.
    if (!checked) {
        if (const ApiError* e = checked.error().api()) return std::unexpected(*e);
        return std::unexpected(ApiError::unexpected());
    }
    if (!share::names(checked->manifest, node, version))
        return std::unexpected(upload::TransferError::integrity());
    return std::move(checked->manifest);
}

}  // namespace

upload::TransferResult<Original> original_version(session::RidezSession& session, const Id& node,
                                                  const Id& version, std::stop_token stop) {
    return original_version(session, nullptr, node, version, stop);
}

upload::TransferResult<Original> original_version(session::RidezSession& session,
                                                  share::MemberTree* tree, const Id& node,
                                                  const Id& version, std::stop_token stop) {
    // The tree's base takes the place of the first three characters of the own-tree record path;
    // the rest of the path is the same for both.
    const std::string path = tree ? tree->base() + versions::record(node, version).substr(3)
                                  : versions::record(node, version);
    auto reply = session.api().send("GET", path, {}, api::RidezApi::kOrdinary, stop);
    if (!reply) return std::unexpected(std::move(reply.error()));
    auto answer = read_answer(reply->body);
    if (!answer) return std::unexpected(std::move(answer.error()));

    auto manifest =
        tree ? shared_manifest(session, *tree, node, version, answer->manifest)
             : verified_manifest(
                   session, node, version, answer->manifest,
                   answer->share ? std::optional<std::string_view>(*answer->share) : std::nullopt,
                   stop);
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    // The content id comes from the verified manifest rather than from the `version` argument,
    // since the two can differ.
    const auto content = manifest->content_version();
    if (!content) return std::unexpected(ApiError::core(content.error()));
    auto node_key = tree ? tree->node_key(node) : session.node_key(node);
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

upload::TransferResult<void> confirm_original(session::RidezSession& session, const Id& node,
                                              const Id& version, std::uint64_t size,
                                              const core::prim::Digest& sha256,
                                              std::stop_token stop) {
    auto original = original_version(session, node, version, stop);
    if (!original) return std::unexpected(std::move(original.error()));
    const auto& manifest = original->manifest;
    if (manifest.size != size) return std::unexpected(upload::TransferError::integrity());
    // The MAC is computed from the unwrapped key and the caller's hash of the plain content, so
    // equality ties that hash to the signed manifest without downloading the content.
    const auto mac = core::manifest::content_mac(original->key, sha256);
    if (!std::equal(mac.begin(), mac.end(), manifest.mac.begin(), manifest.mac.end()))
        return std::unexpected(upload::TransferError::integrity());

    // Each sealed part carries a 16-byte tag.
    constexpr std::uint64_t tag = 16;
    // Dividing instead of multiplying keeps the test itself from overflowing; past it, the sum
    // below fits in 64 bits. With size 100 and 2 parts, `stored` is 100 + 16 * 2 = 132.
    if (manifest.parts > (UINT64_MAX - manifest.size) / tag)
        return std::unexpected(upload::TransferError::integrity());
    const std::uint64_t stored = manifest.size + tag * manifest.parts;

    auto response = session.api().file_request("GET", original->url, {},
                                               std::pair<std::uint64_t, std::uint64_t>{0, 1}, stop);
    if (!response) return std::unexpected(std::move(response.error()));
    const auto range = response->header("content-range");
    // The total after the slash is what proves the stored length: for 132 stored bytes the header
    // must read exactly "bytes 0-0/132". A plain 200 answer is refused too, even if its body is
    // right.
    if (response->status != 206 || !range || *range != "bytes 0-0/" + std::to_string(stored))
        return std::unexpected(upload::TransferError::integrity());
    auto body = std::move(*response).bytes(1);
    if (!body) return std::unexpected(api::ApiError::network());
    if (body->size() != 1) return std::unexpected(upload::TransferError::integrity());
    return {};
}

}  // namespace ridez_desktop::download
