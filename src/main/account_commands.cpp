// The account commands of the sign-in screens in the command table.
#include "main/account_commands.hpp"

#include "secret.hpp"
#include "shell/commands/account.hpp"
#include "shell/commands/approve.hpp"
#include "shell/commands/devices.hpp"
#include "shell/commands/pairing.hpp"
#include "shell/commands/signed_in.hpp"
#include "shell/shell.hpp"

namespace kovra_ridez::main {

namespace {

namespace commands = shell::commands;
using kovra_ridez_core::SecretBytes;

// A secret text argument copied into a wiping buffer; the call's own copy is
// wiped at once rather than with the call.
std::expected<SecretBytes, std::string> secret_arg(const Call& call, std::string_view key) {
    // Arguments that are no object at all give end() as well, so they get the same "missing" error
    // as an object without the key.
    auto it = call.args.is_object() ? call.args.find(key) : call.args.end();
    if (it == call.args.end()) return std::unexpected(call.argument_error(key, "missing"));
    if (!it->is_string()) return std::unexpected(call.argument_error(key, "not a text"));
    // The dispatcher owns the call; its arguments are read by this one handler.
    auto& text = const_cast<Json&>(*it).get_ref<SecretString&>();
    SecretBytes out(text.begin(), text.end());
    // clear() alone would set the length to zero and leave the characters in memory, so the whole
    // capacity is overwritten first. The key stays in the arguments with an empty text: a second
    // read of it in the same call would succeed and give an empty buffer, not "missing".
    kovra_ridez_core::wipe(text.data(), text.capacity());
    text.clear();
    return out;
}

using PasswordCommand = commands::Answer (*)(const std::shared_ptr<shell::AppHandle>&,
                                             std::string_view, SecretBytes);

// "username" and "password"; the password's copy in the call is wiped even
// when the user name is refused.
Handler with_password(PasswordCommand command) {
    return [command](const Call& call) -> Answer {
        // Both arguments are read before either is checked. When both are bad, the caller gets the
        // error of "password".
        auto password = secret_arg(call, "password");
        auto username = call.arg<std::string>("username");
        if (!password) return std::unexpected(password.error());
        if (!username) return std::unexpected(username.error());
        return command(call.app, *username, std::move(*password));
    };
}

// Gives "stage", "retry" and "sign_out" one answer form, so the page can read the stage from each
// of them in the same way.
Answer stage_answer(const shell::StageView& v) {
    return Json(v.to_json());
}

const char* not_set_up = "The program is not set up.";

// A command of the managed `Shell` alone.
template <class F>
Handler on_shell(F command) {
    // Wraps a command that takes a `Shell&`, so the command itself needs no null check. A call
    // without an app and an app without a Shell both end here with `not_set_up`, before the
    // command reads its arguments.
    return [command](const Call& call) -> Answer {
        const auto shell = call.app ? call.app->shell() : nullptr;
        if (!shell) return std::unexpected(std::string(not_set_up));
        return command(*shell, call);
    };
}

}  // namespace

// Handlers differ in what they need. Those built with on_shell get a Shell that exists; the others
// pass on the app handle, and a command that takes the handle has to find the Shell itself.
void account_commands(Commands& c) {
    c.task("sign_in", with_password(commands::sign_in));
    c.task("register", with_password(commands::register_account));
    c.task("stage",
           [](const Call& call) -> Answer { return stage_answer(commands::stage(call.app)); });
    c.task("retry",
           [](const Call& call) -> Answer { return stage_answer(commands::retry(call.app)); });
    // The one command here registered as immediate; the rest are tasks.
    c.immediate("device_name", [](const Call& call) -> Answer {
        const auto shell = call.app ? call.app->shell() : nullptr;
        if (!shell) return std::unexpected(std::string("The program is not set up."));
        return Json(commands::device_name(*shell));
    });
    c.task("recovery_words", [](const Call& call) -> Answer {
        const auto shell = call.app ? call.app->shell() : nullptr;
        if (!shell) return std::unexpected(std::string("The program is not set up."));
        return commands::recovery_words(*shell);
    });
    c.task("confirm_words", [](const Call& call) -> Answer {
        auto answers = call.arg<std::vector<std::string>>("answers");
        if (!answers) return std::unexpected(answers.error());
        return commands::confirm_words(call.app, *answers);
    });
    c.task("recover", [](const Call& call) -> Answer {
        // The words are gone from the call's arguments before recover starts, and the buffer is
        // moved into its parameter. A failed recover therefore cannot be tried again from the same
        // call: the words have to be sent anew.
        auto words = secret_arg(call, "words");
        if (!words) return std::unexpected(words.error());
        return commands::recover(call.app, std::move(*words));
    });

    c.task("sign_out", on_shell([](shell::Shell& s, const Call&) -> Answer {
               return stage_answer(commands::sign_out(s));
           }));
    c.task("step_up", on_shell([](shell::Shell& s, const Call& call) -> Answer {
               // The Shell was tested before this runs, so without one the answer is `not_set_up`
               // even when the password is missing too.
               auto password = secret_arg(call, "password");
               if (!password) return std::unexpected(password.error());
               return commands::step_up(s, std::move(*password));
           }));
    c.task("summary",
           on_shell([](shell::Shell& s, const Call&) -> Answer { return commands::summary(s); }));

    // Takes the app handle, not the Shell, so only the handle is tested here. An app without a
    // Shell still reaches start_pairing.
    c.task("start_pairing", [](const Call& call) -> Answer {
        if (!call.app) return std::unexpected(std::string(not_set_up));
        return commands::start_pairing(call.app);
    });
    c.task("cancel_pairing", on_shell([](shell::Shell& s, const Call&) -> Answer {
               return commands::cancel_pairing(s);
           }));
    c.task("approve_check", on_shell([](shell::Shell& s, const Call& call) -> Answer {
               auto code = call.arg<std::string>("code");
               if (!code) return std::unexpected(code.error());
               return commands::approve_check(s, *code);
           }));
    // Has no "code" argument: the code goes to approve_check alone, and this call carries nothing
    // but the app.
    c.task("approve_confirm", [](const Call& call) -> Answer {
        if (!call.app) return std::unexpected(std::string(not_set_up));
        return commands::approve_confirm(call.app);
    });
    c.task("approve_cancel", on_shell([](shell::Shell& s, const Call&) -> Answer {
               return commands::approve_cancel(s);
           }));

    c.task("devices", [](const Call& call) -> Answer {
        if (!call.app) return std::unexpected(std::string(not_set_up));
        return commands::devices(call.app);
    });
    c.task("device_remove", [](const Call& call) -> Answer {
        if (!call.app) return std::unexpected(std::string(not_set_up));
        // Read after the app test: a call with neither an app nor an "id" answers `not_set_up`.
        auto id = call.arg<std::string>("id");
        if (!id) return std::unexpected(id.error());
        return commands::device_remove(call.app, *id);
    });
}

}  // namespace kovra_ridez::main
