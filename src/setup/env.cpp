/*
 * Turns an account session into a `Connection` and keeps that session in the secret store. A fresh
 * sign-in and a registration share one path: the account server's answer goes through `kept` to
 * `connect`, which stores the session before it builds the connection. `restore` starts from the
 * stored item instead and writes nothing. Account refusals keep their own error kind, while store
 * failures travel as text.
 */
#include "setup/env.hpp"

#include <nlohmann/json.hpp>

#include "json/strict.hpp"
#include "json/wiping.hpp"
#include "secret.hpp"
#include "setup/connection.hpp"

namespace ridez_desktop::setup {

using kovra_ridez_core::SecretBytes;

accounts::AccountClient Env::accounts() const {
    return accounts::AccountClient(transport, accounts_url);
}

SetupResult<void> Env::keep(const accounts::AppSession& session) const {
    // The token stays in wiping storage all the way to the keychain.
    const json::SecretString text = json::dump_secret(session.to_json());
    const SecretBytes bytes(text.begin(), text.end());
    auto written = secrets->write(secrets::item::app_session, bytes);
    if (!written) return std::unexpected(SetupError::message(written.error()));
    return {};
}

SetupResult<std::optional<std::shared_ptr<Connection>>> Env::restore(
    const std::shared_ptr<const Env>& env) {
    // A stored text that is not base64url is left in place like one that is
    // not a sign-in: no connection, and the next sign-in writes over it.
    auto stored = secrets::inspect(*env->secrets, secrets::item::app_session);
    // A failed look into the store is an error, while an item that is not `Present` gives an empty
    // result, so the caller can tell a keychain fault from a user who is not signed in.
    if (!stored) return std::unexpected(SetupError::message(stored.error()));
    if (stored->state != secrets::ItemState::Present)
        return std::optional<std::shared_ptr<Connection>>{};
    // The view carries its length, so the stored bytes need no terminating zero; it points into
    // `stored`, which must outlive the parse.
    auto value = json::parse_secret(std::string_view(
        reinterpret_cast<const char*>(stored->value.data()), stored->value.size()));
    if (!value) return std::optional<std::shared_ptr<Connection>>{};
    auto session = accounts::AppSession::from_json(*value);
    if (!session) return std::optional<std::shared_ptr<Connection>>{};
    auto connection = Connection::create(env, std::move(*session));
    if (!connection) return std::unexpected(std::move(connection.error()));
    return std::optional<std::shared_ptr<Connection>>(std::move(*connection));
}

namespace {

SetupResult<std::shared_ptr<Connection>> kept(const std::shared_ptr<const Env>& env,
                                              accounts::AccountResult<accounts::AppSession> got) {
    if (!got) return std::unexpected(SetupError{SetupError::Accounts{std::move(got.error())}});
    return Env::connect(env, *got);
}

}  // namespace

SetupResult<std::shared_ptr<Connection>> Env::connect(const std::shared_ptr<const Env>& env,
                                                      const accounts::AppSession& session) {
    // The write comes first: if it fails, no connection is built. If only the building fails, the
    // session is already stored and a later `restore` can try it again.
    if (auto k = env->keep(session); !k) return std::unexpected(std::move(k.error()));
    return Connection::create(env, session);
}

SetupResult<std::shared_ptr<Connection>> Env::sign_in(const std::shared_ptr<const Env>& env,
                                                      std::string_view username,
                                                      std::string_view password) {
    auto name = accounts::sign_in_name(username);
    // A refused name takes the same error kind as a refusal by the server, so `explain` words both
    // through the accounts area.
    if (!name) return std::unexpected(SetupError{SetupError::Accounts{std::move(name.error())}});
    return kept(env, env->accounts().sign_in(*name, password, env->device_name.n));
}

SetupResult<std::shared_ptr<Connection>> Env::register_account(
    const std::shared_ptr<const Env>& env, std::string_view username, std::string_view password,
    std::string_view request_id) {
    // Unlike in `sign_in`, the name goes out exactly as given, with no pass through
    // `sign_in_name`.
    return kept(env, env->accounts().register_account(username, password, request_id));
}

}  // namespace ridez_desktop::setup
