// The command table: each area registers its commands here by name.
#include "i18n/i18n.hpp"
#include "main/account_commands.hpp"
#include "main/album_commands.hpp"
#include "main/backup_commands.hpp"
#include "main/dispatch.hpp"
#include "main/family_commands.hpp"
#include "main/favorite_commands.hpp"
#include "main/folder_change_commands.hpp"
#include "main/folder_commands.hpp"
#include "main/icloud_commands.hpp"
#include "main/item_commands.hpp"
#include "main/notice_commands.hpp"
#include "main/open_commands.hpp"
#include "main/photo_commands.hpp"
#include "main/sharing_commands.hpp"
#include "main/space_commands.hpp"
#include "main/transfer_commands.hpp"
#include "main/update_commands.hpp"
#include "shell/commands/versions.hpp"

namespace kovra_ridez::main {

// Builds a new table at each call and returns it by value. The handlers written here capture
// nothing: what they need comes with the Call.
Commands command_table() {
    Commands c;
    // A JSON null is a successful answer without content, not an error.
    c.immediate("start_view", [](const Call&) -> Answer { return Json(nullptr); });
    c.immediate("ui_language", [](const Call&) -> Answer {
        // The language is asked for at each call, not when the table is built, so the answer
        // follows a later change of it.
        return Json(std::string(ridez_desktop::i18n::page_form(ridez_desktop::i18n::current())));
    });
    // An area's commands exist only once its function has run on this table. All areas share it,
    // so a new name must differ from those of every other area.
    update_commands(c);
    account_commands(c);
    item_commands(c);
    open_commands(c);
    folder_commands(c);
    folder_change_commands(c);
    transfer_commands(c);
    notice_commands(c);
    sharing_commands(c);
    family_commands(c);
    space_commands(c);
    photo_commands(c);
    favorite_commands(c);
    album_commands(c);
    backup_commands(c);
    icloud_commands(c);
    c.task("version_restore", [](const Call& call) -> Answer {
        auto id = call.arg<std::string>("id");
        auto version = call.arg<std::string>("version");
        // Checked after both were read; with both bad, "id" is reported.
        if (!id) return std::unexpected(id.error());
        if (!version) return std::unexpected(version.error());
        return shell::commands::version_restore(call.app, *id, *version);
    });
    return c;
}

}  // namespace kovra_ridez::main
