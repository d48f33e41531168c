/*
 * Fills the command table with handlers that turn a call's JSON arguments into typed values and
 * pass them to the shell's commands. A handler reads its arguments one after another and returns
 * the first error, so a command runs once its arguments have all been read. Two factories build
 * the handlers for commands that take one item, or an item and a version. A wrapper around these
 * and the download refuses a call without an app before any argument is looked at; the icon
 * command goes without it, as it passes nothing of the app on.
 */
#include "main/open_commands.hpp"

#include <cstdint>
#include <limits>

#include "shell/commands/download.hpp"
#include "shell/commands/open.hpp"
#include "shell/commands/refusal.hpp"
#include "shell/commands/versions.hpp"

namespace kovra_ridez::main {

namespace {

namespace commands = shell::commands;

// An unsigned 32-bit number; a negative, fractional or larger one is
// refused rather than wrapped.
std::expected<std::uint32_t, std::string> u32_arg(const Call& call, std::string_view key) {
    // Arguments that are not an object count as having no keys, so they end in the same "missing"
    // error as an absent key.
    auto it = call.args.is_object() ? call.args.find(key) : call.args.end();
    if (it == call.args.end()) return std::unexpected(call.argument_error(key, "missing"));
    // The JSON library stores integers as signed or unsigned, so both forms are checked.
    // 4294967295 fits and 4294967296 does not; -1 fails the test against zero, and 1.5 is neither
    // kind of integer.
    const bool fits =
        it->is_number_unsigned()
            ? it->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()
            : it->is_number_integer() && it->get<std::int64_t>() >= 0 &&
                  it->get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max();
    if (!fits) return std::unexpected(call.argument_error(key, "not an unsigned 32-bit number"));
    // The range check above makes this narrowing lossless.
    return static_cast<std::uint32_t>(it->get<std::uint64_t>());
}

// A command of one item and one version.
using VersionCommand = commands::Answer (*)(const std::shared_ptr<shell::AppHandle>&,
                                            std::string_view, std::string_view);
Handler of_version(VersionCommand command) {
    return [command](const Call& call) -> Answer {
        auto id = call.arg<std::string>("id");
        if (!id) return std::unexpected(id.error());
        auto version = call.arg<std::string>("version");
        if (!version) return std::unexpected(version.error());
        return answer_of(command(call.app, *id, *version));
    };
}

// A command of one item.
using ItemCommand = commands::Answer (*)(const std::shared_ptr<shell::AppHandle>&,
                                         std::string_view);
// The handler keeps the pointer and not a copy of the text, so `key` must outlive the table, as a
// string literal does.
Handler of_item(ItemCommand command, const char* key = "id") {
    return [command, key](const Call& call) -> Answer {
        auto id = call.arg<std::string>(key);
        if (!id) return std::unexpected(id.error());
        return answer_of(command(call.app, *id));
    };
}

// Commands that need the app: a call without one is refused.
Handler with_app(Handler h) {
    // The check runs before `h`, which may therefore use `call.app` without testing it again.
    return [h = std::move(h)](const Call& call) -> Answer {
        if (!call.app) return std::unexpected(std::string(commands::not_set_up));
        return h(call);
    };
}

}  // namespace

void open_commands(Commands& c) {
    c.task("download", with_app([](const Call& call) -> Answer {
               auto ids = call.arg<std::vector<std::string>>("ids");
               if (!ids) return std::unexpected(ids.error());
               auto ask = call.optional_arg<bool>("ask");
               if (!ask) return std::unexpected(ask.error());
               // An absent `ask` counts as true; a caller that wants no question has to send
               // false.
               return answer_of(commands::download(call.app, *ids, ask->value_or(true)));
           }));
    c.task("version_save", with_app(of_version(commands::version_save)));
    c.task("version_open", with_app(of_version(commands::version_open)));
    c.task("versions", with_app(of_item(commands::versions)));
    c.task("thumbnail", with_app(of_item(commands::thumbnail)));
    c.task("open_item", with_app(of_item(commands::open_item)));
    c.task("reveal", with_app(of_item(commands::reveal, "path")));
    c.task("file_icon", [](const Call& call) -> Answer {
        auto ext = call.optional_arg<std::string>("ext");
        if (!ext) return std::unexpected(ext.error());
        auto folder = call.optional_arg<bool>("folder");
        if (!folder) return std::unexpected(folder.error());
        auto size = u32_arg(call, "size");
        if (!size) return std::unexpected(size.error());
        auto scale = u32_arg(call, "scale");
        if (!scale) return std::unexpected(scale.error());
        return answer_of(commands::file_icon(*ext, folder->value_or(false), *size, *scale));
    });
}

}  // namespace kovra_ridez::main
