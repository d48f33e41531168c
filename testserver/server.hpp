// The loopback test server: the account server ("/api/app/…") and the Ridez
// server ("/v1/…") on one port, plus switches for tests under "/test/".
#pragma once

#include <httplib.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "state.hpp"
#include "store.hpp"

namespace ridez_testserver {

class Server {
  public:
    // Keeps its state in `state_dir` when one is given, in memory otherwise.
    // Throws when the folder's state cannot be read.
    Server(std::string mail_domain, std::optional<std::filesystem::path> state_dir = std::nullopt);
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

    // Requests of devices the account's device list does not name are refused,
    // except those that enrol a device.
    enum class Access { Listed, Open };
    using SignedHandler =
        std::function<void(const httplib::Request&, httplib::Response&, const Caller&)>;

    void routes();
    void tree_routes();
    void events();
    void test_switches();
    std::uint64_t now_ms() const { return state_.now_ms(); }
    bool listed(const Caller& who) const;
    bool step_up(const nlohmann::json& body, const Caller& who);
    // Writes the state when it is kept in a folder; caller holds the lock.
    void persist(httplib::Response& res);
    httplib::Server::HandlerResponse before(const httplib::Request& req, httplib::Response& res);
    bool verify(const httplib::Request& req, httplib::Response& res, Caller& who);
    // A handler of signed Ridez requests, run under the lock.
    httplib::Server::Handler signed_route(SignedHandler fn, Access access = Access::Listed);
    Account* bearer(const httplib::Request& req);
    void append_link(httplib::Response& res, Account& a, const Bytes& link);
    std::string make_token(const nlohmann::json& claims);
    std::optional<nlohmann::json> read_token(std::string_view token);

    State state_;
    std::optional<Store> store_;
    httplib::Server http_;
};

}  // namespace ridez_testserver
