// Opening an upload on the server, sending its small objects, and settling
// the journal and the server's upload once the completion has answered.
#include <limits>
#include <nlohmann/json.hpp>

#include "b64/b64.hpp"
#include "session/session.hpp"
#include "thumbs/cache.hpp"
#include "upload/engine.hpp"

namespace ridez_desktop::upload {

namespace core = kovra_ridez_core;
using api::ApiError;

namespace {

// What the server answers for one object of an upload: how many parts it expects and URLs for
// them. For the content, `go` compares only `parts` with the plan, as lacking URLs can be asked
// for later.
struct ObjectAnswer {
    std::uint32_t parts = 0;
    std::vector<PartUrl> urls;
    static json::ReadResult<ObjectAnswer> from_json(const json::Value& value) {
        auto f = json::Fields::of(value, "object answer");
        if (!f) return std::unexpected(f.error());
        ObjectAnswer o;
        std::uint64_t parts = 0;
        RIDEZ_READ(parts, f->u64("parts"));
        // Checked before the cast: 4294967297 would shrink to 1 and pass as the single part that
        // `go` expects of a small object.
        if (parts > std::numeric_limits<std::uint32_t>::max()) return json::refuse("parts");
        o.parts = static_cast<std::uint32_t>(parts);
        RIDEZ_READ(o.urls, f->list<PartUrl>("urls"));
        return o;
    }
};

// The server's answer to an opened upload. `objects` is keyed by role: "original" for the content,
// and the names `role_name` gives for the small objects.
struct StartAnswer {
    std::string upload;
    std::map<std::string, ObjectAnswer> objects;
    static json::ReadResult<StartAnswer> from_json(const json::Value& value) {
        auto f = json::Fields::of(value, "start answer");
        if (!f) return std::unexpected(f.error());
        StartAnswer a;
        RIDEZ_READ(a.upload, f->text("upload"));
        const json::Value* objects = f->find("objects");
        if (!objects || !objects->is_object()) return json::refuse("objects");
        for (const auto& [role, value] : objects->items()) {
            auto o = ObjectAnswer::from_json(value);
            if (!o) return std::unexpected(o.error());
            a.objects[role] = std::move(*o);
        }
        return a;
    }
};

// A failure that may pass: the state stays for a later resume.
bool passing(const TransferError& e) {
    const ApiError* api = e.api();
    // An error that is not the API's, such as a local one, counts as final, and so does an HTTP
    // status outside 500 to 599.
    if (!api) return false;
    if (api->is<ApiError::Network>()) return true;
    const auto* http = api->as<ApiError::Http>();
    return http && http->status >= 500 && http->status <= 599;
}

bool gone(const Failed& f) {
    return f.endpoint && upload_gone(f.error);
}

// Needs both the 409 and its code, as other conflicts answer 409 as well; `go` then asks
// `made_unheard` before it deletes the server's upload.
bool not_open(const Failed& f) {
    const ApiError* api = f.error.api();
    const auto* http = api ? api->as<ApiError::Http>() : nullptr;
    return f.endpoint && http && http->status == 409 && http->code == "not_open";
}

std::string role_name(Representation r) {
    return std::string(kovra_ridez_core::upload::name(r));
}

}  // namespace

TransferResult<std::optional<Finished>> go(const Session& session, UploadPlan plan,
                                           Progress progress, std::optional<Resumable> state,
                                           const Source& source, const Target& target,
                                           const Keys& keys, Options& options, Extras& extras,
                                           const ProgressFn& progress_fn, std::stop_token stop) {
    api::RidezApi& api = session->api();
    UploadJournal* journal = options.journal;
    const std::string base = options.base();
    // Has to be read here, because `plan` is moved into the wire further down.
    const std::uint64_t total = declared_size(plan);
    std::map<std::uint32_t, std::string> content_urls;
    std::map<std::string, std::string> small_urls;
    auto close = [&] {
        if (journal) journal->closed(keys.version);
    };

    // ---- opening ----
    std::string upload;
    // A resume that already has a server upload starts with no URLs at all: both maps stay empty,
    // and the URLs are asked for when they are needed.
    if (state && state->upload) {
        upload = *state->upload;
    } else {
        json::Value body = json::Value::object();
        body["node"] = b64::encode(keys.node);
        body["original"] = {{"size", total}};
        if (const auto* n = std::get_if<NewNode>(&target))
            body["parent"] = b64::encode(n->parent);
        else
            body["parent"] = nullptr;
        for (const Small& s : extras.small) body[role_name(s.role)] = {{"size", s.size}};
        body["version"] = b64::encode(keys.version);

        auto opened = [&]() -> Step<StartAnswer> {
            auto reply = api.send_json("POST", base + "/uploads", body, upload_request_bound, stop);
            if (!reply) return endpoint_failure(std::move(reply.error()));
            auto answer = reply->json<StartAnswer>();
            if (!answer) return endpoint_failure(std::move(answer.error()));
            return std::move(*answer);
        }();
        if (!opened) {
            Failed f = std::move(opened.error());
            // With a state, a failure that may pass leaves the entry open, so a later resume can
            // open the upload again. This has to come before `close`, which would end the entry.
            if (state && passing(f.error)) return std::unexpected(std::move(f.error));
            close();
            if (state && gone(f)) return std::optional<Finished>{};
            return std::unexpected(std::move(f.error));
        }
        // The answer must match what is about to be sent: one part with a URL for each small
        // object, and as many parts as the plan has for the content. A plan of 3 parts answered
        // with 4 is refused.
        bool fits = true;
        for (const Small& s : extras.small) {
            const auto it = opened->objects.find(role_name(s.role));
            if (it == opened->objects.end() || it->second.parts != 1) {
                fits = false;
                continue;
            }
            const auto one = std::find_if(it->second.urls.begin(), it->second.urls.end(),
                                          [](const PartUrl& u) { return u.number == 1; });
            if (one == it->second.urls.end())
                fits = false;
            else
                small_urls[it->first] = one->url;
        }
        const auto original = opened->objects.find("original");
        if (original == opened->objects.end() || original->second.parts != plan.part_count())
            fits = false;
        // The server has opened the upload by now, so it is given up there as well. The outcome of
        // the delete is ignored; the caller gets the unexpected answer either way.
        if (!fits) {
            (void)api.exchange("DELETE", base + "/uploads/" + opened->upload, {}, 1, stop);
            close();
            return std::unexpected(TransferError(ApiError::unexpected()));
        }
        for (auto& u : original->second.urls) content_urls[u.number] = std::move(u.url);
        upload = opened->upload;
        // Saved before the first byte goes out, so a run that ends from here on is resumed on this
        // upload instead of opening a second one.
        if (journal && state) {
            state->upload = upload;
            journal->save(*state);
        }
    }

    // Also copied out before the move on the next line; `done` needs it as the cache key.
    const Id version = plan.content_id();
    auto wire = std::make_shared<Wire>(base, std::move(plan), source.path, upload, session,
                                       std::move(content_urls), std::move(progress));
    if (progress_fn) progress_fn(std::min(wire->sent(), total), total);

    // ---- small objects, then the hand-over ----
    auto send_small = [&]() -> Step<void> {
        for (Small& s : extras.small) {
            if (s.sent) continue;
            const std::string role = role_name(s.role);
            std::optional<std::string> known;
            if (const auto it = small_urls.find(role); it != small_urls.end()) {
                known = std::move(it->second);
                small_urls.erase(it);
            }
            const UrlSource source_of_url{
                [&]() -> Step<std::string> {
                    if (known) return *known;
                    auto reply = api.send_json("POST", base + "/uploads/" + upload + "/urls",
                                               urls_request(1, role), upload_request_bound, stop);
                    if (!reply) return endpoint_failure(std::move(reply.error()));
                    auto answer = reply->json<UrlsAnswer>();
                    if (!answer) return endpoint_failure(std::move(answer.error()));
                    for (const auto& u : answer->urls)
                        if (u.number == 1) return *(known = u.url);
                    return endpoint_failure(ApiError::unexpected());
                },
                [&] { known.reset(); }};
            // Held until the end of this pass, so the turn covers the PUT and the save after it.
            auto permit = api.put_turn(stop);
            if (!permit) return local_failure(std::move(permit.error()));
            const auto body = net::SharedBody::of(std::move(s.sealed));
            s.sealed = {};
            if (auto put = put_body(api, body, source_of_url, stop); !put)
                return std::unexpected(std::move(put.error()));
            // Set and saved only after the PUT has succeeded. A run that ends in between sends the
            // object again, which costs a repeat but never leaves the mark on an object that did
            // not arrive.
            s.sent = true;
            if (journal && state) {
                state->small = extras.saved();
                journal->save(*state);
            }
        }
        std::optional<std::uint32_t> first;
        {
            // The braces let go of the progress before `more_urls`, which would otherwise run its
            // request with the lock held.
            auto held = wire->progress().lock();
            if (!held) return std::unexpected(lock_failure());
            const auto missing = (*held)->missing(1);
            if (!missing.empty()) first = missing.front();
        }
        // On a resumed server upload `content_urls` is empty, so the next missing part gets its
        // URL here; with no part missing nothing is asked.
        if (first && !wire->url(*first)) return wire->more_urls(*first, stop);
        return {};
    };

    Step<std::optional<Finished>> outcome = [&]() -> Step<std::optional<Finished>> {
        if (auto ready = send_small(); !ready) return std::unexpected(std::move(ready.error()));
        return complete(session, wire, source, target, keys, extras, options, progress_fn, stop);
    }();

    // ---- settling ----
    auto done = [&](const Id& node) -> TransferResult<std::optional<Finished>> {
        close();
        if (extras.thumb) session->thumbs().put(version, *extras.thumb);
        return std::optional<Finished>{Finished{Uploaded{node}}};
    };
    // Any other kind of `Finished` goes past this: its server upload is deleted and its entry
    // closed below, and it is returned at the end.
    if (outcome && *outcome && std::holds_alternative<Uploaded>(**outcome))
        return done(std::get<Uploaded>(**outcome).node);
    // "not_open" may mean an earlier completion went through unheard: its
    // answer lost and the request sent again, or a run that ended before it
    // heard. Then the node is there, and nothing goes twice.
    if (outcome ? !*outcome && options.not_open : not_open(outcome.error())) {
        std::optional<Id> base_version;
        if (const auto* v = std::get_if<NewVersion>(&target)) base_version = v->base;
        const Unheard asked{keys.node, keys.version, base_version, wire->plan().content_hash()};
        auto made = made_unheard(*session, options, asked, stop);
        // The failed question takes the place of the outcome, so with a journal a network failure
        // here keeps the state at the next check and does not delete an upload that may have
        // completed.
        if (!made)
            outcome = std::unexpected(std::move(made.error()));
        else if (*made)
            return done(keys.node);
    }
    // A 503 with a journal returns here with the entry and the server's upload intact. Without a
    // journal nothing could resume it, so the same 503 goes on to the delete.
    if (!outcome && journal && passing(outcome.error().error))
        return std::unexpected(std::move(outcome.error().error));
    (void)api.exchange("DELETE", base + "/uploads/" + upload, {}, 1, stop);
    close();
    if (!outcome) {
        if (state && gone(outcome.error())) {
            options.not_open = not_open(outcome.error());
            return std::optional<Finished>{};
        }
        return std::unexpected(std::move(outcome.error().error));
    }
    return std::move(*outcome);
}

}  // namespace ridez_desktop::upload
