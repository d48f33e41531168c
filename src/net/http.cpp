/*
 * Holds the transport-independent half of a response: header lookup, the Retry-After parser and
 * the collecting of a streamed body. Reads go through chunk(), so bytes() continues wherever
 * earlier chunk() calls stopped.
 */
#include "net/http.hpp"

#include <charconv>

namespace ridez_desktop::net {

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
    // Only the wanted name is folded; the stored names must already be in lower case.
    const std::string wanted = lower_ascii(name);
    for (const auto& [n, v] : headers) {
        if (n == wanted) return std::string_view(v);
    }
    return std::nullopt;
}

std::optional<std::uint32_t> parse_retry_after(std::string_view value) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!value.empty() && space(value.front())) value.remove_prefix(1);
    while (!value.empty() && space(value.back())) value.remove_suffix(1);
    // One plus sign is accepted: "+5" gives 5, while "+" and "++5" give nothing.
    if (!value.empty() && value.front() == '+') value.remove_prefix(1);
    if (value.empty()) return std::nullopt;
    for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint32_t out = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), out);
    // Digits alone can still overflow: "4294967296" is one past the 32-bit range and gives
    // nothing.
    if (ec != std::errc{} || end != value.data() + value.size()) return std::nullopt;
    return out;
}

std::optional<std::uint32_t> HttpResponse::retry_after_s() const {
    auto v = header("retry-after");
    if (!v) return std::nullopt;
    return parse_retry_after(*v);
}

NetResult<std::optional<Bytes>> HttpResponse::chunk() {
    if (!body) return std::optional<Bytes>{};
    return body->chunk();
}

NetResult<Bytes> HttpResponse::bytes(std::size_t limit) && {
    Bytes out;
    for (;;) {
        auto piece = chunk();
        if (!piece) return std::unexpected(piece.error());
        if (!*piece) break;
        // The collected size never exceeds the limit, so the subtraction cannot wrap: with limit
        // 10 and 8 bytes held, a piece of 2 fits and one of 3 is refused before it is copied.
        if ((*piece)->size() > limit - out.size()) return std::unexpected(NetError::TooLarge);
        kovra_ridez_core::append(out, **piece);
    }
    body.reset();
    return out;
}

}  // namespace ridez_desktop::net
