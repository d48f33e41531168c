#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ridez_desktop::net {

// Scheme, host and port of an absolute URL, as the transport would connect.
struct Origin {
    std::string scheme;      // lower case
    std::string host;        // lower case; IPv6 in brackets
    std::uint32_t port = 0;  // the scheme's default when the URL gives none

    friend bool operator==(const Origin&, const Origin&) = default;
};

std::optional<Origin> origin_of(std::string_view url);

// True for a host name that can only reach this machine: "localhost",
// 127.0.0.0/8 and [::1].
bool loopback_host(std::string_view host);

}  // namespace ridez_desktop::net
