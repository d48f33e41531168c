// The Ridez API client and the libcurl transport against the loopback test
// server, started on a free port with fresh state for each test.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "i18n/i18n.hpp"
#include "integration/fixture.hpp"

namespace integration {
namespace {

// Errors are compared as whole values, so the kind, the status and the code must all match. The
// successful sign_out has to stay last, because the token is of no use afterwards.
TEST_F(Integration, AccountServerRefusals) {
    const auto env = env_of(here);
    const auto accounts = env->accounts();
    auto wrong = setup::Env::sign_in(env, "alice", "not the password!");
    ASSERT_FALSE(wrong);
    const accounts::AccountError refused{
        accounts::AccountError::Status{401, "invalid_credentials", std::nullopt}};
    EXPECT_EQ(wrong.error(), (setup::SetupError{setup::SetupError::Accounts{refused}}));
    std::array<std::uint8_t, 16> id{};
    ASSERT_TRUE(core::random::fill(id));
    auto taken = setup::Env::register_account(env, "alice", password, accounts::request_id(id));
    ASSERT_FALSE(taken);
    EXPECT_EQ(setup::explain(taken.error()), i18n::t("accounts.address_unavailable"));

    api::DeviceKey key{};
    EXPECT_EQ(accounts.ridez_assertion("nope", key, std::nullopt, clock->now_ms()).error(),
              (accounts::AccountError{
                  accounts::AccountError::Status{401, "invalid_token", std::nullopt}}));
    // The first call ends the sign-in, so the second finds nothing left to end and fails.
    EXPECT_TRUE(accounts.sign_out(token));
    EXPECT_FALSE(accounts.sign_out(token));
}

TEST_F(Integration, SignedGetAndPost) {
    auto session = client->send("GET", "/v1/session", {}, api::RidezApi::kOrdinary);
    ASSERT_TRUE(session) << "signed GET refused";
    const auto info = json::parse(session->body.begin(), session->body.end());
    EXPECT_EQ(info.at("username"), "alice");
    EXPECT_EQ(info.at("device"), core::prim::base64url(identity->public_key()));

    // No identity has been stored yet. send turns a refusal such as this 404 into an error, while
    // the exchange calls hand back the status as a value, which is why the 400 below is read from
    // a reply that passed ASSERT_TRUE.
    EXPECT_EQ(client->send("GET", "/v1/identity", {}, 3).error(),
              api::ApiError::http(404, "not_found"));
    const json id{{"signingKey", "a"},
                  {"receivingKey", "b"},
                  {"wrappedSigningSeed", "c"},
                  {"wrappedReceivingSeed", "d"}};
    ASSERT_TRUE(client->send_json("PUT", "/v1/identity", id, 3));
    auto back = client->send("GET", "/v1/identity", {}, 3);
    ASSERT_TRUE(back);
    EXPECT_EQ(json::parse(back->body.begin(), back->body.end()), id);

    // A link that is not a chain link is refused before it reaches the chain.
    auto bad = client->exchange_json("POST", "/v1/devices", json{{"link", "AAAA"}}, 3);
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
}

TEST_F(Integration, UnsignedAndReplayedRequestsAreRefused) {
    auto signed_req = client->signed_request("GET", "/v1/session", {}, net::kApiCall);
    ASSERT_TRUE(signed_req);
    // Copied before the move, so that both sends carry the same signature headers. A second
    // signed_request would be signed anew and would not be a replay.
    net::HttpRequest copy = *signed_req;
    auto first = transport->send(std::move(*signed_req));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    auto replay = transport->send(std::move(copy));
    ASSERT_TRUE(replay);
    EXPECT_EQ(replay->status, 401);

    auto plain = transport->send(net::HttpRequest("GET", server.base() + "/v1/session"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->status, 401);
}

TEST_F(Integration, UnavailableIsRetriedAfterRetryAfter) {
    // The fault has to be spent by the first answer, or the retry would meet the 503 again.
    // retryAfter counts seconds and skipped() milliseconds, so 2 becomes at least 2000; the wait
    // is taken on the test's clock.
    test_switch(
        "/test/faults",
        json{{"path", "/v1/session"}, {"status", 503}, {"retryAfter", 2}, {"error", "busy"}});
    auto reply = client->send("GET", "/v1/session", {}, 3);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_GE(clock->skipped(), 2000u);
}

// The target is a real path on the same server, so a transport that followed the redirect would
// come back with that path's answer instead of the 302. exchange is used because it returns the
// status as it came.
TEST_F(Integration, RedirectIsNotFollowed) {
    test_switch(
        "/test/faults",
        json{{"path", "/v1/session"}, {"status", 302}, {"location", server.base() + "/v1/quota"}});
    auto reply = client->exchange("GET", "/v1/session", {}, 3);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 302);
}

// 8388609 bytes is 8 MiB (8388608) plus one. The status is 200, so only the size can make the
// exchange fail, and it fails as an error with no reply to look at.
TEST_F(Integration, BodyOverTheCapIsUnexpected) {
    test_switch("/test/faults",
                json{{"path", "/v1/session"}, {"status", 200}, {"bodyBytes", 8388609}});
    auto reply = client->exchange("GET", "/v1/session", {}, 3);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), api::ApiError::unexpected());
}

