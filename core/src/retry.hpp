// What to do after one attempt of a request or a part upload: stop, wait and
// retry (exponential back-off with full jitter and the server's Retry-After),
// renew a part address, send the parts again, or give up. The policy only
// decides; waiting is the caller's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "error.hpp"

namespace kovra_ridez_core::retry {

// The request got no HTTP answer (connection, time-out, transport failure).
struct NoAnswer {};

struct Answer {
    std::uint16_t status = 0;
    std::optional<std::uint32_t> retry_after_s;  // the Retry-After header, in seconds
    std::optional<std::string> code;             // "error" of the JSON answer
};

using Outcome = std::variant<NoAnswer, Answer>;

struct Decision {
    enum class Kind : std::uint8_t {
        Done,    // the attempt succeeded
        Retry,   // wait `delay_ms`, then try again
        Renew,   // get a fresh pre-signed part address and try again
        Resend,  // the server's parts do not match: send them all again
        Closed,  // the upload is expired, not open or cancelled, or its version exists
        Fail,    // give up and report the error
    };
    Kind kind = Kind::Fail;
    std::uint32_t delay_ms = 0;  // only for Retry

    friend bool operator==(const Decision&, const Decision&) = default;
};

struct RetryPolicy {
    std::uint32_t base_ms = 1000;   // first back-off ceiling
    std::uint32_t max_ms = 300000;  // largest back-off ceiling
    std::uint32_t attempts = 10;    // attempts after which it gives up

    // The policy of both the API client and the part upload.
    static constexpr RetryPolicy standard() { return {1000, 300000, 10}; }

    // `attempt` is the number of the attempt just made, from 1; `random` is a
    // uniformly random 64-bit number for the jitter.
    Decision decide(bool part_upload, const Outcome& outcome, std::uint32_t attempt,
                    std::uint64_t random) const;
    // `decide` with 8 bytes from the operating system's random source, or
    // `Random` when none can be had.
    Result<Decision> decide_now(bool part_upload, const Outcome& outcome,
                                std::uint32_t attempt) const;
};

}  // namespace kovra_ridez_core::retry
