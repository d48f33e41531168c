// The real transport over libcurl: TLS against the system's trust store,
// plain http:// only to loopback hosts, redirects never followed.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "net/http.hpp"
#include "net/url.hpp"

namespace ridez_desktop::net {

// One line of an answer's head as its lower-case name and its value; nothing
// for a line that is dropped (folded, without a token name, or with a value of
// other than visible ASCII and tab).
std::optional<std::pair<std::string, std::string>> header_field(std::string_view line);

// Sets up the TLS library process-wide; runs once however often it is called.
void install_crypto();

class SystemTransport final : public Transport {
  public:
    // The error is the HTTP library's description of what failed. Tests name
    // `test_ca`, a PEM file whose authority is trusted beside the system's
    // store; the program never does.
    static std::expected<std::shared_ptr<SystemTransport>, std::string> create(
        const std::string& test_ca = {});
    ~SystemTransport() override;

    using Transport::send;
    NetResult<HttpResponse> send(HttpRequest request, std::stop_token stop) override;

    struct Client;

  private:
    SystemTransport() = default;
    std::unique_ptr<Client> ordinary_;
    std::unique_ptr<Client> long_transfer_;
};

}  // namespace ridez_desktop::net
