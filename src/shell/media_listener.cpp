/*
 * Accepts connections on a loopback socket and answers one HTTP request on each. start binds the
 * socket and runs accept_loop on its own thread; the loop hands a connection to a detached thread,
 * which runs serve and then close_gently. serve collects the head, has read_head parse it and
 * answer choose a Response, then sends head_text and, for a GET, the file in pieces. The threads
 * share serving_ and stopping_ under m_. The destructor ends the loop first and then waits for
 * serving_ to reach zero, because the detached threads still use the Listener.
 */
#include "shell/media_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <vector>

namespace kovra_ridez::shell::media {

namespace {

// A head still coming after this long ends the connection, and so does a
// reader that takes nothing for this long: a paused video may stop taking
// for a while, and seeks close their connection themselves.
constexpr int read_seconds = 10;
constexpr int write_seconds = 600;

// RFC 9110's token characters.
bool token_char(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    // Setting bit 0x20 folds 'A' (0x41) onto 'a' (0x61), so one test covers both cases; a byte
    // above 127 keeps its high bit and stays outside the range.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) !=
           std::string_view::npos;
}

bool is_token(std::string_view s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (!token_char(c)) return false;
    return true;
}

std::string_view ows_trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Ignores letter case by setting bit 0x20 on both sides. This is exact for the names read_head
// looks for, which hold only letters and "-", because the field's name has passed is_token first.
bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
    return true;
}

const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 206: return "Partial Content";
        case 400: return "Bad Request";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 416: return "Range Not Satisfiable";
        case 421: return "Misdirected Request";
        case 431: return "Request Header Fields Too Large";
        case 505: return "HTTP Version Not Supported";
        default: return "Internal Server Error";
    }
}

Response bare(int status) {
    Response r;
    r.status = status;
    return r;
}

