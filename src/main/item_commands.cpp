// The drive's item commands in the command table: browsing, moving, tree
// changes and emptying the trash.
#include "main/item_commands.hpp"

#include "shell/commands/items.hpp"

namespace kovra_ridez::main {

namespace {

namespace commands = shell::commands;
using Texts = std::vector<std::string>;

}  // namespace

// Arguments are read and checked one by one in each handler, so a later one is not looked at once
// an earlier one has failed, and the drive is asked for nothing.
void item_commands(Commands& c) {
    c.task("folder", [](const Call& call) -> Answer {
        auto id = call.optional_arg<std::string>("id");
        if (!id) return std::unexpected(id.error());
        // The id goes on as an optional, so a call without one is valid and `commands::folder`
        // decides what an empty id shows.
        auto view = commands::folder(call.app, *id);
        if (!view) return std::unexpected(std::move(view.error()));
        // The view writes its JSON straight into a string that `written` takes, which avoids
        // building a JSON tree for the listing first.
        std::string text;
        view->write_json(text);
        return written(text);
    });
    c.task("trash_list",
           [](const Call& call) -> Answer { return answer_of(commands::trash_list(call.app)); });
    c.task("move_items", [](const Call& call) -> Answer {
        auto ids = call.arg<Texts>("ids");
        if (!ids) return std::unexpected(ids.error());
        // A left-out target is not an error here; it reaches `move_items` as an empty optional.
        auto target = call.optional_arg<std::string>("target");
        if (!target) return std::unexpected(target.error());
        return answer_of(commands::move_items(call.app, *ids, *target));
    });
    c.task("change", [](const Call& call) -> Answer {
        // Passed on as text without a check against known actions.
        auto action = call.arg<std::string>("action");
        if (!action) return std::unexpected(action.error());
        auto ids = call.arg<Texts>("ids");
        if (!ids) return std::unexpected(ids.error());
        return answer_of(commands::change(call.app, *action, *ids));
    });
    c.task("rename", [](const Call& call) -> Answer {
        auto id = call.arg<std::string>("id");
        if (!id) return std::unexpected(id.error());
        auto name = call.arg<std::string>("name");
        if (!name) return std::unexpected(name.error());
        return answer_of(commands::rename(call.app, *id, *name));
    });
    c.task("create_folder", [](const Call& call) -> Answer {
        // Parent may be absent but the name may not, so a call with only a name still goes
        // through.
        auto parent = call.optional_arg<std::string>("parent");
        if (!parent) return std::unexpected(parent.error());
        auto name = call.arg<std::string>("name");
        if (!name) return std::unexpected(name.error());
        return answer_of(commands::create_folder(call.app, *parent, *name));
    });
    c.task("empty_trash", [](const Call& call) -> Answer {
        // The ids are required even for emptying: a call without them fails instead of being taken
        // to mean everything in the trash.
        auto ids = call.arg<Texts>("ids");
        if (!ids) return std::unexpected(ids.error());
        return answer_of(commands::empty_trash(call.app, *ids));
    });
}

}  // namespace kovra_ridez::main
