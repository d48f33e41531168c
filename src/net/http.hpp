// The program's only road to the network: one request out, one streamed
// answer back. Everything above is written against `Transport` and `Body`, so
// tests put a scripted transport in place of the real one.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bytes.hpp"
#include "secret.hpp"

namespace ridez_desktop::net {

using kovra_ridez_core::Bytes;
using kovra_ridez_core::ByteView;
using kovra_ridez_core::SecretBytes;

enum class NetError {
    Failed,    // building, sending, connecting, TLS, a time-out, the protocol, or reading the body
    TooLarge,  // the body passed the limit given to `HttpResponse::bytes`
};

template <class T>
using NetResult = std::expected<T, NetError>;

using Headers = std::vector<std::pair<std::string, std::string>>;

// Which client carries a request: ordinary calls have a total time-out, the
// others (presigned file transfers, the event stream) only an idle time-out.
enum RequestKind : std::uint8_t { kApiCall = 0, kFileTransfer = 1, kEventStream = 2 };

// One immutable body that every try of a large transfer shares, so no try
// copies it. `bytes` stays valid while `owner` lives, whatever owns them.
struct SharedBody {
    std::shared_ptr<const void> owner;
    ByteView bytes;

    static SharedBody of(Bytes bytes) {
        auto held = std::make_shared<const Bytes>(std::move(bytes));
        return SharedBody{held, ByteView(*held)};
    }
    explicit operator bool() const { return owner != nullptr; }
};

struct HttpRequest {
    std::string method;
    std::string url;
    Headers headers;  // in the order added; a name may repeat
    // Wiped when freed: account calls carry passwords in it.
    SecretBytes body;
    // Sent instead of `body` when set.
    SharedBody shared_body;
    std::uint8_t kind = kApiCall;
    // A total time-out of its own, body included, in place of the client's.
    std::optional<std::uint32_t> timeout_ms;
    // On a connection of its own. The library sends a request again by
    // itself when a reused connection dies before an answer; a request that
    // must go at most once cannot allow that.
    bool fresh_connection = false;

    HttpRequest() = default;
    HttpRequest(std::string method_, std::string url_, std::uint8_t kind_ = kApiCall)
        : method(std::move(method_)), url(std::move(url_)), kind(kind_) {}

    HttpRequest&& header(std::string_view name, std::string value) && {
        headers.emplace_back(std::string(name), std::move(value));
        return std::move(*this);
    }
    HttpRequest& header(std::string_view name, std::string value) & {
        headers.emplace_back(std::string(name), std::move(value));
        return *this;
    }
    // Replaces the body.
    HttpRequest&& with_body(ByteView bytes) && {
        body.assign(bytes.begin(), bytes.end());
        return std::move(*this);
    }
    HttpRequest& with_body(ByteView bytes) & {
        body.assign(bytes.begin(), bytes.end());
        return *this;
    }
};

// A response body, read piece by piece.
class Body {
  public:
    virtual ~Body() = default;
    // The next piece; nothing at the end of the body.
    virtual NetResult<std::optional<Bytes>> chunk() = 0;
};

struct HttpResponse {
    Headers headers;  // names in lower case; values only of visible ASCII and tab
    std::unique_ptr<Body> body;
    std::uint16_t status = 0;

    // The first header of that name, compared in lower case.
    std::optional<std::string_view> header(std::string_view name) const;
    // "Retry-After" as plain decimal seconds; dates and other forms give nothing.
    std::optional<std::uint32_t> retry_after_s() const;
    // The whole body, refused as soon as it would pass `limit` bytes.
    NetResult<Bytes> bytes(std::size_t limit) &&;
    NetResult<std::optional<Bytes>> chunk();
};

// Sends one request and returns once the response head has arrived. A stop
// request on `stop` aborts the transfer, also while the body is being read.
class Transport {
  public:
    virtual ~Transport() = default;
    virtual NetResult<HttpResponse> send(HttpRequest request, std::stop_token stop) = 0;
    NetResult<HttpResponse> send(HttpRequest request) {
        return send(std::move(request), std::stop_token{});
    }
};

// Reads "Retry-After" as `HttpResponse::retry_after_s` does.
std::optional<std::uint32_t> parse_retry_after(std::string_view value);

// ASCII lower case of a header name.
std::string lower_ascii(std::string_view s);

}  // namespace ridez_desktop::net
