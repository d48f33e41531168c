// Registers the backup commands.
#pragma once

#include "main/dispatch.hpp"

namespace kovra_ridez::main {

// "backup_view", "backup_set", "backup_retry", "backup_folder_remove" and
// "backup_folder_add".
void backup_commands(Commands& c);

}  // namespace kovra_ridez::main
