/*
 * Checks the loopback HTTP listener that serves media files, from the parsing of a request head to
 * whole exchanges over a real socket. The first tests call read_head, own_host and head_text
 * directly with text. The MediaListener fixture then starts a listener on a shell, writes a file
 * and registers a token for it, sends a raw request and takes the reply apart. Each exchange uses
 * a new connection and reads until the listener closes it, so the tests rely on an answer ending
 * with its connection. The listener reaches the shell through a weak pointer, which lets the last
 * test drop the shell while the listener still runs.
 */
#include "shell/media_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>

#include "shell/shell.hpp"

namespace media_listener_test_unit {

namespace {

using namespace kovra_ridez::shell;

struct HeadRow {
    const char* name;
    std::string text;
    int status;  // 0: read
};

// Found by the test library for its messages, which then show the row's name instead of the bytes
// of the struct.
void PrintTo(const HeadRow& row, std::ostream* os) { *os << row.name; }

class ReadHead : public testing::TestWithParam<HeadRow> {};

TEST_P(ReadHead, ReadsStrictly) {
    const auto& row = GetParam();
    const auto got = media::read_head(row.text);
    // A head that is read although the row expects a refusal counts as 0 below, so the message
    // shows 0 against the expected status.
    if (row.status == 0)
        EXPECT_TRUE(got) << got.error();
    else
        EXPECT_EQ(got ? 0 : got.error(), row.status);
}

// Ends its own line, so a row that adds one more CRLF closes the head. The row "not_ended" leaves
// that out.
const std::string host = "Host: 127.0.0.1:4000\r\n";

// Three outcomes: 0 for a head that reads, 505 for an HTTP version that is not served, and 400 for
// the other refusals. POST reads without error because the method is judged later, where it gets
// 405. A Content-Length of 0 is accepted since no body follows, while a length of 5 or a chunked
// body is refused. Two Host or two Range lines are refused instead of one being picked.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadHead,
    testing::Values(
        HeadRow{"get", "GET /t HTTP/1.1\r\n" + host + "\r\n", 0},
        HeadRow{"head_http10", "HEAD /t HTTP/1.0\r\n" + host + "\r\n", 0},
        HeadRow{"other_method_reads", "POST /t HTTP/1.1\r\n" + host + "\r\n", 0},
        HeadRow{"zero_length", "GET /t HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", 0},
        HeadRow{"no_host", "GET /t HTTP/1.1\r\nRange: bytes=0-\r\n\r\n", 400},
        HeadRow{"two_hosts", "GET /t HTTP/1.1\r\n" + host + host + "\r\n", 400},
        HeadRow{"two_ranges",
                "GET /t HTTP/1.1\r\n" + host + "Range: bytes=0-\r\nRange: bytes=1-\r\n\r\n", 400},
        HeadRow{"folded", "GET /t HTTP/1.1\r\n" + host + "Range: bytes=0-\r\n 5\r\n\r\n", 400},
        HeadRow{"blank_before_colon", "GET /t HTTP/1.1\r\nHost : 127.0.0.1:4000\r\n\r\n", 400},
        HeadRow{"bare_lf", "GET /t HTTP/1.1\n" + host + "\r\n", 400},
        HeadRow{"lf_only", "GET /t HTTP/1.1\nHost: 127.0.0.1:4000\n\n", 400},
        HeadRow{"not_ended", "GET /t HTTP/1.1\r\n" + host, 400},
        HeadRow{"control_in_value", "GET /t HTTP/1.1\r\n" + host + "X: a\x01\r\n\r\n", 400},
        HeadRow{"absolute_target", "GET http://127.0.0.1:4000/t HTTP/1.1\r\n" + host + "\r\n", 400},
        HeadRow{"two_blanks", "GET  /t HTTP/1.1\r\n" + host + "\r\n", 400},
        HeadRow{"four_parts", "GET /t x HTTP/1.1\r\n" + host + "\r\n", 400},
        HeadRow{"no_version", "GET /t\r\n" + host + "\r\n", 400},
        HeadRow{"other_protocol", "GET /t FTP/1.1\r\n" + host + "\r\n", 400},
        HeadRow{"http2", "GET /t HTTP/2.0\r\n" + host + "\r\n", 505},
        HeadRow{"a_body", "GET /t HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\n", 400},
        HeadRow{"chunked", "GET /t HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n",
                400}),
    [](const auto& info) { return std::string(info.param.name); });

// Field names match in either case, blanks around a value are cut, and the query is dropped from
// the path: "/0-ab?x=1" leaves "/0-ab".
TEST(ReadHead, TakesTheFieldsItUses) {
    const auto head = media::read_head(
        "GET /0-ab?x=1 HTTP/1.1\r\nhOsT:   127.0.0.1:4000 \t\r\nUser-Agent: a b\r\n"
        "range: bytes=5-\r\n\r\n");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->method, "GET");
    EXPECT_EQ(head->path, "/0-ab");
    EXPECT_EQ(head->host, "127.0.0.1:4000");
    EXPECT_EQ(head->range, "bytes=5-");
}

