#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "api/ridez_api.hpp"
#include "desktop/support/on_fake_clock.hpp"
#include "desktop/support/scripted_transport.hpp"
#include "lanes/clock.hpp"
#include "random.hpp"

namespace ridez_api_test_unit {

using namespace ridez_desktop;
using namespace ridez_desktop::testing;
using api::ApiError;
using kovra_ridez_core::Key;

namespace {

constexpr std::uint64_t kJitter = 100;  // what the fixed random source makes of every ceiling

// Every draw reads as the big-endian number 100.
class FixedSource final : public kovra_ridez_core::random::Source {
  public:
    bool fill(std::span<std::uint8_t> out) override {
        std::fill(out.begin(), out.end(), 0);
        if (!out.empty()) out.back() = static_cast<std::uint8_t>(kJitter);
        return true;
    }
};

class NoSource final : public kovra_ridez_core::random::Source {
  public:
    bool fill(std::span<std::uint8_t>) override { return false; }
};

class FakeIssuer final : public api::AssertionIssuer {
  public:
    std::atomic<int> calls{0};
    std::uint64_t lifetime_ms = 3'600'000;
    std::optional<accounts::AccountError> failure;

    std::expected<accounts::Assertion, accounts::AccountError> ridez_assertion(
        std::string_view token, const api::DeviceKey&, std::uint64_t now_ms,
        std::stop_token) override {
        EXPECT_EQ(token, "session-token");
        const int n = ++calls;
        if (failure) return std::unexpected(*failure);
        return accounts::Assertion{"tok-" + std::to_string(n), "sub", "name", now_ms + lifetime_ms};
    }
};

struct Fixture {
    std::shared_ptr<lanes::FakeClock> clock = std::make_shared<lanes::FakeClock>();
    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
    std::shared_ptr<FakeIssuer> issuer = std::make_shared<FakeIssuer>();
    std::shared_ptr<api::RidezApi> api;
    std::uint64_t start = clock->now_ms();

    explicit Fixture(std::string_view base = "https://ridez.example") {
        Key seed;
        seed[0] = 7;
        auto identity = std::make_shared<const kovra_ridez_core::manifest::SigningIdentity>(
            kovra_ridez_core::manifest::SigningIdentity::from_seed(seed));
        auto assertions = std::make_shared<api::Assertions>(issuer, "session-token",
                                                            identity->public_key(), clock);
        api = std::make_shared<api::RidezApi>(base, transport, identity, assertions, clock);
    }

    // Runs `f` on a worker with the fixed random source, moving virtual time
    // on whenever the worker sleeps.
    template <class F>
    auto run(F f, kovra_ridez_core::random::Source* source = nullptr) {
        return on_fake_clock(*clock, [f, source] {
            FixedSource fixed;
            kovra_ridez_core::random::ScopedSource guard(source ? *source : fixed);
            return f();
        });
    }

