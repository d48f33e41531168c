// The libcurl transport against a loopback HTTP server.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "net/system_transport.hpp"

namespace system_transport_test_unit {

using namespace ridez_desktop;
using net::Bytes;

namespace {

// An HTTP server on a port the system picks, running on its own thread for as long as the object
// lives.
class Loopback {
  public:
    Loopback() {
        // Binding comes before the thread starts, so the port is known to url() by the time the
        // constructor returns.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() does nothing to a server that is not running yet.
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Loopback() {
        // stop() makes listen_after_bind return on the other thread; without it the join would
        // wait forever.
        server_.stop();
        thread_.join();
    }
    httplib::Server& server() { return server_; }
    std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

std::shared_ptr<net::SystemTransport> make_transport() {
    auto t = net::SystemTransport::create();
    EXPECT_TRUE(t) << (t ? "" : t.error());
    return *t;
}

std::string text(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

}  // namespace

// Each test gets its own server, counters and transport. The handlers run on the server's threads,
// which is why the counters are atomic.
class SystemTransportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto& s = loop.server();
        s.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
            res.status = 302;
            res.set_header("Location", "/elsewhere");
        });
        // Reached only if a client follows the redirect above, so a count of 0 shows that the 302
        // was handed back as it came.
        s.Get("/elsewhere", [this](const httplib::Request&, httplib::Response& res) {
            ++followed;
            res.set_content("followed", "text/plain");
        });
        // Answers with a one-line description of the request as it arrived, so a test can compare
        // it as text. A missing Content-Length shows as "none", which keeps it apart from a length
        // of 0; a missing Content-Type shows as nothing.
        auto echo = [this](const httplib::Request& req, httplib::Response& res) {
            ++hits;
            std::string seen =
                req.method + " length=" +
                (req.has_header("Content-Length") ? req.get_header_value("Content-Length")
                                                  : std::string("none")) +
                " type=" + req.get_header_value("Content-Type") + " body=" + req.body;
            res.set_header("X-Mixed-Case", "Value");
            // The value holds bytes outside ASCII, and ResponseHeadersAreLoweredAndFiltered
            // expects the transport to leave the header out.
            res.set_header("X-Bad", "caf\xc3\xa9");
            res.set_content(seen, "text/plain");
        };
        s.Get("/echo", echo);
        s.Post("/echo", echo);
        s.Put("/echo", echo);
        s.Delete("/echo", echo);
        s.Get("/stream", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "text/plain", [](size_t offset, httplib::DataSink& sink) {
                    // The first call sends five bytes. After that the offset is no longer 0, so
                    // later calls send nothing and only look every 20 ms whether the client is
                    // still there; returning false then ends the stream.
                    if (offset == 0) {
                        sink.write("first", 5);
                        return true;
                    }
                    // Hold the stream open until the client goes away.
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    return sink.is_writable();
                });
        });
    }

    Loopback loop;
    std::atomic<int> hits{0};
    std::atomic<int> followed{0};
    // Declared last, so the fixture lets go of its transport before the server is stopped.
    std::shared_ptr<net::SystemTransport> transport = make_transport();
};

TEST_F(SystemTransportTest, RedirectIsReturnedNotFollowed) {
    auto r = transport->send(net::HttpRequest("GET", loop.url("/redirect")));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(r->header("Location"), "/elsewhere");
    EXPECT_EQ(followed.load(), 0);
}