TEST(OwnHost, OnlyTheLiteralAddressWithThePort) {
    EXPECT_TRUE(media::own_host("127.0.0.1:4000", 4000));
    for (const char* other : {"localhost:4000", "127.0.0.1", "127.0.0.1:4001", "127.0.0.1:04000",
                              "[::1]:4000", "127.1:4000", "127.0.0.1:4000.", "evil.example:4000",
                              ""})
        EXPECT_FALSE(media::own_host(other, 4000)) << other;
}

std::string header_block(const media::Response& r) { return media::head_text(r); }

// The length and the closing line are added after the response's own headers. Without a body the
// length is 0.
TEST(HeadText, StatusLineLengthAndClose) {
    media::Response r;
    r.status = 416;
    r.headers.emplace_back("Content-Range", "bytes */10");
    EXPECT_EQ(header_block(r),
              "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */10\r\n"
              "Content-Length: 0\r\nConnection: close\r\n\r\n");
}

// What came back on one connection.
struct Reply {
    // Stays 0 when no answer came, which equals no HTTP status and so fails the caller's check.
    int status = 0;
    // A header sent twice keeps its last value.
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

// Fixture with a running listener, the shell it serves and a directory of its own for the files.
class MediaListener : public testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name keep tests that run at the same time out of each
        // other's directory.
        dir_ = std::filesystem::temp_directory_path() /
               ("media-listener-" + std::to_string(::getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        shell_ = std::make_shared<Shell>(std::make_shared<ridez_desktop::setup::Env>());
        // The callback holds the shell weakly and so does not keep it alive. Once the shell is
        // gone, it returns null and the listener has to answer without one.
        auto started = media::Listener::start([weak = std::weak_ptr<Shell>(shell_)] {
            return std::shared_ptr<const Shell>(weak.lock());
        });
        ASSERT_TRUE(started) << started.error();
        listener_ = std::move(*started);
        // The port is known only after the start. Requests must name exactly this host, or they
        // are refused with 421.
        host_ = "127.0.0.1:" + std::to_string(listener_->port());
    }
    void TearDown() override {
        // The listener goes first, so that it no longer serves files while their directory is
        // removed.
        listener_.reset();
        std::filesystem::remove_all(dir_);
    }

    // The expected value of byte i. With i * 7 alone the pattern would repeat every 256 bytes; i /
    // 251 shifts it, so byte 0 is 0 and byte 256 is 1793 & 0xff = 1. A body taken from the wrong
    // offset therefore shows.
    static char byte(std::uint64_t i) { return static_cast<char>((i * 7 + i / 251) & 0xff); }

    std::string add(const std::string& name, std::uint64_t size) {
        std::string bytes(size, '\0');
        for (std::uint64_t i = 0; i < size; ++i) bytes[i] = byte(i);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // its token is registered.
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
        // The name is part of the token: files of different names get different tokens, and the
        // same name gives the same token again.
        const std::string token = "0-" + std::string(64, 'a') + name;
        shell_->photos.add_media(token, dir_ / name);
        return token;
    }

    // Sends `request` as it stands and reads until the listener closes.
    Reply exchange(const std::string& request) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_GE(fd, 0);
        timeval tv{};
        // If the listener never closes, recv gives up after 30 s without data and the loop below
        // ends, so the test does not hang.
        tv.tv_sec = 30;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(listener_->port());
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        Reply reply;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
            ADD_FAILURE() << "connect";
            ::close(fd);
            return reply;
        }
        // MSG_NOSIGNAL turns a connection already closed by the listener into an error of send.
        // Without it SIGPIPE would end the whole test program.
        EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
        std::string all;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            // The end of the stream, an error and the timeout all stop the reading here; what
            // arrived until then is still examined.
            if (n <= 0) break;
            all.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
        const auto end = all.find("\r\n\r\n");
        if (end == std::string::npos || !all.starts_with("HTTP/1.1 ")) {
            ADD_FAILURE() << "no answer to " << request.substr(0, 60);
            return reply;
        }
        // "HTTP/1.1 " has nine characters, so the three digits of the status start at index 9.
        reply.status = std::stoi(all.substr(9, 3));
        // Header lines start after the status line. The last one ends where the blank line's
        // CRLFCRLF begins, so at_line then becomes end + 2 and the loop stops.
        std::size_t at_line = all.find("\r\n") + 2;
        while (at_line < end) {
            const auto line_end = all.find("\r\n", at_line);
            const std::string line = all.substr(at_line, line_end - at_line);
            const auto colon = line.find(": ");
            std::string name = line.substr(0, colon);
            for (auto& c : name) c = static_cast<char>(std::tolower(c));
            reply.headers[name] = line.substr(colon + 2);
            at_line = line_end + 2;
        }
        reply.body = all.substr(end + 4);
        return reply;
    }

    // `extra` stands right before the blank line that ends the head, so each field in it needs its
    // own CRLF.
    std::string get(const std::string& path, const std::string& extra = "",
                    const std::string& method = "GET") {
        return method + " " + path + " HTTP/1.1\r\nHost: " + host_ + "\r\n" + extra + "\r\n";
    }

    void expect_bytes(const std::string& got, std::uint64_t from, std::uint64_t count) {
        // A wrong size ends the check here, which keeps the index below within the body.
        ASSERT_EQ(got.size(), count);
        for (std::uint64_t i = 0; i < count; ++i)
            if (got[i] != byte(from + i)) FAIL() << "byte " << i << " differs";
    }

    std::filesystem::path dir_;
    std::shared_ptr<Shell> shell_;
    std::unique_ptr<media::Listener> listener_;
    std::string host_;
};