    api::ApiResult<api::Reply> exchange(std::string_view method, std::string_view path,
                                        std::string body, std::uint32_t bound) {
        return run(
            [&] { return api->exchange(method, path, Bytes(body.begin(), body.end()), bound); });
    }
};

}  // namespace

TEST(RidezApi, BaseLosesTrailingSlashes) {
    for (const char* base :
         {"https://ridez.example", "https://ridez.example/", "https://ridez.example///"}) {
        Fixture f(base);
        f.transport->push(Answer::of(200, "{}"));
        ASSERT_TRUE(f.exchange("GET", "/v1/quota", "", 3));
        EXPECT_EQ(f.transport->sent()[0].url, "https://ridez.example/v1/quota");
    }
    Fixture slashes("///");
    EXPECT_EQ(slashes.api->base(), "");
}

TEST(RidezApi, SignedHeadersInOrder) {
    Fixture f;
    f.transport->push(Answer::of(200));
    f.transport->push(Answer::of(200));
    ASSERT_TRUE(f.exchange("GET", "/v1/session", "", 3));
    ASSERT_TRUE(f.exchange("POST", "/v1/fingerprints/lookup", R"({"fingerprints":[]})", 3));
    const auto sent = f.transport->sent();
    std::vector<std::string> names;
    for (const auto& [n, v] : sent[0].headers) names.push_back(n);
    EXPECT_EQ(names, (std::vector<std::string>{"Authorization", "X-QEL-Time", "X-QEL-Nonce",
                                               "X-QEL-Signature", "Accept"}));
    EXPECT_EQ(header_of(sent[0], "Authorization"), "QEL tok-1");
    EXPECT_EQ(header_of(sent[0], "X-QEL-Time"), std::to_string(f.start));
    EXPECT_EQ(header_of(sent[0], "X-QEL-Nonce")->size(), 22u);
    EXPECT_EQ(header_of(sent[0], "X-QEL-Signature")->size(), 86u);
    EXPECT_TRUE(sent[0].body.empty());
    EXPECT_EQ(header_of(sent[1], "Content-Type"), "application/json");
    EXPECT_EQ(header_of(sent[1], "Accept"), "application/json");
    EXPECT_EQ(text(sent[1].body), R"({"fingerprints":[]})");
    EXPECT_EQ(f.issuer->calls.load(), 1);  // one assertion serves both
}

TEST(RidezApi, RetriesWithinTheBoundAndRaisesTheHoldOff) {
    struct Case {
        std::vector<std::uint16_t> answers;  // 0: no answer
        std::uint32_t bound;
        std::size_t sends;
        std::optional<std::uint16_t> status;  // nothing: ApiError::Network
        std::uint64_t hold_raised_by;
    };
    const Case cases[] = {
        {{503}, 1, 1, 503, 0},
        {{503, 503, 503}, 3, 3, 503, 2 * kJitter},
        {{503, 200}, 3, 2, 200, kJitter},
        {{429, 408, 200}, 3, 3, 200, 2 * kJitter},
        {{0, 0, 0}, 3, 3, std::nullopt, 2 * kJitter},
        {{0, 200}, 3, 2, 200, kJitter},
        {{404}, 3, 1, 404, 0},
        {{409}, 3, 1, 409, 0},
        {{403}, 3, 1, 403, 0},
        {{302}, 3, 1, 302, 0},
        // The policy allows 10 attempts whatever the caller's bound.
        {std::vector<std::uint16_t>(12, 500), 12, 10, 500, 9 * kJitter},
    };
    for (const auto& c : cases) {
        Fixture f;
        for (auto s : c.answers) {
            if (s == 0) {
                f.transport->push(NetError::Failed);
            } else {
                f.transport->push(Answer::of(s));
            }
        }
        auto r = f.exchange("GET", "/v1/quota", "", c.bound);
        EXPECT_EQ(f.transport->count(), c.sends) << c.bound << " " << c.answers.size();
        if (c.status) {
            ASSERT_TRUE(r);
            EXPECT_EQ(r->status, *c.status);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), ApiError::network());
        }
        EXPECT_EQ(f.api->hold_until(), c.hold_raised_by ? f.start + c.hold_raised_by : 0);
    }
}

