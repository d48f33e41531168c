/*
 * Brings the local record and the server's together. The task loop waits for the due time and then
 * flushes, which offers the local record as the next revision; when the server answers that it
 * holds another copy, that copy is adopted, the local changes are laid over it and the send is
 * tried again. A refresh fetches a newer copy when a hint names one. The send mutex spans a whole
 * flush or fetch, while the inner mutex is held only for the short steps between requests.
 */
#include "favorites/send.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "api/ridez_api.hpp"
#include "b64/b64.hpp"
#include "favorites/favorites.hpp"

namespace ridez_desktop::favorites {

namespace send {

namespace {

constexpr std::uint64_t max_wait_s = 3'600;
constexpr std::uint64_t default_wait_s = 60;

}  // namespace

json::ReadResult<Answer> Answer::from_json(const json::Value& value) {
    auto fields = json::Fields::of(value, "favorites");
    if (!fields) return std::unexpected(fields.error());
    Answer a;
    RIDEZ_READ(a.revision, fields->u64("revision"));
    std::optional<std::string> text;
    RIDEZ_READ(text, fields->optional_text("sealed"));
    if (text) {
        auto bytes = b64::decode(*text);
        // Text that doesn't decode refuses the whole answer, while an absent "sealed" is accepted
        // and leaves the copy empty.
        if (!bytes) return json::refuse("favorites: sealed");
        a.sealed = std::move(*bytes);
    }
    return a;
}

// The body's value goes first, then the reply's own retry time, then the default. Zero, negative
// or non-finite numbers in the body count as absent.
std::uint64_t limit_wait_s(const api::Reply& reply) {
    if (auto body = json::parse(reply.body); body && body->is_object()) {
        auto it = body->find("retryAfter");
        if (it != body->end() && it->is_number()) {
            const double s = it->get<double>();
            if (std::isfinite(s) && s > 0) {
                // Compared before the cast, because converting a double too large for the integer
                // type is undefined. 4000 gives 3600, 12.3 gives 13 and 0.2 gives 1.
                if (s >= static_cast<double>(max_wait_s)) return max_wait_s;
                return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::ceil(s)));
            }
        }
    }
    if (reply.retry_after_s) return std::clamp<std::uint64_t>(*reply.retry_after_s, 1, max_wait_s);
    return default_wait_s;
}

}  // namespace send

