// The family commands in the command table: the family sheet and its plans,
// invitations and their answers, set-up, members and dissolving.
#include "main/family_commands.hpp"

#include "shell/family/commands.hpp"

namespace kovra_ridez::main {

namespace {

namespace family = shell::family;

}  // namespace

// Every command here is registered as a task, so its handler runs off the calling thread and may
// wait. The handlers capture nothing and work from the call alone. Each reads its arguments in
// turn and returns the first error before the shell function is reached, so a malformed call has
// no effect there.
void family_commands(Commands& c) {
    c.task("family_view", [](const Call& call) -> Answer {
        // Required and strictly typed: a missing, null or non-boolean value is an error, not
        // false.
        auto refresh = call.arg<bool>("refresh");
        if (!refresh) return std::unexpected(refresh.error());
        return answer_of(family::view(call.app, *refresh));
    });
    c.task("family_find", [](const Call& call) -> Answer {
        auto username = call.arg<std::string>("username");
        if (!username) return std::unexpected(username.error());
        return answer_of(family::find(call.app, *username));
    });
    c.task("storage", [](const Call& call) -> Answer { return answer_of(family::storage(call.app)); });
    c.task("family_plan", [](const Call& call) -> Answer { return answer_of(family::plan(call.app)); });
    c.task("family_invitation", [](const Call& call) -> Answer {
        auto id = call.arg<std::string>("family");
        if (!id) return std::unexpected(id.error());
        return answer_of(family::invitation(call.app, *id));
    });
    c.task("family_answer", [](const Call& call) -> Answer {
        auto id = call.arg<std::string>("family");
        if (!id) return std::unexpected(id.error());
        // Only checked to be a text here; which actions exist is left to the shell function.
        auto action = call.arg<std::string>("action");
        if (!action) return std::unexpected(action.error());
        return answer_of(family::answer(call.app, *id, *action));
    });
    c.task("family_report", [](const Call& call) -> Answer {
        auto id = call.arg<std::string>("family");
        if (!id) return std::unexpected(id.error());
        auto reason = call.arg<std::string>("reason");
        if (!reason) return std::unexpected(reason.error());
        // Two layers: the outer one fails on a value of another type, the inner one is empty when
        // the note is left out or null.
        auto note = call.optional_arg<std::string>("note");
        if (!note) return std::unexpected(note.error());
        // The view points into `note`, which has to outlive the call; an empty note still arrives
        // as a text, not as none.
        return answer_of(family::report(call.app, *id, *reason,
                                        *note ? std::optional<std::string_view>(**note)
                                              : std::nullopt));
    });
    c.task("family_setup", [](const Call& call) -> Answer { return answer_of(family::setup(call.app)); });
    c.task("family_invite", [](const Call& call) -> Answer {
        auto account = call.arg<std::string>("account");
        if (!account) return std::unexpected(account.error());
        return answer_of(family::invite(call.app, *account));
    });
    c.task("family_member", [](const Call& call) -> Answer {
        auto account = call.arg<std::string>("account");
        if (!account) return std::unexpected(account.error());
        auto action = call.arg<std::string>("action");
        if (!action) return std::unexpected(action.error());
        // Three outcomes reach the shell: true, false, or none when the page leaves it out, so
        // don't fold none into false here.
        auto window = call.optional_arg<bool>("copyWindow");
        if (!window) return std::unexpected(window.error());
        // A limit of 0 is passed on as a value, distinct from no limit argument at all.
        auto limit = call.optional_arg<std::uint64_t>("limit");
        if (!limit) return std::unexpected(limit.error());
        return answer_of(family::member(call.app, *account, *action, *window, *limit));
    });
    c.task("family_dissolve", [](const Call& call) -> Answer {
        // Unlike in `family_member`, the choice must be given: leaving it out refuses the call.
        auto window = call.arg<bool>("copyWindow");
        if (!window) return std::unexpected(window.error());
        return answer_of(family::dissolve(call.app, *window));
    });
    // Adds to the same table last; since a later registration replaces an earlier one, a name
    // repeated there would win over the one above.
    family_space_commands(c);
}

}  // namespace kovra_ridez::main