TEST(RidezApi, ACreationThatAlreadyHappenedIsDoneWhenItsOwnReadConfirmsIt) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint16_t, std::string>> answers;  // 0: no answer
        bool ours;                                // what the read finds
        bool asked;                               // whether the read is made
        std::uint16_t status;                     // of the result
    };
    const std::string exists = R"({"error":"exists"})";
    const Case cases[] = {
        {"lost answer, then exists, ours", {{0, ""}, {409, exists}}, true, true, 200},
        {"lost answer, then exists, another's", {{0, ""}, {409, exists}}, false, true, 409},
        {"exists at once, ours", {{409, exists}}, true, true, 200},
        {"another refusal", {{0, ""}, {409, R"({"error":"trashed"})"}}, true, false, 409},
        {"no code", {{0, ""}, {409, ""}}, true, false, 409},
        {"not a conflict", {{0, ""}, {404, exists}}, true, false, 404},
        {"made at once", {{201, "{}"}}, true, false, 201},
    };
    for (const auto& c : cases) {
        Fixture f;
        for (const auto& [status, body] : c.answers) {
            if (status == 0) {
                f.transport->push(NetError::Failed);
            } else {
                f.transport->push(Answer::of(status, body));
            }
        }
        bool asked = false;
        auto r = f.run([&] {
            return f.api->create_json(
                "POST", "/v1/things", json::Value::object(), 3, {"exists"},
                [&](const api::Reply& refusal) -> api::ApiResult<std::optional<api::Reply>> {
                    asked = true;
                    EXPECT_EQ(refusal.status, 409) << c.name;
                    if (!c.ours) return std::nullopt;
                    return std::optional<api::Reply>(api::Reply{200, std::nullopt, {}});
                });
        });
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->status, c.status) << c.name;
        EXPECT_EQ(asked, c.asked) << c.name;
    }

    // A read that fails says nothing of whose the thing is: its failure is the result.
    Fixture f;
    f.transport->push(Answer::of(409, exists));
    auto r = f.run([&] {
        return f.api->create_json("POST", "/v1/things", json::Value::object(), 3, {"exists"},
                                  [](const api::Reply&) -> api::ApiResult<std::optional<api::Reply>> {
                                      return std::unexpected(ApiError::network());
                                  });
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ApiError::network());
}

TEST(RidezApi, ALeaveThatAlreadyHappenedIsDoneWhenItsOwnReadConfirmsIt) {
    struct Case {
        const char* name;
        std::uint16_t status;  // of the resend
        std::string body;
        bool asked;  // whether the read is made
    };
    const Case cases[] = {
        {"no longer found", 404, R"({"error":"not_found"})", true},
        {"no longer allowed", 403, R"({"error":"not_a_member"})", true},
        {"chain moved on", 409, R"({"error":"refused"})", true},
        {"another conflict", 409, R"({"error":"owner"})", false},
        {"a bad request", 400, R"({"error":"bad_request"})", false},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.transport->push(NetError::Failed);
        f.transport->push(Answer::of(c.status, c.body));
        bool asked = false;
        auto r = f.run([&] {
            return f.api->leave_json(
                "POST", "/v1/things/leave", json::Value::object(), 3, {"refused"},
                [&](const api::Reply& refusal) -> api::ApiResult<std::optional<api::Reply>> {
                    asked = true;
                    EXPECT_EQ(refusal.status, c.status) << c.name;
                    return std::optional<api::Reply>(api::Reply{200, std::nullopt, {}});
                });
        });
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->status, c.asked ? 200 : c.status) << c.name;
        EXPECT_EQ(asked, c.asked) << c.name;
    }
    // A creation's 404 is the refusal it says: nothing was there to leave.
    Fixture f;
    f.transport->push(Answer::of(404, R"({"error":"not_found"})"));
    auto r = f.run([&] {
        return f.api->create_json(
            "POST", "/v1/things", json::Value::object(), 3, {"exists"},
            [](const api::Reply&) -> api::ApiResult<std::optional<api::Reply>> {
                ADD_FAILURE() << "no read";
                return std::nullopt;
            });
    });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
}

TEST(RidezApi, ARequestSentOnceIsNotSentAgainAfterAnAttemptWithoutAnswer) {
    struct Case {
        const char* name;
        std::vector<std::uint16_t> answers;  // 0: no answer
        std::size_t sent;
        bool ok;
    };
    const Case cases[] = {
        {"no answer", {0, 204}, 1, false},
        {"unavailable, then done", {503, 204}, 2, true},
        {"too many, then done", {429, 204}, 2, true},
        {"done at once", {204}, 1, true},
    };
    for (const auto& c : cases) {
        Fixture f;
        for (const auto status : c.answers) {
            if (status == 0) {
                f.transport->push(NetError::Failed);
            } else {
                f.transport->push(Answer::of(status, ""));
            }
        }
        auto r = f.run(
            [&] { return f.api->send_json_once("POST", "/v1/notify", json::Value::object(), 3); });
        EXPECT_EQ(r.has_value(), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(r.error(), ApiError::network()) << c.name;
        }
        const auto sent = f.transport->sent();
        ASSERT_EQ(sent.size(), c.sent) << c.name;
        for (const auto& request : sent) EXPECT_TRUE(request.fresh_connection) << c.name;
    }
    // Any other request may go again, on a connection the library may reuse.
    Fixture f;
    f.transport->push(NetError::Failed);
    f.transport->push(Answer::of(204, ""));
    auto r = f.run([&] { return f.api->send_json("POST", "/v1/x", json::Value::object(), 3); });
    EXPECT_TRUE(r);
    ASSERT_EQ(f.transport->sent().size(), 2u);
    EXPECT_FALSE(f.transport->sent()[0].fresh_connection);
}

