// The loopback test server: the account server ("/api/app/…") and the Ridez
// server ("/v1/…") on one port, plus switches for tests under "/test/".
#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "state.hpp"

namespace ridez_testserver {

class Server {
  public:
    explicit Server(std::string mail_domain);
    ~Server();

    // The bound port, or -1.
    int bind(const std::string& host, int port);
    bool run();
    void stop();

  private:
    struct Caller {
        Account* account = nullptr;
        std::string device;  // the device key the assertion names, base64url
    };

    void routes();
    void events();
    void test_switches();
    httplib::Server::HandlerResponse before(const httplib::Request& req, httplib::Response& res);
    bool verify(const httplib::Request& req, httplib::Response& res, Caller& who);
    Account* bearer(const httplib::Request& req);
    void append_link(httplib::Response& res, Account& a, const Bytes& link);
    std::string make_token(const nlohmann::json& claims);
    std::optional<nlohmann::json> read_token(std::string_view token);

    State state_;
    httplib::Server http_;
};

}  // namespace ridez_testserver
