// What the program builds once at start to reach the servers and the keychain,
// what set-up knows of an account before its session exists, and the steps
// that turn a sign-in or a registration into a `Connection`.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/client.hpp"
#include "bytes.hpp"
#include "device/device.hpp"
#include "lanes/clock.hpp"
#include "net/http.hpp"
#include "secrets/secrets.hpp"
#include "setup/error.hpp"

namespace ridez_desktop::setup {

class Connection;

// Shared for the life of the process; never changed after it is built.
struct Env {
    std::string accounts_url;
    std::string ridez_url;
    std::filesystem::path data_dir;
    device::DeviceName device_name;
    std::shared_ptr<net::Transport> transport;
    std::shared_ptr<secrets::SecretStore> secrets;
    std::shared_ptr<lanes::Clock> clock;
    // Where the sync folders' rules find the user's home folder and the
    // folders of the system. None: this computer's own ($HOME, else the
    // password database; the system's standard folders). Tests, whose
    // folders lie in /tmp, give their own.
    std::optional<std::filesystem::path> home;
    std::optional<std::vector<std::filesystem::path>> system_folders;

    accounts::AccountClient accounts() const;

    // Writes the session as compact JSON to the item "app-session".
    SetupResult<void> keep(const accounts::AppSession& session) const;

    // The stored sign-in as a connection; none when the item is absent or does
    // not hold a valid session (the item is then left in place).
    static SetupResult<std::optional<std::shared_ptr<Connection>>> restore(
        const std::shared_ptr<const Env>& env);

    // Sign-in with the user name as typed: a name that breaks the rule is
    // refused as a wrong password without contacting the server.
    static SetupResult<std::shared_ptr<Connection>> sign_in(const std::shared_ptr<const Env>& env,
                                                            std::string_view username,
                                                            std::string_view password);
    // Keeps a sign-in the account server issued and builds its connection.
    static SetupResult<std::shared_ptr<Connection>> connect(const std::shared_ptr<const Env>& env,
                                                            const accounts::AppSession& session);
    // Registration with the name already in normal form and the request id of
    // `accounts::request_id`.
    static SetupResult<std::shared_ptr<Connection>> register_account(
        const std::shared_ptr<const Env>& env, std::string_view username, std::string_view password,
        std::string_view request_id);
};

// The account as the Ridez server's session answer names it.
struct Context {
    std::string account;  // UUID text exactly as the server gave it
    std::string username;
    kovra_ridez_core::Id id{};
};

}  // namespace ridez_desktop::setup