// The 600 s wait is as long as the 600000 ms offset that gets clock_skew in
// TheClockSwitchMovesTheServersNow. The 200 therefore shows that the retry's time was still one
// the server accepts after the wait.
TEST_F(Integration, ALongBackOffStaysInsideTheTimeWindow) {
    test_switch("/test/faults",
                json{{"path", "/v1/session"}, {"status", 503}, {"retryAfter", 600}});
    auto reply = client->send("GET", "/v1/session", {}, 3);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_GE(clock->skipped(), 600000u);
}

TEST_F(Integration, OfflineRefusesConnectionsUntilOnlineAndKeepsTheState) {
    // Kept for the comparison at the end, and it makes sure the client has already talked to the
    // server before it goes away.
    const auto before = client->send("GET", "/v1/session", {}, 3);
    ASSERT_TRUE(before);
    go_offline();
    // A bare socket asks the port itself, apart from anything the client or transport might hold.
    // ECONNREFUSED means nobody listens there, which a timeout or another failure would not show.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<std::uint16_t>(server.port()));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_NE(connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    // Read before close, which may change errno.
    EXPECT_EQ(errno, ECONNREFUSED);
    close(fd);
    // Also over a connection kept from before.
    EXPECT_EQ(client->send("GET", "/v1/session", {}, 3).error(), api::ApiError::network());

    go_online();
    const auto after = client->send("GET", "/v1/session", {}, 3);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
    // Equal bodies mean the session outlived the time offline; a server that came back with fresh
    // state could not give the same answer.
    EXPECT_EQ(after->body, before->body);
}

TEST_F(Integration, TheClockSwitchMovesTheServersNow) {
    test_switch("/test/clock", json{{"offsetMs", 600000}});
    auto skewed = client->exchange("GET", "/v1/session", {}, 3);
    ASSERT_TRUE(skewed);
    EXPECT_EQ(skewed->status, 401);
    // Replayed and unsigned requests get 401 too, so the error code is what ties this refusal to
    // the clock.
    EXPECT_EQ(json::parse(skewed->body.begin(), skewed->body.end()).at("error"), "clock_skew");
    // With the offset back at 0 the same client works again, so the refusal left no lasting mark
    // on its session.
    test_switch("/test/clock", json{{"offsetMs", 0}});
    EXPECT_TRUE(client->send("GET", "/v1/session", {}, 3));
}

TEST_F(Integration, ATimeWithLeadingZerosIsRefused) {
    auto req = client->signed_request("GET", "/v1/session", {}, net::kApiCall);
    ASSERT_TRUE(req);
    net::HttpRequest padded = *req;
    auto time = std::find_if(padded.headers.begin(), padded.headers.end(),
                             [](const auto& h) { return h.first == "X-QEL-Time"; });
    // Must stop the test here, since the next line writes through the iterator.
    ASSERT_NE(time, padded.headers.end());
    // The number stays the same and only its text changes, as 0123 still reads as 123. A server
    // that compared just the parsed value would not notice.
    time->second.insert(0, "0");
    auto refused = transport->send(std::move(padded));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    // The same request as signed still passes: only the zero was refused.
    auto passed = transport->send(std::move(*req));
    ASSERT_TRUE(passed);
    EXPECT_EQ(passed->status, 200);
}

