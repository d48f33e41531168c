// The one client of the Ridez server: signs every request with this device's
// key and a short-lived assertion from the account server, retries with
// jittered back-off behind a hold-off that all requests of the client share,
// and renews the assertion once when the server answers 401.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "accounts/tokens.hpp"
#include "api/reply.hpp"
#include "lanes/clock.hpp"
#include "lanes/semaphore.hpp"
#include "lanes/ticket_lock.hpp"
#include "manifest.hpp"
#include "net/http.hpp"
#include "net/part_buffer.hpp"
#include "secret.hpp"

namespace ridez_desktop::api {

using DeviceKey = std::array<std::uint8_t, 32>;

inline constexpr std::size_t kMaxAnswerBytes = 8 * 1024 * 1024;
inline constexpr std::uint64_t kAssertionMarginMs = 300'000;
inline constexpr std::uint64_t kStepUpMarginMs = 30'000;

using accounts::AssertionIssuer;

// The device-assertion cache. Its fetch lock is held across a fetch, so
// concurrent requests wait for one fetch and then share its assertion; a
// waiter gives up on a stop request.
class Assertions {
  public:
    Assertions(std::shared_ptr<AssertionIssuer> issuer, std::string_view session_token,
               DeviceKey device_key, std::shared_ptr<lanes::Clock> clock);

    // The cached assertion while more than 300 s of it remain, else a fresh
    // one. A stop request while waiting or fetching gives `Network` and leaves
    // the cache as it was.
    ApiResult<accounts::Assertion> current(std::stop_token stop = {});
    // Empties the cache; a fetch in flight is not waited for.
    void invalidate();
    // How many callers wait for the fetch in flight.
    std::size_t waiting() { return fetch_.waiting(); }

  private:
    std::shared_ptr<AssertionIssuer> issuer_;
    kovra_ridez_core::SecretBytes session_token_;
    DeviceKey device_key_;
    std::shared_ptr<lanes::Clock> clock_;
    lanes::TicketLock fetch_;
    std::mutex slot_mutex_;  // guards `cached_`, never held across a fetch
    std::optional<accounts::Assertion> cached_;
};

// The step-up token that a purge must present.
class StepUps {
  public:
    explicit StepUps(std::shared_ptr<lanes::Clock> clock) : clock_(std::move(clock)) {}

    // The token while more than 30 s of it remain; a token closer to its end
    // is dropped.
    std::optional<std::string> current();
    void forget();
    // Keeps a freshly verified token (the step-up command's).
    void store(accounts::Assertion token);

  private:
    std::shared_ptr<lanes::Clock> clock_;
    std::mutex mutex_;
    std::optional<accounts::Assertion> slot_;
};

class RidezApi {
  public:
    // `bound` values callers pass: the largest number of attempts they allow.
    static constexpr std::uint32_t kOrdinary = 3;
    // Part and small-object PUTs in flight at once, across all uploads.
    static constexpr std::size_t kTransferPermits = 8;

    RidezApi(std::string_view base, std::shared_ptr<net::Transport> transport,
             std::shared_ptr<const kovra_ridez_core::manifest::SigningIdentity> identity,
             std::shared_ptr<Assertions> assertions, std::shared_ptr<lanes::Clock> clock);

    const std::string& base() const { return base_; }
    Assertions& assertions() { return *assertions_; }
    StepUps& step_ups() { return step_ups_; }
    lanes::Clock& clock() { return *clock_; }

    // The signed request of one attempt; a stop request while the assertion
    // is fetched gives `Network`.
    ApiResult<net::HttpRequest> signed_request(std::string_view method, std::string_view path,
                                               const Bytes& body, std::uint8_t kind,
                                               std::stop_token stop = {});

    // GET /v1/events, sent once; the body is left unread for the event stream.
    ApiResult<net::HttpResponse> open_stream(std::stop_token stop = {});

    // Every status comes back as a reply (401 after the renewal, 4xx,
    // exhausted 5xx); only failures without an answer are errors.
    ApiResult<Reply> exchange(std::string_view method, std::string_view path, Bytes body,
                              std::uint32_t bound, std::stop_token stop = {});
    // `exchange`, passing 2xx; 401 ends the session; the rest become errors.
    ApiResult<Reply> send(std::string_view method, std::string_view path, Bytes body,
                          std::uint32_t bound, std::stop_token stop = {});
    // The same with a JSON body written compactly, keys sorted.
    ApiResult<Reply> exchange_json(std::string_view method, std::string_view path,
                                   const json::Value& value, std::uint32_t bound,
                                   std::stop_token stop = {});
    ApiResult<Reply> send_json(std::string_view method, std::string_view path,
                               const json::Value& value, std::uint32_t bound,
                               std::stop_token stop = {});