TEST(RidezApi, RetryAfterIsHonouredUpToAnHour) {
    struct Case {
        const char* retry_after;
        std::uint64_t delay;
    };
    const Case cases[] = {
        {"120", 120'000 + kJitter},
        {"7200", 3'600'000 + kJitter},
        {"Wed, 21 Oct 2015 07:28:00 GMT", kJitter},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.transport->push(Answer::of(503).header("retry-after", c.retry_after));
        f.transport->push(Answer::of(200));
        auto r = f.exchange("GET", "/v1/quota", "", 3);
        ASSERT_TRUE(r);
        EXPECT_EQ(f.api->hold_until(), f.start + c.delay) << c.retry_after;
        EXPECT_EQ(f.clock->now_ms(), f.start + c.delay);
    }
}

TEST(RidezApi, TwoRequestsShareTheHoldOff) {
    Fixture f;
    std::atomic<std::uint64_t> second_sent_at{0};
    f.transport->push(Answer::of(503).header("retry-after", "10"));
    f.transport->push([&](const net::HttpRequest&) -> NetResult<net::HttpResponse> {
        second_sent_at = f.clock->now_ms();
        return respond(Answer::of(200));
    });
    f.transport->push(Answer::of(200));

    auto first = std::async(std::launch::async, [&] {
        FixedSource fixed;
        kovra_ridez_core::random::ScopedSource guard(fixed);
        return f.api->exchange("GET", "/v1/a", {}, 3);
    });
    ASSERT_TRUE(f.clock->wait_for_sleepers(1));
    const std::uint64_t hold = f.api->hold_until();
    EXPECT_EQ(hold, f.start + 10'000 + kJitter);
    auto second = std::async(std::launch::async, [&] {
        FixedSource fixed;
        kovra_ridez_core::random::ScopedSource guard(fixed);
        return f.api->exchange("GET", "/v1/b", {}, 3);
    });
    ASSERT_TRUE(f.clock->wait_for_sleepers(2));  // the second waits too, before sending
    EXPECT_EQ(f.transport->count(), 1u);
    f.clock->advance(10'000 + kJitter);
    ASSERT_TRUE(first.get());
    ASSERT_TRUE(second.get());
    EXPECT_EQ(f.transport->count(), 3u);
    EXPECT_GE(second_sent_at.load(), hold);
}

TEST(RidezApi, OneRenewalAfter401) {
    struct Case {
        std::vector<std::uint16_t> answers;
        std::uint32_t bound;
        std::size_t sends;
        std::uint16_t status;
        bool send_is_session_gone;
    };
    const Case cases[] = {
        {{401, 200}, 1, 2, 200, false},
        {{401, 401}, 1, 2, 401, true},
        {{401, 401}, 3, 2, 401, true},  // a second 401 is not retried
        {{503, 401, 200}, 3, 3, 200, false},
    };
    for (const auto& c : cases) {
        for (bool via_send : {false, true}) {
            Fixture f;
            for (auto s : c.answers) f.transport->push(Answer::of(s));
            auto r = f.run([&] {
                return via_send ? f.api->send("GET", "/v1/session", {}, c.bound)
                                : f.api->exchange("GET", "/v1/session", {}, c.bound);
            });
            EXPECT_EQ(f.transport->count(), c.sends);
            if (via_send && c.send_is_session_gone) {
                ASSERT_FALSE(r);
                EXPECT_EQ(r.error(), ApiError::session_gone());
            } else {
                ASSERT_TRUE(r);
                EXPECT_EQ(r->status, c.status);
            }
            const auto sent = f.transport->sent();
            // The attempt after the 401 carries a freshly fetched assertion.
            auto first401 = std::find(c.answers.begin(), c.answers.end(), 401) - c.answers.begin();
            EXPECT_EQ(header_of(sent[first401 + 1], "Authorization"), "QEL tok-2");
            EXPECT_EQ(f.issuer->calls.load(), 2);
        }
    }
}

TEST(RidezApi, AnswerBodyCapIsEightMebibytes) {
    for (std::size_t size : {api::kMaxAnswerBytes, api::kMaxAnswerBytes + 1}) {
        Fixture f;
        Answer a = Answer::of(500);
        a.pieces.assign(2, Bytes(size / 2));
        a.pieces.back().resize(size - size / 2, 'x');
        f.transport->push(std::move(a));
        f.transport->push(Answer::of(200));
        auto r = f.exchange("GET", "/v1/changes?after=0&limit=10", "", 3);
        if (size == api::kMaxAnswerBytes) {
            ASSERT_TRUE(r);  // a 500 of exactly the cap is read and retried
            EXPECT_EQ(f.transport->count(), 2u);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), ApiError::unexpected());
            EXPECT_EQ(f.transport->count(), 1u);  // not retried
        }
    }
}

TEST(RidezApi, AssertionReusedOnlyWithMoreThanFiveMinutesLeft) {
    Fixture f;
    f.issuer->lifetime_ms = 300'001;
    for (int i = 0; i < 3; ++i) f.transport->push(Answer::of(200));
    ASSERT_TRUE(f.exchange("GET", "/v1/a", "", 1));
    ASSERT_TRUE(f.exchange("GET", "/v1/a", "", 1));
    EXPECT_EQ(f.issuer->calls.load(), 1);
    f.clock->advance(1);  // exactly 300000 ms left now
    ASSERT_TRUE(f.exchange("GET", "/v1/a", "", 1));
    EXPECT_EQ(f.issuer->calls.load(), 2);
}

TEST(RidezApi, AccountFailuresEndTheCallBeforeAnyRequest) {
    using AE = accounts::AccountError;
    struct Case {
        AE failure;
        ApiError want;
    };
    const Case cases[] = {
        {AE{AE::Network{}}, ApiError::Account{AE{AE::Network{}}}},
        {AE{AE::Status{401, "", {}}}, ApiError::session_gone()},
        {AE{AE::Status{401, "token_revoked", {}}}, ApiError::session_gone()},
        {AE{AE::Status{401, "invalid_password", {}}},
         ApiError::Account{AE{AE::Status{401, "invalid_password", {}}}}},
        {AE{AE::Status{503, "", 30}}, ApiError::Account{AE{AE::Status{503, "", 30}}}},
        {AE{AE::Unexpected{}}, ApiError::Account{AE{AE::Unexpected{}}}},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.issuer->failure = c.failure;
        auto r = f.exchange("GET", "/v1/session", "", 3);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.want);
        EXPECT_EQ(f.transport->count(), 0u);
    }
}

