/*
 * Tests how a retry policy turns the outcome of an attempt into a decision and a delay. decide is
 * given its random number as an argument, so the tables can state exact results, and decide_now
 * draws that number itself, which is tested with scripted and failing sources. A delay is the
 * server's requested wait, if there is one, plus a jitter below a ceiling that doubles with the
 * attempts.
 */
#include "retry.hpp"

#include <gtest/gtest.h>

#include "core/random_sources.hpp"

namespace retry_test_unit {

using namespace kovra_ridez_core;
using retry::Answer;
using retry::Decision;
using retry::NoAnswer;
using Kind = Decision::Kind;

namespace {

constexpr auto standard = retry::RetryPolicy::standard();
constexpr std::uint64_t all_ones = ~std::uint64_t{0};

// Answer lists retry_after before code; the helper swaps them because most rows give a code and no
// delay.
Answer status(std::uint16_t s, std::optional<std::string> code = std::nullopt,
              std::optional<std::uint32_t> retry_after = std::nullopt) {
    return Answer{s, retry_after, std::move(code)};
}

Decision retry_in(std::uint32_t ms) {
    return Decision{Kind::Retry, ms};
}
// Decisions other than Retry carry a delay of zero, which the table compares too.
Decision just(Kind k) {
    return Decision{k, 0};
}

}  // namespace

TEST(Retry, Decisions) {
    struct Case {
        const char* what;
        bool part_upload;
        retry::Outcome outcome;
        std::uint32_t attempt;
        Decision want;
    };
    // The standard policy stops at attempt 10: a retryable outcome is still retried at 9 and fails
    // at 10. Success and the special 409 codes do not depend on the count, as the rows at 10 and
    // 50 show. A 403 leads to Renew for a part upload alone, and codes match exactly, including
    // case and spaces.
    const Case cases[] = {
        {"200", false, status(200), 1, just(Kind::Done)},
        {"204 on the last attempt", true, status(204), 10, just(Kind::Done)},
        {"no answer", false, NoAnswer{}, 1, retry_in(0)},
        {"no answer, attempt 10", false, NoAnswer{}, 10, just(Kind::Fail)},
        {"408, attempt 10", false, status(408), 10, just(Kind::Fail)},
        {"429, attempt 10", false, status(429), 10, just(Kind::Fail)},
        {"599, attempt 10", false, status(599), 10, just(Kind::Fail)},
        {"500, attempt 9", false, status(500), 9, retry_in(0)},
        {"403 part, attempt 9", true, status(403), 9, just(Kind::Renew)},
        {"403 part, attempt 10", true, status(403), 10, just(Kind::Fail)},
        {"403 request", false, status(403), 1, just(Kind::Fail)},
        {"409 parts_mismatch on a part", true, status(409, "parts_mismatch"), 1, just(Kind::Fail)},
        {"409 parts_mismatch", false, status(409, "parts_mismatch"), 1, just(Kind::Resend)},
        {"409 parts_mismatch past the attempts", false, status(409, "parts_mismatch"), 50,
         just(Kind::Resend)},
        {"409 expired", false, status(409, "expired"), 1, just(Kind::Closed)},
        {"409 not_open", false, status(409, "not_open"), 1, just(Kind::Closed)},
        {"409 cancelled", false, status(409, "cancelled"), 1, just(Kind::Closed)},
        {"409 version_exists", false, status(409, "version_exists"), 10, just(Kind::Closed)},
        {"409 expired with a space", false, status(409, "expired "), 1, just(Kind::Fail)},
        {"409 Expired", false, status(409, "Expired"), 1, just(Kind::Fail)},
        {"409 without code", false, status(409), 1, just(Kind::Fail)},
        {"409 other code", false, status(409, "conflict"), 1, just(Kind::Fail)},
        {"404", false, status(404), 1, just(Kind::Fail)},
        {"401", false, status(401), 1, just(Kind::Fail)},
        {"304", false, status(304), 1, just(Kind::Fail)},
        {"199", false, status(199), 1, just(Kind::Fail)},
        {"600", false, status(600), 1, just(Kind::Fail)},
    };
    for (const auto& c : cases) {
        // With a random value of 0 the jitter is 0, so Retry rows expect a delay of 0.
        auto d = standard.decide(c.part_upload, c.outcome, c.attempt, 0);
        EXPECT_EQ(d.kind, c.want.kind) << c.what;
        EXPECT_EQ(d.delay_ms, c.want.delay_ms) << c.what;
    }
}

TEST(Retry, BackOffCeilings) {
    // The jitter is `random` modulo ceiling + 1: the ceiling itself is the
    // largest delay and one more wraps to zero.
    auto expect_ceiling = [](const retry::RetryPolicy& p, std::uint32_t attempt,
                             std::uint64_t ceiling) {
        EXPECT_EQ(p.decide(false, NoAnswer{}, attempt, ceiling), retry_in(ceiling)) << attempt;
        EXPECT_EQ(p.decide(false, NoAnswer{}, attempt, ceiling + 1), retry_in(0)) << attempt;
    };
    // Indexed by attempt. Attempts 0 and 1 share 1000 ms, then the ceiling doubles: attempt 9
    // gives 1000 * 2^8 = 256000.
    const std::uint32_t want[] = {1000,  1000,  2000,  4000,   8000,
                                  16000, 32000, 64000, 128000, 256000};
    for (std::uint32_t attempt = 0; attempt <= 9; ++attempt)
        expect_ceiling(standard, attempt, want[attempt]);
    // The cap, for a policy that allows more attempts, and exponents past 32.
    retry::RetryPolicy many{1000, 300000, 100};
    // Attempt 10 would reach 1000 * 2^9 = 512000, so the cap of 300000 applies.
    expect_ceiling(many, 10, 300000);
    expect_ceiling(many, 99, 300000);
    // Here ceiling + 1 is 2^32, so the modulus needs 64-bit arithmetic; in 32 bits it would become
    // zero.
    retry::RetryPolicy huge{0xffffffff, 0xffffffff, 100};
    expect_ceiling(huge, 60, 0xffffffff);
    // Attempt 2 has a ceiling of 2000, hence the modulus 2001 on a full 64-bit value.
    EXPECT_EQ(standard.decide(false, NoAnswer{}, 2, all_ones), retry_in(all_ones % 2001));
}

TEST(Retry, ServerDelay) {
    // Capped at an hour, jitter on top.
    auto low = standard.decide(false, status(503, std::nullopt, 7200), 1, 0);
    // 7200 s is cut to 3600 s, and 1000 % 1001 = 1000 ms of jitter is added afterwards, giving
    // 3601000 ms. The cap thus limits the server's part and not the sum.
    auto high = standard.decide(false, status(503, std::nullopt, 7200), 1, 1000);
    EXPECT_EQ(low, retry_in(3600000));
    EXPECT_EQ(high, retry_in(3601000));
    EXPECT_EQ(standard.decide(false, status(429, std::nullopt, 5), 3, 0), retry_in(5000));
    // This many seconds times 1000 does not fit in 32 bits, so the conversion must not wrap before
    // the cap is applied.
    EXPECT_EQ(standard.decide(false, status(429, std::nullopt, 0xffffffff), 3, 0),
              retry_in(3600000));
    // A saturating sum.
    retry::RetryPolicy huge{0xffffffff, 0xffffffff, 100};
    // The jitter is 4294967280 ms; adding 3600000 passes the 32-bit maximum, and the result stays
    // at that maximum where a wrapped sum would be a short delay.
    EXPECT_EQ(huge.decide(false, status(503, std::nullopt, 7200), 40, 0xfffffff0),
              retry_in(0xffffffff));
}

TEST(Retry, DecideNowDrawsBigEndian) {
    test_support::ScriptedSource source;
    // Read big-endian this is 258, so the delay is 258 ms; read little-endian it would come out as
    // 604 ms.
    source.push({0, 0, 0, 0, 0, 0, 0x01, 0x02});
    random::ScopedSource guard(source);
    auto d = standard.decide_now(false, NoAnswer{}, 1);
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, retry_in(0x0102 % 1001));
}

TEST(Retry, DecideNowWithoutRandomness) {
    test_support::FailingSource failing;
    random::ScopedSource guard(failing);
    // A 200 needs no jitter, yet the failed draw is still reported, so an error from decide_now
    // says nothing about the outcome passed in.
    auto d = standard.decide_now(false, status(200), 1);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error(), Error::Random);
}

}  // namespace retry_test_unit
