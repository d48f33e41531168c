/*
 * Moves the missing content parts of one upload to the server and records what arrived. The
 * sending loop starts lanes; each lane reads and seals one part, finds its URL, PUTs it with
 * retries and hands back the part number. The loop itself then marks the part, writes the journal
 * and calls the callback, so those steps run on the caller's thread. Lanes share the URL map
 * behind a lock and the byte count as an atomic; the progress has a lock of its own. Failures
 * travel as values that remember whether a signed endpoint gave them.
 */
#include "upload/wire.hpp"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "i18n/i18n.hpp"
#include "lanes/lanes.hpp"
#include "retry.hpp"
#include "session/session.hpp"

namespace ridez_desktop::upload {

namespace core = kovra_ridez_core;
namespace retry = kovra_ridez_core::retry;
using api::ApiError;

// Not marked as an endpoint failure, so a broken lock cannot be taken for the server having
// forgotten the upload.
Failed lock_failure() {
    return Failed{TransferError::text("common.lock"), false};
}

json::ReadResult<PartUrl> PartUrl::from_json(const json::Value& value) {
    auto f = json::Fields::of(value, "part url");
    if (!f) return std::unexpected(f.error());
    PartUrl p;
    std::uint64_t number = 0;
    RIDEZ_READ(number, f->u64("number"));
    // Read as 64 bits and checked before the cast; otherwise 4294967297 would wrap to 1 and its
    // URL would be filed under the wrong part.
    if (number > std::numeric_limits<std::uint32_t>::max()) return json::refuse("part number");
    p.number = static_cast<std::uint32_t>(number);
    RIDEZ_READ(p.url, f->text("url"));
    return p;
}

json::ReadResult<UrlsAnswer> UrlsAnswer::from_json(const json::Value& value) {
    auto f = json::Fields::of(value, "urls answer");
    if (!f) return std::unexpected(f.error());
    UrlsAnswer a;
    RIDEZ_READ(a.urls, f->list<PartUrl>("urls"));
    return a;
}

json::Value urls_request(std::uint32_t from, std::string_view role) {
    return json::Value{{"from", from}, {"role", std::string(role)}};
}

namespace {

// Statuses the policy tries again; any other refusal is final at once.
bool retried(std::uint16_t status) {
    return status == 403 || status == 408 || status == 429 || (status >= 500 && status <= 599);
}

}  // namespace

Step<void> put_body(api::RidezApi& api, const net::SharedBody& body, const UrlSource& source,
                    std::stop_token stop) {
    std::uint32_t attempt = 1;
    for (;;) {
        // Asked for again on each try, because a 403 may have dropped the URL that the last try
        // used.
        auto url = source.url();
        if (!url) return std::unexpected(std::move(url.error()));
        if (!api.calm(stop)) return local_failure(ApiError::network());
        retry::Outcome outcome = retry::NoAnswer{};
        std::optional<std::uint16_t> status;
        auto response = api.file_put(*url, body, stop);
        if (response) {
            status = response->status;
            outcome = retry::Answer{response->status, response->retry_after_s(), std::nullopt};
            // Read to its end so the connection can serve again; never looked at.
            (void)std::move(*response).bytes(put_answer_limit);
        } else if (response.error().is<ApiError::Unexpected>()) {
            // A URL this client may not reach: no try can help.
            return local_failure(std::move(response.error()));
        }
        // A stop wins even over a success that has just come in: the part is then neither counted
        // nor marked, and stays missing in the progress.
        if (stop.stop_requested()) return local_failure(ApiError::network());
        auto decision = put_policy.decide_now(true, outcome, attempt);
        if (!decision) return local_failure(TransferError::core(decision.error()));
        switch (decision->kind) {
            case retry::Decision::Kind::Done:
                return {};
            case retry::Decision::Kind::Retry:
                // No wait happens here: the delay goes to the shared client, and calm() waits it
                // out on the next pass, so other PUTs that heed the same hold-off wait too.
                api.hold_off(decision->delay_ms);
                ++attempt;
                continue;
            case retry::Decision::Kind::Renew:
                // Without the drop, the next source.url() would find the refused URL in the map
                // and try it again.
                source.drop();
                ++attempt;
                continue;
            default:
                // For example, a 404 ends as http(404) after one try, while a 503 on the last try
                // ends as the network kind, as does a last try with no answer.
                if (status && !retried(*status))
                    return local_failure(ApiError::http(*status, std::nullopt));
                return local_failure(ApiError::network());
        }
    }
}

Wire::Wire(std::string base_path, UploadPlan plan, std::filesystem::path path, std::string upload,
           std::shared_ptr<session::RidezSession> ridez, std::map<std::uint32_t, std::string> urls,
           Progress progress)
    : base_path_(std::move(base_path)),
      plan_(std::move(plan)),
      path_(std::move(path)),
      upload_(std::move(upload)),
      ridez_(std::move(ridez)),
      urls_(std::move(urls)),
      progress_(std::move(progress)) {
    // With a broken lock the count simply starts at 0.
    if (auto held = progress_.lock()) sent_ = (*held)->sealed_held(plan_);
}

std::optional<std::string> Wire::url(std::uint32_t n) {
    auto held = urls_.lock();
    if (!held) return std::nullopt;
    const auto it = (*held)->find(n);
    if (it == (*held)->end()) return std::nullopt;
    return it->second;
}

Step<void> Wire::more_urls(std::uint32_t from, std::stop_token stop) {
    auto reply =
        ridez_->api().send_json("POST", base_path_ + "/uploads/" + upload_ + "/urls",
                                urls_request(from, "original"), upload_request_bound, stop);
    if (!reply) return endpoint_failure(std::move(reply.error()));
    auto answer = reply->json<UrlsAnswer>();
    if (!answer) return endpoint_failure(std::move(answer.error()));
    // Locked only once the answer is in, so lanes that already have their URL are not held up by
    // the request.
    auto held = urls_.lock();
    if (!held) return std::unexpected(lock_failure());
    // A newer URL replaces the one known for the same part; the answer may also bring URLs for
    // other parts, which their lanes then find without asking.
    for (auto& u : answer->urls) (**held)[u.number] = std::move(u.url);
    return {};
}

Step<std::uint32_t> Wire::send_part(const std::shared_ptr<Wire>& wire, std::uint32_t n,
                                    std::stop_token stop) {
    api::RidezApi& api = wire->ridez_->api();
    // The permit comes before the read: it bounds the part buffers in memory.
    auto permit = api.put_turn(stop);
    if (!permit) return local_failure(std::move(permit.error()));
    auto span = wire->plan_.part(n);
    if (!span) return local_failure(TransferError::core(span.error()));
    // One buffer from the read to the last try: the part is read to where
    // its sealed chunks go and sealed there.
    auto buffer = api.part_buffers().take(static_cast<std::size_t>(span->sealed_length));
    if (auto read = read_part_into(wire->path_, *span, buffer->span()); !read)
        return local_failure(std::move(read.error()));
    // Sealing overwrites the plain bytes in the buffer. A refusal is reported as a changed file;
    // other core errors keep their own kind.
    if (auto sealed = wire->plan_.seal_part_in_place(n, buffer->span()); !sealed) {
        if (sealed.error() == core::Error::Refused) return local_failure(TransferError::changed());
        return local_failure(TransferError::core(sealed.error()));
    }
    // Retries send these same sealed bytes; nothing is read or sealed a second time.
    const net::SharedBody body{buffer, buffer->span()};
    // Taken after the seal, so that lanes beyond the four on the wire wait here with a finished
    // body.
    auto on_wire = wire->puts_.acquire(stop);
    if (!on_wire) return local_failure(ApiError::network());
    // Looks in the map, asks the server from part n on, then looks again. An answer that leaves
    // out part n ends as an unexpected endpoint answer instead of asking forever. The captures by
    // reference hold because put_body returns before this function does.
    const UrlSource source{[&]() -> Step<std::string> {
                               if (auto u = wire->url(n)) return *u;
                               if (auto more = wire->more_urls(n, stop); !more)
                                   return std::unexpected(std::move(more.error()));
                               if (auto u = wire->url(n)) return *u;
                               return endpoint_failure(ApiError::unexpected());
                           },
                           [&] {
                               if (auto held = wire->urls_.lock()) (*held)->erase(n);
                           }};
    if (auto put = put_body(api, body, source, stop); !put)
        return std::unexpected(std::move(put.error()));
    // Added once per part, after its PUT succeeded, so retries do not inflate it. The sealed size
    // is used to match the constructor's starting value.
    wire->sent_ += body.bytes.size();
    return n;
}

Step<void> Wire::send_missing(const std::shared_ptr<Wire>& wire, UploadJournal* journal,
                              const ProgressFn& progress, std::uint64_t total,
                              std::stop_token stop) {
    std::vector<std::uint32_t> missing;
    {
        auto held = wire->progress_.lock();
        if (!held) return std::unexpected(lock_failure());
        missing = (*held)->missing(std::numeric_limits<std::uint32_t>::max());
    }
    std::optional<Failed> first;
    // Keeps the first failure only. Setting it also closes the start loop below, while lanes
    // already running are still collected.
    auto record = [&](Failed f) {
        if (!first) first = std::move(f);
    };
    std::size_t next = 0;
    lanes::Lanes<Step<std::uint32_t>> parts;
    for (;;) {
        // With ten parts missing, six lanes start at once (four plus two ahead) and the seventh
        // starts after one has ended.
        while (!first && parts.size() < parts_at_once + parts_ahead && next < missing.size()) {
            const std::uint32_t n = missing[next++];
            // The lane holds its own reference to the wire. It follows the caller's stop token and
            // ignores the one passed in, so a failed part does not cut short the others.
            parts.push([wire, n, stop](std::stop_token) { return send_part(wire, n, stop); });
        }
        std::optional<Step<std::uint32_t>> ended;
        try {
            ended = parts.next();
        } catch (...) {
            record(Failed{TransferError::text("upload.stopped"), false});
            continue;
        }
        if (!ended) break;  // no part left
        if (!*ended) {
            record(std::move(ended->error()));
            continue;
        }
        // Also reached after another part has failed: a part the server took is still marked and
        // journaled, so a resume need not send it again.
        const std::uint32_t n = **ended;
        Bytes bytes;
        {
            auto held = wire->progress_.lock();
            if (!held) {
                record(lock_failure());
                continue;
            }
            if (auto marked = (*held)->mark(n); !marked) {
                record(Failed{TransferError::core(marked.error()), false});
                continue;
            }
            // Copied under the lock, so the journal and the callback below run without holding it.
            bytes = (*held)->to_bytes();
        }
        if (journal) journal->progress(wire->plan_.content_id(), bytes);
        // Other lanes may have added their bytes before their parts are marked here, so the count
        // can run ahead of the marks; it is capped at the total.
        if (progress) progress(std::min(wire->sent(), total), total);
    }
    if (first) return std::unexpected(std::move(*first));
    return {};
}

}  // namespace ridez_desktop::upload
