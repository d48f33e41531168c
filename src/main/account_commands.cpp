// The account commands of the sign-in screens in the command table.
#include "main/account_commands.hpp"

#include "secret.hpp"
#include "shell/commands/account.hpp"
#include "shell/shell.hpp"

namespace kovra_ridez::main {

namespace {

namespace commands = shell::commands;
using kovra_ridez_core::SecretBytes;

// A secret text argument moved into a wiping buffer; the call's own copy is
// wiped over its whole capacity at once, so it outlives no path.
std::expected<SecretBytes, std::string> secret_arg(const Call& call, std::string_view key) {
    auto it = call.args.is_object() ? call.args.find(key) : call.args.end();
    if (it == call.args.end()) return std::unexpected(call.argument_error(key, "missing"));
    if (!it->is_string()) return std::unexpected(call.argument_error(key, "not a text"));
    // The dispatcher owns the call; its arguments are read by this one handler.
    auto& text = const_cast<Json&>(*it).get_ref<std::string&>();
    SecretBytes out(text.begin(), text.end());
    kovra_ridez_core::wipe(text.data(), text.capacity());
    text.clear();
    return out;
}

using PasswordCommand = Answer (*)(const std::shared_ptr<shell::AppHandle>&, std::string_view,
                                   SecretBytes);

// "username" and "password"; the password's copy in the call is wiped even
// when the user name is refused.
Handler with_password(PasswordCommand command) {
    return [command](const Call& call) -> Answer {
        auto password = secret_arg(call, "password");
        auto username = call.arg<std::string>("username");
        if (!password) return std::unexpected(password.error());
        if (!username) return std::unexpected(username.error());
        return command(call.app, *username, std::move(*password));
    };
}

Answer stage_answer(const shell::StageView& v) {
    return Json(v.to_json());
}

}  // namespace

void account_commands(Commands& c) {
    c.task("sign_in", with_password(commands::sign_in));
    c.task("register", with_password(commands::register_account));
    c.task("stage",
           [](const Call& call) -> Answer { return stage_answer(commands::stage(call.app)); });
    c.task("retry",
           [](const Call& call) -> Answer { return stage_answer(commands::retry(call.app)); });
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
        auto words = secret_arg(call, "words");
        if (!words) return std::unexpected(words.error());
        return commands::recover(call.app, std::move(*words));
    });
}

}  // namespace kovra_ridez::main