TEST_F(SystemTransportTest, EmptyBodyOnlyForPutAndPost) {
    struct Case {
        const char* method;
        std::string body;
        std::string want;
    };
    // An empty POST or PUT must still say length 0, while an empty GET or DELETE sends no length
    // at all. The type stays empty in all rows, although libcurl by default labels a POST body as
    // form data.
    const Case cases[] = {
        {"POST", "", "POST length=0 type= body="},
        {"PUT", "", "PUT length=0 type= body="},
        {"GET", "", "GET length=none type= body="},
        {"DELETE", "", "DELETE length=none type= body="},
        {"DELETE", "{}", "DELETE length=2 type= body={}"},
    };
    for (const auto& c : cases) {
        auto r = transport->send(net::HttpRequest(c.method, loop.url("/echo"))
                                     .with_body(Bytes(c.body.begin(), c.body.end())));
        ASSERT_TRUE(r) << c.method;
        EXPECT_EQ(r->status, 200);
        auto body = std::move(*r).bytes(1024);
        ASSERT_TRUE(body);
        EXPECT_EQ(text(*body), c.want);
    }
}

TEST_F(SystemTransportTest, CallersContentTypeIsSent) {
    auto r = transport->send(net::HttpRequest("POST", loop.url("/echo"))
                                 .header("Content-Type", "application/json")
                                 .with_body(Bytes{'{', '}'}));
    ASSERT_TRUE(r);
    EXPECT_EQ(text(*std::move(*r).bytes(1024)), "POST length=2 type=application/json body={}");
}

TEST_F(SystemTransportTest, ResponseHeadersAreLoweredAndFiltered) {
    auto r = transport->send(net::HttpRequest("GET", loop.url("/echo")));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->header("x-mixed-case"), "Value");
    EXPECT_EQ(r->header("X-Bad"), std::nullopt);
    // The lookup lowers the name it is asked for, so the stored names are checked here directly.
    for (const auto& [name, value] : r->headers) EXPECT_EQ(name, net::lower_ascii(name));
}

TEST_F(SystemTransportTest, BadRequestsFailBeforeSending) {
    // In turn: a line break and a DEL in a value, a space in a header name, a space in the method,
    // a text that is no URL, a scheme other than http, and plain http to another host.
    const net::HttpRequest cases[] = {
        net::HttpRequest("GET", loop.url("/echo")).header("X-Value", "a\nb"),
        net::HttpRequest("GET", loop.url("/echo")).header("X-Value", "a\x7f"),
        net::HttpRequest("GET", loop.url("/echo")).header("Bad Name", "v"),
        net::HttpRequest("G T", loop.url("/echo")),
        net::HttpRequest("GET", "not a url"),
        net::HttpRequest("GET", "ftp://127.0.0.1/echo"),
        // Plain http is only for this machine.
        net::HttpRequest("GET", "http://example.invalid/echo"),
    };
    for (const auto& c : cases) {
        auto r = transport->send(c);
        ASSERT_FALSE(r) << c.method << " " << c.url;
        EXPECT_EQ(r.error(), net::NetError::Failed);
    }
    // The first four cases point at /echo, so a request that slipped through would have been
    // counted here.
    EXPECT_EQ(hits.load(), 0);
    // A tab is a control character too, but it is allowed inside a value. The count of 1 also
    // shows that the counter does work.
    auto ok = transport->send(net::HttpRequest("GET", loop.url("/echo")).header("X-Value", "a\tb"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(hits.load(), 1);
}

TEST_F(SystemTransportTest, StopRequestAbortsAStreamingBody) {
    std::stop_source stop;
    auto r = transport->send(net::HttpRequest("GET", loop.url("/stream"), net::kEventStream),
                             stop.get_token());
    ASSERT_TRUE(r);
    auto first = r->chunk();
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(text(**first), "first");
    // The server sends nothing after "first", so the next chunk() has no data to return. The stop
    // may land before that call or while it blocks; either way the result must be Failed.
    std::jthread stopper([&] { stop.request_stop(); });
    auto next = r->chunk();
    // An error, not the empty piece that marks the normal end of a body, so a reader cannot take a
    // cut stream for a complete one.
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error(), net::NetError::Failed);
}

// A body far larger than what the transport holds for its reader arrives
// whole and in order, whether read at once or with the reader falling behind.
TEST_F(SystemTransportTest, LargeBodiesArriveWholeWhateverTheReadersPace) {
    Bytes big(6 << 20);
    // A xorshift generator with a fixed start gives the same bytes on each run. They follow no
    // short pattern, so a piece that is lost, doubled or out of place shows in the comparison. The
    // start must not be 0, or all bytes would be 0.
    std::uint32_t x = 2463534242u;
    for (auto& b : big) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    loop.server().Get("/big", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(big.begin(), big.end()), "application/octet-stream");
    });
    for (const auto kind : {net::kApiCall, net::kFileTransfer}) {
        // The slow reader yields only until it has 2 MiB of the 6 MiB, then reads the rest at full
        // speed, so one transfer covers both falling behind and catching up.
        for (const bool slow : {false, true}) {
            SCOPED_TRACE(std::to_string(kind) + (slow ? " slow" : " fast"));
            auto r = transport->send(net::HttpRequest("GET", loop.url("/big"), kind));
            ASSERT_TRUE(r);
            Bytes got;
            for (;;) {
                auto piece = r->chunk();
                ASSERT_TRUE(piece);
                // chunk() has three outcomes: an error, which the assertion above catches, a piece
                // of the body, or an empty optional at its end.
                if (!*piece) break;
                got.insert(got.end(), (*piece)->begin(), (*piece)->end());
                // Lets the server fill the socket while the reader is away.
                if (slow && got.size() < (2u << 20)) std::this_thread::yield();
            }
            EXPECT_TRUE(got == big);
        }
    }
}

