/*
 * Makes an old version current by sending a new signed record for content the server already
 * stores. restore first asks the index, then fetches and verifies the old version's record, gets
 * its metadata (kept or rebuilt), signs a new manifest, seals new metadata and posts both. The
 * reply is then turned into an Outcome, after a node it carries has been placed in the index. The
 * order matters: nothing is taken from the old manifest before it is verified, and nothing is sent
 * before both records are complete.
 */
#include "versions/restore.hpp"

#include <limits>
#include <nlohmann/json.hpp>

#include "b64/b64.hpp"
#include "download/check.hpp"
#include "meta.hpp"
#include "session/session.hpp"
#include "thumbs/cache.hpp"
#include "tree.hpp"
#include "versions/answer.hpp"
#include "versions/metadata.hpp"
#include "wire/nodes.hpp"
#include "wire/versions_target.hpp"

namespace ridez_desktop::versions {

namespace core = kovra_ridez_core;
using api::ApiError;
using core::feed::LocalNode;
using upload::TransferError;

std::string_view word(Outcome outcome) {
    switch (outcome) {
        case Outcome::Done:
            return "done";
        case Outcome::Changed:
            return "changed";
        case Outcome::AlreadyCurrent:
            return "already_current";
        case Outcome::VersionGone:
            return "version_gone";
        case Outcome::FileGone:
            return "file_gone";
    }
    // Not reached for a named Outcome; it gives the function a result for any other value cast to
    // the type.
    return "file_gone";
}

namespace {

// A 404 names what is gone: only the version, or the whole file.
Outcome gone(const api::Reply& reply) {
    return reply.api_error() == "version_not_found" ? Outcome::VersionGone : Outcome::FileGone;
}

}  // namespace

upload::TransferResult<Outcome> restore(session::RidezSession& session, const Id& node,
                                        const Id& version, const download::Progress& progress,
                                        std::stop_token stop) {
    // Two layers come back: the outer result fails when the index could not be used, which is an
    // error, while an empty optional inside means there is no such file to restore, which is the
    // outcome FileGone.
    auto found = session.with_index([&](index::Index& index) -> std::optional<LocalNode> {
        auto local = index.local(node);
        if (!local || local->folder || index.in_trash(node)) return std::nullopt;
        return local;
    });
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return Outcome::FileGone;
    const LocalNode local = std::move(**found);
    // This spares the requests when the index already shows the version as current. The index may
    // lag behind, so the server's own "already_current" is handled again further down.
    if (local.current_version == version) return Outcome::AlreadyCurrent;

    auto& api = session.api();
    const std::string path = record(node, version);
    auto reply = api.exchange("GET", path, {}, api::RidezApi::kOrdinary, stop);
    if (!reply) return std::unexpected(std::move(reply.error()));
    if (reply->status == 401) return std::unexpected(ApiError::session_gone());
    if (reply->status == 404) return gone(*reply);
    if (!reply->ok()) return std::unexpected(ApiError::http(reply->status, reply->api_error()));
    const auto answer = read_answer(reply->body);
    if (!answer) return std::unexpected(ApiError::unexpected());

    // The verified manifest is the base for all that follows: kept_metadata checks the sealed
    // metadata against it, and the new record is derived from it.
    auto old = download::verified_manifest(
        session, node, version, answer->manifest,
        answer->share ? std::optional<std::string_view>(*answer->share) : std::nullopt);
    if (!old) return std::unexpected(std::move(old.error()));

    auto old_metadata = kept_metadata(session, node, *old, *answer);
    // Only a failure of the rebuild ends the restore; metadata that could not be opened merely
    // costs the download.
    if (!old_metadata) {
        auto rebuilt = read_metadata(session, local, version, *old, progress, stop);
        if (!rebuilt) return std::unexpected(std::move(rebuilt.error()));
        old_metadata = std::move(*rebuilt);
    }

    const auto new_version = core::tree::new_id();
    if (!new_version) return std::unexpected(TransferError::core(new_version.error()));
    auto identity = session.identity();
    if (!identity) return std::unexpected(std::move(identity.error()));
    const auto& device = session.connection().device();
    const std::uint64_t now = api.clock().now_ms();
    const auto made = old->restored(*new_version, device.id, now);
    if (!made) return std::unexpected(TransferError::core(made.error()));
    const auto signed_record = made->sign_restored((*identity)->signing, device.signing);
    if (!signed_record) return std::unexpected(TransferError::core(signed_record.error()));

    // Metadata times are signed, the clock is not. A clock value above 9,223,372,036,854,775,807
    // is held at that number instead of turning negative in the cast.
    const auto time = static_cast<std::int64_t>(
        std::min<std::uint64_t>(now, std::numeric_limits<std::int64_t>::max()));
    const core::meta::Metadata metadata = old_metadata->restored(local.metadata, time);
    const auto meta_version = core::tree::new_id();
    if (!meta_version) return std::unexpected(TransferError::core(meta_version.error()));
    core::Bytes sealed;
    {
        // The node key is fetched for the sealing alone and its holder ends with this block,
        // before the request goes out. The id sealed with here must be the one sent as
        // "metaVersion", since opening the metadata takes that id again.
        auto node_key = session.node_key(node);
        if (!node_key) return std::unexpected(std::move(node_key.error()));
        auto s = core::meta::seal(node_key->key, node, *meta_version, metadata);
        if (!s) return std::unexpected(TransferError::core(s.error()));
        sealed = std::move(*s);
    }

    json::Value body = json::Value::object();
    // This is the change number read at the start, before any download. If the node moves on in
    // the meantime, the number is out of date and the server can answer "changed" rather than have
    // newer work replaced.
    body["ifChange"] = local.change;
    body["manifest"] = b64::encode(*signed_record);
    body["metaVersion"] = b64::encode(*meta_version);
    body["metadata"] = b64::encode(sealed);
    body["version"] = b64::encode(*new_version);
    // A restore whose answer was lost is known by the new version's record:
    // its id is ours, and the server holds our manifest under it.
    const std::string manifest_text = body["manifest"].get<std::string>();
    // The callback gives nothing when the new version's record is missing, unreadable or holds
    // another manifest, and an error when the question itself could not be put. The manifests are
    // compared as base64 text, so the record must hold exactly what was sent.
    auto answered = api.create_json(
        "POST", path + "/restore", body, api::RidezApi::kOrdinary, {"exists"},
        [&](const api::Reply&) -> api::ApiResult<std::optional<api::Reply>> {
            auto held = api.exchange("GET", record(node, *new_version), {},
                                     api::RidezApi::kOrdinary, stop);
            if (!held) return std::unexpected(std::move(held.error()));
            if (!held->ok()) return std::nullopt;
            const auto read = read_answer(held->body);
            if (!read || read->manifest != manifest_text) return std::nullopt;
            // The answer that would have placed the node is gone: catch up instead.
            if (auto synced = session.sync(); !synced)
                return std::unexpected(std::move(synced.error()));
            // A bare 200 stands in for the lost answer. It has no node to place, which the sync
            // just above makes up for, and its status leads to Done below.
            return std::optional<api::Reply>(api::Reply{200, std::nullopt, {}});
        },
        stop);
    if (!answered) return std::unexpected(std::move(answered.error()));
    if (answered->status == 401) return std::unexpected(ApiError::session_gone());

    // This runs before the status is judged, so a refusal that carries the node's present state
    // updates the index too.
    if (auto parsed = answered->json<wire::NodeAnswer>(); parsed && parsed->node) {
        const auto& sent = *parsed->node;
        // A missing "deleted" counts as false. A node marked as deleted is not placed from here.
        if (!sent.deleted.value_or(false)) {
            if (auto remote = sent.remote()) {
                // A node other than the one asked about must not enter the index, so the answer as
                // a whole is rejected.
                if (remote->id != node) return std::unexpected(ApiError::unexpected());
                if (auto placed = session.place(std::move(*remote)); !placed)
                    return std::unexpected(std::move(placed.error()));
            }
        }
    }

    const auto code = answered->api_error();
    Outcome outcome;
    if (answered->ok()) {
        // The new version shows the same content as the old one, so a thumbnail kept for the old
        // id is stored under the new id as well and need not be made again.
        if (auto thumb = session.thumbs().get(version)) session.thumbs().put(*new_version, *thumb);
        return Outcome::Done;
    } else if (answered->status == 409 && code == "changed") {
        outcome = Outcome::Changed;
    } else if (answered->status == 409 && code == "trashed") {
        outcome = Outcome::FileGone;
    } else if (answered->status == 409 && code == "already_current") {
        outcome = Outcome::AlreadyCurrent;
    } else if (answered->status == 404) {
        outcome = gone(*answered);
    } else {
        // Any status or code not named above is an error, not an outcome, and returns without the
        // sync below.
        return std::unexpected(ApiError::http(answered->status, code));
    }
    // The server knows better than the index: catch up before answering.
    (void)session.sync();
    return outcome;
}

}  // namespace ridez_desktop::versions
