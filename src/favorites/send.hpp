// The favorites on the server: local changes go up as the whole record,
// sealed for the next revision; a newer record comes down when the server
// announces one, and local changes are replayed onto it.
#pragma once

#include <cstdint>
#include <optional>

#include "api/reply.hpp"
#include "bytes.hpp"
#include "json/strict.hpp"

namespace ridez_desktop::favorites::send {

inline constexpr std::uint32_t get_attempts = 2;
inline constexpr std::uint32_t put_attempts = 1;
// PUTs within one flush that each meet a newer record.
inline constexpr int attempts_per_flush = 4;

// The server's record: its revision and, when it holds one, the sealed bytes.
struct Answer {
    std::uint64_t revision = 0;
    std::optional<kovra_ridez_core::Bytes> sealed;  // none when absent or null

    // Refuses a missing "revision", a key given twice, or a "sealed" that
    // is neither null nor unpadded base64url; other keys are skipped.
    static json::ReadResult<Answer> from_json(const json::Value& value);
    friend bool operator==(const Answer&, const Answer&) = default;
};

// Seconds a rate-limit answer asks to wait: its "retryAfter" (rounded up),
// else its Retry-After header, else 60; always 1 to 3,600.
std::uint64_t limit_wait_s(const api::Reply& reply);

}  // namespace ridez_desktop::favorites::send
