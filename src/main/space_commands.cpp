/*
 * Registers handlers that read the arguments of a space command, call the matching function with
 * the app handle and turn its result into JSON. Results take three ways out: values go through
 * `answer_of`, a created space through its own `to_json`, and functions without a value through a
 * helper that answers null. The app handle is not tested on the way.
 */
#include "main/space_commands.hpp"

#include <nlohmann/json.hpp>

#include "shell/spaces/commands.hpp"

namespace kovra_ridez::main {

namespace {

// Success has no value to report, so the page gets JSON null; a failure keeps its text.
Answer space_null(std::expected<void, std::string> done) {
    if (!done) return std::unexpected(std::move(done.error()));
    return Json(nullptr);
}

}  // namespace

void space_commands(Commands& c) {
    namespace spaces = shell::spaces;
    c.task("space_people", [](const Call& call) -> Answer {
        auto share = call.arg<std::string>("share");
        if (!share) return std::unexpected(share.error());
        return answer_of(spaces::space_people(call.app, *share));
    });
    // This command and the next read no arguments, so whatever the call carries is ignored.
    c.task("space_choices",
           [](const Call& call) -> Answer { return answer_of(spaces::space_choices(call.app)); });
    c.task("chosen_spaces",
           [](const Call& call) -> Answer { return answer_of(spaces::chosen_spaces(call.app)); });
    c.task("space_create", [](const Call& call) -> Answer {
        auto kind = call.arg<std::string>("kind");
        if (!kind) return std::unexpected(kind.error());
        auto scope = call.arg<std::string>("scope");
        if (!scope) return std::unexpected(scope.error());
        auto name = call.arg<std::string>("name");
        if (!name) return std::unexpected(name.error());
        // The list has to be present, but an empty one is passed on.
        auto members = call.arg<std::vector<std::string>>("members");
        if (!members) return std::unexpected(members.error());
        // `kind`, `scope` and `name` are all strings: a swapped pair would compile and create the
        // wrong thing.
        auto made = spaces::space_create(call.app, *kind, *scope, *name, *members);
        if (!made) return std::unexpected(std::move(made.error()));
        return Json(made->to_json());
    });
    c.task("space_member", [](const Call& call) -> Answer {
        auto share = call.arg<std::string>("share");
        if (!share) return std::unexpected(share.error());
        auto account = call.arg<std::string>("account");
        if (!account) return std::unexpected(account.error());
        auto action = call.arg<std::string>("action");
        if (!action) return std::unexpected(action.error());
        // The key is spelled "copyWindow" in the call. The value stays optional, so `space_member`
        // can tell an absent one from false.
        auto window = call.optional_arg<bool>("copyWindow");
        if (!window) return std::unexpected(window.error());
        return space_null(spaces::space_member(call.app, *share, *account, *action, *window));
    });
    c.task("space_close", [](const Call& call) -> Answer {
        auto share = call.arg<std::string>("share");
        if (!share) return std::unexpected(share.error());
        return space_null(spaces::space_close(call.app, *share));
    });
    c.task("space_release", [](const Call& call) -> Answer {
        auto share = call.arg<std::string>("share");
        if (!share) return std::unexpected(share.error());
        return space_null(spaces::space_release(call.app, *share));
    });
}

}  // namespace kovra_ridez::main