// A seek into a video of 10 MB: the asked range comes to its end, past the
// 4 MiB that one read holds.
TEST_F(MediaListener, ServesTheFileAndItsRangesToTheirEnd) {
    // More than twice 4 MiB (8388608 bytes), so the whole file cannot come in one or two reads.
    constexpr std::uint64_t size = 10'000'000;
    const auto token = add("movie.mp4", size);
    EXPECT_EQ(listener_->origin(), "http://" + host_);

    const auto whole = exchange(get("/" + token));
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.headers.at("content-type"), "video/mp4");
    EXPECT_EQ(whole.headers.at("accept-ranges"), "bytes");
    EXPECT_EQ(whole.headers.at("cache-control"), "no-store");
    EXPECT_EQ(whole.headers.at("content-length"), std::to_string(size));
    EXPECT_EQ(whole.headers.at("connection"), "close");
    // Without these headers a browser does not let pages of another origin read the answer.
    for (const auto& [name, value] : whole.headers)
        EXPECT_FALSE(name.starts_with("access-control-")) << name;
    expect_bytes(whole.body, 0, size);

    const auto rest = exchange(get("/" + token, "Range: bytes=7500000-\r\n"));
    EXPECT_EQ(rest.status, 206);
    // Both ends count: 9999999 - 7500000 + 1 = 2500000 bytes.
    EXPECT_EQ(rest.headers.at("content-range"), "bytes 7500000-9999999/10000000");
    EXPECT_EQ(rest.headers.at("content-length"), "2500000");
    expect_bytes(rest.body, 7'500'000, 2'500'000);

    // 5000099 - 100 + 1 = 5000000 bytes, again more than one read holds, but with an end before
    // that of the file.
    const auto middle = exchange(get("/" + token, "Range: bytes=100-5000099\r\n"));
    EXPECT_EQ(middle.status, 206);
    expect_bytes(middle.body, 100, 5'000'000);

    // HEAD is answered as GET would be, with the same status and length, but no body follows.
    const auto head = exchange(get("/" + token, "Range: bytes=0-\r\n", "HEAD"));
    EXPECT_EQ(head.status, 206);
    EXPECT_EQ(head.headers.at("content-length"), std::to_string(size));
    EXPECT_TRUE(head.body.empty());

    // The last byte is 9999999, so the size itself is the first start that cannot be served. The
    // answer gives the size in place of a range.
    const auto past = exchange(get("/" + token, "Range: bytes=10000000-\r\n"));
    EXPECT_EQ(past.status, 416);
    EXPECT_EQ(past.headers.at("content-range"), "bytes */10000000");
    EXPECT_TRUE(past.body.empty());
}

