/*
 * Registers the update commands, all but one behind a wrapper that first checks for the app and
 * its update service. Results that can fail go through a shared helper, and the rest are turned
 * into JSON directly.
 */
#include "main/update_commands.hpp"

#include "shell/updates/service.hpp"

namespace kovra_ridez::main {

namespace {

namespace updates = shell::updates;

// The service is made by set-up; a handle without it answers one text.
template <class F>
Handler with_updates(F f) {
    return [f](const Call& call) -> Answer {
        // The app is tested first, since asking a null handle for its service would crash.
        if (!call.app || !call.app->updates())
            return std::unexpected(std::string("The update service is not running."));
        return f(call);
    };
}

Answer view_answer(std::expected<updates::View, std::string> v) {
    if (!v) return std::unexpected(std::move(v.error()));
    return Json(v->to_json());
}

}  // namespace

void update_commands(Commands& c) {
    c.task("update_restart", with_updates([](const Call& call) -> Answer {
               // Success is answered with null, as `restart` has no value to give.
               if (auto done = updates::restart(call.app); !done)
                   return std::unexpected(std::move(done.error()));
               return Json(nullptr);
           }));
    c.task("update_set_auto", with_updates([](const Call& call) -> Answer {
               auto on = call.arg<bool>("on");
               if (!on) return std::unexpected(on.error());
               return view_answer(updates::set_auto(call.app, *on));
           }));
    c.task("update_install", with_updates([](const Call& call) -> Answer {
               return view_answer(updates::install(call.app));
           }));
    c.task("update_check", with_updates([](const Call& call) -> Answer {
               // `check_now` returns no `expected`, so there is no error branch here.
               return Json(updates::check_now(call.app).to_json());
           }));
    c.immediate("update_state", with_updates([](const Call& call) -> Answer {
                    // The dereference relies on the wrapper having found the service.
                    return Json(updates::state(*call.app->updates()).to_json());
                }));
    // Registered without the wrapper, so it answers null even before set-up.
    c.immediate("store_build", [](const Call&) -> Answer { return Json(nullptr); });
}

}  // namespace kovra_ridez::main
