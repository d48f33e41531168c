// The family commands of leaving and of the family's spaces.
#include "main/family_commands.hpp"

#include "shell/family/spaces.hpp"

namespace kovra_ridez::main {

namespace {

namespace family = shell::family;
using Texts = std::vector<std::string>;

// The two switches of the copy and leave dialogs.
std::expected<std::pair<bool, bool>, std::string> ticked(const Call& call) {
    // The album switch is read first, so a call with both switches bad reports only the album
    // error.
    auto album = call.arg<bool>("album");
    if (!album) return std::unexpected(album.error());
    auto folder = call.arg<bool>("folder");
    if (!folder) return std::unexpected(folder.error());
    return std::pair{*album, *folder};
}

// "space" and "ids", which the copies and moves all take.
std::expected<std::pair<std::string, Texts>, std::string> space_ids(const Call& call) {
    // The space is checked before the ids, and a pair is built only when both were read, so
    // callers never see half of it.
    auto space = call.arg<std::string>("space");
    if (!space) return std::unexpected(space.error());
    auto ids = call.arg<Texts>("ids");
    if (!ids) return std::unexpected(ids.error());
    // Both values are moved out of their results, which saves copying the whole id list; neither
    // result may be read after this.
    return std::pair{std::move(*space), std::move(*ids)};
}

}  // namespace

// Each handler takes its arguments one at a time and returns the first error before calling into
// `family`, so a bad argument leaves the family operation unstarted. The lambdas capture nothing;
// the program's state reaches them through `call.app`.
void family_space_commands(Commands& c) {
    c.task("family_leave_view",
           [](const Call& call) -> Answer { return answer_of(family::leave_view(call.app)); });
    c.task("family_copy_own", [](const Call& call) -> Answer {
        // The pair is album first, folder second, and both go on as plain bools. Swapping them
        // would still compile, here and in "family_leave".
        auto t = ticked(call);
        if (!t) return std::unexpected(t.error());
        return answer_of(family::copy_own(call.app, t->first, t->second));
    });
    c.task("family_leave", [](const Call& call) -> Answer {
        auto t = ticked(call);
        if (!t) return std::unexpected(t.error());
        return answer_of(family::leave(call.app, t->first, t->second));
    });
    c.task("family_folder", [](const Call& call) -> Answer {
        auto space = call.arg<std::string>("space");
        if (!space) return std::unexpected(space.error());
        // Two layers: the outer result fails when the argument can't be read, the inner optional
        // is empty when no folder was given. The test below checks only the outer one, and
        // `*folder` hands on the optional itself.
        auto folder = call.optional_arg<std::string>("folder");
        if (!folder) return std::unexpected(folder.error());
        auto listed = family::space_folder(call.app, *space, *folder);
        if (!listed) return std::unexpected(std::move(listed.error()));
        // The listing goes out through `written`, as the "folder" command does with its finished
        // JSON text, not through `answer_of`.
        return written(*listed);
    });
    c.task("family_info", [](const Call& call) -> Answer {
        auto space = call.arg<std::string>("space");
        if (!space) return std::unexpected(space.error());
        auto id = call.arg<std::string>("id");
        if (!id) return std::unexpected(id.error());
        return answer_of(family::space_info(call.app, *space, *id));
    });
    c.task("family_change", [](const Call& call) -> Answer {
        auto space = call.arg<std::string>("space");
        if (!space) return std::unexpected(space.error());
        // The action is passed on as text and not compared with anything here, so refusing an
        // unknown one is left to `space_change`.
        auto action = call.arg<std::string>("action");
        if (!action) return std::unexpected(action.error());
        auto ids = call.arg<Texts>("ids");
        if (!ids) return std::unexpected(ids.error());
        // Parent and name are optional for every action. A call with neither still reaches
        // `space_change`, with two empty optionals; nothing here ties them to an action.
        auto parent = call.optional_arg<std::string>("parent");
        if (!parent) return std::unexpected(parent.error());
        auto name = call.optional_arg<std::string>("name");
        if (!name) return std::unexpected(name.error());
        return answer_of(family::space_change(call.app, *space, *action, *ids, *parent, *name));
    });
    c.task("family_trash", [](const Call& call) -> Answer {
        auto space = call.arg<std::string>("space");
        if (!space) return std::unexpected(space.error());
        return answer_of(family::space_trash(call.app, *space));
    });
    c.task("family_copy_out", [](const Call& call) -> Answer {
        auto a = space_ids(call);
        if (!a) return std::unexpected(a.error());
        return answer_of(family::copy_out(call.app, a->first, a->second));
    });
    c.task("family_move_out", [](const Call& call) -> Answer {
        auto a = space_ids(call);
        if (!a) return std::unexpected(a.error());
        return answer_of(family::move_out(call.app, a->first, a->second));
    });
    c.task("family_move_in", [](const Call& call) -> Answer {
        auto a = space_ids(call);
        if (!a) return std::unexpected(a.error());
        // The target is looked at only after space and ids were read, and may be absent; the empty
        // optional is then passed to `move_in`.
        auto target = call.optional_arg<std::string>("target");
        if (!target) return std::unexpected(target.error());
        return answer_of(family::move_in(call.app, a->first, a->second, *target));
    });
}

}  // namespace kovra_ridez::main
