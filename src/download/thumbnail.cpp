/*
 * Answers with a picture from the session's cache, or walks from the node to its current version,
 * that version's record, the manifest inside it and two keys to a picture it can decrypt. The
 * record is first parsed into a flat answer, so the later steps work on plain optional strings.
 * The cache is consulted before the network and filled as the last step, so a failure on the way
 * can simply return.
 */
#include "download/thumbnail.hpp"

#include <nlohmann/json.hpp>

#include "download/check.hpp"
#include "prim/base64.hpp"
#include "session/session.hpp"
#include "small.hpp"
#include "tree.hpp"
#include "wire/versions_target.hpp"

namespace ridez_desktop::thumbs {

namespace core = kovra_ridez_core;

namespace {

struct Urls {
    std::optional<std::string> thumb;

    static json::ReadResult<Urls> from_json(const json::Value& value) {
        auto f = json::Fields::of(value, "urls");
        if (!f) return std::unexpected(f.error());
        Urls u;
        RIDEZ_READ(u.thumb, f->optional_text("thumb"));
        return u;
    }
};

// The server error a failed check carries, else the core kind.
api::ApiError check_error(const upload::TransferError& error) {
    if (const auto* api = error.api()) return *api;
    return api::ApiError::core(core::Error::Verify);
}

}  // namespace

// Flattens the nested "urls" object into `thumb_url`. The manifest and "urls" are read as required
// and the thumbnail fields as optional, so a version without a picture still parses and
// thumbnail() can tell it from a broken answer.
json::ReadResult<VersionAnswer> VersionAnswer::from_json(const json::Value& value) {
    auto f = json::Fields::of(value, "version");
    if (!f) return std::unexpected(f.error());
    VersionAnswer a;
    RIDEZ_READ(a.manifest, f->text("manifest"));
    Urls urls;
    RIDEZ_READ(urls, f->record<Urls>("urls"));
    a.thumb_url = std::move(urls.thumb);
    RIDEZ_READ(a.thumb_key, f->optional_text("thumbKey"));
    RIDEZ_READ(a.share, f->optional_text("share"));
    return a;
}

api::ApiResult<Thumb> thumbnail(session::RidezSession& session, const core::Id& node,
                                std::stop_token stop) {
    auto local = session.local(node);
    if (!local) return std::unexpected(local.error());
    // A null Thumb is a successful answer; errors travel as unexpected.
    if (!local->current_version) return nullptr;
    const core::Id version = *local->current_version;
    ThumbCache& cache = session.thumbs();
    // Both lookups go by version, not by node, so a new version of the same file is asked for
    // afresh.
    if (auto hit = cache.get(version)) return hit;
    if (cache.known_none(version)) return nullptr;

    const std::string path = versions::record(node, version);
    auto reply = session.api().send("GET", path, {}, api::RidezApi::kOrdinary, stop);
    if (!reply) return std::unexpected(reply.error());
    auto answer = reply->json<VersionAnswer>();
    if (!answer) return std::unexpected(answer.error());
    // A URL without its key leads to a picture that cannot be opened, and a key without a URL
    // opens nothing, so one missing half counts as no thumbnail.
    if (!answer->thumb_url || !answer->thumb_key) {
        cache.mark_none(version);
        return nullptr;
    }

    auto manifest =
        download::verified_manifest(session, node, version, answer->manifest, answer->share);
    if (!manifest) return std::unexpected(check_error(manifest.error()));
    // Unwrapping and opening take this content version from the checked manifest, not `version`,
    // which names the record and the cache entry.
    auto content_version = manifest->content_version();
    if (!content_version) return std::unexpected(api::ApiError::core(content_version.error()));
    const auto wrapped = core::prim::from_base64url(*answer->thumb_key);
    if (!wrapped) return std::unexpected(api::ApiError::unexpected());
    // Two keys in a row: the node's key opens the wrapped key from the record, and the result
    // opens the picture.
    auto node_key = session.node_key(node);
    if (!node_key) return std::unexpected(node_key.error());
    // Wiped when it goes, on every path.
    auto key = core::tree::unwrap_version_key(node_key->key, *wrapped, node, *content_version,
                                              core::tree::Rep::Thumb);
    if (!key) return std::unexpected(api::ApiError::core(key.error()));

    auto response = session.api().file_request("GET", *answer->thumb_url, {}, std::nullopt, stop);
    if (!response) return std::unexpected(response.error());
    if (response->status != 200)
        return std::unexpected(api::ApiError::http(response->status, std::nullopt));
    auto sealed = std::move(*response).bytes(max_download);
    if (!sealed) return std::unexpected(api::ApiError::network());
    auto picture = core::small::open_small_object(*key, *content_version, *sealed);
    if (!picture) return std::unexpected(api::ApiError::core(picture.error()));

    cache.put(version, *picture);
    // Returns what the cache hands out, as a hit does, not the local picture.
    return cache.get(version);
}

}  // namespace ridez_desktop::thumbs
