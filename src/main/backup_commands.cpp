/*
 * Connects command names to the functions of shell::backup. Each handler reads its arguments,
 * returns the first error it meets, and otherwise passes the result through answer_of; no state is
 * kept between calls.
 */
#include "main/backup_commands.hpp"

#include <optional>
#include <string>
#include <vector>

#include "shell/backup.hpp"

namespace kovra_ridez::main {

void backup_commands(Commands& c) {
    namespace backup = shell::backup;
    c.immediate("backup_view",
                [](const Call& call) -> Answer { return answer_of(backup::backup_view(call.app)); });
    c.immediate("backup_set", [](const Call& call) -> Answer {
        auto key = call.arg<std::string>("key");
        if (!key) return std::unexpected(key.error());
        // Read only once "key" is good, so a call with both bad reports "key".
        auto on = call.arg<bool>("on");
        if (!on) return std::unexpected(on.error());
        return answer_of(backup::backup_set(call.app, *key, *on));
    });
    c.immediate("backup_retry", [](const Call& call) -> Answer {
        // False only for a list that could not be read; `*keys` goes on unchanged, and
        // backup_retry decides what a left-out list means.
        auto keys = call.optional_arg<std::vector<std::string>>("keys");
        if (!keys) return std::unexpected(keys.error());
        return answer_of(backup::backup_retry(call.app, *keys));
    });
    c.immediate("backup_folder_remove", [](const Call& call) -> Answer {
        auto id = call.arg<std::string>("id");
        if (!id) return std::unexpected(id.error());
        return answer_of(backup::backup_folder_remove(call.app, *id));
    });
    // The picker waits for the user: a task of its own.
    c.task("backup_folder_add", [](const Call& call) -> Answer {
        auto id = call.optional_arg<std::string>("id");
        // A bad "id" ends the call before backup_folder_add is reached.
        if (!id) return std::unexpected(id.error());
        return answer_of(backup::backup_folder_add(call.app, *id));
    });
}

}  // namespace kovra_ridez::main