// Writes all of `data`; false when the reader went away or stopped reading.
bool send_all(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an error; without it SIGPIPE would by default end the whole
        // program.
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // A send that runs into the write timeout also returns a negative count, so a stalled
        // reader ends here like a closed connection.
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void set_timeout(int fd, int option, int seconds) {
    timeval tv{};
    tv.tv_sec = seconds;
    ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// Ends the answer, then reads what the client still sends for a moment
// before closing: closing with unread bytes would reset the connection and
// could take the answer away from the client.
void close_gently(int fd) {
    ::shutdown(fd, SHUT_WR);
    set_timeout(fd, SO_RCVTIMEO, 1);
    std::array<char, 4096> sink{};
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    // Bounded in bytes as well as time, since the connection counts against the limit until this
    // returns.
    for (std::size_t taken = 0; taken < 65536 && std::chrono::steady_clock::now() < until;) {
        const ssize_t n = ::recv(fd, sink.data(), sink.size(), 0);
        if (n <= 0) break;
        taken += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

}  // namespace

std::expected<Head, int> read_head(std::string_view text) {
    constexpr std::string_view crlf = "\r\n";
    if (!text.ends_with("\r\n\r\n")) return std::unexpected(400);
    text.remove_suffix(2);  // each line below ends in its own CRLF
    // Controls other than the tab, a CR or LF outside a line's end included.
    const auto bad_char = [](std::string_view s) {
        for (unsigned char c : s)
            if ((c < 32 && c != '\t') || c == 127) return true;
        return false;
    };

    // Always found: the text still ends in the CRLF that the removal above left in place.
    const auto line_end = text.find(crlf);
    const std::string_view line = text.substr(0, line_end);
    text.remove_prefix(line_end + crlf.size());
    if (bad_char(line)) return std::unexpected(400);

    // The request line: three parts, one space apart.
    const auto a = line.find(' ');
    // For "GET /a HTTP/1.1" a is 3 and b is 6, so the target is the 2 characters from 4, "/a".
    // Without a first space b is npos too, and the line is refused.
    const auto b = a == std::string_view::npos ? a : line.find(' ', a + 1);
    if (b == std::string_view::npos || line.find(' ', b + 1) != std::string_view::npos)
        return std::unexpected(400);
    Head head;
    const std::string_view method = line.substr(0, a);
    std::string_view target = line.substr(a + 1, b - a - 1);
    const std::string_view version = line.substr(b + 1);
    if (!is_token(method) || !target.starts_with('/')) return std::unexpected(400);
    for (unsigned char c : target)
        if (c <= 32 || c >= 127) return std::unexpected(400);
    // "HTTP/2.0" gives 505, while a third part that does not start with "HTTP/" gives 400.
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return std::unexpected(version.starts_with("HTTP/") ? 505 : 400);
    head.method = method;
    // "/abc?t=1" leaves "/abc"; without a "?" find returns npos and substr keeps the whole target.
    head.path = target.substr(0, target.find('?'));

    // A flag of its own, because a Host field with an empty value also counts as seen; own_host
    // turns that one down later.
    bool host_seen = false;
    while (!text.empty()) {
        const auto end = text.find(crlf);
        if (end == std::string_view::npos) return std::unexpected(400);
        const std::string_view field = text.substr(0, end);
        text.remove_prefix(end + crlf.size());
        if (bad_char(field)) return std::unexpected(400);
        const auto colon = field.find(':');
        // No name, a blank before the colon, or a folded line.
        if (colon == std::string_view::npos || !is_token(field.substr(0, colon)))
            return std::unexpected(400);
        const std::string_view name = field.substr(0, colon);
        const std::string_view value = ows_trimmed(field.substr(colon + 1));
        if (same_name(name, "Host")) {
            if (host_seen) return std::unexpected(400);
            host_seen = true;
            head.host = value;
        } else if (same_name(name, "Range")) {
            if (head.range) return std::unexpected(400);
            head.range = std::string(value);
        } else if (same_name(name, "Transfer-Encoding") ||
                   (same_name(name, "Content-Length") && value != "0")) {
            // serve never reads a body, so a head that announces one is refused; a Content-Length
            // of exactly "0" is let through.
            return std::unexpected(400);
        }
    }
    if (!host_seen) return std::unexpected(400);
    return head;
}

bool own_host(std::string_view host, std::uint16_t port) {
    return host == "127.0.0.1:" + std::to_string(port);
}

Response answer(const Shell* shell, const Head& head, std::uint16_t port) {
    if (!own_host(head.host, port)) return bare(421);
    if (head.method != "GET" && head.method != "HEAD") {
        Response r = bare(405);
        r.headers.emplace_back("Allow", "GET, HEAD");
        return r;
    }
    return handle(shell, Request{head.path, head.range});
}

std::string head_text(const Response& response) {
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " +
                      reason(response.status) + "\r\n";
    for (const auto& [k, v] : response.headers) out += k + ": " + v + "\r\n";
    if (!response.header("Content-Length")) out += "Content-Length: 0\r\n";
    out += "Connection: close\r\n\r\n";
    return out;
}

std::expected<std::unique_ptr<Listener>, std::string> Listener::start(ShellOf shell) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    sockaddr_in at{};
    at.sin_family = AF_INET;
    // Port 0 lets the system choose; getsockname below writes the chosen port back into `at`, in
    // network byte order.
    at.sin_port = 0;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
        // Copied before the close, which may change errno.
        const std::string error = std::strerror(errno);
        ::close(fd);
        return std::unexpected(error);
    }
    std::unique_ptr<Listener> l(new Listener(fd, ntohs(at.sin_port), std::move(shell)));
    try {
        // Started only once the object is built, since the loop uses its members at once. The raw
        // pointer stays valid because the destructor joins this thread.
        l->accepting_ = std::thread([raw = l.get()] { raw->accept_loop(); });
    } catch (const std::system_error& e) {
        return std::unexpected(std::string(e.what()));  // the destructor closes the socket
    }
    return l;
}

Listener::Listener(int fd, std::uint16_t port, ShellOf shell)
    : fd_(fd), port_(port), shell_(std::move(shell)) {}

Listener::~Listener() {
    {
        // Set before the shutdown: in the other order the woken loop could take the error for a
        // passing one and carry on.
        std::lock_guard g(m_);
        stopping_ = true;
    }
    // Wakes the accept with an error; the loop then sees `stopping_`.
    ::shutdown(fd_, SHUT_RDWR);
    if (accepting_.joinable()) accepting_.join();
    ::close(fd_);
    // The loop has ended by now, so serving_ can only fall.
    std::unique_lock g(m_);
    ended_.wait(g, [&] { return serving_ == 0; });
}

std::string Listener::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

void Listener::accept_loop() {
    for (;;) {
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        {
            // Looked at before the result of accept, so a connection that arrives during the stop
            // is closed unserved.
            std::lock_guard g(m_);
            if (stopping_) {
                if (c >= 0) ::close(c);
                return;
            }
        }
        if (c < 0) {
            // Out of descriptors or memory: a pause rather than a busy loop.
            if (errno != EINTR && errno != ECONNABORTED)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        {
            std::lock_guard g(m_);
            if (serving_ >= connection_limit) {
                ::close(c);
                continue;
            }
            // Counted before the thread exists, so the destructor cannot miss a connection whose
            // thread has yet to run. Only this loop raises the count, so it cannot pass the limit
            // between the check and here.
            ++serving_;
        }
        set_timeout(c, SO_RCVTIMEO, read_seconds);
        set_timeout(c, SO_SNDTIMEO, write_seconds);
        try {
            std::thread([this, c] {
                serve(c);
                close_gently(c);
                // Held through the notify, so that the destructor cannot finish its wait and
                // destroy ended_ while this thread is still using it.
                std::lock_guard g(m_);
                --serving_;
                ended_.notify_all();
            }).detach();
        } catch (const std::system_error&) {
            ::close(c);
            // No thread was made to lower the count, so it is taken back here; otherwise the
            // destructor would wait forever.
            std::lock_guard g(m_);
            --serving_;
            ended_.notify_all();
        }
    }
}

void Listener::serve(int fd) {
    std::string text;
    std::array<char, 2048> buffer{};
    std::size_t end = std::string::npos;
    // However slowly it trickles in, the head comes within the read time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(read_seconds);
    // Searched before the size check, so a head of exactly head_limit bytes, blank line included,
    // is still accepted.
    while ((end = text.find("\r\n\r\n")) == std::string::npos) {
        if (text.size() >= head_limit) {
            const auto refusal = head_text(bare(431));
            send_all(fd, refusal.data(), refusal.size());
            return;
        }
        if (std::chrono::steady_clock::now() > deadline) return;
        // Asks for no more than the room left: with 8000 bytes held, at most 192, so the text
        // cannot grow past 8192.
        const ssize_t n =
            ::recv(fd, buffer.data(), std::min(buffer.size(), head_limit - text.size()), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // gone, or too slow
        text.append(buffer.data(), static_cast<std::size_t>(n));
    }
    // The 4 takes in the blank line that read_head requires; bytes received after it are ignored.
    const auto head = read_head(std::string_view(text).substr(0, end + 4));
    Response response;
    // The shared_ptr from shell_() lives until answer returns, which keeps the Shell alive for the
    // call but not for the long sending of the file.
    if (head)
        response = answer(shell_().get(), *head, port_);
    else
        response = bare(head.error());
    const std::string out = head_text(response);
    if (!send_all(fd, out.data(), out.size())) return;
    // A HEAD request gets the same head as a GET, length included, but no bytes.
    if (!head || head->method != "GET" || !response.body) return;

    std::vector<std::uint8_t> piece(send_piece);
    auto& file = *response.body;
    // With 150000 bytes left and full reads, the pieces are 65536, 65536 and 18928.
    while (file.left() > 0) {
        const auto n = file.read_some(piece);
        // A read that fails, or a file that shrank: the connection ends short
        // of its length, which the reader sees.
        if (!n || *n == 0) return;
        if (!send_all(fd, piece.data(), *n)) return;
    }
}

}  // namespace kovra_ridez::shell::media
