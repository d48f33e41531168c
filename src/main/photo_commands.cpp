/*
 * Registers handlers that read a photo reference, a list of them or an id, and pass it to the
 * photo functions with the managed state. Arguments come before the state, so a malformed call
 * gets its argument error even when set-up has not finished. The media command differs: it passes
 * the app handle on and leaves the state alone.
 */
#include "main/photo_commands.hpp"

#include "shell/photos/commands.hpp"

namespace kovra_ridez::main {

namespace {

namespace photos = shell::photos;

// The managed state, or the sign-in text before set-up made it.
std::expected<std::shared_ptr<shell::Shell>, std::string> managed(const Call& call) {
    // A call without an app and an app without a `Shell` both end as a null pointer here, and so
    // in the same refusal.
    auto shell = call.app ? call.app->shell() : nullptr;
    if (!shell) return std::unexpected(photos::session_refusal());
    return shell;
}

}  // namespace

void photo_commands(Commands& c) {
    c.task("photo_preview", [](const Call& call) -> Answer {
        auto item = call.arg<photos::PhotoRef>("item");
        if (!item) return std::unexpected(item.error());
        auto shell = managed(call);
        if (!shell) return std::unexpected(shell.error());
        // The first star opens the `expected`, the second the shared pointer. The local `shell`
        // keeps the state alive until the preview returns.
        return answer_of(photos::preview(**shell, *item));
    });
    c.task("photo_thumbnail", [](const Call& call) -> Answer {
        auto item = call.arg<photos::PhotoRef>("item");
        if (!item) return std::unexpected(item.error());
        auto shell = managed(call);
        if (!shell) return std::unexpected(shell.error());
        return answer_of(photos::thumbnail(**shell, *item));
    });
    c.task("photo_placeholders", [](const Call& call) -> Answer {
        auto items = call.arg<std::vector<photos::PhotoRef>>("items");
        if (!items) return std::unexpected(items.error());
        auto shell = managed(call);
        if (!shell) return std::unexpected(shell.error());
        return answer_of(photos::placeholders(**shell, *items));
    });
    c.task("photo_media", [](const Call& call) -> Answer {
        auto item = call.arg<photos::PhotoRef>("item");
        if (!item) return std::unexpected(item.error());
        // `call.app` goes on untested, so `photos::media` has to deal with a null handle itself.
        return answer_of(photos::media(call.app, *item));
    });
    c.task("photos_library", [](const Call& call) -> Answer {
        auto shell = managed(call);
        if (!shell) return std::unexpected(shell.error());
        // The library's text goes through `written`, where the other commands here use
        // `answer_of`.
        auto text = photos::library(**shell);
        if (!text) return std::unexpected(std::move(text.error()));
        return written(*text);
    });
    c.task("photo_origin", [](const Call& call) -> Answer {
        auto id = call.arg<std::string>("id");
        if (!id) return std::unexpected(id.error());
        auto shell = managed(call);
        if (!shell) return std::unexpected(shell.error());
        return answer_of(photos::origin(**shell, *id));
    });
}

}  // namespace kovra_ridez::main