TEST_F(SystemTransportTest, StopBeforeSendingFails) {
    std::stop_source stop;
    stop.request_stop();
    auto r = transport->send(net::HttpRequest("GET", loop.url("/echo")), stop.get_token());
    ASSERT_FALSE(r);
}

TEST(LoopbackHost, OnlyThisMachine) {
    // The name matches in any case but only as a whole, so localhost.example.com is refused. For
    // IPv4 the whole 127 range counts, and IPv6 is written in brackets as in a URL.
    EXPECT_TRUE(net::loopback_host("localhost"));
    EXPECT_TRUE(net::loopback_host("LocalHost"));
    EXPECT_TRUE(net::loopback_host("127.0.0.1"));
    EXPECT_TRUE(net::loopback_host("127.255.0.9"));
    EXPECT_TRUE(net::loopback_host("[::1]"));
    EXPECT_FALSE(net::loopback_host("128.0.0.1"));
    EXPECT_FALSE(net::loopback_host("localhost.example.com"));
    EXPECT_FALSE(net::loopback_host("10.0.0.1"));
    EXPECT_FALSE(net::loopback_host(""));
}

TEST(HeaderField, KeepsOnlyWellFormedLines) {
    using Field = std::optional<std::pair<std::string, std::string>>;
    struct Case {
        const char* line;
        Field want;
    };
    // The line splits at its first colon, the name is lowered, and spaces and tabs around the
    // value go; the line ending is optional. A line that starts with a space or tab is a folded
    // continuation and gives nothing, as does the blank line that ends the headers. The z after
    // \x01 matters: a hex digit there would become part of the escape.
    const Case cases[] = {
        {"Retry-After: 30\r\n", Field{{"retry-after", "30"}}},
        {"X-Empty:\r\n", Field{{"x-empty", ""}}},
        {"X-Tab:\tvalue\t \r\n", Field{{"x-tab", "value"}}},
        {"X-Colon: a:b", Field{{"x-colon", "a:b"}}},
        {" folded: line\r\n", std::nullopt},
        {"\tfolded\r\n", std::nullopt},
        {": no name\r\n", std::nullopt},
        {"No colon\r\n", std::nullopt},
        {"Bad Name: x\r\n", std::nullopt},
        {"X-Bad: caf\xc3\xa9\r\n", std::nullopt},
        {"X-Ctl: a\x01z\r\n", std::nullopt},
        {"\r\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(net::header_field(c.line), c.want) << c.line;
}

}  // namespace system_transport_test_unit
