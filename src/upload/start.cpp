// Starting an upload, its rounds, and resuming one from a saved state.
#include <limits>

#include "keys.hpp"
#include "lanes/clock.hpp"
#include "session/session.hpp"
#include "small.hpp"
#include "tree.hpp"
#include "upload/engine.hpp"

namespace ridez_desktop::upload {

namespace core = kovra_ridez_core;
using api::ApiError;

namespace {

// Built locally, in the form of a server answer that `upload_gone` recognises, for when both
// rounds ended with the upload forgotten.
TransferError expired() {
    return ApiError::http(409, std::string("expired"));
}

std::optional<render::Renders> renders(const Source& source, const Options& options,
                                       std::stop_token stop) {
    return photo::renders_for(source.path, source.name, options.facts, stop);
}

// Gives an unfinished upload up: the server's upload is deleted (a 404 or
// 409 means it is gone already) and the journal forgets the state.
TransferResult<std::optional<Finished>> give_up(const Session& session, const Resumable& state,
                                                const Options& options, std::stop_token stop) {
    // Without an upload id the server never answered the start as far as the state knows, so only
    // the journal is told.
    if (state.upload) {
        auto reply = session->api().exchange("DELETE", options.base() + "/uploads/" + *state.upload,
                                             {}, give_up_bound, stop);
        if (!reply) return std::unexpected(TransferError(std::move(reply.error())));
        // Returning here, or on a failed request above, skips `closed`: the journal keeps the
        // state and a later resume can try the deletion again.
        if (!reply->ok() && reply->status != 404 && reply->status != 409)
            return std::unexpected(
                TransferError(ApiError::http(reply->status, reply->api_error())));
    }
    if (options.journal) options.journal->closed(state.version);
    // The same empty result as a round whose upload the server forgot.
    return std::optional<Finished>{};
}

}  // namespace

// Runs one round: settles the ids and keys, gets a plan, prepares the small objects, saves the
// state if there is a journal, then hands everything to `go`. An empty result means the server
// forgot the upload, and the callers may run another round.
TransferResult<std::optional<Finished>> attempt(const Session& session, const Source& source,
                                                const Target& target,
                                                const std::optional<render::Renders>& renders,
                                                Options& options, const ProgressFn& progress,
                                                std::stop_token stop) {
    Keys keys;
    // A new version keeps the node's id and key; a new node draws both afresh, so a second round
    // uses another node id than the first.
    if (const auto* v = std::get_if<NewVersion>(&target)) {
        keys.node = v->node;
        keys.node_key = v->node_key;
    } else {
        auto id = core::tree::new_id();
        if (!id) return std::unexpected(TransferError::core(id.error()));
        auto key = core::keys::random_key();
        if (!key) return std::unexpected(TransferError::core(key.error()));
        keys.node = *id;
        keys.node_key = *key;
    }

    std::optional<UploadPlan> plan;
    // A plan made ahead only describes the content at its stamp, so a differing size or time
    // discards it. One that does not parse is no error either: `plan` stays empty and the file is
    // planned below.
    if (options.planned && options.planned->stamp == source.stamp) {
        if (auto read =
                UploadPlan::from_bytes(options.planned->content_key, options.planned->plan)) {
            auto meta_version = core::tree::new_id();
            if (!meta_version) return std::unexpected(TransferError::core(meta_version.error()));
            // The plan was made under this version id and content key, so all three must be taken
            // together; only the metadata version is new.
            keys.version = options.planned->version;
            keys.content_key = options.planned->content_key;
            keys.meta_version = *meta_version;
            plan.emplace(std::move(*read));
        }
    }
    if (!plan) {
        auto version = core::tree::new_id();
        if (!version) return std::unexpected(TransferError::core(version.error()));
        auto meta_version = core::tree::new_id();
        if (!meta_version) return std::unexpected(TransferError::core(meta_version.error()));
        auto content_key = core::keys::random_key();
        if (!content_key) return std::unexpected(TransferError::core(content_key.error()));
        keys.version = *version;
        keys.meta_version = *meta_version;
        keys.content_key = *content_key;
        // Qualified because the local variable `plan` hides the function.
        auto made = upload::plan(source.path, source.size, keys.content_key, keys.version, stop);
        if (!made) return std::unexpected(std::move(made.error()));
        plan.emplace(std::move(*made));
    }

    auto extras = Extras::create(renders, keys.version);
    if (!extras) return std::unexpected(std::move(extras.error()));

    std::optional<Resumable> state;
    if (options.journal) {
        Resumable r;
        r.node = keys.node;
        r.version = keys.version;
        // Exactly one of `parent` and `base` gets set, and `resume_upload` tells the two kinds of
        // target apart by that.
        if (const auto* n = std::get_if<NewNode>(&target)) r.parent = n->parent;
        if (const auto* v = std::get_if<NewVersion>(&target)) {
            r.base = v->base;
            r.if_change = v->change;
        }
        r.name = source.name;
        r.size = source.size;
        r.modified_ms = source.modified_ms;
        r.node_key = keys.node_key;
        r.content_key = keys.content_key;
        r.plan = plan->to_bytes();
        r.started_ms = session->api().clock().now_ms();
        r.small = extras->saved();
        r.media = extras->media;
        // Saved before `go` runs, so the keys and plan are with the owner first. `upload` is still
        // empty at this point.
        options.journal->save(r);
        state = std::move(r);
    }

    // Must come before the call below, which moves the plan away.
    Progress progress_bits = Progress::create(*plan);
    return go(session, std::move(*plan), std::move(progress_bits), std::move(state), source, target,
              keys, options, *extras, progress, stop);
}

TransferResult<Id> upload_new(const Session& session, const std::filesystem::path& path,
                              const Id& parent, const ProgressFn& progress, Options& options,
                              std::stop_token stop) {
    auto source = Source::read(path, options.name);
    if (!source) return std::unexpected(std::move(source.error()));
    // Rendered once, outside the loop, because both rounds send the same source.
    const auto made = renders(*source, options, stop);
    const Target target = NewNode{parent};
    for (int round = 0; round < 2; ++round) {
        // A forgotten upload's plan is bound to its version id; plan anew.
        if (round == 1) options.planned.reset();
        auto outcome = attempt(session, *source, target, made, options, progress, stop);
        if (!outcome) return std::unexpected(std::move(outcome.error()));
        // Empty after round 0 leads to round 1 with a new plan; empty after round 1 leaves the
        // loop and returns `expired`.
        if (!*outcome) continue;
        if (const auto* done = std::get_if<Uploaded>(&**outcome)) return done->node;
        // A new node has no base version that could be outdated, so a `Conflict` makes no sense
        // here.
        return std::unexpected(TransferError(ApiError::unexpected()));
    }
    return std::unexpected(expired());
}

// Like `upload_new`, at most two rounds, but a `Conflict` is a regular result handed to the
// caller. The target is built once, so the second round still names the same base and change
// number.
TransferResult<Finished> upload_version(const Session& session, const std::filesystem::path& path,
                                        const core::feed::LocalNode& node,
                                        const ProgressFn& progress, Options& options,
                                        std::stop_token stop) {
    if (!node.current_version)
        return std::unexpected(TransferError(ApiError::http(409, std::string("not_a_file"))));
    auto key = options.tree ? options.tree->node_key(node.id) : session->node_key(node.id);
    if (!key) return std::unexpected(TransferError(std::move(key.error())));
    // The node's name is used, not the path's last component; `options.name` plays no part here.
    auto source = Source::read(path, node.metadata.name);
    if (!source) return std::unexpected(std::move(source.error()));
    NewVersion v;
    v.change = node.change;
    v.metadata = node.metadata;
    v.node = node.id;
    v.base = *node.current_version;
    v.node_key = key->key;
    const Target target = std::move(v);
    const auto made = renders(*source, options, stop);
    for (int round = 0; round < 2; ++round) {
        if (round == 1) options.planned.reset();
        auto outcome = attempt(session, *source, target, made, options, progress, stop);
        if (!outcome) return std::unexpected(std::move(outcome.error()));
        if (*outcome) return std::move(**outcome);
    }
    return std::unexpected(expired());
}

// Checks the saved state against the file, rebuilds what `go` needs and continues. The cheap
// checks come first and the full hash last. A state that no longer fits is given up on the server
// and in the journal, while a stop request or a failed id draw is an error that leaves it in
// place.
TransferResult<std::optional<Finished>> resume_upload(const Session& session,
                                                      const std::filesystem::path& path,
                                                      const Resumable& state, Options& options,
                                                      const ProgressFn& progress,
                                                      std::stop_token stop) {
    auto abandon = [&] { return give_up(session, state, options, stop); };

    const std::uint64_t now = session->api().clock().now_ms();
    // The sum is capped, not wrapped: with `started_ms` at the 64-bit maximum, wrapping would give
    // a tiny limit and expire the state at once. Reaching the limit exactly already counts as
    // expired.
    if (now >= lanes::saturating_add(state.started_ms, resumable_for_ms)) return abandon();
    auto plan = UploadPlan::from_bytes(state.content_key, state.plan);
    if (!plan) return abandon();
    auto source = Source::read(path, state.name);
    // An unreadable or missing file also ends the upload. The saved time has only milliseconds, so
    // a match here is not proof of equal content; the hash below decides.
    if (!source || source->size != state.size || source->modified_ms != state.modified_ms)
        return abandon();
    // `sha256_of` takes no stop token, so this is the last chance to stop before the whole file is
    // read.
    if (stop.stop_requested()) return std::unexpected(TransferError::text("upload.read_stopped"));
    const auto hash = sha256_of(path);
    if (!hash || *hash != plan->content_hash()) return abandon();

    std::optional<Progress> bits;
    if (state.progress)
        if (auto read = Progress::from_bytes(*plan, *state.progress))
            bits.emplace(std::move(*read));
    // Progress that is missing or does not fit the plan is not fatal; the upload goes on as if no
    // part had been confirmed.
    if (!bits) bits.emplace(Progress::create(*plan));

    std::optional<Target> target;
    if (state.parent) {
        target = NewNode{*state.parent};
    } else if (state.base) {
        NewVersion v;
        // Change number and base come from the saved state, not from the node as it is now, so the
        // version still follows the one it was started from.
        v.change = state.if_change;
        v.node = state.node;
        v.base = *state.base;
        v.node_key = state.node_key;
        if (options.tree) {
            // The lookup can fail or find nothing; either way the metadata stays empty, as allowed
            // for a lost node.
            if (auto found = options.tree->local(state.node); found && *found)
                v.metadata = (*found)->metadata;
        } else if (auto found = session->local(state.node)) {
            v.metadata = found->metadata;
        }
        target = std::move(v);
    } else {
        return abandon();
    }

    // True for an empty list too, so the pictures are rendered only when at least one small object
    // still has to go up.
    const bool all_sent =
        std::all_of(state.small.begin(), state.small.end(), [](const auto& s) { return s.sent; });
    std::optional<render::Renders> made;
    if (!all_sent) made = renders(*source, options, stop);
    Extras extras;
    for (const SmallObject& saved : state.small) {
        Small s;
        if (saved.role == "thumb")
            s.role = Representation::Thumb;
        else if (saved.role == "preview")
            s.role = Representation::Preview;
        else
            return abandon();
        s.key = saved.key;
        s.size = saved.size;
        s.sent = saved.sent;
        if (!saved.sent) {
            if (!made) return abandon();
            const Bytes& picture = s.role == Representation::Thumb ? made->thumb : made->preview;
            auto sealed = core::small::seal_small_object(saved.key, state.version, picture);
            // The picture is rendered and sealed again under the saved key, and must come out at
            // the recorded size: if 5,000 bytes were saved and 4,990 result, the upload is given
            // up. Objects already sent skip this and keep `sealed` empty.
            if (!sealed || sealed->size() != saved.size) return abandon();
            s.sealed = std::move(*sealed);
        }
        extras.small.push_back(std::move(s));
    }
    extras.media = state.media;
    if (made) extras.thumb = made->thumb;

    // The metadata version is not part of the saved state, so a resume draws a new one; the other
    // ids and keys must be the saved ones, which the plan depends on.
    auto meta_version = core::tree::new_id();
    if (!meta_version) return std::unexpected(TransferError::core(meta_version.error()));
    Keys keys;
    keys.node = state.node;
    keys.version = state.version;
    keys.meta_version = *meta_version;
    keys.node_key = state.node_key;
    keys.content_key = state.content_key;
    // `state` is const and is passed as a copy, so the caller's record stays as it was while the
    // upload runs.
    return go(session, std::move(*plan), std::move(*bits), state, *source, *target, keys, options,
              extras, progress, stop);
}

}  // namespace ridez_desktop::upload