TEST(RidezApi, NoRandomnessIsACoreError) {
    Fixture f;
    f.transport->push(Answer::of(503));
    NoSource none;
    auto r = f.run([&] { return f.api->exchange("GET", "/v1/a", {}, 3); }, &none);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<ApiError::Core>());
}

TEST(RidezApi, SignsOnlyWellFormedRequests) {
    Fixture f;
    auto r = f.exchange("GET", "/v1/a b", "", 3);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ApiError::core(kovra_ridez_core::Error::Format));
    EXPECT_EQ(f.transport->count(), 0u);
}

TEST(RidezApi, StepUpTokenDroppedWithThirtySecondsLeft) {
    Fixture f;
    f.api->step_ups().store({"step", "sub", "name", f.start + 30'001});
    EXPECT_EQ(f.api->step_ups().current(), "step");
    f.clock->advance(1);
    EXPECT_EQ(f.api->step_ups().current(), std::nullopt);
    f.clock->advance(100'000);
    EXPECT_EQ(f.api->step_ups().current(), std::nullopt);  // stays dropped
}

TEST(RidezApi, PurgeCarriesTheStepUpToken) {
    Fixture f;
    auto r = f.run([&] { return f.api->purge("/v1/trash", kovra_ridez_core::to_bytes("{}")); });
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_step_up());
    EXPECT_EQ(f.transport->count(), 0u);

    f.api->step_ups().store({"step", "sub", "name", f.start + 600'000});
    f.transport->push(Answer::of(204));
    r = f.run([&] {
        return f.api->purge("/v1/trash",
                            kovra_ridez_core::to_bytes(R"({"z":1,"stepUp":"old","a":2})"));
    });
    ASSERT_TRUE(r);
    auto sent = f.transport->sent().back();
    EXPECT_EQ(sent.method, "DELETE");
    EXPECT_EQ(text(sent.body), R"({"a":2,"stepUp":"step","z":1})");

    // Not an object: nothing is sent.
    r = f.run([&] { return f.api->purge("/v1/trash", kovra_ridez_core::to_bytes("[1]")); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ApiError::unexpected());

    f.transport->push(Answer::of(403, R"({"error":"step_up_required"})"));
    r = f.run([&] { return f.api->purge("/v1/trash", kovra_ridez_core::to_bytes("{}")); });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    EXPECT_EQ(f.api->step_ups().current(), std::nullopt);
}

TEST(RidezApi, AllowedUrls) {
    struct Case {
        const char* base;
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://ridez.example", "https://bucket.example/part?sig=1", true},
        {"https://ridez.example", "http://bucket.example/part", false},
        {"https://ridez.example", "http://127.0.0.1/part", false},
        {"https://ridez.example", "https:/", false},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/files/1", true},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/files/1", true},
        {"http://localhost:8080", "http://LOCALHOST:8080/files/1", true},
        {"http://127.0.0.1:8080", "https://anywhere.example/x", true},
        // A text prefix is not the same origin.
        {"http://127.0.0.1:8080", "http://127.0.0.1:80800/files/1", false},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080.evil.example/x", false},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080@evil.example/x", false},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8081/files/1", false},
        {"http://127.0.0.1", "http://127.0.0.1:80/files/1", true},
        // Plain http bases are for this machine only.
        {"http://ridez.example", "http://ridez.example/files/1", false},
        {"http://", "http://x", false},
    };
    for (const auto& c : cases) {
        Fixture f(c.base);
        EXPECT_EQ(f.api->allowed_url(c.url), c.allowed) << c.base << " " << c.url;
    }
}

TEST(RidezApi, FileRequestIsUnsignedWithARange) {
    Fixture f;
    f.transport->push(Answer::of(206, "a"));
    auto r = f.api->file_request("GET", "https://bucket.example/o", {}, std::pair{0ull, 1ull});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 206);
    auto sent = f.transport->sent()[0];
    EXPECT_EQ(sent.kind, net::kFileTransfer);
    ASSERT_EQ(sent.headers.size(), 1u);
    EXPECT_EQ(header_of(sent, "Range"), "bytes=0-0");
    EXPECT_EQ(f.issuer->calls.load(), 0);

    auto refused = f.api->file_request("GET", "http://bucket.example/o", {}, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), ApiError::unexpected());
    EXPECT_EQ(f.transport->count(), 1u);
}

TEST(RidezApi, PutTurnWaitsForTheHoldOff) {
    Fixture f;
    f.api->hold_off(5'000);
    f.api->hold_off(1'000);  // never lowered
    EXPECT_EQ(f.api->hold_until(), f.start + 5'000);
    auto permit = f.run([&] { return f.api->put_turn(); });
    ASSERT_TRUE(permit);
    EXPECT_EQ(f.clock->now_ms(), f.start + 5'000);
}

}  // namespace ridez_api_test_unit