TEST_F(MediaListener, AnswersNothingElse) {
    const auto token = add("clip.webm", 1000);
    EXPECT_EQ(exchange(get("/" + token)).headers.at("content-type"), "video/webm");
    struct Row {
        const char* name;
        std::string request;
        int status;
    };
    const std::string port = std::to_string(listener_->port());
    // Each refusal has its own status. A missing Host is a malformed request (400), while a Host
    // other than the listener's own is 421, even with a valid token. The large header is 9000
    // characters long and gives 431.
    for (const auto& [name, request, status] : {
             Row{"wrong token", get("/0-" + std::string(64, 'b')), 404},
             Row{"no token", get("/"), 404},
             Row{"localhost", "GET /" + token + " HTTP/1.1\r\nHost: localhost:" + port + "\r\n\r\n",
                 421},
             Row{"another name", "GET /" + token + " HTTP/1.1\r\nHost: evil.example:" + port +
                                     "\r\n\r\n",
                 421},
             Row{"no host", "GET /" + token + " HTTP/1.1\r\n\r\n", 400},
             Row{"post", get("/" + token, "", "POST"), 405},
             Row{"options", get("/" + token, "", "OPTIONS"), 405},
             Row{"header too large", get("/" + token, "X: " + std::string(9000, 'x') + "\r\n"),
                 431},
             Row{"not http", "hello\r\n\r\n", 400},
         }) {
        const auto reply = exchange(request);
        EXPECT_EQ(reply.status, status) << name;
        EXPECT_TRUE(reply.body.empty()) << name;
        // HTTP asks for an Allow header with each 405, naming the methods that would work.
        if (status == 405) {
            EXPECT_EQ(reply.headers.at("allow"), "GET, HEAD");
        }
    }
}

// Sign-out clears the tokens: their addresses then answer 404.
TEST_F(MediaListener, TokensEndWithThePhotoState) {
    const auto token = add("movie.mp4", 100);
    // The token must work first, so that the 404 below comes from the clearing.
    EXPECT_EQ(exchange(get("/" + token)).status, 200);
    shell_->photos.clear();
    EXPECT_EQ(exchange(get("/" + token)).status, 404);
    // Drops the fixture's hold on the shell while the listener runs on: a request must still get
    // its 404 when the callback has no shell to give.
    shell_.reset();
    EXPECT_EQ(exchange(get("/" + token)).status, 404);
}

}  // namespace

}  // namespace media_listener_test_unit
