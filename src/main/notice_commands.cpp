/*
 * Connects the page's notification settings to `shell::notices`. Reading the settings, switching a
 * kind, muting a share and answering the question all give back a notify view, so the page can
 * redraw from the answer alone. Only the query whether to ask gives a bare value.
 */
#include "main/notice_commands.hpp"

#include <nlohmann/json.hpp>

#include "shell/notices/commands.hpp"

namespace kovra_ridez::main {

namespace {

// Moves an error on unchanged, or turns the view into JSON; `v` is taken by value so that its
// error can be moved out.
Answer notify_view_answer(std::expected<shell::notices::NotifyView, std::string> v) {
    if (!v) return std::unexpected(std::move(v.error()));
    return Json(v->to_json());
}

}  // namespace

void notice_commands(Commands& c) {
    c.task("notify_view", [](const Call& call) -> Answer {
        // Required, with no default: a call without "refresh" fails before the view is asked for.
        auto refresh = call.arg<bool>("refresh");
        if (!refresh) return std::unexpected(refresh.error());
        return notify_view_answer(shell::notices::notify_view(call.app, *refresh));
    });
    c.task("notify_kinds", [](const Call& call) -> Answer {
        auto kind = call.arg<std::string>("kind");
        if (!kind) return std::unexpected(kind.error());
        auto on = call.arg<bool>("on");
        if (!on) return std::unexpected(on.error());
        return notify_view_answer(shell::notices::notify_kinds(call.app, *kind, *on));
    });
    c.task("notify_mute", [](const Call& call) -> Answer {
        auto share = call.arg<std::string>("share");
        if (!share) return std::unexpected(share.error());
        auto muted = call.arg<bool>("muted");
        if (!muted) return std::unexpected(muted.error());
        return notify_view_answer(shell::notices::notify_mute(call.app, *share, *muted));
    });
    c.task("notify_should_ask", [](const Call& call) -> Answer {
        auto ask = shell::notices::notify_should_ask(call.app);
        if (!ask) return std::unexpected(std::move(ask.error()));
        // This result is no view, so it is wrapped here and not by the helper above.
        return Json(*ask);
    });
    c.task("notify_answer", [](const Call& call) -> Answer {
        auto on = call.arg<bool>("on");
        if (!on) return std::unexpected(on.error());
        return notify_view_answer(shell::notices::notify_answer(call.app, *on));
    });
}

}  // namespace kovra_ridez::main
