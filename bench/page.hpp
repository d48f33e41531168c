// The page's side of a command benchmark: a session signed in over an index
// held in memory, with no server behind it, in a shell that is ready, and the
// commands called through the dispatcher as the bridge calls them.
#pragma once

#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <utility>

#include "desktop/support/tree_world.hpp"
#include "main/dispatch.hpp"
#include "memory_session.hpp"
#include "shell/app.hpp"
#include "shell/phase.hpp"
#include "shell/shell.hpp"

namespace bench {

// A page that takes every event and draws nothing.
class QuietPage final : public kovra_ridez::shell::AppHandle {
  public:
    bool emit(std::string_view, const nlohmann::ordered_json&) override { return true; }
};

struct PageSession {
    std::shared_ptr<ridez_desktop::session::RidezSession> session;
    std::shared_ptr<ridez_desktop::setup::Connection> connection;
    std::shared_ptr<kovra_ridez::shell::Shell> shell;
    std::shared_ptr<QuietPage> page = std::make_shared<QuietPage>();
    kovra_ridez::main::Commands table = kovra_ridez::main::command_table();

    // `data` holds the app's files; the page is not yet given the shell, so
    // that the caller can add to it first (see `show`).
    PageSession(const std::filesystem::path& data, const ridez_desktop::testing::TreeWorld& world,
                ridez_desktop::index::Index index)
        : session(memory_session(data, world, std::move(index))), connection(session->connection_ptr()) {
        shell = std::make_shared<kovra_ridez::shell::Shell>(connection->env_ptr());
        std::lock_guard g(shell->phase_m);
        shell->change_phase(kovra_ridez::shell::phase::Ready{connection, session});
    }

    void show() { page->manage(shell); }

    // The command's envelope as the bridge gets it.
    ridez_desktop::json::SecretString dispatch(const char* name,
                                               kovra_ridez::main::Json args = kovra_ridez::main::Json::object()) {
        kovra_ridez::main::Call call;
        call.name = name;
        call.args = std::move(args);
        call.app = page;
        std::promise<ridez_desktop::json::SecretString> answered;
        table.dispatch(std::move(call), [&](kovra_ridez::main::Answer a) {
            answered.set_value(kovra_ridez::main::envelope(std::move(a)));
        });
        return answered.get_future().get();
    }
};

}  // namespace bench