TEST_F(Integration, TestSwitchesRefuseWhatAWebPageCanSend) {
    // One row for each set of headers. The body is the same valid switch in every row, so the
    // headers alone decide the status.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> headers;
        int want;
    };
    // A page can send text/plain and form bodies to another origin without a preflight, so these
    // stop at 415. JSON gets past that check and is then stopped by its Origin with 403. The last
    // row shows that a charset parameter does no harm.
    const Case cases[] = {
        {"no content type", {}, 415},
        {"plain text", {{"Content-Type", "text/plain"}}, 415},
        {"form", {{"Content-Type", "application/x-www-form-urlencoded"}}, 415},
        {"JSON from a page",
         {{"Content-Type", "application/json"}, {"Origin", "http://127.0.0.1:1"}},
         403},
        {"JSON", {{"Content-Type", "application/json; charset=utf-8"}}, 204},
    };
    for (const auto& c : cases) {
        net::HttpRequest req("POST", server.base() + "/test/faults");
        for (const auto& [name, value] : c.headers) req.header(name, value);
        req.with_body(bytes_of(json{{"clear", true}}.dump()));
        auto res = transport->send(std::move(req));
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, c.want) << c.what;
    }
}

TEST_F(Integration, DeeplyNestedBodiesAreRefused) {
    // The brackets match, so this is well-formed JSON and only its depth of 60000 can be the
    // reason for the 400. A parser that recurses once per level could run out of stack on it.
    const std::string deep = std::string(60000, '[') + std::string(60000, ']');
    const std::pair<const char*, std::string> bodies[] = {
        {"/test/events", R"({"event":"change","username":"alice","data":)" + deep + "}"},
        {"/test/quota", R"({"username":"alice","quota":{"a":)" + deep + "}}"},
    };
    for (const auto& [path, body] : bodies) {
        net::HttpRequest req("POST", server.base() + path);
        req.header("Content-Type", "application/json");
        req.with_body(bytes_of(body));
        auto res = transport->send(std::move(req));
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 400) << path;
    }
    // Shows that the server process outlived both bodies.
    EXPECT_TRUE(client->send("GET", "/v1/session", {}, 1));
}

// Sends `head` alone on a fresh connection and gives the status line of the
// answer; empty when none comes within the guard.
std::string status_line(int port, const std::string& head) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return {};
    timeval guard{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string got;
    // MSG_NOSIGNAL makes a send to a closed connection return an error; without it SIGPIPE would
    // end the whole test program. A head that was only partly taken counts as no answer.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
        send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size())) {
        char buf[256];
        ssize_t n;
        // Ends at the first line break, when the server closes (0), or on an error or the 20 s
        // timeout (-1).
        while (got.find("\r\n") == std::string::npos && (n = recv(fd, buf, sizeof buf, 0)) > 0)
            got.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    // Without a line break find gives npos, and substr then returns whatever did arrive, so a cut
    // answer comes back in part.
    return got.substr(0, got.find("\r\n"));
}

TEST_F(Integration, LargeBodiesAreRefusedBeforeTheyAreRead) {
    // 314572800 is 300 MiB. A chunked body announces no length, hence 411 instead of 413. In the
    // last row the client asks before sending, and the final 413 must come in place of a 100.
    const std::pair<const char*, int> cases[] = {
        {"Content-Length: 314572800", 413},
        {"Transfer-Encoding: chunked", 411},
        {"Content-Length: 314572800\r\nExpect: 100-continue", 413},
    };
    for (const auto& [header, want] : cases) {
        // Only the head is sent: the answer must not wait for the body.
        const std::string head =
            "POST /v1/nodes HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            "Content-Type: application/json\r\n" +
            std::string(header) + "\r\n\r\n";
        // Twelve characters cover the version and the code, as in "HTTP/1.1 413", and leave out
        // the reason phrase.
        EXPECT_EQ(status_line(server.port(), head).substr(0, 12),
                  "HTTP/1.1 " + std::to_string(want))
            << header;
    }
    EXPECT_TRUE(client->send("GET", "/v1/session", {}, 1));
}

