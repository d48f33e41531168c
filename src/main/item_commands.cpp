// The drive's item commands in the command table: browsing, moving, tree
// changes and emptying the trash.
#include "main/item_commands.hpp"

#include "shell/commands/items.hpp"

namespace kovra_ridez::main {

namespace {

namespace commands = shell::commands;
using Texts = std::vector<std::string>;

// An argument that may be absent or null; of another type it is refused.
std::expected<std::optional<std::string>, std::string> optional_text(const Call& call,
                                                                     std::string_view key) {
    auto it = call.args.is_object() ? call.args.find(key) : call.args.end();
    if (it == call.args.end() || it->is_null()) return std::nullopt;
    auto text = call.arg<std::string>(key);
    if (!text) return std::unexpected(std::move(text.error()));
    return std::move(*text);
}

Answer answer(commands::Answer a) {
    if (!a) return std::unexpected(std::move(a.error()));
    return Json(std::move(*a));
}

}  // namespace

void item_commands(Commands& c) {
    c.task("folder", [](const Call& call) -> Answer {
        auto id = optional_text(call, "id");
        if (!id) return std::unexpected(id.error());
        return answer(commands::folder(call.app, *id));
    });
    c.task("trash_list",
           [](const Call& call) -> Answer { return answer(commands::trash_list(call.app)); });
    c.task("move_items", [](const Call& call) -> Answer {
        auto ids = call.arg<Texts>("ids");
        if (!ids) return std::unexpected(ids.error());
        auto target = optional_text(call, "target");
        if (!target) return std::unexpected(target.error());
        return answer(commands::move_items(call.app, *ids, *target));
    });
    c.task("change", [](const Call& call) -> Answer {
        auto action = call.arg<std::string>("action");
        if (!action) return std::unexpected(action.error());
        auto ids = call.arg<Texts>("ids");
        if (!ids) return std::unexpected(ids.error());
        return answer(commands::change(call.app, *action, *ids));
    });
    c.task("rename", [](const Call& call) -> Answer {
        auto id = call.arg<std::string>("id");
        if (!id) return std::unexpected(id.error());
        auto name = call.arg<std::string>("name");
        if (!name) return std::unexpected(name.error());
        return answer(commands::rename(call.app, *id, *name));
    });
    c.task("create_folder", [](const Call& call) -> Answer {
        auto parent = optional_text(call, "parent");
        if (!parent) return std::unexpected(parent.error());
        auto name = call.arg<std::string>("name");
        if (!name) return std::unexpected(name.error());
        return answer(commands::create_folder(call.app, *parent, *name));
    });
    c.task("empty_trash", [](const Call& call) -> Answer {
        auto ids = call.arg<Texts>("ids");
        if (!ids) return std::unexpected(ids.error());
        return answer(commands::empty_trash(call.app, *ids));
    });
}

}  // namespace kovra_ridez::main
