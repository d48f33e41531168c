/*
 * Carries calls to the server from signing to a final reply or error. The JSON and plain calls end
 * up in one attempt loop, which waits out the shared hold-off, signs the request afresh, sends it,
 * and then renews the assertion, retries or returns. The event stream is signed too but sent
 * outside that loop, and presigned file requests go out unsigned, with neither retry nor hold-off
 * of their own. Assertions and step-up tokens are cached behind mutexes, and the hold-off is a
 * single atomic time, so concurrent calls share all three.
 */
#include "api/ridez_api.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "lanes/clock.hpp"
#include "net/url.hpp"
#include "request.hpp"
#include "retry.hpp"

namespace ridez_desktop::api {

namespace retry = kovra_ridez_core::retry;

namespace {

// A view into the secret's own memory, without a copy; it is valid only while `b` lives and is
// unchanged.
std::string_view as_text(const kovra_ridez_core::SecretBytes& b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

Bytes text_bytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// What `send` makes of an answer: 2xx passes, a 401 that outlived the renewal
// ends the session, any other status is the server's refusal.
ApiResult<Reply> refused_as_error(ApiResult<Reply> reply) {
    if (!reply || reply->ok()) return reply;
    if (reply->status == 401) return std::unexpected(ApiError::session_gone());
    return std::unexpected(std::move(*reply).into_error());
}

}  // namespace

// ---- assertions ---------------------------------------------------------------

Assertions::Assertions(std::shared_ptr<AssertionIssuer> issuer, std::string_view session_token,
                       DeviceKey device_key, std::shared_ptr<lanes::Clock> clock)
    : issuer_(std::move(issuer)),
      session_token_(session_token.begin(), session_token.end()),
      device_key_(device_key),
      clock_(std::move(clock)) {}

// The cache is checked only after the fetch lock is won, so a caller that waited finds what the
// one before it fetched. The locks are taken in the order fetch lock, then slot mutex;
// `invalidate` takes only the second and so can run during a fetch.
ApiResult<accounts::Assertion> Assertions::current(std::stop_token stop) {
    auto turn = fetch_.lock(stop);
    if (!turn) return std::unexpected(ApiError::network());
    // Read after the lock is won, since waiting for it can last as long as another caller's fetch
    // and an earlier time would overstate what remains.
    const std::uint64_t now = clock_->now_ms();
    {
        std::lock_guard slot(slot_mutex_);
        if (cached_) {
            // The times are unsigned: without the clamp to 0 an expired assertion would wrap round
            // to a huge remainder and be used. With 300,001 ms left the cached one is returned,
            // with exactly 300,000 a new one is fetched.
            const std::uint64_t left = cached_->expires_ms > now ? cached_->expires_ms - now : 0;
            if (left > kAssertionMarginMs) return *cached_;
        }
    }
    auto fresh = issuer_->ridez_assertion(as_text(session_token_), device_key_, now, stop);
    if (!fresh) {
        // An aborted fetch says nothing about the sign-in.
        if (stop.stop_requested()) return std::unexpected(ApiError::network());
        return std::unexpected(ApiError::from_account(std::move(fresh.error())));
    }
    std::lock_guard slot(slot_mutex_);
    cached_ = std::move(*fresh);
    return *cached_;
}

void Assertions::invalidate() {
    std::lock_guard slot(slot_mutex_);
    cached_.reset();
}

// ---- step-up tokens ---------------------------------------------------------

std::optional<std::string> StepUps::current() {
    std::lock_guard lock(mutex_);
    if (!slot_) return std::nullopt;
    const std::uint64_t now = clock_->now_ms();
    // The first comparison keeps the unsigned subtraction from wrapping for an expired token.
    // Exactly 30,000 ms left is already too little, and the token is dropped.
    if (slot_->expires_ms > now && slot_->expires_ms - now > kStepUpMarginMs) return slot_->token;
    slot_.reset();
    return std::nullopt;
}

void StepUps::forget() {
    std::lock_guard lock(mutex_);
    slot_.reset();
}

void StepUps::store(accounts::Assertion token) {
    std::lock_guard lock(mutex_);
    slot_ = std::move(token);
}

// ---- the client -------------------------------------------------------------

RidezApi::RidezApi(std::string_view base, std::shared_ptr<net::Transport> transport,
                   std::shared_ptr<const kovra_ridez_core::manifest::SigningIdentity> identity,
                   std::shared_ptr<Assertions> assertions, std::shared_ptr<lanes::Clock> clock)
    : assertions_(std::move(assertions)),
      step_ups_(clock),
      transport_(std::move(transport)),
      identity_(std::move(identity)),
      clock_(std::move(clock)) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    // Paths are appended as they stand and bring their own leading slash, so the base must not end
    // in one.
    base_ = std::string(base);
}

ApiResult<net::HttpRequest> RidezApi::signed_request(std::string_view method, std::string_view path,
                                                     const Bytes& body, std::uint8_t kind,
                                                     std::stop_token stop) {
    auto assertion = assertions_->current(stop);
    if (!assertion) return std::unexpected(assertion.error());
    // Taken after the assertion is at hand, because fetching one can take a while. The same value
    // is signed and sent as X-QEL-Time; the two must not differ.
    const std::uint64_t time = clock_->now_ms();
    // The signature covers the path without the base, and the very bytes of the body, so the body
    // must not be altered or rewritten after this point.
    auto sig =
        kovra_ridez_core::request::sign(*identity_, method, path, time, body, assertion->token);
    if (!sig) return std::unexpected(ApiError::core(sig.error()));
    net::HttpRequest request(std::string(method), base_ + std::string(path), kind);
    request.header("Authorization", "QEL " + assertion->token)
        .header("X-QEL-Time", std::to_string(time))
        .header("X-QEL-Nonce", std::move(sig->nonce))
        .header("X-QEL-Signature", std::move(sig->signature))
        .header("Accept", "application/json");
    if (!body.empty()) {
        request.header("Content-Type", "application/json");
        request.body.assign(body.begin(), body.end());
    }
    return request;
}

// Goes past the attempt loop: it neither waits for the hold-off nor retries nor renews the
// assertion. Any status, a 401 too, comes back as a response for the caller to judge.
ApiResult<net::HttpResponse> RidezApi::open_stream(std::stop_token stop) {
    auto request = signed_request("GET", "/v1/events", {}, net::kEventStream, stop);
    if (!request) return std::unexpected(request.error());
    auto response = transport_->send(std::move(*request), stop);
    if (!response) return std::unexpected(ApiError::network());
    return std::move(*response);
}

ApiResult<Reply> RidezApi::exchange(std::string_view method, std::string_view path, Bytes body,
                                    std::uint32_t bound, std::stop_token stop) {
    return attempts(method, path, std::move(body), bound, true, stop);
}

ApiResult<Reply> RidezApi::attempts(std::string_view method, std::string_view path, Bytes body,
                                    std::uint32_t bound, bool unanswered_again,
                                    std::stop_token stop) {
    constexpr retry::RetryPolicy policy = retry::RetryPolicy::standard();
    std::uint32_t attempt = 1;
    bool renewed = false;
    for (;;) {
        // The back-off is waited out here and not where a retry is decided, so a first attempt
        // also waits for a hold-off that another call has raised.
        if (!calm(stop)) return std::unexpected(ApiError::network());
        // Built anew on each pass, so that a retry carries a current time and a new signature, and
        // the pass after a 401 picks up the renewed assertion. `body` is only lent, as a later
        // pass may need it.
        auto request = signed_request(method, path, body, net::kApiCall, stop);
        if (!request) return std::unexpected(request.error());
        request->fresh_connection = !unanswered_again;

        std::optional<Reply> reply;
        if (auto response = transport_->send(std::move(*request), stop)) {
            // Status and retry delay are taken before the response is moved from to read its body.
            // A body over the limit ends the call at once; any other read failure leaves `reply`
            // empty and counts as no answer.
            Reply r{response->status, response->retry_after_s(), {}};
            auto bytes = std::move(*response).bytes(kMaxAnswerBytes);
            if (bytes) {
                r.body = std::move(*bytes);
                reply = std::move(r);
            } else if (bytes.error() == net::NetError::TooLarge) {
                return std::unexpected(ApiError::unexpected());
            }
        }
        // A send broken off by a stop must not reach the policy as a missing answer, where it
        // could raise the hold-off for every other call.
        if (!reply && stop.stop_requested()) return std::unexpected(ApiError::network());

        // Only the first 401 is handled here; a second one goes on to the policy like any other
        // status. As `attempt` stays as it was, a bound of 3 can mean four requests: the 401 and
        // three attempts after it.
        if (reply && reply->status == 401 && !renewed) {
            // One fresh assertion per call; the renewal is not an attempt.
            renewed = true;
            assertions_->invalidate();
            continue;
        }

        retry::Outcome outcome = retry::NoAnswer{};
        if (reply) {
            // Only a 409's code changes the decision; other bodies need no parse.
            auto code = reply->status == 409 ? reply->api_error() : std::nullopt;
            outcome = retry::Answer{reply->status, reply->retry_after_s, std::move(code)};
        }
        auto decision = policy.decide_now(false, outcome, attempt);
        if (!decision) return std::unexpected(ApiError::core(decision.error()));
        if (!reply && !unanswered_again) return std::unexpected(ApiError::network());

        // With a bound of 3, attempts 1 and 2 may be followed by another and the third is final. A
        // bound of 0 still sends once, as the test comes after the sending.
        if (decision->kind == retry::Decision::Kind::Retry && attempt < bound) {
            hold_off(decision->delay_ms);
            ++attempt;
            continue;
        }
        // Attempts are used up or the policy declines: the last answer is returned even if it is a
        // 5xx or 429, and turning it into an error is left to `refused_as_error`.
        if (reply) return std::move(*reply);
        return std::unexpected(ApiError::network());
    }
}

ApiResult<Reply> RidezApi::send(std::string_view method, std::string_view path, Bytes body,
                                std::uint32_t bound, std::stop_token stop) {
    return refused_as_error(exchange(method, path, std::move(body), bound, stop));
}

ApiResult<Reply> RidezApi::exchange_json(std::string_view method, std::string_view path,
                                         const json::Value& value, std::uint32_t bound,
                                         std::stop_token stop) {
    // A value that cannot be written fails before anything is sent.
    auto text = json::write(value);
    if (!text) return std::unexpected(ApiError::unexpected());
    return exchange(method, path, text_bytes(*text), bound, stop);
}

ApiResult<Reply> RidezApi::send_json(std::string_view method, std::string_view path,
                                     const json::Value& value, std::uint32_t bound,
                                     std::stop_token stop) {
    return refused_as_error(exchange_json(method, path, value, bound, stop));
}

ApiResult<Reply> RidezApi::send_json_once(std::string_view method, std::string_view path,
                                          const json::Value& value, std::uint32_t bound,
                                          std::stop_token stop) {
    auto text = json::write(value);
    if (!text) return std::unexpected(ApiError::unexpected());
    return refused_as_error(attempts(method, path, text_bytes(*text), bound, false, stop));
}

ApiResult<Reply> RidezApi::create_json(std::string_view method, std::string_view path,
                                       const json::Value& value, std::uint32_t bound,
                                       std::initializer_list<std::string_view> already,
                                       const Own& own, std::stop_token stop) {
    return made_json(method, path, value, bound, already, false, own, stop);
}

ApiResult<Reply> RidezApi::leave_json(std::string_view method, std::string_view path,
                                      const json::Value& value, std::uint32_t bound,
                                      std::initializer_list<std::string_view> already,
                                      const Own& own, std::stop_token stop) {
    return made_json(method, path, value, bound, already, true, own, stop);
}

// Common body of `create_json` and `leave_json`, which differ only in `outsider`. Unlike
// `send_json`, it returns a refusal as a reply, so the caller must still check the status.
ApiResult<Reply> RidezApi::made_json(std::string_view method, std::string_view path,
                                     const json::Value& value, std::uint32_t bound,
                                     std::initializer_list<std::string_view> already, bool outsider,
                                     const Own& own, std::stop_token stop) {
    auto reply = exchange_json(method, path, value, bound, stop);
    if (!reply) return reply;
    // For a creation a 404 or 403 is a plain refusal; only for a caller that is leaving can it be
    // the trace of an earlier attempt that took effect.
    bool echo = outsider && (reply->status == 404 || reply->status == 403);
    if (reply->status == 409) {
        const auto code = reply->api_error();
        // A 409 with no code, or one not listed, skips `own` and the read it stands for.
        echo = code && std::find(already.begin(), already.end(), *code) != already.end();
    }
    if (!echo) return reply;
    auto mine = own(*reply);
    if (!mine) return std::unexpected(std::move(mine.error()));
    // `own` yields an expected around an optional: the first star passes the error layer, the
    // second takes the reply that stands in for the refusal.
    if (*mine) return std::move(**mine);
    return reply;
}

ApiResult<Reply> RidezApi::purge(std::string_view path, const Bytes& body, std::stop_token stop) {
    auto token = step_ups_.current();
    // Nothing is sent without a usable token. The caller gets an error that `is_step_up`
    // recognises, whereas the same refusal from the server comes back below as a reply with status
    // 403, so both forms have to be handled.
    if (!token) return std::unexpected(ApiError::http(403, "step_up_required"));
    auto value = json::parse(body);
    if (!value || !value->is_object()) return std::unexpected(ApiError::unexpected());
    (*value)["stepUp"] = std::move(*token);
    // The token goes in before the body is written out, because the signature is made over the
    // final bytes.
    auto text = json::write(*value);
    if (!text) return std::unexpected(ApiError::unexpected());
    auto reply = exchange("DELETE", path, text_bytes(*text), kOrdinary, stop);
    // A token the server has turned down is dropped even if time remains on it, so the next purge
    // reports the missing step-up instead of presenting it again.
    if (reply && reply->status == 403 && reply->api_error() == "step_up_required") {
        step_ups_.forget();
    }
    return reply;
}

// The sum saturates, so a huge delay cannot wrap round to a time already past. A failed exchange
// reloads `seen`, and the loop ends once the stored time is late enough: with 5000 stored, a call
// at 1000 with a delay of 2000 leaves 5000.
void RidezApi::hold_off(std::uint64_t delay_ms) {
    const std::uint64_t until = lanes::saturating_add(clock_->now_ms(), delay_ms);
    std::uint64_t seen = hold_until_.load();
    while (seen < until && !hold_until_.compare_exchange_weak(seen, until)) {
    }
}

// The hold-off is read again after each sleep, since another call may have raised it meanwhile. A
// stop request is looked at first and gives false even when there is nothing to wait for.
bool RidezApi::calm(std::stop_token stop) {
    for (;;) {
        if (stop.stop_requested()) return false;
        const std::uint64_t until = hold_until_.load();
        const std::uint64_t now = clock_->now_ms();
        if (now >= until) return true;
        if (!clock_->sleep(until - now, stop)) return false;
    }
}

ApiResult<lanes::Semaphore::Permit> RidezApi::put_turn(std::stop_token stop) {
    auto permit = permits_.acquire(stop);
    if (!permit) return std::unexpected(ApiError::network());
    // Waited for after the permit, not before: the queue can be long, and the hold-off may have
    // risen while the caller stood in it.
    if (!calm(stop)) return std::unexpected(ApiError::network());
    return std::move(*permit);
}

bool RidezApi::allowed_url(std::string_view url) const {
    if (url.size() >= 8 && url.starts_with("https://")) return true;
    if (!base_.starts_with("http://") || !url.starts_with("http://")) return false;
    // Parsed origins are compared, not text: a base on port 80 is also a textual prefix of the
    // same host on port 8080. An origin that cannot be parsed is refused.
    const auto base = net::origin_of(base_);
    const auto target = net::origin_of(url);
    return base && target && base->scheme == "http" && net::loopback_host(base->host) &&
           *base == *target;
}

// One try only, with no wait for the hold-off and no effect on it; repeating the request is up to
// the caller.
ApiResult<net::HttpResponse> RidezApi::file_request(
    std::string_view method, std::string_view url, kovra_ridez_core::ByteView body,
    std::optional<std::pair<std::uint64_t, std::uint64_t>> range, std::stop_token stop) {
    if (!allowed_url(url)) return std::unexpected(ApiError::unexpected());
    net::HttpRequest request(std::string(method), std::string(url), net::kFileTransfer);
    request.body.assign(body.begin(), body.end());
    if (range) {
        // An empty range has no last byte to ask for.
        if (range->second <= range->first) return std::unexpected(ApiError::unexpected());
        // The header names the last byte inclusively, hence the minus one: (0, 1024) asks for
        // "bytes=0-1023". The check above also keeps an end of 0 from wrapping here.
        request.header("Range", "bytes=" + std::to_string(range->first) + "-" +
                                    std::to_string(range->second - 1));
    }
    auto response = transport_->send(std::move(request), stop);
    if (!response) return std::unexpected(ApiError::network());
    return std::move(*response);
}

// Takes no permit and does not wait for the hold-off; `put_turn` does both, so an upload has to
// call it first.
ApiResult<net::HttpResponse> RidezApi::file_put(std::string_view url, net::SharedBody body,
                                                std::stop_token stop) {
    if (!allowed_url(url)) return std::unexpected(ApiError::unexpected());
    net::HttpRequest request("PUT", std::string(url), net::kFileTransfer);
    request.shared_body = std::move(body);
    auto response = transport_->send(std::move(request), stop);
    if (!response) return std::unexpected(ApiError::network());
    return std::move(*response);
}

}  // namespace ridez_desktop::api
