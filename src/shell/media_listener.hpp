// The media listener: the files behind media tokens over plain HTTP on the
// loopback address, for the page's video element, which this web view feeds
// only from http(s), blob, data and file addresses, never from the program's
// own scheme. Always the literal 127.0.0.1: "localhost" may resolve to ::1
// first, where another user of the computer can listen. GET and HEAD only,
// one request per connection, one short-lived thread per connection; the Host
// header must name the listener itself, so that a site whose name is made to
// resolve to 127.0.0.1 cannot ask it anything.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "shell/media.hpp"

namespace kovra_ridez::shell::media {

// A request head larger than this is refused with 431.
inline constexpr std::size_t head_limit = 8192;
// Connections served at once; one more is closed unanswered.
inline constexpr std::size_t connection_limit = 16;
// Bytes read from the file and written to the connection at a time.
inline constexpr std::size_t send_piece = 65536;

// What the listener uses of a request head.
struct Head {
    std::string method;
    std::string path;  // the target without its query
    std::string host;
    std::optional<std::string> range;
};

// Reads a head up to and including its blank line, strictly: a request line
// "METHOD /target HTTP/1.x", header lines ending in CRLF without folding,
// exactly one Host, no body. The status to answer otherwise (400, or 505 for
// another HTTP version).
std::expected<Head, int> read_head(std::string_view text);

// True when `host` is "127.0.0.1:<port>", exactly.
bool own_host(std::string_view host, std::uint16_t port);

// The answer to a head: 421 for another host, 405 for a method other than
// GET and HEAD, else the media answer. Blocking, as `handle` is.
Response answer(const Shell* shell, const Head& head, std::uint16_t port);

// The status line and the headers of an answer, with its length and
// "Connection: close", ended by the blank line.
std::string head_text(const Response& response);

class Listener {
  public:
    using ShellOf = std::function<std::shared_ptr<const Shell>()>;

    // Listens on 127.0.0.1 at a port the system picks, on a thread of its
    // own; the system's error text when it cannot.
    static std::expected<std::unique_ptr<Listener>, std::string> start(ShellOf shell);
    // Stops listening and waits for the connections being served.
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::string origin() const;

  private:
    Listener(int fd, std::uint16_t port, ShellOf shell);
    void accept_loop();
    void serve(int fd);

    int fd_ = -1;
    std::uint16_t port_ = 0;
    ShellOf shell_;
    std::thread accepting_;
    std::mutex m_;
    std::condition_variable ended_;
    std::size_t serving_ = 0;
    bool stopping_ = false;
};

}  // namespace kovra_ridez::shell::media