// A connection to the server on loopback, with a guard on every wait so that
// a broken test ends.
class Raw {
  public:
    // A failed connect does not throw, so callers check connected() before they use the object.
    // The socket belongs to this object and is closed with it.
    explicit Raw(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        timeval guard{10, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
        setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &guard, sizeof guard);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~Raw() { close(fd_); }
    bool connected() const { return connected_; }
    // How much of `data` the server took before the connection failed.
    std::size_t send_all(std::string_view data) {
        std::size_t sent = 0;
        while (sent < data.size()) {
            const ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            // A timeout ends the loop just as a reset does, so a short count says only that the
            // server stopped taking data.
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        return sent;
    }
    // Everything the server sends until it closes the connection (or the
    // guard runs out, which leaves `closed` false).
    std::string read_to_end(bool& closed) {
        std::string got;
        char buf[4096];
        for (;;) {
            const ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                // 0 is an orderly close. A reset counts as closed too, because closing a socket
                // that still holds unread input can send one. A timeout sets another errno and
                // leaves closed false.
                closed = n == 0 || errno == ECONNRESET;
                return got;
            }
            got.append(buf, static_cast<std::size_t>(n));
        }
    }
    // The answer's head and body, by its Content-Length.
    std::string read_answer() {
        std::string got;
        char c;
        // One byte at a time, so that nothing after this answer is taken from the socket. A larger
        // read could swallow the start of a second answer, which read_to_end is there to find.
        while (got.find("\r\n\r\n") == std::string::npos && recv(fd_, &c, 1, 0) == 1)
            got.push_back(c);
        // The name with its colon and space is 16 characters long, and stoul stops at the first
        // character that is not a digit. An answer without this header is taken to have no body.
        const auto at = got.find("Content-Length: ");
        std::size_t left =
            at == std::string::npos ? 0 : std::stoul(got.substr(at + 16, got.find('\r', at)));
        while (left > 0 && recv(fd_, &c, 1, 0) == 1) got.push_back(c), --left;
        return got;
    }

  private:
    int fd_;
    bool connected_ = false;
};

TEST_F(Integration, ARefusedTestSwitchClosesItsConnection) {
    // A complete request as the body of a refused one: read as the next
    // request, it would pass both checks.
    const std::string inner_body = json{{"username", "alice"}, {"quota", {{"limit", 7}}}}.dump();
    // Carries its own correct Content-Length, so a server that went on reading after the refusal
    // would find a whole request here and set the limit to 7.
    const std::string inner =
        "POST /test/quota HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Content-Type: application/json\r\nContent-Length: " +
        std::to_string(inner_body.size()) + "\r\n\r\n" + inner_body;
    const struct {
        const char* what;
        const char* headers;
        const char* status;
    } cases[] = {
        {"text", "Content-Type: text/plain\r\n", "HTTP/1.1 415"},
        {"from a page", "Content-Type: application/json\r\nOrigin: http://127.0.0.1:1\r\n",
         "HTTP/1.1 403"},
    };
    for (const auto& c : cases) {
        Raw raw(server.port());
        ASSERT_TRUE(raw.connected()) << c.what;
        // The outer length is that of the inner request, which makes the inner request plain body
        // data by HTTP's rules.
        const std::string head = std::string("POST /test/quota HTTP/1.1\r\nHost: 127.0.0.1\r\n") +
                                 c.headers + "Content-Length: " + std::to_string(inner.size()) +
                                 "\r\n\r\n";
        raw.send_all(head);
        // The body follows the refusal, as a slow sender's would.
        EXPECT_EQ(raw.read_answer().substr(0, 12), c.status) << c.what;
        // The count is ignored, since the server may already have closed its side. What matters is
        // that no second answer follows and that the connection ends.
        raw.send_all(inner);
        bool closed = false;
        EXPECT_EQ(raw.read_to_end(closed), "") << c.what;
        EXPECT_TRUE(closed) << c.what;
    }
    auto quota = client->send("GET", "/v1/quota", {}, 1);
    ASSERT_TRUE(quota);
    // Asked over the client's own connection. A missing limit reads as 0, so the check fails only
    // if the inner request took effect.
    EXPECT_NE(json::parse(quota->body.begin(), quota->body.end()).value("limit", 0), 7);
}

TEST_F(Integration, ABodyOverTheCapIsNeverRead) {
    Raw raw(server.port());
    ASSERT_TRUE(raw.connected());
    // 300 MiB, or 314572800 bytes, of which only the head is sent before the answer is read.
    const std::size_t announced = 300u << 20;
    raw.send_all(
        "POST /v1/nodes HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Content-Type: application/json\r\nContent-Length: " +
        std::to_string(announced) + "\r\n\r\n");
    EXPECT_EQ(raw.read_answer().substr(0, 12), "HTTP/1.1 413");
    // The server takes no more than what the connection's buffers hold.
    const std::string piece(1u << 20, 'x');
    std::size_t taken = 0;
    // Sends 1 MiB pieces until one is taken only in part, by a reset or by the send timeout. A
    // server that kept reading would let taken climb to the full 300 MiB.
    while (taken < announced) {
        const std::size_t n = raw.send_all(piece);
        taken += n;
        if (n < piece.size()) break;
    }
    // 64 MiB leaves ample room for the socket buffers on both sides and is still far below what
    // was announced.
    EXPECT_LT(taken, std::size_t{64} << 20);
}

TEST_F(Integration, SignedBodiesThatGiveAKeyTwiceAreRefused) {
    // Written as text because a json object holds each key once and could not express the repeat.
    // The first body repeats a key at the top level, the second inside a nested object.
    const char* bodies[] = {
        R"({"signingKey":"a","receivingKey":"b","wrappedSigningSeed":"c","wrappedReceivingSeed":"d","signingKey":"e"})",
        R"({"signingKey":"a","receivingKey":"b","wrappedSigningSeed":"c","wrappedReceivingSeed":"d","x":{"k":1,"k":2}})",
    };
    for (const char* body : bodies) {
        auto req = client->signed_request("PUT", "/v1/identity", bytes_of(body), net::kApiCall);
        ASSERT_TRUE(req) << body;
        req->header("Content-Type", "application/json");
        auto res = transport->send(std::move(*req));
        ASSERT_TRUE(res) << body;
        EXPECT_EQ(res->status, 400) << body;
    }
    // Neither refused body may have been stored, not even in part. The later PUT keeps the extra
    // x, so it was the repeated k that failed the second body and not the unknown key.
    EXPECT_EQ(client->send("GET", "/v1/identity", {}, 3).error(),
              api::ApiError::http(404, "not_found"));
    // The same keys once each pass.
    const json once{{"signingKey", "a"},
                    {"receivingKey", "b"},
                    {"wrappedSigningSeed", "c"},
                    {"wrappedReceivingSeed", "d"},
                    {"x", {{"k", 1}}}};
    EXPECT_TRUE(client->send_json("PUT", "/v1/identity", once, 3));
}

TEST_F(Integration, AnAssertionEndsWithItsSignIn) {
    ASSERT_TRUE(client->send("GET", "/v1/session", {}, 1));
    // Signed with the assertion already held.
    auto req = client->signed_request("GET", "/v1/session", {}, net::kApiCall);
    ASSERT_TRUE(req);
    // Has to fall between signing and sending: the request was properly signed while the sign-in
    // stood, and only the sign-out can turn it into a 401.
    ASSERT_TRUE(env_of(here)->accounts().sign_out(token));
    auto res = transport->send(std::move(*req));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);
    // The client reports this as session_gone, not as a plain HTTP error.
    EXPECT_EQ(client->send("GET", "/v1/session", {}, 1).error(), api::ApiError::session_gone());
}

