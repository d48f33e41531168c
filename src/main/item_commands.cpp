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

// A listing as the page gets it, with the keys and values of
// `view::FolderView::to_json`. Written straight into the answer's form, each
// list and record sized once: a folder of many thousand items would
// otherwise be built twice and copied member by member.
Json optional_json(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

Json listing(const ridez_desktop::view::FolderView& view) {
    Json out = Json::object();
    out["id"] = view.id;
    Json path = Json::array();
    path.get_ref<Json::array_t&>().reserve(view.path.size());
    for (const auto& c : view.path) {
        Json crumb = Json::object();
        crumb["id"] = c.id;
        crumb["name"] = optional_json(c.name);
        path.push_back(std::move(crumb));
    }
    out["path"] = std::move(path);
    Json entries = Json::array();
    auto& rows = entries.get_ref<Json::array_t&>();
    rows.reserve(view.entries.size());
    for (const auto& e : view.entries) {
        // The keys are distinct by construction: appended without a search.
        Json o = Json::object();
        auto& m = o.get_ref<Json::object_t&>();
        m.reserve(15);
        m.emplace_back("id", e.id);
        m.emplace_back("name", e.name);
        m.emplace_back("folder", e.folder);
        m.emplace_back("size", e.size);
        m.emplace_back("modifiedMs", e.modified_ms);
        m.emplace_back("mediaType", e.media_type);
        m.emplace_back("device", optional_json(e.device));
        m.emplace_back("deviceKind", optional_json(e.device_kind));
        m.emplace_back("thisDevice", e.this_device);
        m.emplace_back("removedDevice", e.removed_device);
        m.emplace_back("items", e.items ? Json(*e.items) : Json(nullptr));
        m.emplace_back("person", optional_json(e.person));
        m.emplace_back("personChecked", e.person_checked);
        m.emplace_back("pending", e.pending);
        m.emplace_back("localOnly", e.local_only);
        rows.push_back(std::move(o));
    }
    out["entries"] = std::move(entries);
    return out;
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
        auto view = commands::folder(call.app, *id);
        if (!view) return std::unexpected(std::move(view.error()));
        return listing(*view);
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
