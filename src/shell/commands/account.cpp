#include "shell/commands/account.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <nlohmann/json.hpp>

#include "accounts/records.hpp"
#include "devices.hpp"
#include "enrol/enrol.hpp"
#include "manifest.hpp"
#include "random.hpp"
#include "recovery/recover.hpp"
#include "secrets/secrets.hpp"
#include "session/session.hpp"
#include "shell/commands/refusal.hpp"
#include "shell/shell.hpp"
#include "shell/stage.hpp"

namespace kovra_ridez::shell::commands {

namespace rd = ridez_desktop;
namespace core = kovra_ridez_core;
using rd::setup::SetupError;

namespace {

std::string_view text_of(const SecretBytes& b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

std::shared_ptr<Shell> shell_of(const std::shared_ptr<AppHandle>& app) {
    return app->shell();
}

// A new sign-in's connection decides the stage under the phase lock.
nlohmann::ordered_json settle(const std::shared_ptr<AppHandle>& app, Shell& shell,
                              phase::Connection connection) {
    std::lock_guard lock(shell.phase_m);
    shell.change_phase(resolve(app, std::move(connection)));
    return view(shell.phase).to_json();
}

// The held sign-up when it is this one; one of another name or password is
// dropped, as a new sign-up replaces it.
std::optional<rd::accounts::AppSession> held_signup(Shell& shell, std::string_view name,
                                                    std::string_view password) {
    std::optional<Shell::UnfinishedSignUp> held;
    {
        std::lock_guard g(shell.signup_m);
        held.swap(shell.unfinished_signup);
    }
    if (!held || held->username != name || text_of(held->password) != password)
        return std::nullopt;
    return std::move(held->session);
}

void forget_signup(Shell& shell) {
    std::optional<Shell::UnfinishedSignUp> gone;
    std::lock_guard g(shell.signup_m);
    gone.swap(shell.unfinished_signup);
}

}  // namespace

Answer sign_in(const std::shared_ptr<AppHandle>& app, std::string_view username,
               SecretBytes password) {
    const auto shell = shell_of(app);
    if (!shell) return std::unexpected(std::string(not_set_up));
    auto connection = rd::setup::Env::sign_in(shell->env, username, text_of(password));
    password = {};  // wiped here, before any further wait
    if (!connection) return std::unexpected(rd::setup::explain(connection.error()));
    forget_signup(*shell);
    return settle(app, *shell, std::move(*connection));
}

Answer register_account(const std::shared_ptr<AppHandle>& app, std::string_view username,
                        SecretBytes password) {
    const auto shell = shell_of(app);
    if (!shell) return std::unexpected(std::string(not_set_up));
    auto name = rd::accounts::username(username);
    if (!name) return std::unexpected(std::move(name.error()));
    if (auto rule = rd::accounts::password(text_of(password)); !rule)
        return std::unexpected(std::move(rule.error()));
    auto session = held_signup(*shell, *name, text_of(password));
    if (!session) {
        std::array<std::uint8_t, 16> id{};
        if (!core::random::fill(id)) return refusal("common.random");
        auto made = shell->env->accounts().register_account(*name, text_of(password),
                                                             rd::accounts::request_id(id));
        if (!made)
            return std::unexpected(
                rd::setup::explain(SetupError{SetupError::Accounts{std::move(made.error())}}));
        session = std::move(*made);
    }
    auto connection = rd::setup::Env::connect(shell->env, *session);
    if (!connection) {
        // The account exists now: pressing again goes on from here.
        std::lock_guard g(shell->signup_m);
        shell->unfinished_signup =
            Shell::UnfinishedSignUp{*name, std::move(password), std::move(*session)};
        return std::unexpected(rd::setup::explain(connection.error()));
    }
    password = {};
    return settle(app, *shell, std::move(*connection));
}

StageView stage(const std::shared_ptr<AppHandle>& app) {
    const auto shell = shell_of(app);
    if (!shell) return view(Phase{});
    std::lock_guard lock(shell->phase_m);
    const bool tried = shell->restored.exchange(true);
    if (!tried && std::holds_alternative<phase::SignedOut>(shell->phase)) {
        // A stored sign-in that cannot be read or used leaves the stage
        // signed out without a word.
        auto restored = rd::setup::Env::restore(shell->env);
        if (restored && *restored) shell->change_phase(resolve(app, std::move(**restored)));
    }
    return view(shell->phase);
}

StageView retry(const std::shared_ptr<AppHandle>& app) {
    const auto shell = shell_of(app);
    if (!shell) return view(Phase{});
    std::shared_future<void> forgetting;
    {
        std::lock_guard lock(shell->phase_m);
        forgetting = shell->forgetting;
    }
    // Outside the phase lock: the forgetting takes it first.
    if (forgetting.valid()) forgetting.wait();
    std::lock_guard lock(shell->phase_m);
    if (std::holds_alternative<phase::Removed>(shell->phase) ||
        std::holds_alternative<phase::Failed>(shell->phase)) {
        auto connection = connection_of(shell->phase);
        // A removed computer forgot its device identity with the account; the
        // old connection still carries it and would only find the removal
        // again. Adding it again goes on with the same sign-in and a new
        // identity, as the next start of the program would.
        if (connection && std::holds_alternative<phase::Removed>(shell->phase)) {
            auto fresh = rd::setup::Connection::create(shell->env, connection->session());
            if (fresh) connection = std::move(*fresh);
        }
        shell->change_phase(resolve(app, std::move(connection)));
    }
    return view(shell->phase);
}

std::string device_name(const Shell& shell) {
    return shell.env->device_name.n;
}

std::expected<rd::json::SecretJson, std::string> recovery_words(Shell& shell) {
    using rd::json::SecretJson;
    std::lock_guard lock(shell.phase_m);
    const auto* first = std::get_if<phase::FirstDevice>(&shell.phase);
    if (!first) return refusal("setup.words_first_device");
    auto positions = SecretJson::array();
    for (const auto p : first->draft->positions) positions.push_back(p);
    auto words = SecretJson::array();
    for (const auto w : first->draft->word_list())
        words.push_back(SecretJson(rd::json::SecretString(w)));
    SecretJson out = SecretJson::object();
    out["positions"] = std::move(positions);
    out["words"] = std::move(words);
    return out;
}

namespace {

// Another computer (or nobody we know) made the chain the server now holds:
// the draft's keys can never be the account's, and its recovery copy must
// never reach the server in place of the real one.
void drop_stale_draft(const rd::setup::Connection& connection,
                      const rd::setup::RecoveryDraft& draft) {
    auto links = connection.device_links();
    if (!links || links->empty()) return;
    auto list = core::devices::verify(draft.context.id, *links, std::nullopt);
    if (!list) return;
    const auto mine = core::manifest::SigningIdentity::recovery_authority(draft.recovery_key);
    const auto& ours = mine.public_key();
    const auto& chain = list->account_key();
    if (std::equal(ours.begin(), ours.end(), chain.begin(), chain.end())) return;
    auto& store = *connection.env().secrets;
    (void)store.remove(rd::secrets::item::account_key(draft.context.id));
    (void)store.remove(rd::secrets::item::recovery_wrap(draft.context.id));
}

}  // namespace

Answer confirm_words(const std::shared_ptr<AppHandle>& app,
                     const std::vector<std::string>& answers) {
    const auto shell = shell_of(app);
    if (!shell) return std::unexpected(std::string(not_set_up));
    std::lock_guard lock(shell->phase_m);
    const auto* first = std::get_if<phase::FirstDevice>(&shell->phase);
    if (!first) return refusal("common.step_gone");
    const auto draft = first->draft;
    const auto connection = first->connection;
    if (!draft->matches(answers)) return refusal("setup.words_mismatch");

    auto session = rd::setup::finish_first_device(connection, *draft);
    if (session) {
        shell->change_phase(ready(app, connection, std::move(*session)));
        return view(shell->phase).to_json();
    }
    if (session.error().is<SetupError::ListElsewhere>()) {
        shell->change_phase(resolve(app, connection));
        drop_stale_draft(*connection, *draft);
        return view(shell->phase).to_json();
    }
    return std::unexpected(rd::setup::explain(session.error()));
}

Answer recover(const std::shared_ptr<AppHandle>& app, SecretBytes words) {
    const auto shell = shell_of(app);
    if (!shell) return std::unexpected(std::string(not_set_up));
    shell->stop_background();
    std::lock_guard lock(shell->phase_m);
    const auto* waiting = std::get_if<phase::NeedsPairing>(&shell->phase);
    if (!waiting) return refusal("common.step_gone");
    auto context = waiting->context;
    auto connection = waiting->connection;
    auto session = rd::recovery::recover(connection, context, text_of(words));
    words = {};
    if (!session) return std::unexpected(rd::recovery::explain(session.error()));
    // A copy kept from an earlier first-device attempt is stale now.
    rd::setup::forget_recovery_wrap(*connection, context);
    shell->change_phase(ready(app, std::move(connection), std::move(*session)));
    return view(shell->phase).to_json();
}

}  // namespace kovra_ridez::shell::commands