// Reads the stream until `needle` arrives; false when the stream ends first.
bool read_until(net::HttpResponse& stream, std::string_view needle) {
    // Chunks are joined because the needle may be split between two of them. Each call starts
    // empty, so bytes that came after the needle in the last chunk are not seen by the next call.
    std::string seen;
    while (seen.find(needle) == std::string::npos) {
        auto chunk = stream.chunk();
        // A read error and the regular end of the stream both count as the end.
        if (!chunk || !*chunk) return false;
        seen.append((*chunk)->begin(), (*chunk)->end());
    }
    return true;
}

TEST_F(Integration, EventStreamDeliversAndReconnectsAfterACut) {
    // Opened before the event is raised, so that the event has a listener to go to.
    auto stream = client->open_stream();
    ASSERT_TRUE(stream);
    ASSERT_EQ(stream->status, 200);
    test_switch("/test/events",
                json{{"event", "change"}, {"username", "alice"}, {"data", json::object()}});
    // The data sent was an empty object, yet it arrives with last set to 1: the server puts in its
    // own count. The blank line is what ends an event in the stream format.
    EXPECT_TRUE(read_until(*stream, "event: change\ndata: {\"last\":1}\n\n"));

    test_switch("/test/faults", json{{"cutEvents", true}});
    // This text is not expected to arrive, so false here means that the stream really ended after
    // the cut.
    EXPECT_FALSE(read_until(*stream, "never"));

    auto again = client->open_stream();
    ASSERT_TRUE(again);
    ASSERT_EQ(again->status, 200);
    test_switch("/test/events",
                json{{"event", "change"}, {"username", "alice"}, {"data", json::object()}});
    // The count goes on from 1 to 2 over the new connection, so the cut did not reset it.
    EXPECT_TRUE(read_until(*again, "data: {\"last\":2}"));
}

}  // namespace
}  // namespace integration
