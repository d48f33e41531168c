// Whether an upload the server calls "not open" made its version unheard.
#include <algorithm>

#include "b64/b64.hpp"
#include "session/session.hpp"
#include "upload/engine.hpp"
#include "upload/lookup.hpp"

namespace ridez_desktop::upload {

using api::ApiError;

namespace {

// The version ids of a node's version list.
struct MadeVersions {
    struct Row {
        std::string id;
        static json::ReadResult<Row> from_json(const json::Value& value) {
            auto f = json::Fields::of(value, "listed version");
            if (!f) return std::unexpected(f.error());
            Row r;
            RIDEZ_READ(r.id, f->text("id"));
            return r;
        }
    };
    std::vector<Row> versions;
    static json::ReadResult<MadeVersions> from_json(const json::Value& value) {
        auto f = json::Fields::of(value, "version list");
        if (!f) return std::unexpected(f.error());
        MadeVersions l;
        RIDEZ_READ(l.versions, f->list<Row>("versions"));
        return l;
    }
};

// The own index holds the node at the upload's version, or (once the feed
// was read) past it: what the upload made is known here.
bool made_placed(session::RidezSession& session, const Unheard& upload, bool caught_up) {
    auto node = session.local(upload.node);
    if (!node) return false;
    if (node->current_version == upload.version) return true;
    return caught_up && node->current_version && node->current_version != upload.base;
}

}  // namespace

Step<bool> made_unheard(session::RidezSession& session, const Options& options,
                        const Unheard& upload, std::stop_token stop) {
    // Asked by the node's own id: another file with the same bytes may have
    // completed since, and a look-up by content names only the latest.
    auto reply = session.api().exchange(
        "GET", options.base() + "/nodes/" + b64::encode(upload.node) + "/versions", {},
        upload_request_bound, stop);
    if (!reply) return local_failure(std::move(reply.error()));
    if (reply->status == 404) return false;
    if (reply->status == 401) return local_failure(ApiError::session_gone());
    if (!reply->ok()) return local_failure(std::move(*reply).into_error());
    auto listed = reply->json<MadeVersions>();
    if (!listed) return local_failure(std::move(listed.error()));
    const std::string version = b64::encode(upload.version);
    if (std::none_of(listed->versions.begin(), listed->versions.end(),
                     [&](const MadeVersions::Row& r) { return r.id == version; }))
        return false;
    if (options.tree) return true;

    // Made: done once the index holds the node, or callers that read it
    // there would take the upload for lost. The feed brings it; a feed
    // behind the drive may not, and the look-up places it while it is the
    // content's latest node. Not placed yet, the upload waits for either.
    if (made_placed(session, upload, false)) return true;
    auto caught = session.sync(stop);
    if (caught && made_placed(session, upload, true)) return true;
    auto looked = look_up(session, {fingerprint_text(session, upload.hash)}, stop);
    if (made_placed(session, upload, false)) return true;
    if (!looked) return local_failure(std::move(looked.error()));
    if (!caught) return local_failure(std::move(caught.error()));
    return local_failure(ApiError::network());
}

TransferResult<bool> made_unheard(const Session& session, const Resumable& state,
                                  const Options& options, std::stop_token stop) {
    auto plan = UploadPlan::from_bytes(state.content_key, state.plan);
    if (!plan) return false;
    Unheard upload{state.node, state.version, state.base, plan->content_hash()};
    auto made = made_unheard(*session, options, upload, stop);
    if (!made) return std::unexpected(std::move(made.error().error));
    return *made;
}

}  // namespace ridez_desktop::upload
