#include "shell/commands/devices.hpp"

#include <nlohmann/json.hpp>

#include "b64/b64.hpp"
#include "session/session.hpp"
#include "shell/commands/refusal.hpp"
#include "shell/commands/signed_in.hpp"
#include "shell/live.hpp"
#include "shell/shell.hpp"

namespace kovra_ridez::shell::commands {

namespace rd = ridez_desktop;
using rd::roster::RosterError;

namespace {

// The server's 403 "not_on_list" alone is not enough to forget the account:
// only a verified list without this computer is.
bool verified_off(rd::session::RidezSession& session) {
    auto fresh = rd::roster::fresh(session);
    return !fresh && fresh.error().kind == RosterError::Kind::NotOnList;
}

}  // namespace

std::string off_the_list(const std::shared_ptr<AppHandle>& app,
                         const std::shared_ptr<rd::session::RidezSession>& session,
                         const RosterError& error) {
    if (error.kind == RosterError::Kind::NotOnList) live::removed(app, session).wait();
    return rd::roster::explain(error);
}

Answer devices(const std::shared_ptr<AppHandle>& app) {
    const auto shell = app->shell();
    if (!shell) return std::unexpected(std::string(not_set_up));
    auto s = session(*shell);
    if (!s) return std::unexpected(std::move(s.error()));
    if (auto fresh = rd::roster::fresh(**s); !fresh)
        return std::unexpected(off_the_list(app, *s, fresh.error()));
    auto rows = rd::roster::list(**s);
    if (!rows) return std::unexpected(off_the_list(app, *s, rows.error()));
    return rd::roster::rows_json(*rows);
}

Answer device_remove(const std::shared_ptr<AppHandle>& app, std::string_view id) {
    const auto shell = app->shell();
    if (!shell) return std::unexpected(std::string(not_set_up));
    auto s = session(*shell);
    if (!s) return std::unexpected(std::move(s.error()));
    const auto device = rd::b64::id(id);
    if (!device) return refusal("common.bad_item");
    auto removed = rd::roster::remove(**s, *device);
    if (removed) return nlohmann::ordered_json(*removed ? "already" : "removed");
    if (removed.error().kind == RosterError::Kind::NotOnList && !verified_off(**s))
        return std::unexpected(rd::roster::explain(removed.error()));
    return std::unexpected(off_the_list(app, *s, removed.error()));
}

}  // namespace kovra_ridez::shell::commands
