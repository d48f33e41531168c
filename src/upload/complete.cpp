// The completion of an upload: the signed manifest, the sealed metadata and
// the wrapped keys in one body, sent after every missing part, then the
// answered node placed into the index.
#include <limits>
#include <nlohmann/json.hpp>

#include "b64/b64.hpp"
#include "changes/conflict.hpp"
#include "fingerprint.hpp"
#include "i18n/i18n.hpp"
#include "media/media_type.hpp"
#include "meta.hpp"
#include "retry.hpp"
#include "session/session.hpp"
#include "tree.hpp"
#include "upload/engine.hpp"
#include "wire/nodes.hpp"

namespace ridez_desktop::upload {

namespace core = kovra_ridez_core;
using api::ApiError;

// Progress is measured in sealed bytes, not in the size of the source file.
std::uint64_t declared_size(const UploadPlan& plan) {
    return plan.sealed_size();
}

namespace {

// Converts by number, so both enums must give the same value to the same role.
core::tree::Rep rep_of(Representation r) {
    return static_cast<core::tree::Rep>(static_cast<std::uint8_t>(r));
}

// The version's new metadata: the file's facts, the picture's, then the
// node's own fields for a new version.
core::meta::Metadata new_metadata(const Source& source, const UploadPlan& plan,
                                  const Extras& extras, const Options& options,
                                  const Target& target) {
    core::meta::Metadata m;
    m.name = source.name;
    m.media_type = std::string(media::media_type(source.name));
    m.size = source.size;
    m.modified_ms = source.modified_ms;
    m.hash = plan.content_hash();
    if (extras.media) {
        m.width = extras.media->width;
        m.height = extras.media->height;
        m.thumbhash = extras.media->thumbhash;
        m.duration_ms = extras.media->duration_ms;
    }
    // Applied after the file's and the picture's values, so whatever it sets replaces them.
    if (options.facts) options.facts->apply(m);
    if (const auto* v = std::get_if<NewVersion>(&target); v && v->metadata)
        m = m.with_node_fields(*v->metadata);
    return m;
}

// The key the parent folder gives its children. A parent this computer does
// not know is a local failure, not a server's answer.
Step<core::feed::NodeKey> parent_key(session::RidezSession& session, const Options& options,
                                     const Id& parent) {
    // A tree in the options takes the session's place as the source of keys, and later for opening
    // and placing the node.
    auto key = options.tree ? options.tree->node_key(parent) : session.node_key(parent);
    if (key) return std::move(*key);
    if (const auto* http = key.error().as<ApiError::Http>(); http && http->status == 404)
        return local_failure(TransferError::text("api.not_found"));
    return local_failure(std::move(key.error()));
}

}  // namespace

// Builds the body once, then repeats a round: send the missing parts, check the source, post, act
// on the answer. Another round follows only when the node changed without a conflict or the retry
// policy asks for a resend. The result is an upload or a conflict, an empty optional when the
// policy calls the upload closed, or an error.
Step<std::optional<Finished>> complete(Session session, const std::shared_ptr<Wire>& wire,
                                       const Source& source, const Target& target, const Keys& keys,
                                       const Extras& extras, Options& options,
                                       const ProgressFn& progress, std::stop_token stop) {
    api::RidezApi& api = session->api();
    const UploadPlan& plan = wire->plan();
    const auto* version_target = std::get_if<NewVersion>(&target);

    // ---- preparing ----
    auto identity = session->identity(stop);
    if (!identity) return local_failure(std::move(identity.error()));
    const auto& device = session->connection().device();
    // Made and signed once, with the time read here; later rounds post the same record and replace
    // only the metadata fields and "ifChange".
    auto manifest =
        plan.manifest(session->context().id, keys.node, device.id, api.clock().now_ms());
    if (!manifest) return local_failure(TransferError::core(manifest.error()));
    auto record = manifest->sign((*identity)->signing, device.signing);
    if (!record) return local_failure(TransferError::core(record.error()));

    core::meta::Metadata metadata = new_metadata(source, plan, extras, options, target);
    json::Value body = json::Value::object();
    body["manifest"] = b64::encode(*record);
    auto content_key = core::tree::wrap_version_key(keys.node_key, keys.content_key, keys.node,
                                                    keys.version, core::tree::Rep::Original);
    if (!content_key) return local_failure(TransferError::core(content_key.error()));
    body["contentKey"] = b64::encode(*content_key);
    // Captures `metadata` by reference, so a later call seals what the variable holds by then. The
    // version id and the sealed bytes are replaced together because the id goes into the sealing.
    auto seal_metadata = [&](const Id& meta_version) -> Step<void> {
        auto sealed = core::meta::seal(keys.node_key, keys.node, meta_version, metadata);
        if (!sealed) return local_failure(TransferError::core(sealed.error()));
        body["metaVersion"] = b64::encode(meta_version);
        body["metadata"] = b64::encode(*sealed);
        return {};
    };
    if (auto sealed = seal_metadata(keys.meta_version); !sealed)
        return std::unexpected(sealed.error());
    // Only an upload without a tree carries a fingerprint, which is keyed from the session's
    // account key.
    if (!options.tree) {
        const core::Key fingerprint_key =
            core::fingerprint::fingerprint_key(session->account_key());
        body["fingerprint"] =
            b64::encode(core::fingerprint::fingerprint(fingerprint_key, plan.content_hash()));
    }
    for (const Small& s : extras.small) {
        auto wrapped = core::tree::wrap_version_key(keys.node_key, s.key, keys.node, keys.version,
                                                    rep_of(s.role));
        if (!wrapped) return local_failure(TransferError::core(wrapped.error()));
        // Any role other than Preview goes under "thumbKey"; two pictures for the same field would
        // leave only the last key in the body.
        body[s.role == Representation::Preview ? "previewKey" : "thumbKey"] = b64::encode(*wrapped);
    }
    if (version_target) {
        // Names the change this version builds on; the "changed" answer below is handled only for
        // such a target.
        body["ifChange"] = version_target->change;
    } else {
        const Id& parent = std::get<NewNode>(target).parent;
        auto key = parent_key(*session, options, parent);
        if (!key) return std::unexpected(std::move(key.error()));
        // The new node's key is wrapped under its parent's key, so a new node cannot be completed
        // without the parent's key at hand.
        auto wrapped =
            core::tree::wrap_node_key(key->key, keys.node_key, key->owner, keys.node, parent);
        if (!wrapped) return local_failure(TransferError::core(wrapped.error()));
        body["wrappedKey"] = b64::encode(*wrapped);
    }

    // The server completed the upload: whatever happens here, it is done. A
    // node that cannot be placed from the answer comes in with a catch-up.
    auto uploaded = [&]() -> std::optional<Finished> { return Finished{Uploaded{keys.node}}; };
    // The sync result is dropped because the upload stands either way. With a tree no sync runs
    // here, and the caller still gets Uploaded.
    auto catch_up = [&]() -> std::optional<Finished> {
        if (!options.tree) (void)session->sync(stop);
        return uploaded();
    };

    const std::string path = wire->base_path() + "/uploads/" + wire->upload() + "/complete";
    const std::uint64_t total = declared_size(plan);
    for (std::uint32_t pass = 0;; ++pass) {
        // Tested before any work, so a limit of 3 would allow rounds 0, 1 and 2 and fail at the
        // start of the next. Rounds caused by a changed node count as well.
        if (pass == completion_passes)
            return local_failure(ApiError::http(409, std::string("parts_mismatch")));
        if (auto sent = Wire::send_missing(wire, options.journal, progress, total, stop); !sent)
            return std::unexpected(std::move(sent.error()));
        // Checked after the parts have gone out and before the post, so that a file edited during
        // the upload is not completed as a mix of old and new content.
        if (auto same = source.unchanged(); !same) return local_failure(std::move(same.error()));
        // Has to come before the post: if the reply is lost, the server may already have completed
        // the upload.
        if (options.journal) options.journal->before_completion();
        auto reply = api.exchange_json("POST", path, body, upload_request_bound, stop);
        if (!reply) return endpoint_failure(std::move(reply.error()));
        // Taken out before the error code and the retry policy are looked at, so a 401 ends the
        // upload as a lost session.
        if (reply->status == 401) return endpoint_failure(ApiError::session_gone());

        if (reply->ok()) {
            auto answer = reply->json<wire::NodeAnswer>();
            if (!answer || !answer->node) return catch_up();
            const auto note = answer->node->author_of();
            const auto remote = answer->node->remote();
            if (!remote) return catch_up();
            if (options.tree) {
                if (!options.tree->place(*remote)) return catch_up();
                // Authors are noted only once the node has been placed; a failed placement returns
                // before this.
                options.tree->note_authors(note);
            } else {
                if (!session->place(*remote)) return catch_up();
                session->note_authors(note);
            }
            return uploaded();
        }

        const auto code = reply->api_error();
        if (version_target && code == "changed") {
            // The node moved on the server: a rename keeps the upload going,
            // a newer version is a conflict.
            auto answer = reply->json<wire::NodeAnswer>();
            if (!answer || !answer->node) return endpoint_failure(ApiError::unexpected());
            const auto remote = answer->node->remote();
            if (!remote) return endpoint_failure(ApiError::unexpected());
            auto opened = options.tree ? options.tree->open(*remote) : session->open(*remote);
            if (!opened) return local_failure(std::move(opened.error()));
            if (!*opened) return endpoint_failure(ApiError::unexpected());
            // Weighs the base this upload started from and its new metadata against the node the
            // server holds now.
            auto check =
                core::changes::conflict::version_conflict(version_target->base, metadata, **opened);
            if (!check) return local_failure(TransferError::core(check.error()));
            // A conflict is a finished result, not an error, so the caller receives the parent
            // along with it.
            if (const auto* conflict = std::get_if<core::changes::conflict::Conflict>(&*check))
                return std::optional<Finished>{Finished{Conflict{conflict->parent}}};
            auto& proceed = std::get<core::changes::conflict::Proceed>(*check);
            metadata = std::move(proceed.metadata);
            body["ifChange"] = proceed.if_change;
            // The metadata may differ from what was posted before, so it is sealed under a new id
            // instead of reusing the earlier one.
            auto fresh = core::tree::new_id();
            if (!fresh) return local_failure(TransferError::core(fresh.error()));
            if (auto sealed = seal_metadata(*fresh); !sealed)
                return std::unexpected(sealed.error());
            // Progress is left as it is, so the next round sends only parts still missing.
            continue;
        }

        // Only Resend and Closed get their own handling below; any other decision ends as an
        // endpoint failure with the server's status and code.
        auto decision = put_policy.decide_now(
            false, core::retry::Answer{reply->status, reply->retry_after_s, code}, 1);
        if (!decision) return local_failure(TransferError::core(decision.error()));
        if (decision->kind == core::retry::Decision::Kind::Resend) {
            Bytes cleared;
            {
                auto held = wire->progress().lock();
                if (!held) return std::unexpected(lock_failure());
                (*held)->clear();
                // Copied out under the lock, so the journal can be written after it is released.
                cleared = (*held)->to_bytes();
            }
            // The journal must forget the parts too, or it would still list as sent what has to go
            // again.
            if (options.journal) options.journal->progress(keys.version, cleared);
            continue;
        }
        if (decision->kind == core::retry::Decision::Kind::Closed) {
            // "go" asks whether a "not_open" upload made its version unheard.
            options.not_open = code == "not_open";
            // Empty means neither uploaded nor in conflict; the caller reads options.not_open, set
            // just above, to tell the cases apart.
            return std::optional<Finished>{};
        }
        return endpoint_failure(ApiError::http(reply->status, code));
    }
}

}  // namespace ridez_desktop::upload
