// The server's event stream: one long-lived "/v1/events" connection per
// signed-in account, read as server-sent events and handed on as hints to the
// live loop, which fetches the content itself. Reconnects with jittered
// exponential back-off whenever the stream ends or fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bytes.hpp"
#include "lanes/channel.hpp"
#include "lanes/clock.hpp"
#include "net/http.hpp"

namespace ridez_desktop::api {
class RidezApi;
}

namespace ridez_desktop::events {

using kovra_ridez_core::Bytes;
using kovra_ridez_core::ByteView;
using kovra_ridez_core::Id;

struct RidezEvent {
    // The server accepted the stream; sent before any other event of a connection.
    struct Connected {
        bool operator==(const Connected&) const = default;
    };
    // The account's change feed has changes up to `last`.
    struct Change {
        std::uint64_t last;
        bool operator==(const Change&) const = default;
    };
    struct Devices {
        std::uint64_t seq;
        bool operator==(const Devices&) const = default;
    };
    struct Shares {
        std::uint64_t seq;
        bool operator==(const Shares&) const = default;
    };
    // One share's tree has changes up to `last`.
    struct Share {
        Id share;
        std::uint64_t last;
        bool operator==(const Share&) const = default;
    };
    struct Family {
        std::uint64_t seq;
        bool operator==(const Family&) const = default;
    };
    struct Favorites {
        std::uint64_t seq;
        bool operator==(const Favorites&) const = default;
    };
    // A sealed notice for this account, with the share its post named when
    // the server tells it.
    struct Notice {
        Bytes sealed;
        std::optional<kovra_ridez_core::Id> share;
        bool operator==(const Notice&) const = default;
    };
    // The server answered the stream with 403.
    struct Forbidden {
        bool operator==(const Forbidden&) const = default;
    };
    // 401 (or a failed renewal of the sign-in) three or more times in a row.
    struct SessionGone {
        bool operator==(const SessionGone&) const = default;
    };

    using Value = std::variant<Connected, Change, Devices, Shares, Share, Family, Favorites, Notice,
                               Forbidden, SessionGone>;
    Value value;

    template <class T>
    bool is() const {
        return std::holds_alternative<T>(value);
    }
    bool operator==(const RidezEvent&) const = default;
};

// A "retry" field: the server's new base delay in milliseconds, as sent.
struct Retry {
    std::uint64_t ms;
    bool operator==(const Retry&) const = default;
};

// What one line gives: nothing, a new base delay, or an event.
using Fed = std::variant<std::monostate, Retry, RidezEvent>;

// The line parser of one connection.
class SseParser {
  public:
    // Most data of one event: its data lines joined with line feeds.
    static constexpr std::size_t max_data = 65536;

    // One line without its line feed.
    Fed feed(std::string_view line);

    // True once the event being collected passed `max_data`, which ends the
    // connection; the data line that passed it was dropped, and so is the
    // event when it is dispatched.
    bool overflowed() const { return overflowed_; }

    std::string event;
    std::vector<std::string> data;

  private:
    Fed dispatch();

    std::size_t data_size_ = 0;  // of `data` joined
    bool overflowed_ = false;
};

// Cuts a body into lines as its pieces arrive. Lines are decoded as UTF-8,
// each ill-formed byte replaced by U+FFFD.
class LineReader {
  public:
    // Longest line, besides its line feed.
    static constexpr std::size_t max_line = 65536;

    // Appends the lines that `piece` completes to `lines`; false when a line
    // grew past `max_line`, which ends the connection.
    bool push(ByteView piece, std::vector<std::string>& lines);

  private:
    std::string buffer_;
};

// base × 2^min(failures, 12), at most 300,000 ms, less a random quarter at most.
std::uint64_t backoff(std::uint64_t base_ms, std::uint64_t failures);
// `ms` less a random quarter at most.
std::uint64_t jittered(std::uint64_t ms);

// How opening the stream can fail before any answer is read.
enum class OpenError {
    SessionGone,  // the sign-in could not be renewed; counts as a 401
    Other,        // the network, the assertion or the signing failed
};

// What the stream task needs of the account's Ridez API client.
class StreamApi {
  public:
    virtual ~StreamApi() = default;
    // The signed "GET" of "/v1/events", sent once, with the body left unread;
    // a stop request aborts it, also while the body is read.
    virtual std::expected<net::HttpResponse, OpenError> open_stream(std::stop_token stop) = 0;
    // Drops the cached device assertion so that the next attempt fetches one.
    virtual void invalidate_assertion() = 0;
    virtual lanes::Clock& clock() = 0;
};

// Keeps the stream open and sends its events until the receiving end of
// `events` is gone or a stop is requested.
void run(std::shared_ptr<StreamApi> api, lanes::Sender<RidezEvent> events,
         std::stop_token stop = {});
// The same over the account's Ridez API client.
void run(std::shared_ptr<api::RidezApi> api, lanes::Sender<RidezEvent> events,
         std::stop_token stop = {});

}  // namespace ridez_desktop::events