    // What a creation's own read finds: the reply that stands for the
    // creation's answer when what the server holds is this request's making,
    // none when it is another's.
    using Own = std::function<ApiResult<std::optional<Reply>>(const Reply& refusal)>;
    // `exchange_json` of a request that makes something. The transport sends
    // it again when an answer is lost, and an attempt that heard nothing may
    // have made it: the next then hears 409 with one of `already` ("exists",
    // or "refused" for a chain link the first attempt appended). Such an
    // answer goes to `own`; what it confirms comes back as the success, a
    // failure of its read is the result, and none leaves the refusal.
    ApiResult<Reply> create_json(std::string_view method, std::string_view path,
                                 const json::Value& value, std::uint32_t bound,
                                 std::initializer_list<std::string_view> already, const Own& own,
                                 std::stop_token stop = {});

    // `create_json` of a request by which the caller leaves something (a
    // family, a share): once the first attempt took effect the server no
    // longer knows the caller there, and the resend hears 404 or 403. Those
    // go to `own` as well as a 409 with one of `already`.
    ApiResult<Reply> leave_json(std::string_view method, std::string_view path,
                                const json::Value& value, std::uint32_t bound,
                                std::initializer_list<std::string_view> already, const Own& own,
                                std::stop_token stop = {});

    // `send_json` of a request that the server cannot tell from its resend
    // and whose making nothing confirms: an attempt that heard no answer may
    // have been carried out, so it is not sent again (`Network`), not even by
    // the transport on a reused connection. Answers that say it was not
    // (5xx, 429) are retried as usual.
    ApiResult<Reply> send_json_once(std::string_view method, std::string_view path,
                                    const json::Value& value, std::uint32_t bound,
                                    std::stop_token stop = {});

    // A DELETE carrying the cached step-up token as "stepUp" in its body.
    ApiResult<Reply> purge(std::string_view path, const Bytes& body, std::stop_token stop = {});

    // Raises the shared hold-off to at least now + delay; never lowers it.
    void hold_off(std::uint64_t delay_ms);
    // Returns once the hold-off has passed; false when stopped first.
    bool calm(std::stop_token stop = {});
    std::uint64_t hold_until() const { return hold_until_.load(); }

    // One of the 8 permits of the presigned part uploads, after the hold-off.
    ApiResult<lanes::Semaphore::Permit> put_turn(std::stop_token stop = {});
    // How many callers wait for such a permit.
    std::size_t put_waiting() const { return permits_.waiting(); }
    // The buffers of the content parts of every upload; a part takes one
    // only while it holds a permit, so no more than 8 are ever mapped.
    net::PartBuffers& part_buffers() { return part_buffers_; }

    // Presigned URLs: https anywhere; plain http only to the very origin of an
    // http base, which must itself be on this machine.
    bool allowed_url(std::string_view url) const;

    // An unsigned request to a presigned URL; the answer comes back whatever
    // its status, body unread. `range` is (start, end), end exclusive.
    ApiResult<net::HttpResponse> file_request(
        std::string_view method, std::string_view url, kovra_ridez_core::ByteView body,
        std::optional<std::pair<std::uint64_t, std::uint64_t>> range, std::stop_token stop = {});

    // A PUT of one sealed body to a presigned URL; every try passes the same
    // shared buffer. A URL that `allowed_url` refuses gives the unexpected
    // kind at once; no answer gives `Network`.
    ApiResult<net::HttpResponse> file_put(std::string_view url, net::SharedBody body,
                                          std::stop_token stop = {});

  private:
    // `exchange`; an attempt without an answer is tried again only with
    // `unanswered_again`.
    ApiResult<Reply> attempts(std::string_view method, std::string_view path, Bytes body,
                              std::uint32_t bound, bool unanswered_again, std::stop_token stop);
    ApiResult<Reply> made_json(std::string_view method, std::string_view path,
                               const json::Value& value, std::uint32_t bound,
                               std::initializer_list<std::string_view> already, bool outsider,
                               const Own& own, std::stop_token stop);

    std::string base_;
    std::shared_ptr<Assertions> assertions_;
    StepUps step_ups_;
    std::shared_ptr<net::Transport> transport_;
    std::shared_ptr<const kovra_ridez_core::manifest::SigningIdentity> identity_;
    std::shared_ptr<lanes::Clock> clock_;
    lanes::Semaphore permits_{kTransferPermits};
    net::PartBuffers part_buffers_{kTransferPermits};
    std::atomic<std::uint64_t> hold_until_{0};
};

}  // namespace ridez_desktop::api