namespace {

std::uint64_t rate_end(std::uint64_t now_ms, std::uint64_t wait_s) {
    // `limit_wait_s` returns at most 3600, so the product can't overflow; the sum saturates.
    return lanes::saturating_add(now_ms, wait_s * 1'000);
}

}  // namespace

// Both refusals come before any field is written, so a false return leaves the state as it was.
bool Favorites::adopt_locked(std::uint64_t revision, const std::optional<Bytes>& sealed) {
    Record newer;
    if (sealed) {
        auto opened = Record::open(account_key_, account_, revision, *sealed, inner_.revision);
        if (!opened) return false;
        newer = std::move(*opened);
    } else if (inner_.revision != 0) {
        return false;
    }
    Record local;
    if (!inner_.pending()) {
        local = newer;
    } else {
        // The old server record is the base that shows what the user changed, so it must not be
        // replaced before this call.
        local = inner_.local.rebase(inner_.server, newer);
        for (const auto& id : inner_.local.ids) {
            // Finds an id the user added that the merge left out. With server {A} and local {A,
            // B}, losing B raises the notice; losing A does not, as that is the server's own
            // removal.
            if (!inner_.server.contains(id) && !local.contains(id)) {
                inner_.notice = Notice{Notice::Kind::Limit, 0};
                break;
            }
        }
    }
    inner_.revision = revision;
    inner_.server_sealed = sealed;
    inner_.server = std::move(newer);
    inner_.local = std::move(local);
    return true;
}

// Takes the inner mutex itself and emits in both cases, so the caller must not hold it. On a
// refusal nothing is saved and the old copies stay.
bool Favorites::adopt(const Access& a, std::uint64_t revision, const std::optional<Bytes>& sealed) {
    bool taken = false;
    {
        auto held = lock();
        taken = adopt_locked(revision, sealed);
        if (taken)
            save(a);
        else
            inner_.notice = Notice{Notice::Kind::Integrity, 0};
    }
    emit();
    return taken;
}

void Favorites::run(const Access& a, std::stop_token stop) {
    auto& clock = a.api.clock();
    while (!stop.stop_requested()) {
        // Taken before `due` is read: a change meanwhile ends the wait at once.
        const auto seen = wake_.epoch();
        const auto at = due();
        if (!at) {
            wake_.wait(seen, stop);
        } else if (clock.now_ms() < *at) {
            wake_.wait_until(seen, clock, *at, stop);
        } else {
            // `flush` clears the due time first, so the loop goes back to waiting unless something
            // schedules another send.
            flush(a, stop);
        }
    }
}

void Favorites::flush(const Access& a, std::stop_token stop) {
    std::lock_guard sending(send_lock_);
    {
        auto held = lock();
        // Cleared before the work starts, so that an edit made during the request can set a due
        // time of its own.
        inner_.due.reset();
    }
    // The order matters: `look` brings the trash marks up to date, `drop_deleted` acts on them,
    // and the removals join this send.
    look(a);
    drop_deleted(a);
    auto& clock = a.api.clock();
    for (int attempt = 1; attempt <= send::attempts_per_flush; ++attempt) {
        std::uint64_t next = 0;
        Record copy;
        Bytes sealed;
        {
            auto held = lock();
            if (!inner_.pending()) {
                const bool was = inner_.waiting.has_value();
                inner_.waiting.reset();
                // `emit` locks the inner mutex again, so it has to be released first.
                held.unlock();
                if (was) emit();
                return;
            }
            // No revision follows the largest: like a record too large to seal.
            next = inner_.revision + 1;
            // The request runs without the mutex and `inner_.local` may change meanwhile; this
            // copy is what the server will have accepted.
            copy = inner_.local;
            auto s = next == 0 ? kovra_ridez_core::Result<Bytes>(
                                     std::unexpected(kovra_ridez_core::Error::Format))
                               : copy.seal(account_key_, account_, next);
            if (!s) {
                later(clock.now_ms(), retry_delay_ms);
                return;
            }
            sealed = std::move(*s);
        }
        json::Value body = json::Value::object();
        body["revision"] = next;
        body["sealed"] = b64::encode(sealed);
        auto reply = a.api.exchange_json("PUT", "/v1/favorites", body, send::put_attempts, stop);
        // Stopped: the changes stay pending in the index for the next start.
        if (!reply && stop.stop_requested()) return;
        if (!reply) {
            {
                auto held = lock();
                if (reply.error().is<api::ApiError::Network>())
                    inner_.waiting = Waiting::Offline;
                else
                    inner_.waiting.reset();
                later(clock.now_ms(), retry_delay_ms);
            }
            emit();
            return;
        }
        const auto status = reply->status;
        if (status == 200) {
            {
                auto held = lock();
                inner_.revision = next;
                inner_.server_sealed = std::move(sealed);
                // The record sent becomes the server's, not the current local one. If {A} was sent
                // and B was added meanwhile, local {A, B} still differs and another send is
                // scheduled.
                inner_.server = std::move(copy);
                inner_.waiting.reset();
                save(a);
                if (inner_.pending()) later(clock.now_ms(), change_delay_ms);
            }
            emit();
            return;
        }
        if (status == 409 && reply->api_error() == std::optional<std::string>("changed")) {
            auto answer = reply->json<send::Answer>();
            if (!answer) {
                auto held = lock();
                later(clock.now_ms(), retry_delay_ms);
                return;
            }
            if (!adopt(a, answer->revision, answer->sealed)) return;
            // The last merge is saved but not sent at once; it waits for the retry delay.
            if (attempt == send::attempts_per_flush) {
                auto held = lock();
                later(clock.now_ms(), retry_delay_ms);
                return;
            }
            // The next round seals again for the adopted revision: holding 5 it offered 6, the
            // server answered with 8, so it now offers 9.
            continue;
        }
        if (status == 429) {
            {
                auto held = lock();
                const auto now = clock.now_ms();
                // Must be set before `later`, which uses it as the earliest time; the delay of 0
                // then means "as soon as the limit ends".
                inner_.rate_until = rate_end(now, send::limit_wait_s(*reply));
                inner_.waiting = Waiting::Rate;
                later(now, 0);
            }
            emit();
            return;
        }
        if (status >= 500) {
            auto held = lock();
            later(clock.now_ms(), retry_delay_ms);
        }
        // Any other status: nothing is scheduled until the next change,
        // refresh or resume.
        return;
    }
}

void Favorites::refresh(const Access& a, std::uint64_t hint, std::stop_token stop) {
    auto& clock = a.api.clock();
    {
        std::lock_guard sending(send_lock_);
        bool fetch = false;
        {
            auto held = lock();
            fetch = inner_.revision < hint;
        }
        if (fetch) {
            auto reply = a.api.exchange("GET", "/v1/favorites", {}, send::get_attempts, stop);
            if (!reply) {
                // A stop ends the request as if the server were out of reach.
                if (reply.error().is<api::ApiError::Network>() && !stop.stop_requested()) {
                    {
                        auto held = lock();
                        inner_.waiting = Waiting::Offline;
                    }
                    emit();
                }
            } else if (reply->status == 200) {
                auto answer = reply->json<send::Answer>();
                if (answer && answer->sealed) {
                    bool newer = false;
                    {
                        auto held = lock();
                        // The answer may be no newer than what is held, whatever the hint said,
                        // and is then ignored.
                        newer = answer->revision > inner_.revision;
                        // Cleared before `adopt` emits, so the view no longer says offline. A rate
                        // wait is kept.
                        if (newer && inner_.waiting == Waiting::Offline) inner_.waiting.reset();
                    }
                    if (newer) (void)adopt(a, answer->revision, answer->sealed);
                }
            }
        }
    }
    const auto now = clock.now_ms();
    auto held = lock();
    // Reached even when nothing was fetched, so a refresh also brings forward changes that wait
    // for a retry.
    if (inner_.pending()) later(now, 0);
}

void Favorites::resume(const Access& a) {
    const auto now = a.api.clock().now_ms();
    bool cleared = false;
    {
        auto held = lock();
        if (inner_.waiting == Waiting::Offline) {
            inner_.waiting.reset();
            cleared = true;
        }
        if (inner_.pending()) {
            // Moves a waiting retry up, but not past the rate limit: at 15000 a send due at 40000
            // moves to 15000, or to 20000 if the limit lasts until then.
            const auto at = std::max(now, inner_.rate_until);
            if (!inner_.due || *inner_.due > at) {
                inner_.due = at;
                wake_.notify_all();
            }
        }
    }
    if (cleared) emit();
}

}  // namespace ridez_desktop::favorites
