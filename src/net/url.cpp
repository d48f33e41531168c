/*
 * Takes URLs apart with libcurl's own URL parser, and tells loopback hosts from the rest. Each
 * string libcurl hands out is copied and freed at once, and the handle is freed on every return
 * path. A URL that does not parse, or lacks a part, gives nullopt.
 */
#include "net/url.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <charconv>
#include <memory>

#include "net/http.hpp"

namespace ridez_desktop::net {

namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags) {
    char* raw = nullptr;
    if (curl_url_get(url, which, &raw, flags) != CURLUE_OK || !raw) return std::nullopt;
    std::string out(raw);
    curl_free(raw);
    return out;
}

}  // namespace

bool loopback_host(std::string_view host) {
    if (lower_ascii(host) == "localhost") return true;
    if (host == "[::1]") return true;
    std::string text(host);
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    return false;
}

std::optional<Origin> origin_of(std::string_view url) {
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    if (!handle) return std::nullopt;
    const std::string text(url);
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    auto scheme = part(handle.get(), CURLUPART_SCHEME, 0);
    auto host = part(handle.get(), CURLUPART_HOST, 0);
    // The flag fills in the scheme's port, so an https URL without one gives 443 and compares
    // equal to the same origin with :443 written out.
    auto port = part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) return std::nullopt;
    Origin out{lower_ascii(*scheme), lower_ascii(*host), 0};
    auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), out.port);
    if (ec != std::errc{} || end != port->data() + port->size()) return std::nullopt;
    return out;
}

}  // namespace ridez_desktop::net
