/*
 * Maps the outcome of one attempt to the caller's next step. decide is a pure function of its
 * arguments, with the random number passed in, so equal inputs give equal decisions; decide_now
 * only draws that number and calls it. Delays come from back_off alone.
 */
#include "retry.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "bytes.hpp"
#include "random.hpp"

namespace kovra_ridez_core::retry {

namespace {

using Kind = Decision::Kind;

// One hour, the longest wait accepted from a Retry-After header.
constexpr std::uint64_t max_server_delay_ms = 3'600'000;

Decision of(Kind kind) {
    return Decision{kind, 0};
}

Decision back_off(const RetryPolicy& p, std::optional<std::uint32_t> retry_after_s,
                  std::uint32_t attempt, std::uint64_t random) {
    const std::uint64_t server =
        retry_after_s
            ? std::min<std::uint64_t>(std::uint64_t{*retry_after_s} * 1000, max_server_delay_ms)
            : 0;
    // Attempt 1 gives exponent 0. Stopping at 32 keeps a shifted 32-bit base within 64 bits.
    const std::uint32_t exponent = std::min<std::uint32_t>(attempt == 0 ? 0 : attempt - 1, 32);
    const std::uint64_t ceiling =
        std::min<std::uint64_t>(std::uint64_t{p.base_ms} << exponent, p.max_ms);
    // The jitter runs from 0 to the ceiling inclusive: with base 1000, attempt 4 draws from 0 to
    // 8000 ms. The server's delay is added on top, so the jitter cannot shorten it.
    const std::uint64_t delay = random % (ceiling + 1) + server;
    // A large max_ms plus the server's hour can exceed 32 bits, so the sum is clamped rather than
    // wrapped.
    return Decision{Kind::Retry, static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                     delay, std::numeric_limits<std::uint32_t>::max()))};
}

}  // namespace

Decision RetryPolicy::decide(bool part_upload, const Outcome& outcome, std::uint32_t attempt,
                             std::uint64_t random) const {
    // Attempts count from 1, so with a limit of 10 the tenth failure is the last.
    const bool exhausted = attempt >= attempts;
    const auto* answer = std::get_if<Answer>(&outcome);
    if (answer == nullptr) return exhausted ? of(Kind::Fail) : back_off(*this, {}, attempt, random);

    const std::uint16_t status = answer->status;
    if (status >= 200 && status <= 299) return of(Kind::Done);
    // For a part upload this is answered with a fresh address, without delay, while attempts
    // remain; for other requests it is final.
    if (status == 403) return part_upload && !exhausted ? of(Kind::Renew) : of(Kind::Fail);
    if (status == 408 || status == 429 || (status >= 500 && status <= 599))
        return exhausted ? of(Kind::Fail) : back_off(*this, answer->retry_after_s, attempt, random);
    if (status == 409) {
        // Conflict codes matter only outside part uploads, and the decisions below do not depend
        // on the attempt count.
        if (part_upload || !answer->code) return of(Kind::Fail);
        const std::string& code = *answer->code;
        if (code == "parts_mismatch") return of(Kind::Resend);
        if (code == "expired" || code == "not_open" || code == "cancelled" ||
            code == "version_exists")
            return of(Kind::Closed);
    }
    return of(Kind::Fail);
}

Result<Decision> RetryPolicy::decide_now(bool part_upload, const Outcome& outcome,
                                         std::uint32_t attempt) const {
    std::array<std::uint8_t, 8> raw;
    // The draw comes before the outcome is looked at, so a failing source gives an error whatever
    // the status was.
    if (auto r = random::fill(raw); !r) return fail(r.error());
    return decide(part_upload, outcome, attempt, get_u64(raw.data()));
}

}  // namespace kovra_ridez_core::retry
